// The service record, and listing, showing, run logs and watching a run.
#include <utility>

#include "domains/function/function.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"
#include "clierr/clierr.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::function {
namespace {

// Watch fetches the run again every kPollInterval. It gives up once now() is past a deadline taken
// kWatchDeadline after its first now() call.
constexpr std::chrono::seconds kPollInterval{2};
constexpr std::chrono::minutes kWatchDeadline{10};

// Turns an empty string into an absent optional, so empty server fields are left out of the
// records: "" gives nullopt and "x" gives "x".
std::optional<std::string> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

// The default wait. It returns success when the context's sleep_for reports the full duration
// slept. Otherwise it returns the context's own error, or Canceled when the context reports none.
errs::Status waitFunctionRun(const ctx::Context& c, std::chrono::nanoseconds d) {
    if (c.sleep_for(std::chrono::duration_cast<ctx::Clock::duration>(d))) return {};
    if (auto e = c.err()) return e;
    return ctx::Canceled();
}

// Options run in the constructor after the defaults are set, so this replaces the default wait
// used by Watch.
Option WithWait(WaitFunc wait) {
    return [wait = std::move(wait)](Service& s) { s.wait_ = wait; };
}

Option WithNow(NowFunc now) {
    return [now = std::move(now)](Service& s) { s.now_ = now; };
}

Service::Service(Resolver* auth, workspace::Selector* workspaces, API* api, ports::ProcessRunner* process,
                 ports::Filesystem* files, std::vector<std::string> environment, std::vector<Option> options)
    : auth_(auth),
      workspaces_(workspaces),
      api_(api),
      process_(process),
      files_(files),
      environment_(std::move(environment)),
      wait_(waitFunctionRun),
      now_([] { return ctx::Clock::now(); }) {
    // Options apply in the order given, so when two options set the same function, the later one
    // wins.
    for (auto& option : options) option(*this);
}

// Joins the enabled surfaces with commas, always in the order http, action, sync, mcp. HasHTTP
// plus MCPExposed gives "http,mcp"; none enabled gives "-".
std::string surfaces(const ports::FunctionSummary& f) {
    std::string out;
    auto add = [&out](bool set, const char* word) {
        if (!set) return;
        if (!out.empty()) out += ',';
        out += word;
    };
    add(f.HasHTTP, "http");
    add(f.HasAction, "action");
    add(f.HasSync, "sync");
    add(f.MCPExposed, "mcp");
    return out.empty() ? "-" : out;
}

// Builds a function's HTTP invocation URL under the gateway. Trailing slashes are dropped from the
// gateway and a ".py" suffix from the path. For workspace "w1" and path "fn/daily.py" the URL path
// ends ".../api/functions/w1/fn/daily/http/". A gateway urlx cannot parse yields an empty string.
std::string functionURL(std::string_view gateway, const std::string& workspace_id, std::string_view path) {
    while (!gateway.empty() && gateway.back() == '/') gateway.remove_suffix(1);
    if (path.size() >= 3 && path.substr(path.size() - 3) == ".py") path.remove_suffix(3);
    auto u = urlx::parse(gateway);
    if (!u.ok()) return {};
    std::string joined = "/" + u->path + "/api/functions/" + workspace_id + "/" + std::string(path) + "/http";
    u->path = text::clean_path(joined) + "/";
    return u->str();
}

// Copies one API run into the output record. Empty execution id, terminal reason and error become
// absent, and CreatedAt is rendered as RFC 3339 with nanoseconds.
RunRecord run(const ports::FunctionRun& r) {
    RunRecord out;
    out.ID = r.ID;
    out.ExecutionID = present(r.ExecutionID);
    out.Status = r.Status;
    out.TerminalReason = present(r.TerminalReason);
    out.Reason = r.RunReason;
    out.CreatedAt = r.CreatedAt.rfc3339_nano();
    out.Error = present(r.ErrorMessage);
    out.Result = r.Result;
    return out;
}

// Resolves the profile's session and lists its functions in API order. Each HTTP-enabled function
// costs one extra descriptor request.
errs::Result<std::vector<Summary>> Service::List(const ctx::Context& c, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auto session, auth_->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto functions, api_->ListFunctions(c, session.Host, session.Token));
    std::vector<Summary> out;
    out.reserve(functions.size());
    for (const auto& f : functions) {
        Summary s;
        s.ItemID = f.ItemID;
        s.Name = f.Name;
        s.Access = f.AccessMode;
        s.RunAs = f.RunAsMode;
        s.Surfaces = surfaces(f);
        s.WorkspaceID = f.WorkspaceID;
        s.Description = present(f.Description);
        // The URL comes from the descriptor's WorkspaceID and Path, not the summary's. Functions
        // without HTTP keep InvocationURL at its default.
        if (f.HasHTTP) {
            // One descriptor failure fails the whole listing.
            VX_ASSIGN_OR_RETURN(auto d, api_->FunctionDescriptor(c, session.Host, session.Token, f.ItemID));
            s.InvocationURL = functionURL(session.FunctionGateway, d.WorkspaceID, d.Path);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Selects the workspace for the reference and profile, then fetches the one function at
// function_path. Empty text fields become absent and flags, timeout and trigger count are copied
// as they are.
errs::Result<Config> Service::Show(const ctx::Context& c, const std::string& profile,
                                   const std::string& workspace_ref, const std::string& function_path) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto f, api_->Function(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, function_path));
    Config out;
    out.ItemID = f.ItemID;
    out.Path = f.Path;
    out.DisplayName = present(f.DisplayName);
    out.Access = present(f.AccessMode);
    out.RunAs = present(f.RunAsMode);
    out.HasHTTP = f.HasHTTP;
    out.HasAction = f.HasAction;
    out.HasSync = f.HasSync;
    out.TimeoutSeconds = f.TimeoutSeconds;
    out.Triggers = f.TriggerCount;
    out.Description = present(f.Description);
    return out;
}

// limit is handed to the API unchanged, and the records keep the API's order.
errs::Result<std::vector<RunRecord>> Service::Logs(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref,
                                                   const std::string& function_path, int64_t limit) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto runs, api_->FunctionRuns(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID,
                                                      function_path, limit));
    std::vector<RunRecord> out;
    out.reserve(runs.size());
    for (const auto& r : runs) out.push_back(run(r));
    return out;
}

// Polls one run until it reaches a terminal status, the deadline passes or the wait fails.
// on_change sees each status that differs from the one before. Because `last` starts empty, the
// first poll is reported for any non-empty status, and an error from on_change ends the watch.
errs::Result<Service::WatchResult> Service::Watch(const ctx::Context& c, const std::string& profile,
                                                  const std::string& workspace_ref,
                                                  const std::string& function_path, const std::string& run_id,
                                                  const OnChange& on_change) {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->Select(c, workspace_ref, profile, false));
    const NowFunc now = now_ ? now_ : NowFunc([] { return ctx::Clock::now(); });
    const WaitFunc wait = wait_ ? wait_ : WaitFunc(waitFunctionRun);
    const auto deadline = ctx::after(now(), kWatchDeadline);
    std::string last;
    while (true) {
        VX_ASSIGN_OR_RETURN(auto got, api_->FunctionRun(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID,
                                                        function_path, run_id));
        RunRecord r = run(got);
        if (r.Status != last) {
            if (on_change) VX_RETURN_IF_ERROR(on_change(r));
            last = r.Status;
        }
        // "completed" returns with the flag false. The four failure statuses below return with it
        // true, and any other status keeps polling.
        if (r.Status == "completed") return WatchResult{std::move(r), false};
        if (r.Status == "failed" || r.Status == "cancelled" || r.Status == "skipped" || r.Status == "timed_out") {
            return WatchResult{std::move(r), true};
        }
        // The deadline is checked only after a fetch has been reported, so a deadline that passes
        // during a wait still gets one more fetch.
        if (now() > deadline) {
            return ports::NewPublicFailure(clierr::kNetwork, "timed out waiting for the Function Run to finish");
        }
        // A cancelled context makes the wait fail, and that error ends the watch.
        VX_RETURN_IF_ERROR(wait(c, kPollInterval));
    }
}

}  // namespace vexamoor::function
