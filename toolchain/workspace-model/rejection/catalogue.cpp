// The catalogue's rows: each code's kind, what is wrong (one sentence, no
// full stop) and how to recover (imperative, ending with a full stop).
#include "workspace-model/rejection/catalogue.h"

namespace vexamoor::rejection {
namespace {

// Holds the fixed table of rejection codes that rows() exposes as a read-only span. Each Row pairs
// a code with one of the five kind strings defined here, a problem sentence and a recovery
// instruction. Rows are grouped by kind in the order internal, authorization, conflict, limit and
// source admission, and rows() hands out that order unchanged. The internal rows cover server-side
// failures whose recovery is to retry or to give the correlation ID to support. Codes the
// workspace resolver emits as diagnostics, such as path_traversal or query_schema_missing, appear
// here as source admission rows.
constexpr std::string_view kInternal = "internal";
// Marks refusals that depend on who is pushing or which ref is targeted: missing, expired or
// insufficient credentials, and deletes of protected or server-owned refs. Their recoveries name a
// login, a credential helper step, an access request or a change to the refspec.
constexpr std::string_view kAuthorization = "authorization";
// Marks pushes made against a remote that moved since it was read. Both recoveries start with git
// fetch origin and end with a retry that does not force.
constexpr std::string_view kConflict = "conflict";
// Carries only git_size_limit, which covers both total size and ref count; its recovery shrinks
// the pushed commits or splits the ref updates.
constexpr std::string_view kLimit = "limit";
// The kind text for this group is "source_admission". It covers everything about the pushed
// content: contract version and migration, the root bootstrap file, path containment, Apps,
// Functions, Queries and dependency manifests and lockfiles. Most recoveries name the file to edit
// or a vexamoor command such as workspace migrate, query capture or generate --check.
constexpr std::string_view kSource = "source_admission";

// A constexpr array of literals, so the table is fixed at compile time and lives for the whole
// program. Each row lists the code, then its kind constant, then the problem sentence, then the
// recovery. The query rows carry the codes that the queries resolver reports: query_slug_invalid,
// query_schema_missing, query_schema_invalid, query_schema_version_unsupported,
// query_schema_contract, query_schema_orphaned, query_stray_entry and query_sql_invalid. A new row
// belongs in its kind's group and follows the same sentence form as its neighbours.
constexpr Row kRows[] = {
    {"git_repository_denied", kInternal, "The repository refused access for a server-side reason",
     "Retry later; if it persists, give the correlation ID to support."},
    {"git_repository_purged", kInternal, "The Workspace repository has been purged",
     "Restore or recreate the Workspace; a purged repository cannot take pushes."},
    {"git_internal_error", kInternal, "The server could not complete Git admission",
     "Retry once; if it fails again, give the correlation ID to support."},
    {"git_repository_unavailable", kInternal, "The repository is temporarily unavailable",
     "Retry after a short wait; if it persists, give the correlation ID to support."},
    {"function_extractor_unavailable", kInternal, "The server's governed Python extractor is unavailable",
     "Ask support to restore the governed CPython 3.12 toolchain using the correlation ID."},

    {"git_ref_not_allowed", kAuthorization, "This credential cannot push this ref",
     "For a human authoring credential, save the revision with git push origin HEAD:drafts/workspace; human push "
     "targets are main and drafts/workspace."},
    {"git_authentication_required", kAuthorization, "Git authentication is missing or invalid",
     "Run vexamoor auth login and vexamoor auth setup-git for your intended profile, then retry."},
    {"git_authorization_denied", kAuthorization, "The signed-in identity may not write to this repository",
     "Ask a Workspace owner for member access, or use the profile of an identity that has it."},
    {"git_grant_expired", kAuthorization, "The short-lived Git credential has expired",
     "Retry the push so that the credential helper fetches a fresh one; if it persists, run vexamoor auth setup-git."},
    {"git_protected_ref_delete", kAuthorization, "The push would delete a protected ref",
     "Keep main and the server-owned refs; push a new commit instead of deleting them."},
    {"git_reserved_ref", kAuthorization, "The ref belongs to a server-owned namespace",
     "Remove refs/vexamoor/ from your push refspec and push only authoring refs."},

    {"git_non_fast_forward", kConflict, "The push would replace remote history",
     "Run git fetch origin, integrate the remote branch, then retry without --force."},
    {"git_conflict", kConflict, "The remote ref or file changed since it was read",
     "Run git fetch origin, review the current remote branch and files, then retry with its current HEAD."},

    {"git_size_limit", kLimit, "The push exceeds the server's size or ref-count limit",
     "Remove large generated files from the commits being pushed or split the ref updates into smaller pushes."},

    {"resource_identity_kind_reuse", kSource, "An App or Function identity is reused for a different kind of resource",
     "Give the new resource a fresh id in its vexamoor.toml or function.py; never copy identities between resources."},
    {"workspace_contract_regression", kSource, "The push lowers the Workspace contract version",
     "Keep workspace.contract in vexamoor.toml at the current version; run vexamoor workspace migrate instead of "
     "reverting."},
    {"workspace_contract_not_activated", kSource, "The contract version is not active for this Workspace yet",
     "Push with the Workspace's active contract version, or ask a Workspace owner to activate the new one."},
    {"git_multi_ref_unsupported", kSource, "One push updates several refs", "Push one ref at a time."},
    {"git_malformed_proposal", kSource, "The pushed proposal cannot be read",
     "Push an ordinary commit on a single branch, without unusual objects or refspecs."},
    {"contract_v1_migration_ambiguous", kSource, "Resources cannot be matched unambiguously during contract migration",
     "Run vexamoor workspace migrate, resolve the resources it reports, then push the result; give unresolved cases "
     "and the correlation ID to support."},
    {"source_admission_rejected", kSource, "The candidate does not satisfy source admission",
     "Run vexamoor generate --check, fix its diagnostics, then retry; give unresolved cases and the correlation ID to "
     "support."},

    {"bootstrap_missing", kSource, "The Workspace marker is missing",
     "Add a root vexamoor.toml with a supported [workspace].contract value."},
    {"bootstrap_invalid", kSource, "The root vexamoor.toml is not a readable regular file",
     "Make vexamoor.toml at the Workspace root a regular file, not a directory or a dangling symbolic link."},
    {"bootstrap_parse", kSource, "The root vexamoor.toml is not valid TOML",
     "Fix the TOML syntax of vexamoor.toml at the reported line."},
    {"bootstrap_contract_version_missing", kSource, "The root vexamoor.toml does not declare workspace.contract",
     "Add a contract value under [workspace] in vexamoor.toml."},
    {"bootstrap_contract_version_invalid", kSource, "The declared workspace.contract is not a TOML integer",
     "Write workspace.contract in vexamoor.toml as a bare integer, such as 2."},
    {"bootstrap_contract_version_unsupported", kSource, "The declared Workspace contract version is not supported",
     "Set workspace.contract in vexamoor.toml to 1 or 2, or update vexamoor to a release that supports it."},
    {"bootstrap_toolchain_channel_invalid", kSource, "The toolchain channel in vexamoor.toml is not a non-empty string",
     "Make [toolchain] a table whose channel is a non-empty string such as stable, or remove it."},
    {"bootstrap_unknown_key", kSource, "The root vexamoor.toml has a key the Workspace contract does not define",
     "Remove or correct the key named in the message; only workspace.contract and toolchain.channel are allowed."},

    {"path_symlink_escape", kSource, "A symbolic link leads outside the Workspace root",
     "Replace the link with a regular file or with a link whose target stays inside the checkout."},
    {"path_reserved", kSource, "A source path uses a reserved directory",
     "Move authored source outside .git and .vexamoor and update its references."},
    {"path_traversal", kSource, "A source entry's name is not a safe path component",
     "Rename the entry so that its name holds no slash, backslash or NUL character."},
    {"layout_not_directory", kSource, "The apps, functions or queries area is not a directory",
     "Make the area a directory, or remove the file in its place."},

    {"app_slug_invalid", kSource, "An App directory name is not a valid slug",
     "Rename apps/<slug>/ to lowercase letters, digits and interior hyphens, at most 64 characters."},
    {"app_entrypoint_missing", kSource, "An App has no regular entrypoint file",
     "Restore the App's src/main.tsx, or the build.entrypoint that its vexamoor.toml declares."},
    {"app_vite_config_ambiguous", kSource, "An App has more than one standard Vite configuration file",
     "Keep exactly one of vite.config.ts, vite.config.mts, vite.config.js and vite.config.mjs in the App directory."},
    {"app_stray_file", kSource, "An entry in apps is not an App directory",
     "Move the entry out of apps, or make it an App directory with vexamoor add app."},
    {"app_metadata_invalid", kSource, "An App's vexamoor.toml is not a regular file",
     "Make apps/<slug>/vexamoor.toml a regular file."},
    {"app_metadata_parse", kSource, "An App's vexamoor.toml is not valid TOML",
     "Fix the TOML syntax of the App's vexamoor.toml at the reported line."},
    {"app_metadata_unknown_key", kSource, "An App's vexamoor.toml has a key the App metadata contract does not define",
     "Remove or correct the key named in the message."},
    {"app_metadata_value_invalid", kSource, "A value in an App's vexamoor.toml is invalid",
     "Correct the value named in the message in the App's vexamoor.toml."},
    {"app_capability_unresolved", kSource, "An App capability names an undeclared resource",
     "Declare the referenced Function or Query, or remove its name from the App capability list."},
    {"app_identity_missing", kSource, "An App has no app.id under Workspace Contract v2",
     "Restore the app.id that the scaffolder wrote in the App's vexamoor.toml, or run vexamoor workspace migrate."},
    {"app_identity_invalid", kSource, "An App's app.id is not a canonical identity",
     "Restore the lowercase hyphenated UUID that the scaffolder wrote as app.id."},
    {"app_identity_duplicate", kSource, "Two or more Apps declare the same app.id",
     "Give each copied App a fresh app.id in its vexamoor.toml."},

    {"function_slug_invalid", kSource, "A Function directory name is not a valid slug",
     "Rename functions/<slug>/ to lowercase letters, digits and interior hyphens, at most 64 characters."},
    {"function_entrypoint_missing", kSource, "A Function directory has no function.py",
     "Restore functions/<slug>/function.py, or add the Function again with vexamoor add function."},
    {"function_entrypoint_invalid", kSource, "A Function's function.py is not a regular file",
     "Make functions/<slug>/function.py a regular Python file."},
    {"function_stray_file", kSource, "An entry in functions is not a Function directory",
     "Move the entry out of functions, or make it a Function directory with vexamoor add function."},
    {"function_source_syntax", kSource, "A Function's source does not parse as Python",
     "Fix the syntax error in function.py at the reported line."},
    {"function_declaration_missing", kSource, "A Function's source has no top-level declaration",
     "Add one top-level fn = vexamoor.function(...) declaration after import vexamoor in function.py."},
    {"function_declaration_duplicate", kSource, "A Function's source has more than one declaration",
     "Keep exactly one declaration in function.py."},
    {"function_declaration_invalid", kSource, "A Function declaration keyword is missing, unknown or out of range",
     "Fix the declaration keyword named in the message in function.py."},
    {"function_decorator_unsupported", kSource, "A handler decorator is not part of the declaration contract",
     "Use @fn.action, @fn.sync or an HTTP method decorator such as @fn.post."},
    {"function_decorator_invalid", kSource, "A handler decorator is used with the wrong arguments",
     "Write @fn.action and @fn.sync without parentheses, and give an HTTP decorator one literal route path."},
    {"function_handler_unannotated", kSource, "A handler parameter or result has no type annotation",
     "Annotate every handler parameter and the handler's return type in function.py."},
    {"function_handler_signature_unsupported", kSource, "The Function handler input cannot be delivered by the runtime",
     "For action/sync, use zero parameters or one required positional-or-keyword dict[str, T] input without a "
     "default; for HTTP, replace positional-only or variadic parameters with explicit typed positional-or-keyword or "
     "keyword-only parameters."},
    {"function_identity_missing", kSource, "A Function declaration has no id under Workspace Contract v2",
     "Restore the id that the scaffolder wrote in the declaration, or run vexamoor workspace migrate."},
    {"function_identity_invalid", kSource, "A Function declaration's id is not a canonical identity",
     "Restore the lowercase hyphenated UUID that the scaffolder wrote as the declaration's id."},
    {"function_identity_duplicate", kSource, "Two or more Functions declare the same id",
     "Give each copied Function a fresh id in its declaration."},
    {"function_mcp_method_unsupported", kSource, "An MCP-exposed Function offers a handler that MCP clients cannot call",
     "Offer only POST handlers with one object body, or stop exposing the Function to MCP."},

    {"query_slug_invalid", kSource, "A Query file name does not hold a valid slug",
     "Rename queries/<slug>.sql and its .schema.json to lowercase letters, digits and interior hyphens."},
    {"query_schema_missing", kSource, "The Query's reviewed schema is missing",
     "Refresh the Query schema through authorized introspection and commit the matching .schema.json file."},
    {"query_schema_invalid", kSource, "A Query's committed schema file is not one JSON object",
     "Capture the schema again with vexamoor query capture and commit the .schema.json file."},
    {"query_schema_version_unsupported", kSource, "A Query schema file's schemaVersion is not supported",
     "Capture the schema again with vexamoor query capture from the current release."},
    {"query_schema_contract", kSource, "A Query schema file does not follow the schema contract",
     "Fix the member named in the message, or capture the schema again with vexamoor query capture."},
    {"query_schema_orphaned", kSource, "A Query schema file has no matching SQL file",
     "Restore queries/<slug>.sql, or delete the orphaned .schema.json file."},
    {"query_stray_entry", kSource, "An entry in queries is not a Query SQL or schema file",
     "Move or delete the entry; queries holds only <slug>.sql and <slug>.schema.json regular files."},
    {"query_sql_invalid", kSource, "A Query's SQL file is not valid UTF-8",
     "Save queries/<slug>.sql as UTF-8 text."},

    {"dependency_manifest_missing", kSource, "A required root dependency manifest is missing",
     "Restore package.json or pyproject.toml at the Workspace root."},
    {"dependency_manifest_invalid", kSource, "A dependency manifest cannot be read",
     "Fix the manifest named in the message."},
    {"dependency_lockfile_missing", kSource, "A required root lockfile is missing",
     "Run pnpm install or uv lock and commit the root lockfile."},
    {"dependency_lockfile_invalid", kSource, "A root lockfile cannot be read",
     "Regenerate it with pnpm install or uv lock and commit it."},
    {"dependency_lockfile_drift", kSource, "A dependency lockfile does not match its manifests",
     "Run pnpm install or uv lock and commit the updated manifests and root lockfile together."},
};

}  // namespace

// Returns a span over the static array, so the span stays valid for the life of the program and
// callers cannot change any row. The array's length is deduced from its initialiser, so adding a
// row needs no other change here.
std::span<const Row> rows() { return kRows; }

}  // namespace vexamoor::rejection
