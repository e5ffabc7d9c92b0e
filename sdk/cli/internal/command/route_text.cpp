/*
 * Maps a canonical route string to fixed help text through two constant tables: one says how a
 * route's listing pages its results, the other holds free-form notes. Each row lists up to six
 * spellings of a route, so aliases such as "file ls" and "lake file list" share one text. The
 * anonymous find scans a table in order and returns the text of the first row whose used spellings
 * contain the route exactly, or an empty view. pagination_description adds a generic sentence for
 * unlisted routes ending in " list" or " ls"; route_note has no fallback. Every text is a string
 * literal, so the returned views stay valid for the whole program.
 */
#include "command/route_text.h"

#include <array>

namespace vexamoor::command {

namespace {

// One table row: a group of route spellings that share one text. Rows are constexpr aggregates
// built from literals, so both the spellings and the text refer to storage that lives as long as
// the program and can be returned as views without copying.
struct RouteText {
    // Fixed capacity of six spellings. A row that lists fewer leaves the remaining slots as
    // default-constructed empty views; find never compares them because it stops at count, so an
    // empty route cannot match through an unused slot.
    std::array<std::string_view, 6> routes;  // the first count are used
    // How many leading entries of routes are real spellings; it must equal the number listed and
    // stay within 6, since find indexes routes from 0 up to count. For example the "agent list"
    // row has count 1 and the "app list" row uses all six slots.
    int count;
    std::string_view text;
};

// clang-format off
constexpr RouteText kPagination[] = {
    {{"file list", "file ls", "lake file list", "lake file ls"}, 4, R"vx(Default: the first 100 files requested by the CLI. --page/--size select a server page; --all traverses server pages in batches of 100. Do not combine --all with --page or --size. All traversals stop at 10000 records or 1000 requests and emit no partial collection on failure.)vx"},
    {{"app list", "execution list", "lakehouse list", "role list", "user list", "workspace list"}, 6, R"vx(Default: one page selected by --page/--size. --all traverses every server page in batches of 100; do not combine it with --page or --size. A failed later page returns failure without printing a partial collection. All traversals stop at 10000 records or 1000 requests and emit no partial collection on failure. Listings are not transactional snapshots.)vx"},
    {{"table list", "table ls", "lake table list", "lake table ls"}, 4, R"vx(One complete server discovery response for authorized tables. --lakehouse and --workspace filter that response client-side; this endpoint has no page selector.)vx"},
    {{"agent list"}, 1, R"vx(Bounded result: --limit caps the returned Agents. This API exposes no continuation; a full result does not prove that every Agent was returned.)vx"},
    {{"config list", "profile list"}, 2, R"vx(Complete local profile configuration; no API request or remote pagination.)vx"},
    {{"billing grants", "billing grant list", "billing usage", "billing usage list"}, 4, R"vx(Default: one batch selected by --limit/--offset. --all starts at offset zero, uses --limit as batch size, and continues until an empty response. It cannot be combined with --offset. A later failure prints no partial collection. All traversals stop at 10000 records or 1000 requests and emit no partial collection on failure. Listings are not transactional snapshots.)vx"},
    {{"function logs"}, 1, R"vx(Bounded result: --limit caps returned Function Runs. This command exposes no continuation.)vx"},
    {{"execution logs"}, 1, R"vx(All log pages are read using the server's next offset. --limit is the per-page size.)vx"},
    {{"credential list"}, 1, R"vx(Every credential page is read by default.)vx"},
    {{"lakehouse schema"}, 1, R"vx(Bounded schema result: the API request caps the returned collection; this command exposes no continuation.)vx"},
};

// Notes are looked up independently of pagination texts, so one route can have both, as the four
// table list spellings do. Within this table a spelling listed in more than one row would get only
// the first row's text, because find returns on the first hit.
constexpr RouteText kNotes[] = {
    {{"", "version"}, 2, R"vx(Use --version --check or version --check for an explicit five-second signed stable-release comparison and the exact upgrade command. Ordinary version output is offline. An available upgrade exits 0; a failed explicit check exits 6. A platform absent from the signed manifest reports unsupported_platform with upgrade_available:false and an empty upgrade_command.)vx"},
    {{"dev", "function serve", "runtime serve"}, 3, R"vx(This long-running or streamed command retains its own output protocol. Record output flags do not turn child or streamed output into a single JSON document.)vx"},
    {{"query", "sql", "lake query", "table read", "lake table read"}, 5, R"vx(Use --result-schema v1 for positional columns/rows preserving duplicate column names, nulls, empty lists and exact numbers, with row_count/max_rows/limit_reached metadata. Legacy JSON/YAML keeps named row objects.)vx"},
    {{"build"}, 1, R"vx(Build emits its Build Manifest to stdout and step logs to stderr regardless of the output flag.)vx"},
    {{"doctor"}, 1, R"vx(Read-only schema-1 diagnostics include healthy and report/per-check complete, profile/token metadata, checkout and live Workspace authority, Git/helper configuration, Connections, managed toolchain/applicable Proto, and signed stable release comparison. --offline skips network work and remains unverified. The overall budget is 45s; ordinary probes get 5s, Git helper/toolchain 10s, and Connections 35s including two shared discovery phases and five waves of four observations. Provider calls get 4s inside each 5s observation, excluding discovery/session minting; an earlier --timeout wins. No refresh, pending-login redemption, helper execution, installation or repairs. Omission selects at most 20 Connections in the linked/explicit Workspace; repeat --connection for a smaller set and add --bucket for S3. Observed failures exit 1; otherwise incomplete or unverified reports exit 10, including offline mode, truncation and unsupported authentication. Verified completion exits 0, including informative upgrade warnings. Table output prints the overall verdict and exit code; ambiguous or unknown Connection refs remain unverified input. Confirmed failures survive a late observation deadline. Outside a checkout, Workspace checks are skipped unless --workspace is supplied.)vx"},
    {{"update"}, 1, R"vx(upgrade and update use the same signed-manifest verification and atomic replacement. --version selects an exact signed release. The version check reports executable/PATH shadowing and observed uv launchers with migration commands; it makes no repairs.)vx"},
    {{"file download", "file get", "lake file download", "lake file get"}, 4, R"vx(Use --output-file PATH to save bytes; paths expand ~ like other output-file options. Select --result-schema v1 and put -o json before file for {schema_version:1,action:file.download,result:{file_id,output_file,size_bytes}} (YAML uses the same mapping). Legacy result selection retains the prose acknowledgement and emits a stderr deprecation. After download/get, legacy -o/--output still means a path (including json and a quoted ~ kept literally), with a stderr deprecation for two subsequent stable releases and at least 30 days until an announced breaking release. Conflicting destinations, including an explicit empty legacy destination requesting raw stdout, fail before any request. VEXAMOOR_OUTPUT always selects format, never destination. Legacy invocations without a destination retain exact stdout bytes regardless of format; structured metadata requires --output-file. A path named - is a literal file. With --error-format json, metadata-mode failures mirror the stable error on JSON/YAML stdout; raw stdout failures keep errors on stderr.)vx"},
    {{"table list", "table ls", "lake table list", "lake table ls"}, 4, R"vx(--lakehouse filters the complete authorized discovery response by canonical slug, qualified ref, or UUID; combine --workspace to disambiguate. An unmatched filter returns an empty successful collection. Under the default legacy policy, Workspace environment/checkout defaults remain ignored without explicit --workspace. The linked policy uses those defaults; --all-workspaces selects aggregate discovery.)vx"},
    {{"agent send"}, 1, R"vx(Use --result-schema v1 with JSON for one event per line, or YAML for separate documents. A terminal completed/error event determines the outcome; interrupted streams fail. Session tokens and raw error diagnostics are omitted. Inspect agent messages before retrying a partial turn. Legacy and table output retain human text and exit behavior.)vx"},
    {{"auth login"}, 1, R"vx(Device login asks the user to sign in themselves at the printed URL. Blocking login remains the default. --no-wait prints the user URL/code and pending state, exits 0, and temporarily stages device codes and redeemed access/refresh tokens in a private 0600 file until completion or cleanup. Repeating --no-wait names the retained host/Tenant; a redeemed code reports finalizing with blank URL/code fields. --restart explicitly replaces pending state. Poll with auth status; pending status exits 3 and each call makes at most one due poll. --profile names the destination profile; omission uses default.)vx"},
    {{"completion", "completion bash", "completion zsh", "completion fish"}, 4, R"vx(Print a static shell script from the command metadata. Bash: source <(vexamoor completion bash). Zsh: run autoload -Uz compinit; compinit, then source <(vexamoor completion zsh). Fish: vexamoor completion fish | source. Regenerate after upgrading. No credentials, network calls, CLI subprocesses or shell-profile edits; shell-script stdout remains raw regardless of --output.)vx"},
    {{"auth status"}, 1, R"vx(Resume pending device login with one due poll. Pending state exits 3; successful sign-in atomically saves the profile and clears private pending state. Denial or expiry requires a new auth login. The authenticated status schema is unchanged.)vx"},
    {{"user invite"}, 1, R"vx(This retained user-provisioning operation is not an invitation flow. Onboarding stays interactive: each person signs in themselves. The examples inspect this command without executing it, then show recipient sign-in and status. They never create credentials for someone else.)vx"},
    {{"secret delete", "secret rename"}, 2, R"vx(A supplied --workspace is required; the Workspace environment fallback is also accepted. Omitting both does not select the linked checkout.)vx"},
    {{"secret create"}, 1, R"vx(Supply a bounded JSON object through --values-from - (stdin) or --values-from @private-file. Keep secrets out of argv; legacy --field remains available. Use --values-policy strict to reject overlapping sources and duplicate keys before mutation; default legacy preserves retained decoding and last-value precedence throughout the documented compatibility window. --workspace or its environment fallback remains required, and --no-input permits explicitly requested stdin data.)vx"},
    {{"provider show", "connection provider show"}, 2, R"vx(Provider IDs come from live discovery. An unambiguous nearby ID is suggested after not-found; the CLI never substitutes it or retries automatically.)vx"},
    {{"workspace clone"}, 1, R"vx(Clone uses ordinary Git. Absolute destinations work independently of an unavailable current directory; relative paths require a readable current directory and a readable ancestor walk, failing before mutation otherwise. No existing checkout is required. Malformed bindings exit 2 with checkout context; cwd and binding permission failures exit 5 with preserved causes. Destination shapes are checked before binding reads. Default --link binds the checkout; --no-link keeps a new clone's Git credential helper and allows workspace link later. Last --link/--no-link wins. Git creates missing parent directories; dangling, looping, or non-directory parents fail with a path-specific usage error (exit 2) before Git starts; unreadable destinations or parents report permission denied (exit 5). Inspection errors preserve their filesystem cause. Matching reruns compare checkout-root directory identity, so a symlinked parent may use a different path spelling, and reuse the repository without changing Git configuration; unconfirmed root identity is refused without assuming why comparison failed. Link failure preserves the clone and reports the recovery command. Git owns fetch, pull, branches, and push.)vx"},
    {{"connection call"}, 1, R"vx(Keep query data in repeatable --query key=value options. Quote shell metacharacters, for example --query '$top=1'. Fragments are refused. HTTP errors retain their response and exit 0 unless --fail is supplied. --fail exits 1 after rendering the same response, without a second document.)vx"},
    {{"connection test"}, 1, R"vx(Use --probe provider for fresh authenticated egress evidence; S3 requires --bucket. The Graph service document (16 KiB maximum) proves connectivity only, followed by at most one scope-compatible authenticated probe. Reports contain no provider bodies. Exit 0 means healthy, 1 means a failed probe, 2 means required bucket input, and 9 means authentication health is unknown. Omission or --probe legacy preserves GET /, its response schema, and HTTP exit behavior for two subsequent stable releases and at least 30 days, until an announced breaking release.)vx"},
    {{"workspace status"}, 1, R"vx(With --result-schema v1 and JSON/YAML output, outside/unlinked status succeeds with nullable checkout/workspace, linked:false, profile and recovery; auth and inspection failures still fail. Linked details retain the existing diagnostics. Table output and default/explicit legacy retain exit 4 outside/unlinked through the compatibility window.)vx"},
    {{"connection create"}, 1, R"vx(Supply the provider's requested setup fields through stdin with --values-policy strict. Default legacy decoding and last-value precedence remain available through two subsequent stable releases and at least 30 days, until an announced breaking release. Keep secrets out of shell arguments and history. OAuth authorization belongs to the person who signs in.)vx"},
    {{"connection update", "credential update"}, 2, R"vx(Update non-OAuth credentials in place. Secrets require bounded JSON stdin via --values-from -; --field accepts declared non-secret metadata only. Files, inline JSON, duplicate keys, overlapping inputs and empty updates are rejected. Omitted fields remain unchanged; repeated --allowed-host replaces the entire custom allowlist. Catalog routing cannot be overridden. A live revision check rejects concurrent changes without retrying. Results contain credential_id, nullable workspace_id, ref, name, revision and affected_grants; shared credentials retain every grant. Connection updates require linked/selected Workspace context. Direct Credential updates retain Tenant scope on legacy omission; --workspace, its environment fallback, or --workspace-policy linked selects Workspace scope. Conflicting Workspace environment defaults require explicit --workspace. OAuth uses connection reauthorize.)vx"},
    {{"workspace git-credential"}, 1, R"vx(This hidden route speaks Git's credential-helper protocol. Ordinary users run auth setup-git; do not interpret helper output as a CLI record.)vx"},
};
// clang-format on

std::string_view find(const RouteText* begin, const RouteText* end, std::string_view route) {
    // Linear scan in table order with no index; the tables are small and built at compile time.
    // Order matters only when a spelling repeats across rows, where the earlier row wins.
    for (auto* e = begin; e != end; ++e) {
        // Only the first count slots are compared. For the "function logs" row count is 1, so
        // slots 1 to 5 are never read even though they hold empty views.
        for (int i = 0; i < e->count; ++i) {
            // Exact, case-sensitive comparison of the whole string: the route must arrive in
            // canonical form, so "File list", "file  list" with two spaces, or a trailing space
            // finds no row.
            if (e->routes[size_t(i)] == route) return e->text;
        }
    }
    // An empty view means no text. Callers test empty() instead of a separate found flag, so a row
    // whose text were empty would behave exactly like a miss.
    return {};
}

}  // namespace

// Listed routes get their own description; other list-style routes get a generic sentence saying
// they take no CLI paging options; every other route gets an empty view.
std::string_view pagination_description(std::string_view route) {
    auto t = find(std::begin(kPagination), std::end(kPagination), route);
    // A table hit takes priority over the suffix rule, so "role list" returns its batching text
    // with the --all and --page rules rather than the generic sentence, even though it also ends
    // in " list".
    if (!t.empty()) return t;
    // The leading space makes the rule match only when the last word is list or ls: "secret list"
    // and "foo ls" get the generic sentence, while a bare "list", "lists" or "x list-all" do not.
    if (route.ends_with(" list") || route.ends_with(" ls")) {
        // A literal, so the view returned to the caller never dangles.
        return "One API collection with no additional CLI paging options. Its API-defined scope and limits still apply.";
    }
    // Routes that are neither in kPagination nor end in a list word, such as "build" or "auth
    // login", have no pagination description.
    return {};
}

// No fallback here: an unlisted route such as "role list" returns an empty view, and the caller is
// expected to print no note.
std::string_view route_note(std::string_view route) { return find(std::begin(kNotes), std::end(kNotes), route); }

}  // namespace vexamoor::command
