/*
 * Runs one dev session in three phases. startUp performs the numbered start-up steps in order and
 * registers an undo for each resource it acquires. wait then polls the checkout for changes until
 * cancellation or a credential failure. run always unwinds the undos in reverse, so a start-up
 * failure releases only what had been registered. An error from closing the credential reaches the
 * caller only when start-up and waiting both succeeded.
 */
#include "domains/dev/run.h"

#include <algorithm>

#include "domains/dev/addressing.h"
#include "domains/dev/identity.h"
#include "domains/dev/lifecycle.h"
#include "domains/dev/listen.h"
#include "domains/dev/reconcile.h"
#include "domains/dev/server.h"
#include "domains/dev/session.h"
#include "domains/dev/session_record.h"
#include "domains/dev/watcher.h"
#include "domains/runtimecredential/owner.h"
#include "ports/failure.h"

namespace vexamoor::dev {

namespace {

// What start-up registered, undone in reverse.
class stops {
public:
    void add(std::function<void()> stop) { stops_.push_back(std::move(stop)); }
    // Clearing after the reverse walk makes a second run a no-op.
    void run() {
        for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) (*it)();
        stops_.clear();
    }

private:
    std::vector<std::function<void()>> stops_;
};

// For "/work/ws" this gives "ws", a path with no slash comes back whole, and a trailing slash
// gives "".
std::string lastElement(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Installed as the default reloadModel. On a resolver error it returns before storeModel, so the
// previously stored Model and plan stay in force.
errs::Status loadModel(const ctx::Context& c, loop& l) {
    if (!l.resolveModel) return errs::make("the Workspace Model cannot be resolved in this build");
    VX_ASSIGN_OR_RETURN(workspacemodel::Model model, l.resolveModel(c));
    storeModel(l, model);
    reportModel(l, model);
    return {};
}

errs::Status startUp(const ctx::Context& c, loop& l, stops& undo, errs::Status& closed) {
    // 1: the credential is closed last of all.
    undo.add([&l, &closed] {
        if (auto st = closeCredential(l); !st.ok()) closed = st;
    });
    // 2
    if (l.options.Managed) {
        l.output->line("vexamoor dev --managed - workspace " + lastElement(l.root));
    } else {
        l.output->line("vexamoor dev - workspace " + lastElement(l.root));
        l.output->line("Note: " + riskNote(l.options));
    }
    // 3
    VX_RETURN_IF_ERROR(resolveSession(c, l));
    // A missing session is not fatal: the line is printed and start-up goes on with live features
    // off.
    if (!runtimeCredentialSnapshot(l).haveSession) {
        l.output->line(
            "not authenticated: live Query and platform capabilities are disabled (run `vexamoor auth login`)");
    }
    // 4, 5
    if (!l.resolveModel) return ports::NewFailure(1, "resolve the Workspace Model: no resolver");
    auto model = l.resolveModel(c);
    if (!model.ok()) return ports::NewFailure(1, "resolve the Workspace Model: " + errs::text_parts(model.error()));
    storeModel(l, *model);
    reportModel(l, *model);
    // A reloadModel supplied by the caller is kept; the default captures l by reference.
    if (!l.reloadModel) l.reloadModel = [&l](const ctx::Context& rc) { return loadModel(rc, l); };
    // 6
    if (!model->contract.resolved) {
        return ports::NewPublicFailure(
            2, "the Workspace contract failed to resolve; fix the diagnostics above and rerun `vexamoor dev`");
    }
    // 7
    if (l.options.AppPortBase != 0) {
        std::vector<std::string> slugs;
        {
            std::lock_guard lk(l.mu);
            for (const auto& app : l.plan.Apps) {
                if (app.Supported) slugs.push_back(app.Slug);
            }
        }
        VX_RETURN_IF_ERROR(
            validateAppPortRange(l.options.Port, l.options.AppPortBase, stableAppPorts(slugs, l.options.AppPortBase)));
    }
    // 8, 9
    VX_RETURN_IF_ERROR(resolveWorkspaceIdentity(c, l));
    refreshGitIdentity(c, l);
    // 10
    if (!l.servers) return ports::NewFailure(1, "the local HTTP server is not available in this build");
    ports::HTTPHandler handler = l.handler;
    // Without a handler the server still starts and answers every request with 404.
    if (!handler) {
        handler = [](const ctx::Context&, ports::ServerRequest&, ports::ResponseWriter& w) { w.WriteHeader(404); };
    }
    VX_ASSIGN_OR_RETURN(auto server, startServer(c, l, *l.servers, handler));
    // Made shared so the undo lambda can hold a copy and close the server.
    std::shared_ptr<ports::ServingHTTP> serving(std::move(server));
    undo.add([serving] { serving->Close(); });
    // 11
    std::string origin;
    {
        std::lock_guard lk(l.mu);
        origin = l.brokerOrigin;
    }
    if (l.options.Managed) {
        l.output->line("studio: protocol v" + std::to_string(kStudioProtocolVersion) + " on " + origin);
    } else {
        l.output->line("studio: protocol v" + std::to_string(kStudioProtocolVersion) + " on " + origin +
                       " (session in " + sessionRecordPath(l.instanceID) + ")");
        // Returning here still closes the server, because its undo is already registered.
        if (!l.privateFiles) return ports::NewFailure(1, "the session record cannot be written in this build");
        studioMetadata m;
        m.url = origin;
        m.token = l.studioToken;
        m.studioInstanceID = l.instanceID;
        m.pid = l.pid;
        m.startedAt = l.startedAt;
        VX_RETURN_IF_ERROR(writeStudioMetadata(*l.privateFiles, l.root, m));
        undo.add([&l] { removeStudioMetadata(*l.privateFiles, l.root, l.instanceID); });
    }
    // 12
    reconcile(c, l);
    // Registered after the first pass so unwinding stops every child before the session record and
    // server are removed.
    undo.add([&l] { stopAll(l); });
    // 13
    if (!l.options.Managed && l.announceStudio) l.announceStudio(c);
    return {};
}

// Waits for the first of a tick, a credential failure or cancellation.
errs::Status wait(const ctx::Context& c, loop& l) {
    // The first Scan only sets the baseline; its result is used only to report an error, and later
    // scans report differences from it.
    std::unique_ptr<scanner> scan;
    if (l.tree) {
        scan = std::make_unique<scanner>(*l.tree, l.root);
        if (auto first = scan->Scan(); !first.ok()) l.output->line("watch: " + errs::text(first.error()));
    }
    // A zero or negative PollInterval falls back to kDefaultPollInterval.
    const auto every = l.options.PollInterval > std::chrono::milliseconds::zero() ? l.options.PollInterval
                                                                                   : kDefaultPollInterval;
    auto next = std::chrono::steady_clock::now() + every;
    while (true) {
        // Credential failures, including those reconcile queues, end the session with that error.
        if (auto e = l.credentialFailures->pop()) return e;
        std::shared_ptr<runtimecredential::Owner> credential;
        {
            std::lock_guard lk(l.mu);
            // Copying the shared pointer under the lock keeps the owner alive while it is polled
            // outside the lock.
            credential = l.credential;
        }
        if (credential) {
            if (auto e = credential->PollError()) return e;
        }
        if (c.done()) {
            l.output->line("shutting down");
            return {};
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            // Counting from now rather than from the previous tick means a slow scan never
            // triggers an immediate second scan.
            next = now + every;
            if (scan) {
                auto changes = scan->Scan();
                if (!changes.ok()) {
                    l.output->line("watch: " + errs::text(changes.error()));
                } else if (!changes->empty()) {
                    applyChanges(c, l, *changes);
                }
            }
            continue;
        }
        (void)c.sleep_for(std::min<ctx::Clock::duration>(kWaitSlice, next - now));
    }
}

}  // namespace

errs::Status run(const ctx::Context& c, loop& l) {
    // Kept on the loop so code running outside this call can use the run's context.
    l.runContext = c;
    stops undo;
    errs::Status closed;
    errs::Status result = startUp(c, l, undo, closed);
    if (result.ok()) result = wait(c, l);
    // Runs whether start-up, waiting or neither failed.
    undo.run();
    if (result.ok() && !closed.ok()) {
        return errs::wrap("remove local runtime credential: " + errs::text_parts(closed.error()), closed.error());
    }
    return result;
}

}  // namespace vexamoor::dev
