// The command tree as constant tables: built at compile time, so start-up
// allocates nothing for it. Records mounted at several routes are one Leaf
// referenced from several nodes; nouns shared by several routes (query, sql,
// lake query) share one children table. Converted groups define their Leaf
// objects (and tables) in command/<group>_commands.cpp; the Arg, Flag and
// Leaf definitions still here belong to groups not converted yet, and move
// out with them (see command/leaf.h).
#include "command/tree.h"

#include <array>

#include "command/tree_tables.h"

namespace vexamoor::command {

using namespace tables;

// ---- root: the common flags and --version ----
constexpr Flag kRootFlags[] = {
    {.name = "result-schema",
     .help = "Opt into typed mutation results, lossless query rows, nullable Workspace status, and Agent event streams.",
     .def = "legacy", .env = "VEXAMOOR_RESULT_SCHEMA", .enums = "legacy,v1"},
    {.name = "error-format", .help = "Opt into stable JSON errors; legacy presentation remains available during migration.",
     .def = "legacy", .env = "VEXAMOOR_ERROR_FORMAT", .enums = "legacy,json"},
    {.name = "grammar",
     .help = "Select noun/verb syntax for ambiguous retained leaves; legacy remains the default during migration.",
     .def = "legacy", .env = "VEXAMOOR_GRAMMAR", .enums = "legacy,canonical"},
    {.name = "profile", .help = "Profile selection; auth login writes this profile (default: default).",
     .env = "VEXAMOOR_PROFILE"},
    {.name = "workspace", .help = "Workspace UUID, ref, or name; account/local commands do not use it.",
     .env = "VEXAMOOR_WORKSPACE"},
    {.name = "output",
     .help = "Output format: ${enum}; use --output-file PATH for downloads; retained -o/--output after download selects a path.",
     .def = "table", .env = "VEXAMOOR_OUTPUT", .enums = "table,json,yaml", .short_name = 'o'},
    {.name = "no-input", .help = "Suppress prompts and browser opening; explicit stdin is allowed; does not imply --yes.",
     .kind = K::kBool, .env = "VEXAMOOR_NO_INPUT"},
    {.name = "timeout", .help = "Positive command budget (e.g. 30s); connection and publication retain their operation timeout.",
     .kind = K::kOptText, .env = "VEXAMOOR_TIMEOUT"},
    {.name = "deadline", .help = "Positive overall budget including discovery, requests, retries and polling.",
     .kind = K::kOptText, .env = "VEXAMOOR_DEADLINE"},
    {.name = "workspace-policy",
     .help = "Workspace omission policy; linked selects the checkout consistently, legacy retains command defaults during migration.",
     .def = "legacy", .env = "VEXAMOOR_WORKSPACE_POLICY", .enums = "legacy,linked"},
    {.name = "all-workspaces",
     .help = "Aggregate Workspace scope; File/Shortcut keep one Lakehouse. Conflicts with --workspace; requires unbound credentials.",
     .kind = K::kBool},
    {.name = "version", .help = "Report the executable release and source identity; add --check for verified stable comparison.",
     .kind = K::kBool},
};
// The root Leaf pairs LeafId::kRoot with the record name "rootCommand", an empty third field and
// kRootFlags. kRootLegacy and kRootCanonical below both point their leaf at this one object, so
// the flags above sit on the root in either grammar.
constexpr Leaf kRoot{LeafId::kRoot, "rootCommand", {}, kRootFlags};

// ---- workspace ----
constexpr Node kWorkspaceMemberChildren[] = {
    {.name = "list", .help = "List members of the selected Workspace.", .leaf = &kWorkspaceMemberList},
    {.name = "add", .help = "Add a user at the selected Workspace access level.", .leaf = &kWorkspaceMemberAdd},
    {.name = "remove", .help = "Remove a user's Workspace membership.", .leaf = &kWorkspaceMemberRemove},
    {.name = "promote", .help = "Add owner access to an existing member; existing owners remain owners.",
     .leaf = &kWorkspaceMemberPromote},
};


// Subcommands of the workspace noun. "update" and "settings" reference the same kWorkspaceSettings
// leaf, so both spellings run one record. "member" sets only children and descends into
// kWorkspaceMemberChildren. "git-credential" is marked hidden.
constexpr Node kWorkspaceChildren[] = {
    {.name = "member", .help = "Manage Workspace membership and access levels.", .children = kWorkspaceMemberChildren},
    {.name = "init", .help = "Lay the Workspace Contract skeleton into this checkout.", .leaf = &kWorkspaceInit},
    {.name = "migrate",
     .help = "Upgrade initialized Workspace source to the current Contract without pushing or publishing; use workspace init when vexamoor.toml is missing.",
     .leaf = &kWorkspaceMigrate},
    {.name = "clone", .help = "Clone a Workspace repository and link the checkout in one step.", .leaf = &kWorkspaceClone},
    {.name = "list", .help = "List Workspaces you belong to.", .leaf = &kWorkspaceList},
    {.name = "create", .help = "Create a new Workspace.", .leaf = &kWorkspaceCreate},
    {.name = "show", .help = "Show a single Workspace.", .leaf = &kWorkspaceShow},
    {.name = "delete", .help = "Delete a Workspace after explicit confirmation.", .leaf = &kWorkspaceDelete},
    {.name = "update", .help = "Update a Workspace's editable settings.", .leaf = &kWorkspaceSettings},
    {.name = "settings", .help = "Deprecated spelling of update; retained during migration.", .leaf = &kWorkspaceSettings},
    {.name = "link", .help = "Bind the current checkout to a Workspace without wrapping Git.", .leaf = &kWorkspaceLink},
    {.name = "status", .help = "Show the selected profile and local Workspace checkout binding.", .leaf = &kWorkspaceStatus},
    {.name = "doctor", .help = "Explain whether ordinary Git can safely use the linked Workspace remote.",
     .leaf = &kWorkspaceDoctor},
    {.name = "whoami", .help = "Show the current authenticated principal and Tenant.", .leaf = &kWorkspaceWhoami},
    {.name = "git-credential", .help = "Emit credentials through Git's credential-helper protocol.", .hidden = true,
     .leaf = &kWorkspaceGitCredential},
};

// ---- add ----
constexpr Node kAddChildren[] = {
    {.name = "app", .help = "Add a Vite React App under apps/<slug>/.", .leaf = &kAddApp},
    {.name = "function", .help = "Add a Python Function at functions/<slug>/function.py.", .leaf = &kAddFunction},
    {.name = "query", .help = "Add a named Query at queries/<slug>.sql with its reviewed schema.", .leaf = &kAddQuery},
};

// ---- app, publication ----
// The app and publication leaves are defined in app_commands.cpp and
// publication_commands.cpp.
constexpr Node kAppChildren[] = {
    {.name = "list",
     .help = "List apps with their published host, publication state, and last build (optionally scoped to one workspace).",
     .leaf = &kAppList},
    {.name = "show",
     .help = "Show a single App's details, including its published host, current Build, and Deployment Manifest.",
     .leaf = &kAppShow},
};
// Publication verbs. Like every table here, entries hold the address of a Leaf defined elsewhere,
// so no Leaf contents are duplicated into the tree.
constexpr Node kPublicationChildren[] = {
    {.name = "show", .help = "Show one Publish attempt, defaulting to this Workspace's newest.", .leaf = &kPublicationShow},
    {.name = "rollback",
     .help = "Reactivate a retained Deployment Manifest without running a Build.",
     .leaf = &kPublicationRollback},
};

// ---- lakehouse ----
// The lakehouse leaves are defined in lakehouse_commands.cpp.
constexpr Node kLakehouseSchemaVerbs[] = {
    {.name = "show", .help = "Show a Lakehouse's schemas.", .leaf = &kLakehouseSchema},
};

// ---- query, table, file (and their hidden mounts) ----
// The query, table and file leaves are defined in query_commands.cpp and
// file_commands.cpp.
constexpr Node kQueryChildren[] = {
    {.name = "execute", .help = "Run ad-hoc read-only SQL against one or more Lakehouses.", .default_verb = true,
     .leaf = &kQueryRun},
    {.name = "capture", .help = "Capture a named Query schema through authorized introspection.", .leaf = &kQueryCapture},
    {.name = "test", .help = "Run a named Query with typed parameters and report its latency.", .leaf = &kQueryTest},
};

// Shared by the visible "list" and the hidden "ls", so the two spellings cannot drift apart in
// help text.
constexpr std::string_view kTableListHelp = "List discoverable tables inside Lakehouses you can read.";
// Table verbs, mounted unchanged under the top-level "table" noun and under "lake table". "ls" is
// a hidden second mount of kTableList.
constexpr Node kTableChildren[] = {
    {.name = "list", .help = kTableListHelp, .leaf = &kTableList},
    {.name = "ls", .help = kTableListHelp, .hidden = true, .leaf = &kTableList},
    {.name = "read", .help = "Read rows from a table through the Lake Query API.", .leaf = &kTableRead},
};

// Same pattern as kTableListHelp: each of these strings serves a visible verb and its hidden
// spelling (list/ls, download/get, upload/put).
constexpr std::string_view kFileListHelp = "List files stored in a Lakehouse.";
constexpr std::string_view kFileDownloadHelp = "Download content for a file inside a Lakehouse via a presigned URL.";
constexpr std::string_view kFileUploadHelp = "Upload a local file into a Lakehouse.";
// File verbs, shared by the top-level "file" noun and by "lake file". Every hidden entry points at
// the same Leaf as the visible verb listed just before it.
constexpr Node kFileChildren[] = {
    {.name = "list", .help = kFileListHelp, .leaf = &kFileList},
    {.name = "ls", .help = kFileListHelp, .hidden = true, .leaf = &kFileList},
    {.name = "download", .help = kFileDownloadHelp, .leaf = &kFileDownload},
    {.name = "get", .help = kFileDownloadHelp, .hidden = true, .leaf = &kFileDownload},
    {.name = "upload", .help = kFileUploadHelp, .leaf = &kFileUpload},
    {.name = "put", .help = kFileUploadHelp, .hidden = true, .leaf = &kFileUpload},
    {.name = "delete", .help = "Delete a file after explicit confirmation.", .leaf = &kFileDelete},
};

// Same text as the help of the "execute" verb in kQueryChildren. It is used for the query noun,
// its hidden "sql" mount and "lake query".
constexpr std::string_view kQueryHelp = "Run ad-hoc read-only SQL against one or more Lakehouses.";
constexpr std::string_view kTableHelp = "Discover and read tables inside Lakehouses.";
constexpr std::string_view kFileHelp = "List, download, upload, and delete files inside a Lakehouse.";
// Children of the hidden top-level "lake" noun. Each entry reuses the children table of the
// matching top-level noun, so a verb added to kQueryChildren, kTableChildren or kFileChildren
// appears under both routes at once.
constexpr Node kLakeChildren[] = {
    {.name = "query", .help = kQueryHelp, .children = kQueryChildren},
    {.name = "table", .help = kTableHelp, .children = kTableChildren},
    {.name = "file", .help = kFileHelp, .children = kFileChildren},
};

// ---- lineage, shortcut, ask ----
constexpr Node kLineageChildren[] = {
    {.name = "show", .help = "Show upstream and downstream lineage for a table in the workspace.", .leaf = &kLineageShow},
};
// Shortcut grant verbs; only the top-level "shortcut" noun mounts this table.
constexpr Node kShortcutChildren[] = {
    {.name = "list", .help = "List the shortcut grants in a consuming lakehouse.", .leaf = &kShortcutList},
    {.name = "add", .help = "Create a cross-workspace delegation grant into the consuming lakehouse.", .leaf = &kShortcutAdd},
    {.name = "remove", .help = "Revoke a shortcut grant from a consuming lakehouse.", .leaf = &kShortcutRemove},
};

// ---- function, execution, sandbox, runtime ----
// The leaves are in function_commands.cpp and execution_commands.cpp.
constexpr std::string_view kInvokeHelp = "Invoke a Function on the platform, or locally with --local.";
// Like kInvokeHelp, shared between the function and runtime mounts of the same leaf.
constexpr std::string_view kServeHelp = "Serve Workspace Functions locally in the Function runtime.";
constexpr std::string_view kTriggerHelp = "Simulate Function triggers.";
// One table serves both "function trigger" and "runtime trigger", so "fire" reaches
// kFunctionTriggerFire by either path.
constexpr Node kTriggerChildren[] = {
    {.name = "fire", .help = "Dispatch a schedule-attributed Function Run.", .leaf = &kFunctionTriggerFire},
};
// Help for "commit". The deprecated "deploy" entry targets the same kFunctionDeploy leaf but
// carries its own deprecation text.
constexpr std::string_view kCommitHelp = "Commit local Function files to the Workspace repository.";
// Function verbs. "commit" and "deploy" share kFunctionDeploy. "invoke", "serve" and "trigger"
// share leaves and a table with kRuntimeChildren, so a change to those leaves shows up under both
// nouns.
constexpr Node kFunctionChildren[] = {
    {.name = "list", .help = "List the Workspace's Functions.", .leaf = &kFunctionList},
    {.name = "show", .help = "Show a Function's declared configuration.", .leaf = &kFunctionShow},
    {.name = "logs", .help = "Show a Function's recent runs.", .leaf = &kFunctionLogs},
    {.name = "watch", .help = "Follow a Function Run until it ends.", .leaf = &kFunctionWatch},
    {.name = "commit", .help = kCommitHelp, .leaf = &kFunctionDeploy},
    {.name = "deploy", .help = "Deprecated spelling of commit; retained during migration.", .leaf = &kFunctionDeploy},
    {.name = "invoke", .help = kInvokeHelp, .leaf = &kFunctionInvoke},
    {.name = "serve", .help = kServeHelp, .leaf = &kFunctionServe},
    {.name = "trigger", .help = kTriggerHelp, .children = kTriggerChildren},
};
// The hidden "runtime" noun exposes only three of the function verbs, pointing at the same leaves
// and the same trigger table as kFunctionChildren.
constexpr Node kRuntimeChildren[] = {
    {.name = "invoke", .help = kInvokeHelp, .leaf = &kFunctionInvoke},
    {.name = "serve", .help = kServeHelp, .leaf = &kFunctionServe},
    {.name = "trigger", .help = kTriggerHelp, .children = kTriggerChildren},
};

// Execution verbs. "show" and the deprecated "view" both resolve to kExecutionView. The top-level
// execution noun that mounts this table also lists the aliases run and job.
constexpr Node kExecutionChildren[] = {
    {.name = "list", .help = "List executions, optionally scoped to one Workspace.", .leaf = &kExecutionList},
    {.name = "show", .help = "Show one execution.", .leaf = &kExecutionView},
    {.name = "view", .help = "Deprecated spelling of show; retained during migration.", .leaf = &kExecutionView},
    {.name = "watch", .help = "Follow an execution until it ends.", .leaf = &kExecutionWatch},
    {.name = "logs", .help = "Show an execution's log lines.", .leaf = &kExecutionLogs},
    {.name = "cancel", .help = "Cancel a running execution.", .leaf = &kExecutionCancel},
};
// Single-verb table for the "sandbox" noun.
constexpr Node kSandboxChildren[] = {
    {.name = "cancel", .help = "Cancel a live Sandbox Session.", .leaf = &kSandboxCancel},
};

// ---- auth, profile, tenant, context, config ----
// Their leaves are defined in auth_commands.cpp, profile_commands.cpp,
// tenant_commands.cpp and config_commands.cpp.
constexpr Node kAuthTokenChildren[] = {
    {.name = "create", .help = "Create a personal access token; it is shown once.", .leaf = &kAuthTokenCreate},
    {.name = "list", .help = "List your personal access tokens.", .leaf = &kAuthTokenList},
    {.name = "revoke", .help = "Revoke a personal access token.", .leaf = &kAuthTokenRevoke},
};
// Auth verbs. "token" is a leafless noun descending into kAuthTokenChildren. "switch" has its own
// kAuthSwitch leaf rather than pointing at kProfileUse.
constexpr Node kAuthChildren[] = {
    {.name = "login", .help = "Sign in with a device login or a token and save the profile.", .leaf = &kAuthLogin},
    {.name = "logout", .help = "Sign out of a profile and delete its stored credentials.", .leaf = &kAuthLogout},
    {.name = "setup-git", .help = "Configure ordinary Git to authenticate through vexamoor.", .leaf = &kAuthSetupGit},
    {.name = "status", .help = "Show the signed-in user, or resume a parked device login.", .leaf = &kAuthStatus},
    {.name = "switch", .help = "Deprecated alias for profile use.", .leaf = &kAuthSwitch},
    {.name = "token", .help = "Manage personal access tokens.", .children = kAuthTokenChildren},
};

// Profile verbs, mounted only under the top-level "profile" noun.
constexpr Node kProfileChildren[] = {
    {.name = "list", .help = "List configured profiles.", .leaf = &kProfileList},
    {.name = "show", .help = "Show one profile.", .leaf = &kProfileShow},
    {.name = "use", .help = "Make a profile the active one.", .leaf = &kProfileUse},
    {.name = "delete", .help = "Delete a profile and its stored credentials.", .leaf = &kProfileDelete},
};

// Tenant verbs, mounted only under the top-level "tenant" noun.
constexpr Node kTenantChildren[] = {
    {.name = "list", .help = "List the Tenants you belong to.", .leaf = &kTenantList},
    {.name = "current", .help = "Show the Tenant of the selected profile.", .leaf = &kTenantCurrent},
    {.name = "use", .help = "Switch the selected profile to another Tenant.", .leaf = &kTenantUse},
};

// Config verbs. "list" has its own kConfigList leaf rather than reusing kProfileList.
constexpr Node kConfigChildren[] = {
    {.name = "list", .help = "Compatibility alias for profile list.", .leaf = &kConfigList},
    {.name = "get", .help = "Read one configuration key, or a summary of the selected profile.", .leaf = &kConfigGet},
    {.name = "set", .help = "Set a configuration key of the selected profile.", .leaf = &kConfigSet},
};

// ---- connection, provider, credential, secret ----
constexpr std::string_view kStaticUpdateHelp =
    "Update non-OAuth metadata or static secrets while preserving identity and grants.";
// The static-update, credential and secret leaves are defined in credential_commands.cpp.
// The other connection and provider leaves are defined in connection_commands.cpp.
constexpr Node kProviderChildren[] = {
    {.name = "list", .help = "List catalog providers and their safe setup capabilities.", .leaf = &kConnectionProviderList},
    {.name = "show", .help = "Show the canonical Setup Contract for one provider.", .leaf = &kConnectionProviderShow},
};
// Connection verbs. "authorize" and "reauthorize" share kConnectionAuthorize, and "update" shares
// kStaticUpdateHelp with credential update. "provider" mounts kProviderChildren, the same table
// the top-level "provider" noun uses.
constexpr Node kConnectionChildren[] = {
    {.name = "update", .help = kStaticUpdateHelp, .leaf = &kConnectionUpdate},
    {.name = "authorize", .help = "Authorize an existing OAuth Connection through the Setup Contract lifecycle.",
     .leaf = &kConnectionAuthorize},
    {.name = "call", .help = "Call a Connection through the credential-injecting, SSRF-bounded gateway.",
     .leaf = &kConnectionCall},
    {.name = "create", .help = "Create a catalog or Custom Connection through the canonical setup lifecycle.",
     .leaf = &kConnectionCreate},
    {.name = "delete", .help = "Soft-delete a Connection after explicit confirmation.", .leaf = &kConnectionDelete},
    {.name = "list", .help = "List connections for a workspace, or across every membership when omitted.",
     .leaf = &kConnectionList},
    {.name = "move", .help = "Move an active Connection to another Workspace while preserving its ref and authorization.",
     .leaf = &kConnectionMove},
    {.name = "provider", .help = "Inspect server-owned Connection Setup Contracts.", .children = kProviderChildren},
    {.name = "reauthorize", .help = "Replace revoked/expired OAuth grants while preserving the Connection ref.",
     .leaf = &kConnectionAuthorize},
    {.name = "show", .help = "Show a single connection by id, ref (slug), name, or display name.", .leaf = &kConnectionShow},
    {.name = "test", .help = "Test a Connection using retained base-path mode or authenticated provider probes.",
     .leaf = &kConnectionTest},
};

// Verbs under "credential grant" in the canonical grammar only. list, create and delete map onto
// the leaves that legacy exposes as the flat grants, grant and revoke verbs, so both grammars
// reach the same three records.
constexpr Node kCredentialGrantVerbs[] = {
    {.name = "list", .help = "List a credential's Workspace grants.", .leaf = &kCredentialGrants},
    {.name = "create", .help = "Grant a credential to a Workspace.", .leaf = &kCredentialGrant},
    {.name = "delete", .help = "Revoke a credential's Workspace grant.", .leaf = &kCredentialRevoke},
};
// Help for the "credential grant" entry. The canonical build keeps this text on the same entry
// after turning it into a noun, since it swaps only the leaf and children.
constexpr std::string_view kGrantHelp = "Grant a credential to a workspace so its code can use the secret.";

// Secret verbs, mounted only under the top-level "secret" noun.
constexpr Node kSecretChildren[] = {
    {.name = "create", .help = "Create a reveal-only secret from private JSON input or field pairs.", .leaf = &kSecretCreate},
    {.name = "delete", .help = "Delete a secret from a workspace.", .leaf = &kSecretDelete},
    {.name = "list", .help = "List secrets for a workspace, or across every workspace when omitted.", .leaf = &kSecretList},
    {.name = "rename", .help = "Rename a secret's display label (unique in the workspace).", .leaf = &kSecretRename},
};

// ---- agent ----
// The agent leaves are defined in agent_commands.cpp.
constexpr Node kAgentSessionChildren[] = {
    {.name = "ensure", .help = "Ensure a Sandbox Session for an Agent.", .leaf = &kAgentSessionEnsure},
    {.name = "logs", .help = "Show the durable Agent Conversation for an Agent Session.", .leaf = &kAgentSessionLogs},
};
// Agent verbs. "show" and "view" share kAgentView, and "session" is a leafless noun over
// kAgentSessionChildren.
constexpr Node kAgentChildren[] = {
    {.name = "list", .help = "List your Workspace Agents.", .leaf = &kAgentList},
    {.name = "show", .help = "Show one Agent's details.", .leaf = &kAgentView},
    {.name = "view", .help = "Deprecated spelling of show; retained during migration.", .leaf = &kAgentView},
    {.name = "messages", .help = "Show an Agent's durable Agent Conversation.", .leaf = &kAgentMessages},
    {.name = "send", .help = "Send one prompt and stream live Agent events.", .leaf = &kAgentSend},
    {.name = "session", .help = "Manage an Agent Sandbox Session.", .children = kAgentSessionChildren},
};

// ---- user, role, member ----
constexpr Node kUserChildren[] = {
    {.name = "list", .help = "List users in the current tenant.", .leaf = &kUserList},
    {.name = "invite", .help = "Add a user to the current tenant.", .leaf = &kUserInvite},
    {.name = "deactivate", .help = "Deactivate a user's Tenant access.", .leaf = &kUserRemove},
    {.name = "remove", .help = "Deprecated spelling of deactivate; retained during migration.", .leaf = &kUserRemove},
};
// Role verbs, mounted only under the top-level "role" noun.
constexpr Node kRoleChildren[] = {
    {.name = "list", .help = "List roles defined in the tenant.", .leaf = &kRoleList},
    {.name = "assign", .help = "Assign a user to a role.", .leaf = &kRoleAssign},
    {.name = "revoke", .help = "Revoke a user from a role.", .leaf = &kRoleRevoke},
};
// Verbs of the top-level "member" noun. They point at kMember* leaves, separate from the
// kWorkspaceMember* leaves used by "workspace member", so the two routes run different records.
constexpr Node kMemberChildren[] = {
    {.name = "list", .help = "List the members of a workspace.", .leaf = &kMemberList},
    {.name = "add", .help = "Add a user to a workspace at the given access level.", .leaf = &kMemberAdd},
    {.name = "remove", .help = "Remove a user from a workspace.", .leaf = &kMemberRemove},
    {.name = "transfer-owner", .help = "Promote an existing member to owner (additive ownership transfer).",
     .leaf = &kMemberTransferOwner},
};

// ---- billing, report ----
constexpr Node kBillingGrantChildren[] = {
    {.name = "list", .help = "List usage grants (quota credits).", .leaf = &kBillingGrants},
};
// Canonical-only verb table for "billing plan". Its single "show" entry reaches kBillingPlan, the
// leaf that legacy runs directly on "billing plan".
constexpr Node kBillingPlanVerbs[] = {
    {.name = "show", .help = "Show the Tenant's billing plan and limits.", .leaf = &kBillingPlan},
};
// Canonical-only verb table for "billing usage". Its "list" entry reaches kBillingUsage, which
// legacy runs directly on "billing usage".
constexpr Node kBillingUsageVerbs[] = {
    {.name = "list", .help = "List metered usage ledger entries.", .leaf = &kBillingUsage},
};
// Noun help for "billing plan". It is kept in both grammars because make_billing_children swaps
// only the leaf and children.
constexpr std::string_view kPlanHelp = "Show the tenant's billing plan, period, and per-resource limits.";
// Same role as kPlanHelp, for the "billing usage" noun.
constexpr std::string_view kUsageHelp = "List metered usage ledger entries for the tenant.";

// ---- cli ----
// The version, update, docs and explain leaves are defined in cli_commands.cpp.
// The completion leaves are defined in completion_commands.cpp.
constexpr Node kCompletionChildren[] = {
    {.name = "bash", .help = "Print static Bash completion; source it in your shell.", .leaf = &kCompletionBash},
    {.name = "zsh", .help = "Print static Zsh completion; load after compinit.", .leaf = &kCompletionZsh},
    {.name = "fish", .help = "Print static Fish completion; source it in your shell.", .leaf = &kCompletionFish},
};
// The toolchain leaves are defined in toolchain_commands.cpp.
constexpr Node kToolchainChildren[] = {
    {.name = "doctor", .help = "Verify the exact managed Build toolchain cache without network access or disk mutation.",
     .leaf = &kToolchainDoctor},
    {.name = "repair", .help = "Atomically restore the exact managed Build toolchain from signed release artifacts.",
     .leaf = &kToolchainRepair},
};
// The doctor leaf is defined in doctor_commands.cpp.

// ---- the grammar-switched nouns and the top level ----
constexpr Node lakehouse_children(int i, bool canonical) {
    // The six legacy lakehouse entries. Their order fixes the meaning of the index i, and
    // make_lakehouse_children relies on there being exactly six.
    constexpr Node legacy[] = {
        {.name = "list", .help = "List lakehouses (optionally scoped to one workspace).", .leaf = &kLakehouseList},
        {.name = "create", .help = "Create a lakehouse (defaults to bronze/silver/gold schemas).", .leaf = &kLakehouseCreate},
        {.name = "show", .help = "Show a lakehouse's details.", .leaf = &kLakehouseShow},
        {.name = "delete", .help = "Delete a lakehouse after explicit confirmation.", .leaf = &kLakehouseDelete},
        {.name = "schema", .help = "List a lakehouse's schemas.", .leaf = &kLakehouseSchema},
        {.name = "explain", .help = "Explain a lakehouse: live schema from the catalog + the concept doc.",
         .leaf = &kLakehouseExplain},
    };
    // Copy the entry so the canonical rewrite below changes only the returned Node, never the
    // table it came from. In these compile-time calls, an index outside 0..5 would read past the
    // array and make constant evaluation fail.
    Node n = legacy[i];
    // Only "schema" differs between grammars. For i == 4 with canonical true, "schema" loses its
    // leaf and gains kLakehouseSchemaVerbs, so "lakehouse schema show" reaches kLakehouseSchema.
    // Legacy runs that leaf on "lakehouse schema" itself.
    if (canonical && n.name == "schema") {
        // Clearing the leaf leaves the canonical "schema" node with children only;
        // kLakehouseSchema then sits one level down, under "show".
        n.leaf = nullptr;
        n.children = kLakehouseSchemaVerbs;
    }
    return n;
}
// Builds the lakehouse table for one grammar at compile time. Canonical is a template parameter,
// so each grammar gets its own std::array object.
template <bool Canonical>
constexpr auto make_lakehouse_children() {
    // A value-initialized array of six Nodes, with every slot overwritten by the loop. The size
    // must match the six entries of the legacy table in lakehouse_children.
    std::array<Node, 6> out{};
    // Each index i copies legacy entry i, rewritten when Canonical is true. For example, i == 0
    // yields "list" unchanged in both grammars.
    for (int i = 0; i < 6; ++i) out[i] = lakehouse_children(i, Canonical);
    return out;
}
// Legacy lakehouse table, where "schema" runs kLakehouseSchema directly.
constexpr auto kLakehouseLegacy = make_lakehouse_children<false>();
// Canonical lakehouse table, where "schema" descends into kLakehouseSchemaVerbs. make_top_level
// picks one of the two by its own Canonical argument.
constexpr auto kLakehouseCanonical = make_lakehouse_children<true>();

// Builds the credential verbs for one grammar. All five entries keep their leaves in both grammars
// except index 1, so the flat "grants" and "revoke" verbs stay present even in canonical.
template <bool Canonical>
constexpr auto make_credential_children() {
    // Index 1 must stay the "grant" entry, because the canonical rewrite below targets it by
    // position, not by name. Reordering these initializers would rewrite a different verb.
    std::array<Node, 5> out{{
        {.name = "update", .help = kStaticUpdateHelp, .leaf = &kCredentialUpdate},
        {.name = "grant", .help = kGrantHelp, .leaf = &kCredentialGrant},
        {.name = "grants", .help = "List the workspace grants for a credential.", .leaf = &kCredentialGrants},
        {.name = "list", .help = "List credentials in the tenant (config is always redacted).", .leaf = &kCredentialList},
        {.name = "revoke", .help = "Revoke a credential's grant from a workspace.", .leaf = &kCredentialRevoke},
    }};
    // Canonical is a template argument, so this branch is fixed per instantiation. In canonical,
    // "credential grant" turns from a verb into a noun over kCredentialGrantVerbs; "credential
    // grant create" then runs kCredentialGrant, the leaf legacy runs on "credential grant".
    if (Canonical) {
        out[1].leaf = nullptr;
        out[1].children = kCredentialGrantVerbs;
    }
    return out;
}
// The two credential tables are separate constant arrays. make_top_level wraps whichever it needs
// in a std::span, so the children field has one type in both grammars.
constexpr auto kCredentialLegacy = make_credential_children<false>();
constexpr auto kCredentialCanonical = make_credential_children<true>();

// Builds the billing nouns for one grammar. "grant" is a noun over kBillingGrantChildren in both
// grammars, while "grants" keeps kBillingGrants as a direct leaf. The same leaf is therefore
// reached as "billing grants" or as "billing grant list".
template <bool Canonical>
constexpr auto make_billing_children() {
    // Positions 1 and 2 must stay "plan" and "usage", because the canonical rewrite addresses them
    // by index.
    std::array<Node, 4> out{{
        {.name = "grant", .help = "Inspect usage grants.", .children = kBillingGrantChildren},
        {.name = "plan", .help = kPlanHelp, .leaf = &kBillingPlan},
        {.name = "usage", .help = kUsageHelp, .leaf = &kBillingUsage},
        {.name = "grants", .help = "List usage grants (quota credits) for the tenant.", .leaf = &kBillingGrants},
    }};
    // Canonical turns "plan" and "usage" into nouns. "billing plan show" and "billing usage list"
    // then reach kBillingPlan and kBillingUsage, which legacy runs on "billing plan" and "billing
    // usage" directly.
    if (Canonical) {
        out[1].leaf = nullptr;
        out[1].children = kBillingPlanVerbs;
        out[2].leaf = nullptr;
        out[2].children = kBillingUsageVerbs;
    }
    return out;
}
// Legacy and canonical billing tables; the top-level "billing" entry selects one through a
// conditional std::span.
constexpr auto kBillingLegacy = make_billing_children<false>();
constexpr auto kBillingCanonical = make_billing_children<true>();

// Builds the 42 top-level nouns for one grammar. Only "lakehouse", "credential" and "billing"
// differ between the two results, each picking its grammar's table through a conditional
// std::span. Every other entry points at the same shared tables in both.
template <bool Canonical>
constexpr auto make_top_level() {
    // The element count is fixed at 42. More initializers fail to compile; fewer leave trailing
    // default Nodes, so adding or removing a noun means changing the count too. Every .group value
    // used here has an entry in kHelpGroups. "add" sets both children and a leaf. "query" and the
    // hidden "sql" share kQueryChildren.
    std::array<Node, 42> out{{
        {.name = "workspace", .help = "Manage Workspaces (access-control boundaries).", .group = "workspace",
         .children = kWorkspaceChildren},
        {.name = "add", .help = "Add a blank App, Function, or Query to this checkout.", .group = "workspace",
         .children = kAddChildren, .leaf = &kAdd},
        {.name = "generate", .help = "Regenerate committed Workspace clients from local source.", .group = "workspace",
         .leaf = &kGenerate},
        {.name = "dev", .help = "Run the local Workspace development loop (Vite Apps, Function processes, diagnostics).",
         .group = "workspace", .leaf = &kDev},
        {.name = "build", .help = "Build the Workspace through the shared Build Engine and emit its Build Manifest.",
         .group = "workspace", .leaf = &kBuild},
        {.name = "app", .help = "Manage data apps (code-first .app.tsx UI items).", .group = "workspace",
         .children = kAppChildren},
        {.name = "publication", .help = "Inspect and reverse Publications.", .group = "workspace",
         .children = kPublicationChildren},
        {.name = "lakehouse", .help = "Manage lakehouses (server-side data containers).", .group = "data",
         .children = Canonical ? std::span<const Node>(kLakehouseCanonical) : std::span<const Node>(kLakehouseLegacy)},
        {.name = "query", .help = kQueryHelp, .group = "data", .children = kQueryChildren},
        {.name = "table", .help = kTableHelp, .group = "data", .children = kTableChildren},
        {.name = "file", .help = kFileHelp, .group = "data", .children = kFileChildren},
        {.name = "lineage", .help = "Show data lineage for a table.", .group = "data", .children = kLineageChildren},
        {.name = "shortcut", .help = "Manage cross-workspace shortcut grants (list/add/remove).", .group = "data",
         .children = kShortcutChildren},
        {.name = "ask", .help = "Ask a question in plain language and answer it from your data.", .group = "data",
         .leaf = &kAsk},
        {.name = "sql", .help = kQueryHelp, .group = "data", .hidden = true, .children = kQueryChildren},
        {.name = "lake", .help = "Query tables and manage files inside Lakehouses.", .group = "data", .hidden = true,
         .children = kLakeChildren},
        {.name = "function", .help = "Manage Workspace Functions.", .group = "functions", .children = kFunctionChildren},
        {.name = "execution", .help = "Inspect execution history.", .group = "functions", .aliases = "run,job",
         .children = kExecutionChildren},
        {.name = "sandbox", .help = "Operate live Sandbox Sessions.", .group = "functions", .children = kSandboxChildren},
        {.name = "runtime", .help = "Execute Functions through the retained compatibility route.", .group = "functions",
         .hidden = true, .children = kRuntimeChildren},
        {.name = "auth", .help = "Authenticate and manage access tokens.", .group = "auth", .children = kAuthChildren},
        {.name = "profile", .help = "Manage named authenticated environments.", .group = "auth",
         .children = kProfileChildren},
        {.name = "tenant", .help = "Inspect and select verified Tenant authority.", .group = "auth",
         .children = kTenantChildren},
        {.name = "context", .help = "Show the effective profile, identity, Tenant, Workspace, and credential.",
         .group = "auth", .leaf = &kContext},
        {.name = "config", .help = "Manage CLI profiles and local configuration.", .group = "auth",
         .children = kConfigChildren},
        {.name = "connection", .help = "Manage workspace connections (provider-bound or custom credentials).",
         .group = "auth", .children = kConnectionChildren},
        {.name = "credential", .help = "Manage credentials (list/grant/revoke).", .group = "auth",
         .children = Canonical ? std::span<const Node>(kCredentialCanonical) : std::span<const Node>(kCredentialLegacy)},
        {.name = "secret", .help = "Manage workspace secrets (reveal-only key/value credential material).",
         .group = "auth", .children = kSecretChildren},
        {.name = "agent", .help = "Inspect and drive Workspace Agents.", .group = "agents", .children = kAgentChildren},
        {.name = "user", .help = "Manage tenant users (list/invite/remove).", .group = "administration",
         .children = kUserChildren},
        {.name = "role", .help = "Manage roles (list/assign/revoke).", .group = "administration",
         .children = kRoleChildren},
        {.name = "member", .help = "Manage workspace members (list/add/remove/transfer-owner).",
         .group = "administration", .children = kMemberChildren},
        {.name = "billing", .help = "Inspect billing (plan, usage, grants).", .group = "administration",
         .children = Canonical ? std::span<const Node>(kBillingCanonical) : std::span<const Node>(kBillingLegacy)},
        {.name = "report", .help = "Report platform friction to VexaMoor support.", .group = "support",
         .leaf = &kReport},
        {.name = "version", .help = "Report the executable release and source identity.", .group = "cli",
         .leaf = &kVersion},
        {.name = "docs", .help = "Read bundled documentation without a network connection.", .group = "cli",
         .leaf = &kDocs},
        {.name = "explain", .help = "Explain a push rejection code and its fix without a network connection.",
         .group = "cli", .leaf = &kExplain},
        {.name = "update", .help = "Explicitly update the standalone CLI from signed release metadata.", .group = "cli",
         .aliases = "upgrade", .leaf = &kUpdate},
        {.name = "completion", .help = "Print static shell completion for Bash, Zsh, or Fish.", .group = "cli",
         .children = kCompletionChildren},
        {.name = "toolchain", .help = "Inspect and repair the managed Build toolchain cache.", .group = "cli",
         .children = kToolchainChildren},
        {.name = "doctor",
         .help = "Check authentication, checkout, connections, toolchain, and CLI release without repairs.",
         .group = "cli", .leaf = &kDoctor},
        {.name = "provider", .help = "Discover Connection providers (alias of connection provider).", .group = "data",
         .children = kProviderChildren},
    }};
    // Returned by value; because it initializes the constexpr variables below, it runs at compile
    // time.
    return out;
}
// One top-level array per grammar. Each holds Node values whose children refer to the shared
// static tables rather than copying them.
constexpr auto kTopLegacy = make_top_level<false>();
constexpr auto kTopCanonical = make_top_level<true>();

// Help text shared by both roots.
constexpr std::string_view kRootHelp = "VexaMoor -- run functions, query data, and operate Workspaces.";
// Root for the legacy grammar. It has an empty name, the legacy top level as its children, and
// kRoot, which carries kRootFlags, as its leaf.
constexpr Node kRootLegacy{.name = "", .help = kRootHelp, .children = kTopLegacy, .leaf = &kRoot};
// Canonical root; it differs from kRootLegacy only in its children.
constexpr Node kRootCanonical{.name = "", .help = kRootHelp, .children = kTopCanonical, .leaf = &kRoot};

// Help groups as key, display label and description. The key is what each top-level Node names in
// .group, and each of the eight keys used in make_top_level appears here exactly once.
constexpr HelpGroup kHelpGroups[] = {
    {"workspace", "Workspace", "Create, clone, scaffold, develop, and build Workspace source."},
    {"data", "Data", "Lakehouses, SQL, plain-language questions, tables, files, lineage, and shortcut grants."},
    {"functions", "Functions and executions", "Deploy and invoke Functions, and inspect their executions and Sandboxes."},
    {"auth", "Auth and profiles", "Sign in, select Tenants, and manage profiles, connections, and credentials."},
    {"agents", "Agents", "Inspect and drive Workspace Agents."},
    {"administration", "Administration", "Tenant users, roles, Workspace members, and billing."},
    {"support", "Support", "Explicitly report platform friction."},
    {"cli", "CLI", "The executable itself: identity, bundled documentation, and updates."},
};

// A single name/value pair, exposed through command_vars().
constexpr HelpVariable kCommandVars[] = {{"publishFollowTimeout", "3m0s"}};

// One record string per leaf, expanded from the VX_COMMAND_LEAVES list in the order that macro
// gives. leaf_record indexes this array by a LeafId's numeric value, so the two orders must match.
constexpr std::string_view kLeafRecords[] = {
#define VX_LEAF_NAME_(id, record) record,
    VX_COMMAND_LEAVES(VX_LEAF_NAME_)
#undef VX_LEAF_NAME_
};


// True when word equals the node's name or any alias taken from its aliases field. For the
// execution node, whose aliases field holds "run,job", matches("job") fails the name test and
// falls through to the alias walk.
bool Node::matches(std::string_view word) const {
    // A match on the name returns before the aliases are looked at.
    if (word == name) return true;
    bool found = false;
    // The lambda cannot stop the walk, so later aliases are still compared, but the || keeps found
    // true once any alias has matched.
    for_each_alias(aliases, [&](std::string_view a) { found = found || a == word; });
    return found;
}

// Picks the whole tree by grammar: kCanonical yields kRootCanonical, and any other value gets
// kRootLegacy. The returned reference points at a static constant object.
const Node& root_command(Grammar grammar) {
    return grammar == Grammar::kCanonical ? kRootCanonical : kRootLegacy;
}

// Views over static constant tables, so they stay valid for the whole program.
std::span<const HelpGroup> help_groups() { return kHelpGroups; }
std::span<const HelpVariable> command_vars() { return kCommandVars; }

// Maps a LeafId to its record string by position in kLeafRecords.
std::string_view leaf_record(LeafId id) {
    auto i = static_cast<std::size_t>(id);
    // Ids whose numeric value is kLeafCount or higher yield an empty view instead of reading past
    // kLeafRecords.
    return i < kLeafCount ? kLeafRecords[i] : std::string_view{};
}

}  // namespace vexamoor::command
