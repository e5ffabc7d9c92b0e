// The Connection service: matching a user's Connection reference, listing,
// showing, deleting and moving Connections, the setup lifecycle with its OAuth
// leg, provider contracts, proxied calls through the platform's egress gateway
// and provider probes. It keeps no state between calls: each operation
// resolves the session or selects the Workspace, then calls the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/connection/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/http.h"
#include "ports/records_connections.h"
#include "ports/static_update.h"
#include "timeutil/time.h"

namespace vexamoor::ports {
class FileOpener;
}
namespace vexamoor::redact {
class Registry;
}

namespace vexamoor::connection {

// Show's result: the Connection read afresh and its setup contract.
struct Detail {
    ports::Connection Connection;
    ports::SetupContract Contract;
};

// The OAuth leg between PrepareOAuth and WaitOAuth. RedirectURL is the
// authorization URL that still has to reach the user (empty once a browser
// was opened with it).
struct OAuthFlow {
    std::string RedirectURL;
    std::string setup_id;
    workspace::Selection selection;
};

// One catalog provider.
struct Provider {
    std::string ID;
    std::string Name;
    std::vector<std::string> AuthMethods;
    bool Proxyable = false;
    bool Revealable = false;
    VX_FIELDS(Provider, VX_F(ID, "provider"), VX_F(Name, "name"), VX_F(AuthMethods, "auth_methods"),
              VX_F(Proxyable, "proxyable"), VX_F(Revealable, "revealable"))
};

struct ProbeRequest {
    std::string Reference;
    std::string Profile;
    std::string Workspace;
    std::string Bucket;  // empty when not given
    ports::Duration Timeout{0};
};

struct ProbeObservation {
    std::string ID;
    std::string Purpose;
    std::optional<int64_t> Status;  // the HTTP status when an answer came
    int64_t ElapsedMS = 0;
    std::optional<std::string> Error;
    VX_FIELDS(ProbeObservation, VX_F(ID, "id"), VX_F(Purpose, "purpose"), VX_F(Status, "status"),
              VX_F(ElapsedMS, "elapsed_ms"), VX_F(Error, "error"))
};

// A probing's result; `healthy` is the verdict (absent: unknown).
struct ProbeReport {
    std::string ConnectionID;
    std::string WorkspaceID;
    std::string ProviderID;
    bool Configured = false;
    std::optional<bool> AuthVerified;
    std::optional<bool> Healthy;
    bool Connected = false;
    timeutil::Time CheckedAt;
    int64_t ElapsedMS = 0;
    std::vector<ProbeObservation> Probes;
    std::optional<std::string> Reason;
    std::optional<std::string> Hint;
    VX_FIELDS(ProbeReport, VX_F(ConnectionID, "connection_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(ProviderID, "provider_id"), VX_F(Configured, "configured"), VX_F(AuthVerified, "auth_verified"),
              VX_F(Healthy, "healthy"), VX_F(Connected, "connected"), VX_F(CheckedAt, "checked_at"),
              VX_F(ElapsedMS, "elapsed_ms"), VX_F(Probes, "probes"), VX_F(Reason, "reason"), VX_F(Hint, "hint"))
};

// A provider response longer than the call's byte limit (exit status 1). It
// wraps ports::ErrResponseTooLarge(), so callers recognise it through any
// wrapping.
class ResponseLimitExceeded final : public errs::ErrorBase {
public:
    explicit ResponseLimitExceeded(int64_t limit) : limit_(limit) {}
    std::string message() const override;
    std::vector<errs::Error> causes() const override;
    std::optional<int> process_exit_code() const override { return 1; }
    int64_t limit() const { return limit_; }

private:
    int64_t limit_;
};

// Waits for d or until the context ends (its error then).
errs::Status SleepContext(const ctx::Context& c, ports::Duration d);

class Service;
using Option = std::function<void(Service&)>;
Option WithWorkspaceSelector(workspace::Selector* selector);
Option WithStaticUpdates(ports::StaticUpdateAPI* updates);
Option WithFileReader(ports::FileOpener* files);
Option WithOutputWriter(OutputWriter* output);
Option WithPrompter(Prompter* prompter);
Option WithBrowser(Browser* browser);
Option WithHTTPClient(ports::HTTPClient* http);

// The call operation that probes run their calls through.
using CallFn = std::function<errs::Result<ports::ConnectionCallResponse>(const ctx::Context& c,
                                                                         const ports::ConnectionCallRequest& req)>;

class Service {
public:
    // ---- matching, listing and changes ----
    // The Connections of the selected Workspace (of every Workspace when none
    // is selected) and whether every Workspace was listed.
    struct Listing {
        std::vector<ports::Connection> Connections;
        bool AllWorkspaces = false;
    };
    errs::Result<Listing> List(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref);
    errs::Result<std::vector<ports::Connection>> ListAllWorkspaces(const ctx::Context& c, const std::string& profile);
    errs::Result<Detail> Show(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                              const std::string& reference);
    // The Connection as listed before the deletion.
    errs::Result<ports::Connection> Delete(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, const std::string& reference);
    errs::Result<ports::Connection> Move(const ctx::Context& c, const std::string& profile,
                                         const std::string& workspace_ref, const std::string& destination_ref,
                                         const std::string& reference);
    // The selected Workspace's Connection that `reference` names: selection
    // (never none), listing and matching. Static updates use it too.
    struct Target {
        workspace::Selection Selection;
        ports::Connection Connection;
    };
    errs::Result<Target> Select(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                                const std::string& reference);
    // The static update of the matched Connection's credential (a Workspace is
    // always selected).
    errs::Result<ports::StaticUpdateResult> Update(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref, const std::string& reference,
                                                   const ports::StaticUpdateRequest& request);

    // ---- files and prompts of the commands ----
    errs::Result<std::string> ReadValuesFile(const ctx::Context& c, const std::string& path, int64_t limit);
    errs::Result<std::string> ReadInputFile(const ctx::Context& c, const std::string& path, int64_t limit);
    errs::Status WriteOutputFile(const std::string& path, std::string_view data);
    errs::Result<std::string> Prompt(const ctx::Context& c, const std::string& label, bool hidden);

    // ---- setup, providers and OAuth ----
    errs::Result<ports::SetupResponse> SubmitSetup(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref, const ports::SetupRequest& req);
    errs::Result<ports::SetupResponse> Authorize(const ctx::Context& c, const std::string& profile,
                                                 const std::string& workspace_ref, const std::string& reference,
                                                 const std::vector<std::string>& scopes);
    errs::Result<OAuthFlow> PrepareOAuth(const ctx::Context& c, const std::string& profile,
                                         const std::string& workspace_ref, const ports::SetupResponse& resp,
                                         bool no_browser);
    errs::Result<ports::Connection> WaitOAuth(const ctx::Context& c, const OAuthFlow& flow, ports::Duration timeout);
    errs::Result<std::vector<Provider>> Providers(const ctx::Context& c, const std::string& profile);
    errs::Result<ports::SetupContract> ProviderContract(const ctx::Context& c, const std::string& provider_id,
                                                        const std::string& profile);
    errs::Result<ports::SetupContract> Contract(const ctx::Context& c, const ports::SetupTarget& target,
                                                const std::string& provider_id, const std::string& profile);

    // ---- proxied calls ----
    errs::Result<ports::ConnectionCallResponse> Call(const ctx::Context& c, const ports::ConnectionCallRequest& req);
    // The call for a Workspace already selected and a Connection already matched.
    errs::Result<ports::ConnectionCallResponse> CallSelected(const ctx::Context& c,
                                                             const ports::ConnectionCallRequest& req,
                                                             const workspace::Selection& selection,
                                                             const ports::Connection& connection);

    // ---- probes ----
    errs::Result<ProbeReport> Probe(const ctx::Context& c, const ProbeRequest& req);
    errs::Result<std::vector<ports::Connection>> ListForInspection(const ctx::Context& c,
                                                                   const workspace::Selection& selection);
    errs::Result<ProbeReport> ProbeForInspection(const ctx::Context& c, const ProbeRequest& req,
                                                 const workspace::Selection& selection,
                                                 const ports::Connection& connection);

    // The wiring's parts, in order; set by New and the options.
    ports::StaticUpdateAPI* staticUpdates = nullptr;
    workspace::Resolver* auth = nullptr;
    API* api = nullptr;
    workspace::Selector* workspaces = nullptr;
    ports::FileOpener* files = nullptr;
    OutputWriter* output = nullptr;
    Prompter* prompter = nullptr;
    Browser* browser = nullptr;
    std::function<timeutil::Time()> now;
    std::function<errs::Status(const ctx::Context&, ports::Duration)> sleep;
    ports::HTTPClient* http = nullptr;
    // Where the call-session tokens that the service receives are registered,
    // so that no failure's presentation can show one (optional).
    redact::Registry* secrets = nullptr;

private:
    errs::Error suggest_provider_error(const ctx::Context& c, const ports::SetupTarget& target,
                                       const std::string& provider_id, errs::Error err,
                                       const auth::Session& session);
    errs::Result<ProbeReport> probe_selected(const ctx::Context& c, timeutil::Time start, const CallFn& call,
                                             const ProbeRequest& req, const workspace::Selection& selection,
                                             const ports::Connection& connection);
};

// A service over the session resolver and the platform, with `now` the wall
// clock and `sleep` SleepContext, then the options applied in order.
Service New(workspace::Resolver* resolver, API* api, const std::vector<Option>& options = {});

// The one Connection of `list` that `reference` names: its exact id or slug,
// or its name or display name under case folding (the same Connection listed
// twice counts once). Code 4 without a match; code 2, naming the matches'
// slugs, with several.
errs::Result<ports::Connection> MatchConnection(const std::vector<ports::Connection>& list,
                                                const std::string& reference);

// The catalog provider id closest to `provider_id` (edit distance at most 2,
// no tie), or "" when there is none or the id is itself in the catalogue.
std::string ProviderSuggestion(const std::string& provider_id, const std::vector<ports::SetupContract>& contracts);
// The Levenshtein distance of two byte strings.
int ProviderDistance(std::string_view a, std::string_view b);

// A probe contract read in stage 0 or 1, checked against the report so far;
// the code-1 "the server returned an invalid Connection probe contract".
errs::Status ValidateProbeContract(int stage, const ports::ConnectionProbeContract& contract,
                                   const ProbeReport& report);

// The setup contract in its wire form: `provider_id` null when empty. For
// JSON (keys Json) the value is the contract's compact JSON text with <, >
// and & escaped as \u003c, \u003e and \u0026, carried as a pre-written
// fragment that the JSON writers print unchanged; for YAML it is the plain
// value.
json::Value ContractWire(const ports::SetupContract& contract, json::Keys keys);

}  // namespace vexamoor::connection
