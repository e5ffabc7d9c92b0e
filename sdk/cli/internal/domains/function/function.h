// The Function service: lists Functions and shows one's configuration, its
// recent runs and one run until it ends; fires a Function on the platform or
// calls one of its HTTP routes; commits local Function files to the
// Workspace's hosted repository; and runs Functions in the checkout's own
// Python project through uv with a short-lived token file. It keeps no
// state: each operation resolves the session or selects the Workspace, then
// calls the platform or starts the child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/function/api.h"
#include "errs/result.h"
#include "iox/io.h"
#include "json/record.h"
#include "json/value.h"
#include "ports/process.h"
#include "ports/records_functions.h"

namespace vexamoor::ports {
class Filesystem;
}
namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::function {

// --- records ------------------------------------------------------------------

// One Function of the listing.
struct Summary {
    std::string ItemID;
    std::string Name;
    std::string Access;
    std::string RunAs;
    std::string Surfaces;                       // "http,action,sync,mcp" as far as set, else "-"
    std::optional<std::string> InvocationURL;   // only for an HTTP surface ("" when the gateway is no URL)
    std::string WorkspaceID;
    std::optional<std::string> Description;     // absent when empty
};

// One Function's configuration.
struct Config {
    std::string ItemID;
    std::string Path;
    std::optional<std::string> DisplayName;
    std::optional<std::string> Access;
    std::optional<std::string> RunAs;
    bool HasHTTP = false;
    bool HasAction = false;
    bool HasSync = false;
    std::optional<int64_t> TimeoutSeconds;
    int64_t Triggers = 0;
    std::optional<std::string> Description;
    VX_FIELDS(Config, VX_F(ItemID, "item_id"), VX_F(Path, "path"), VX_F(DisplayName, "display_name"),
              VX_F(Access, "access"), VX_F(RunAs, "run_as"), VX_F(HasHTTP, "has_http"), VX_F(HasAction, "has_action"),
              VX_F(HasSync, "has_sync"), VX_F(TimeoutSeconds, "timeout_seconds"), VX_F(Triggers, "triggers"),
              VX_F(Description, "description"))
};

// One Function Run. Empty platform texts are absent.
struct RunRecord {
    std::string ID;
    std::optional<std::string> ExecutionID;
    std::string Status;
    std::optional<std::string> TerminalReason;
    std::string Reason;
    std::string CreatedAt;  // RFC 3339 in the platform's offset, fraction only as far as it is not zero
    std::optional<std::string> Error;
    json::Value Result;  // null when the platform sent none
};

// What a Function Run dispatch answered.
struct Enqueued {
    std::string RunID;
    std::string ItemID;
    std::string Status;
    std::string Reason;
    std::string WorkspaceID;
    std::string CreatedAt;
    VX_FIELDS(Enqueued, VX_F(RunID, "run_id"), VX_F(ItemID, "item_id"), VX_F(Status, "status"),
              VX_F(Reason, "reason"), VX_F(WorkspaceID, "workspace_id"), VX_F(CreatedAt, "created_at"))
};

// What a Function's HTTP route answered (always 2xx).
struct Response {
    std::string ItemID;
    int64_t StatusCode = 0;
    std::optional<std::string> ContentType;  // the media type without parameters; absent when none
    json::Value Body;                        // the parsed JSON value of a JSON answer, else the text
    VX_FIELDS(Response, VX_F(ItemID, "item_id"), VX_F(StatusCode, "status_code"),
              VX_F(ContentType, "content_type"), VX_F(Body, "body"))
};

struct DeployResult {
    int64_t Files = 0;
    int64_t Changed = 0;
    std::string Branch;
    std::string CommitSHA;
    VX_FIELDS(DeployResult, VX_F(Files, "files"), VX_F(Changed, "changed"), VX_F(Branch, "branch"),
              VX_F(CommitSHA, "commit_sha"))
};

// What `function invoke` and `function trigger fire` ask of Run.
struct RunRequest {
    std::string Reference;  // a Function name, or its 26-character item id
    std::string Workspace;  // Workspace reference; may be empty
    std::string Profile;
    std::string Branch;
    std::string Input;   // raw input text: blank means none
    std::string Reason;  // "manual" or "schedule"
    std::string Handler;  // "action", "sync" or empty
    std::string HTTPPath;
    std::string Method;
    std::vector<std::string> Query;  // "key=value" each, in order
};

struct RunOutcome {
    std::variant<Enqueued, Response> Value;
    bool HTTP = false;  // the value came from an HTTP invocation
};

// What a local invocation gave: the result object (null when the harness
// gave none) and the child's process result.
struct LocalOutcome {
    json::Value Result;
    ports::ProcessResult Process;
};

// One HTTP operation of a Function's OpenAPI document.
struct Operation {
    std::string Path;    // as written in the document
    std::string Method;  // upper case
    friend bool operator==(const Operation&, const Operation&) = default;
};

// --- the service -----------------------------------------------------------------

class Service;
using Option = std::function<void(Service&)>;
// Waits for the duration or until the context ends (giving its error).
using WaitFunc = std::function<errs::Status(const ctx::Context&, std::chrono::nanoseconds)>;
using NowFunc = std::function<ctx::Clock::time_point()>;

// Replace the pause between polls and the clock of Watch (tests).
Option WithWait(WaitFunc wait);
Option WithNow(NowFunc now);

// The pause of Watch: the duration, or less when the context ends first.
errs::Status waitFunctionRun(const ctx::Context& c, std::chrono::nanoseconds d);

class Service {
public:
    Service(Resolver* auth, workspace::Selector* workspaces, API* api, ports::ProcessRunner* process,
            ports::Filesystem* files, std::vector<std::string> environment, std::vector<Option> options = {});

    // --- listing, logs and watching ---
    errs::Result<std::vector<Summary>> List(const ctx::Context& c, const std::string& profile);
    errs::Result<Config> Show(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                              const std::string& function_path);
    errs::Result<std::vector<RunRecord>> Logs(const ctx::Context& c, const std::string& profile,
                                        const std::string& workspace_ref, const std::string& function_path,
                                        int64_t limit);
    using OnChange = std::function<errs::Status(const RunRecord&)>;
    struct WatchResult {
        RunRecord Last;
        bool Failed = false;  // ended failed, cancelled, skipped or timed out
    };
    errs::Result<WatchResult> Watch(const ctx::Context& c, const std::string& profile,
                                    const std::string& workspace_ref, const std::string& function_path,
                                    const std::string& run_id, const OnChange& on_change);

    // --- run and HTTP invocation ---
    errs::Result<RunOutcome> Run(const ctx::Context& c, const RunRequest& req);

    // --- commit ---
    errs::Result<DeployResult> Deploy(const ctx::Context& c, const std::string& profile,
                                      const std::string& workspace_ref, const std::string& branch,
                                      const std::string& message, const std::vector<std::string>& paths);

    // --- local runs ---
    // Runs `uv run --project <root> <entry> [--path <path>] <extra...>` in the
    // checkout root with its output streamed to out and err.
    errs::Result<ports::ProcessResult> Local(const ctx::Context& c, const std::string& profile,
                                             const std::string& entry, const std::string& path,
                                             const std::vector<std::string>& extra, iox::Writer& out,
                                             iox::Writer& err);
    // Runs the Function once through "vexamoor-run" and the exchange files. A
    // harness that exits non-zero is no error: the outcome carries its status.
    errs::Result<LocalOutcome> LocalInvoke(const ctx::Context& c, const std::string& profile,
                                           const std::string& reference, const std::string& input,
                                           const std::string& handler, iox::Writer& out, iox::Writer& err);

private:
    friend Option WithWait(WaitFunc wait);
    friend Option WithNow(NowFunc now);

    errs::Result<Response> invokeResolvedHTTP(const ctx::Context& c, const std::string& input,
                                              const std::string& path, const std::string& method,
                                              const auth::Session& session, const ports::FunctionSummary& summary,
                                              const std::vector<std::string>& query);
    errs::Result<ports::ProcessResult> runLocalRuntime(const ctx::Context& c, runtimecredential::Owner& owner,
                                                       const ports::ProcessRequest& req);
    errs::Result<std::unique_ptr<runtimecredential::Owner>> startOwner(const ctx::Context& c,
                                                                      const std::string& profile,
                                                                      const auth::Session& session);

    Resolver* auth_;
    workspace::Selector* workspaces_;
    API* api_;
    ports::ProcessRunner* process_;
    ports::Filesystem* files_;
    std::vector<std::string> environment_;
    WaitFunc wait_;
    NowFunc now_;
};

// --- helpers shared by the operations (exposed for tests) ---------------------------

// The entry kinds of a Function: "http", "action", "sync", "mcp" as far as
// set, joined by ","; "-" when none is.
std::string surfaces(const ports::FunctionSummary& f);
// The Function's HTTP base URL at the gateway, ending in "/http/"; "" when
// the gateway is not a URL.
std::string functionURL(std::string_view gateway, const std::string& workspace_id, std::string_view path);
// A platform run as the service hands it out.
RunRecord run(const ports::FunctionRun& r);

// The Function a reference names among the listing (of one Workspace when
// workspace_id is not empty): a 26-character reference is an item id,
// anything else a name compared under simple case folding.
errs::Result<ports::FunctionSummary> resolve(const std::vector<ports::FunctionSummary>& summaries,
                                             const std::string& reference, const std::string& workspace_id);
errs::Result<std::string> runHandlerSelector(const std::string& handler, const ports::FunctionSummary& f);
// The input object, keys in sorted order and numbers exactly as written;
// nothing for blank input.
errs::Result<std::optional<json::Value>> inputObject(std::string_view text);
// The input as a compact JSON body; "" for blank input.
errs::Result<std::string> inputBody(std::string_view text);
errs::Result<std::map<std::string, std::vector<std::string>>> queryValues(const std::vector<std::string>& entries);
std::vector<Operation> operations(const json::Value& document);
errs::Result<Operation> selectOperation(const json::Value& document, const std::string& path,
                                        const std::string& method);
errs::Status validateHTTPPath(const std::string& path);

// The path a commit reads: "functions/<slug>/function" names its ".py" file.
std::string canonicalDeployPath(const std::string& path);

// The child environment of a local run: base with the local overrides.
std::vector<std::string> localEnvironment(const std::vector<std::string>& base, const auth::Session& session);
// base with overrides applied in their order: a non-empty value sets the
// variable, an empty one removes it. Entries without "=" are dropped; the
// last value of a repeated name wins at its first position.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace vexamoor::function
