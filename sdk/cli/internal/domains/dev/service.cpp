// The dev Service: construction, Run and the local loop's preparation.
#include "domains/dev/service.h"

#include "domains/dev/addressing.h"
#include "domains/dev/discovery.h"
#include "domains/dev/lifecycle.h"
#include "domains/dev/loop.h"
#include "domains/dev/managed.h"
#include "domains/dev/routes.h"
#include "domains/dev/reconcile.h"
#include "domains/dev/session.h"
#include "domains/dev/studio_page.h"
#include "ports/failure.h"

namespace vexamoor::dev {

namespace {

// Accepts and drops every write, so a loop prepared without an Output still has a writer to write
// to.
class discardWriter final : public iox::Writer {
public:
    errs::Status write(std::string_view) override { return errs::ok(); }
};

// A single function-local static shared by every prepared loop, so it outlives any loop that
// points at it.
discardWriter& discard() {
    static discardWriter w;
    return w;
}

}  // namespace

// The fixed collaborators are set first, then the options are applied in list order. A later
// option overwrites an earlier one that touches the same field. For example, WithBrowser(&b)
// followed by WithBrowser(nullptr) leaves browser null.
Service New(ports::ProcessStarter* starter, ports::ProcessRunner* runner, SessionResolver* resolver, LakeQuerier* lake,
            LakehouseLister* lakehouses, std::vector<std::string> environment, ports::Filesystem* files,
            const std::vector<ServiceOption>& options) {
    Service s;
    s.starter = starter;
    s.runner = runner;
    s.resolver = resolver;
    s.lake = lake;
    s.lakehouses = lakehouses;
    s.environment = std::move(environment);
    s.files = files;
    for (const auto& option : options) option(s);
    return s;
}

ServiceOption WithBrowser(Browser* browser) {
    return [browser](Service& s) { s.browser = browser; };
}
ServiceOption WithViewerReader(ViewerReader* reader) {
    return [reader](Service& s) { s.viewers = reader; };
}
ServiceOption WithFunctionRouteClient(ports::StreamingHTTPClient* client) {
    return [client](Service& s) { s.routeClient = client; };
}
ServiceOption WithFrameCheckClient(ports::HTTPClient* client) {
    return [client](Service& s) { s.frameChecks = client; };
}
ServiceOption WithFunctionExecutionRuntime(FunctionExecutionRuntimeProvider* provider) {
    return [provider](Service& s) { s.runtime = provider; };
}
// Replaces any earlier managed setting. The handshake timeout is always 15 s, whatever the
// arguments.
ServiceOption WithManagedRuntime(ports::FileOpener* files, ports::WebSocketDialer* dialer) {
    return [files, dialer](Service& s) { s.managed = managedRuntime{files, dialer, std::chrono::seconds(15)}; };
}

// Options is taken by value, so clearing flags here does not reach the caller's copy.
errs::Status Service::Run(const ctx::Context& c, Options options) const {
    if (options.Managed) {
        options.OpenBrowser = false;
        // A set runManaged hook takes precedence over the namespace's own runManaged.
        return runManaged ? runManaged(c, *this, options) : dev::runManaged(c, *this, options);
    }
    options.Managed = false;
    return runLoop(c, options);
}

// The steps run in order: addresses are normalised first, then the start directory and Workspace
// root are resolved, and only then is the loop record built. A wildcard host therefore fails with
// exit code 2 before any directory lookup.
errs::Result<std::unique_ptr<loop>> Service::prepareLoop(const Options& given) const {
    VX_ASSIGN_OR_RETURN(Options options, normalizeAddressOptions(given));
    if (!options.Output) options.Output = &discard();
    std::string start = options.Directory;
    // An empty Directory means the working directory. If that cannot be resolved, the result is
    // exit code 2 with the cause's text appended.
    if (start.empty()) {
        auto cwd = files->WorkingDirectory();
        if (!cwd.ok()) return ports::NewFailure(2, "resolve working directory: " + errs::text_parts(cwd.error()));
        start = *cwd;
    }
    // The root is searched for upward from start. Its error, exit code 4 outside a checkout, is
    // returned as is.
    VX_ASSIGN_OR_RETURN(std::string root, FindWorkspaceRoot(*files, start));

    auto l = std::make_unique<loop>();
    // A zero or negative interval falls back to kDefaultPollInterval, which the tests expect to be
    // 700 ms. A positive interval is kept.
    if (options.PollInterval <= std::chrono::milliseconds::zero()) options.PollInterval = kDefaultPollInterval;
    l->options = options;
    l->root = root;
    l->output = std::make_unique<lineOutput>(options.Output);
    l->runs = std::make_unique<runStore>();
    l->sessionTTL = kDevSessionTTL;
    // The session registry uses the same TTL as the loop.
    l->devSessions.ttl = l->sessionTTL;
    // Each prepared loop draws a fresh random token. The tests expect 48 lower-case hex
    // characters.
    l->studioToken = randomHex(24);
    l->instanceID = "studio-" + randomHex(8);
    l->startedAt = timeutil::Time::now().utc();
    l->credentialFailures = std::make_unique<errorQueue>(1);
    l->starter = starter;
    l->runner = runner;
    l->resolver = resolver;
    l->lakehouses = lakehouses;
    l->servers = servers;
    l->privateFiles = privateFiles;
    l->pid = pid;
    // The model resolver is bound to this root, so loop code calls it with a context alone.
    if (resolveModel) {
        l->resolveModel = [resolve = resolveModel, root](const ctx::Context& c) { return resolve(c, root); };
    }
    l->viewers = viewers;
    l->browser = browser;
    l->lakeQuerier = lake;
    l->routeClient = routeClient;
    l->frameChecks = frameChecks;
    l->tree = tree;
    l->probes = probes;
    l->loopbackPorts = loopbackPorts;
    l->runtimeProvider = runtime;
    l->files = files;
    l->environment = environment;
    l->host = devHost(options);

    // The callbacks below capture this raw pointer, so they are only usable while this loop object
    // exists.
    loop* self = l.get();
    l->runInvoker.runner = runner;
    l->runInvoker.files = files;
    l->runInvoker.root = root;
    // The runtime is read under the mutex at call time, so a runtime installed later is seen. With
    // no runtime the path is empty.
    l->runInvoker.runtimeExecutable = [self] {
        std::lock_guard lk(self->mu);
        return self->runtime ? self->runtime->RunExecutable : std::string();
    };
    // The runtime error is also read under the mutex at call time, giving the latest recorded
    // error.
    l->runInvoker.runtimeError = [self] {
        std::lock_guard lk(self->mu);
        return self->runtimeError;
    };
    l->runInvoker.environment = [self] { return runtimeEnvironment(*self); };
    l->runInvoker.timeout = kLocalRunTimeout;
    l->resolveSession = [self](const ctx::Context& c) { return resolveSession(c, *self); };
    l->session = [self] { return runtimeCredentialSnapshot(*self); };
    l->notifyEvent = [self](const Event& e) { notifyEvent(*self, e); };
    l->refreshGitIdentity = [self](const ctx::Context& c) { refreshGitIdentity(c, *self); };
    l->announceStudio = [self](const ctx::Context& c) { announceLocalStudio(c, *self); };
    // The handler is built last, from the fully wired record.
    l->handler = handler(*self);
    return l;
}

errs::Status Service::runLoop(const ctx::Context& c, const Options& options) const {
    // Preparation runs even when runPrepared is unset, so preparation errors are reported first. A
    // build with no loop runner then fails with public code 9.
    VX_ASSIGN_OR_RETURN(auto prepared, prepareLoop(options));
    if (!runPrepared) return ports::NewPublicFailure(9, "the local development loop is not available in this build");
    return runPrepared(c, *prepared);
}

}  // namespace vexamoor::dev
