// Local runs in the checkout's own Python project: `function serve` and
// `function invoke --local` start the run harness through uv with a
// short-lived token file in place of the access token, and wait for the
// first of the child's end and a failure to keep that token current.
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "clierr/clierr.h"
#include "domains/function/function.h"
#include "domains/localrun/exchange.h"
#include "ports/failure.h"
#include "ports/files.h"
#include "text/text.h"

namespace vexamoor::function {
namespace {

// uv starts every local child, kRunHarness is the entry used by LocalInvoke, and kExchangePrefix
// names its temporary exchange directory.
constexpr const char* kUV = "uv";
constexpr const char* kRunHarness = "vexamoor-run";
constexpr std::string_view kExchangePrefix = "vexamoor-function-run-";

// A not-found failure with a public message. Local and LocalInvoke return it before any credential
// owner or child exists.
errs::Error not_in_checkout() {
    return ports::NewPublicFailure(clierr::kNotFound,
                                   "not inside a linked Workspace checkout -- use `git clone`, enter the checkout, "
                                   "then run `vexamoor workspace link <workspace>`");
}

// Runs fn when the scope ends.
template <class Fn>
class AtExit {
public:
    // Copying is deleted below, so fn runs exactly once, when this single object is destroyed.
    explicit AtExit(Fn fn) : fn_(std::move(fn)) {}
    ~AtExit() { fn_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    Fn fn_;
};

}  // namespace

// Merges overrides into a NAME=VALUE list, keeping each name where it first appeared. Base entries
// without '=' are dropped, and a repeated base name keeps its last value. An empty override
// removes the variable. Example: base {"A=1","B=2","A=3"} with overrides {B:"", C:"4"} gives
// {"A=3","C=4"}.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& base,
                                          const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> order;
    std::map<std::string, std::optional<std::string>> values;
    auto set = [&](const std::string& name, std::optional<std::string> value) {
        // try_emplace only inserts on the first sighting, which records the output order.
        auto [it, fresh] = values.try_emplace(name, std::nullopt);
        if (fresh) order.push_back(name);
        it->second = std::move(value);
    };
    for (const auto& entry : base) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        set(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [name, value] : overrides) {
        // An empty value unsets the name, and a name missing from base is not added at all.
        if (value.empty()) {
            if (auto it = values.find(name); it != values.end()) it->second.reset();
        } else {
            set(name, value);
        }
    }
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const auto& name : order) {
        // Every name in `order` has an entry in values, so this lookup never inserts; removed
        // names hold nullopt and are skipped.
        const auto& value = values[name];
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

std::vector<std::string> localEnvironment(const std::vector<std::string>& base, const auth::Session& session) {
    std::string host = session.Host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    std::string workspace = session.BoundWorkspaceID;
    if (workspace.empty() && session.Link) workspace = session.Link->WorkspaceID;
    return mergeEnvironment(base, {
                                      {"VEXAMOOR_CLIENT_ENVIRONMENT", "local"},
                                      {"VEXAMOOR_DISCOVERY_URL", host + "/.well-known/vexamoor"},
                                      {"VEXAMOOR_TENANT_SLUG", session.TenantSlug},
                                      {"VEXAMOOR_WORKSPACE_ID", workspace},
                                  });
}

errs::Result<std::unique_ptr<runtimecredential::Owner>> Service::startOwner(const ctx::Context& c,
                                                                           const std::string& profile,
                                                                           const auth::Session& session) {
    // The profile the session came from, so that rotation re-resolves that one
    // profile and its failure names it.
    const std::string& name = session.ProfileName.empty() ? profile : session.ProfileName;
    // The owner is built from the service's own environment_, not from the session.
    return runtimecredential::Owner::Start(c, files_, auth_, name, environment_, session);
}

// Runs the child on a helper thread while this thread waits for a credential rotation failure. A
// rotation failure cancels the child and takes priority over the child's result. The owner is
// closed on every path; its close failure is reported only when nothing else failed.
errs::Result<ports::ProcessResult> Service::runLocalRuntime(const ctx::Context& c, runtimecredential::Owner& owner,
                                                            const ports::ProcessRequest& req) {
    const ctx::Context child = c.with_cancel();
    // Ends once the outcome is in (or the command's context ends), which
    // stops the wait for a rotation failure.
    const ctx::Context waiting = c.with_cancel();
    std::optional<errs::Result<ports::ProcessResult>> outcome;
    // The thread writes `outcome` by reference, and join() below orders that write before any
    // read.
    std::thread task([&] {
        outcome.emplace(process_->Run(child, req));
        waiting.cancel();
    });
    errs::Error rotation = owner.WaitError(waiting);
    if (rotation) child.cancel();  // the runner interrupts the child, then kills it
    task.join();
    // A rotation failure that arrived after the wait ended, as the child finished, is still
    // reported here.
    if (!rotation) rotation = owner.PollError();

    // `outcome` is always set here because the task has been joined.
    errs::Error err = rotation ? rotation : (outcome->ok() ? nullptr : outcome->error());
    if (auto st = owner.Close(); !st.ok() && !err) err = errs::wrap_prefix("remove local runtime credential", st.error());
    // Cancels both derived contexts on every path once the work is over.
    child.cancel();
    waiting.cancel();
    if (err) return err;
    return std::move(**outcome);
}

// Runs `uv run --project <root> <entry>` with optional `--path`, then the extra arguments, from
// the checkout. The child's exit code is returned in the result; a non-zero code is not an error
// here.
errs::Result<ports::ProcessResult> Service::Local(const ctx::Context& c, const std::string& profile,
                                                  const std::string& entry, const std::string& path,
                                                  const std::vector<std::string>& extra, iox::Writer& out,
                                                  iox::Writer& err) {
    VX_ASSIGN_OR_RETURN(auto session, auth_->Resolve(c, profile));
    if (session.WorkspaceRoot.empty()) return not_in_checkout();
    VX_ASSIGN_OR_RETURN(auto owner, startOwner(c, profile, session));
    ports::ProcessRequest req;
    req.Executable = kUV;
    req.Args = {"run", "--project", session.WorkspaceRoot, entry};
    if (!path.empty()) {
        req.Args.push_back("--path");
        req.Args.push_back(path);
    }
    req.Args.insert(req.Args.end(), extra.begin(), extra.end());
    req.Dir = session.WorkspaceRoot;
    req.Env = localEnvironment(owner->Environment(), session);
    req.Stdout = &out;
    req.Stderr = &err;
    return runLocalRuntime(c, *owner, req);
}

errs::Result<LocalOutcome> Service::LocalInvoke(const ctx::Context& c, const std::string& profile,
                                                const std::string& reference, const std::string& input,
                                                const std::string& handler, iox::Writer& out, iox::Writer& err) {
    // The input is checked before the session is resolved, so bad input starts nothing.
    VX_ASSIGN_OR_RETURN(auto object, inputObject(input));
    VX_ASSIGN_OR_RETURN(auto session, auth_->Resolve(c, profile));
    if (session.WorkspaceRoot.empty()) return not_in_checkout();
    // Declaration order sets cleanup order: `remove` is destroyed before the owner.
    VX_ASSIGN_OR_RETURN(auto owner, startOwner(c, profile, session));  // closed when it goes out of scope

    auto exchange = localrun::Exchange::Create(*files_, kExchangePrefix);
    if (!exchange.ok()) return errs::wrap_prefix("create local Function exchange", exchange.error());
    // Declared after the owner: the directory goes before the owner's last close.
    AtExit remove([&] { (void)exchange->Remove(*files_); });
    // No input is the JSON null here (the development loop writes {}).
    if (auto st = exchange->WriteInput(*files_, object ? *object : json::Value()); !st.ok()) {
        return errs::wrap_prefix("write local Function input", st.error());
    }

    ports::ProcessRequest req;
    req.Executable = kUV;
    req.Args = {"run",     "--project",    session.WorkspaceRoot,     kRunHarness, "--path", reference,
                "--input-json", exchange->InputPath(), "--result-json", exchange->ResultPath()};
    if (!handler.empty()) {
        req.Args.push_back("--handler");
        req.Args.push_back(handler);
    }
    req.Dir = session.WorkspaceRoot;
    req.Env = localEnvironment(owner->Environment(), session);
    req.Stdout = &out;
    req.Stderr = &err;
    // A failed start, a rotation failure or a cancellation returns here, after the owner has
    // closed.
    VX_ASSIGN_OR_RETURN(auto process, runLocalRuntime(c, *owner, req));
    // A non-zero exit returns a null result with the process details, and the result file is not
    // read.
    if (process.ExitCode != 0) return LocalOutcome{json::Value(), std::move(process)};

    auto bytes = exchange->ReadResult(*files_);
    if (!bytes.ok()) return errs::wrap_prefix("local Function runtime did not write a result", bytes.error());
    auto doc = localrun::DecodeResult(*bytes);
    if (!doc.ok()) return errs::wrap_prefix("decode local Function result", doc.error());
    // The harness name and version are checked before the status is looked at.
    if (!localrun::Supported(*doc)) {
        return errs::make("unsupported local Function result " + errs::outside(text::quote(doc->Harness)) +
                          " version " + errs::Message::own(std::to_string(doc->Version)));
    }
    // "completed" yields the result and "failed" becomes an error that carries the harness's error
    // kind. Any other status is rejected.
    if (doc->Status == "completed") return LocalOutcome{std::move(doc->Result), std::move(process)};
    if (doc->Status == "failed") {
        if (!doc->Error) return errs::make("local Function failed without an error detail");
        return errs::make("local Function failed (" + doc->Error->Kind + "): " + doc->Error->Message);
    }
    return errs::make("unsupported local Function status " + errs::outside(text::quote(doc->Status)));
}

}  // namespace vexamoor::function
