/*
 * Turns the dev plan into supervised child processes and keeps them in step with watched changes.
 * applyChanges can reload the model and reconcile, then bumps the generation and its digest and
 * reloads Function or App processes as the change set requires. reconcile compares the plan with
 * l.apps and l.functions under l.mu: it stops entries no longer wanted or whose stable port moved,
 * then starts missing Apps as Vite dev servers and missing HTTP Functions on free loopback ports,
 * each run in a supervision task. The Function runtime is prepared once and cached along with its
 * error, and stopAll stops every child at once before waiting for all supervision tasks.
 */
#include "domains/dev/reconcile.h"

#include <algorithm>
#include <set>
#include <thread>

#include "domains/dev/addressing.h"
#include "domains/dev/environment.h"
#include "domains/dev/generation.h"
#include "domains/runtimecredential/owner.h"

namespace vexamoor::dev {

namespace {

void print(loop& l, const std::string& text) { l.output->line(text); }

// Puts sep only between parts: {"a", "b"} with ", " gives "a, b", and no parts gives "".
std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// Stops a removed child in a task of its own; the pass does not wait, the
// loop's end does.
void stopDetached(loop& l, std::shared_ptr<supervisedProcess> process) {
    // When Go refuses the task, Stop runs inline, so this call then blocks until the child stops.
    if (!l.supervision->Go([process] { process->Stop(); })) process->Stop();
}

// Records the resource and starts its supervision task. Called under the
// loop lock.
void supervise(loop& l, std::map<std::string, managedResource>& into, const std::string& slug,
               std::shared_ptr<supervisedProcess> process, int port) {
    // The entry is recorded even if the supervision task below cannot start.
    into[slug] = managedResource{process, port};
    // The task runs in the loop's run context, not in the context of the pass that started it.
    if (!l.supervision->Go([process, c = l.runContext] { process->Run(c); })) {
        print(l, slug + ": could not start its supervision");
    }
}

std::unique_ptr<supervisedProcess> newProcess(loop& l, const std::string& kind, const std::string& slug,
                                              const std::string& host, int port,
                                              supervisedProcess::RequestBuilder request) {
    // Captures the loop by reference and checks notifyEvent at each event, so events are dropped
    // while it is unset.
    supervisedProcess::Notify notify = [&l](const Event& e) {
        if (l.notifyEvent) l.notifyEvent(e);
    };
    return newSupervisedProcessAt(kind, slug, host, port, *l.starter, std::move(request), std::move(notify),
                                  l.probes);
}

}  // namespace

// Prints the changed paths, then in order: an optional model reload and reconcile, a generation
// bump, process reloads, and a git identity refresh.
void applyChanges(const ctx::Context& c, loop& l, const changeSet& changes) {
    print(l, "change detected: " + joined(changes.paths, ", "));
    // A failed reload is printed, and the rest of the steps still run on the previous plan.
    // reconcile runs only after a reload that leaves the plan resolved.
    if (changes.model && l.reloadModel) {
        if (auto st = l.reloadModel(c); !st.ok()) {
            print(l, "model: " + errs::text(st.error()));
        } else {
            bool resolved;
            {
                std::lock_guard lk(l.mu);
                resolved = l.plan.Resolved;
            }
            if (resolved) reconcile(c, l);
        }
    }
    std::map<std::string, managedResource> functions, apps;
    {
        std::lock_guard lk(l.mu);
        // The generation rises once per change set, even when the model reload failed. The digest
        // is taken over the model JSON, the new generation and the changed paths.
        ++l.generation;
        l.generationDigest = digest(l.modelJSON, l.generation, changes.paths);
        // Copies are taken under the lock so that reloads run without holding it.
        functions = l.functions;
        apps = l.apps;
    }
    // A Python dependency change reloads every Function and replaces the per-Function reloads.
    // Changed slugs without a running process are skipped.
    if (changes.pythonDependencies) {
        print(l, "python dependencies changed: reloading every Function process");
        for (auto& [slug, r] : functions) r.process->Reload();
    } else {
        for (const auto& slug : changes.functions) {
            auto it = functions.find(slug);
            if (it == functions.end()) continue;
            print(l, "function " + slug + ": source changed, reloading");
            it->second.process->Reload();
        }
    }
    if (changes.nodeDependencies) {
        print(l, "node dependencies changed: reloading every App dev server");
        for (auto& [slug, r] : apps) r.process->Reload();
    }
    if (l.refreshGitIdentity) l.refreshGitIdentity(c);
}

void reconcile(const ctx::Context& c, loop& l) {
    Plan plan;
    {
        std::lock_guard lk(l.mu);
        plan = l.plan;
    }
    std::map<std::string, AppPlan> servable;
    // An unsupported App with an empty Problem is skipped without a line.
    for (const auto& app : plan.Apps) {
        if (app.Supported) {
            servable[app.Slug] = app;
        } else if (!app.Problem.empty()) {
            print(l, "app " + app.Slug + ": " + app.Problem);
        }
    }
    std::map<std::string, FunctionPlan> wanted;
    bool deliberate = false;
    // With NoFunctions, no Function is wanted and the runtime is never prepared.
    if (!l.options.NoFunctions) {
        for (const auto& fn : plan.Functions) {
            // Only Functions with an http handler get a process. A Deliberate one without http
            // only needs the runtime prepared.
            if (fn.HTTP) wanted[fn.Slug] = fn;
            deliberate = deliberate || fn.Deliberate;
        }
    }
    if (!wanted.empty() || deliberate) {
        // A failure is stored and printed only the first time, when no error was held. Clearing
        // wanted starts no Function and stops the running ones below, while Apps still reconcile.
        if (auto st = ensureFunctionRuntime(c, l); !st.ok()) {
            errs::Error previous;
            {
                std::lock_guard lk(l.mu);
                previous = l.runtimeError;
                l.runtimeError = st.error();
            }
            if (!previous) print(l, "functions: " + errs::text(st.error()));
            wanted.clear();
        }
    }
    sessionSnapshot session = l.session ? l.session() : sessionSnapshot{};
    // A session is resolved only when some Function would start and none is held. A failure goes
    // to credentialFailures instead of the output, and the snapshot is read again.
    if (!wanted.empty() && !session.haveSession && l.resolveSession) {
        if (auto st = l.resolveSession(c); !st.ok()) l.credentialFailures->push(st.error());
        if (l.session) session = l.session();
    }

    // The lock is held for the rest of the pass, through every stop and start.
    std::lock_guard lk(l.mu);
    std::map<std::string, int> stable;
    std::set<int> reserved;
    // Stable ports are assigned over the servable slugs. If that fails, the pass ends after
    // printing, before any App or Function is stopped or started.
    if (l.options.AppPortBase != 0) {
        std::vector<std::string> slugs;
        for (const auto& [slug, app] : servable) slugs.push_back(slug);
        auto ports = stableAppPorts(slugs, l.options.AppPortBase);
        if (!ports.ok()) {
            print(l, "apps: " + errs::text(ports.error()));
            return;
        }
        stable = *ports;
        // Stable App ports go into reserved, so no Function takes one.
        for (const auto& [slug, port] : stable) reserved.insert(port);
    }
    for (auto it = l.apps.begin(); it != l.apps.end();) {
        const std::string slug = it->first;
        const bool keep = servable.count(slug) != 0;
        // A kept App is restarted when its recorded port no longer equals its stable port.
        const bool moved = keep && l.options.AppPortBase != 0 && it->second.port != stable[slug];
        if (keep && !moved) {
            ++it;
            continue;
        }
        stopDetached(l, it->second.process);
        // Erasing here lets the start loop below bring a moved App back on its new port.
        it = l.apps.erase(it);
        if (moved) {
            print(l, "app " + slug + ": stable port changed to " + std::to_string(stable[slug]) + "; restarting");
        } else {
            print(l, "app " + slug + ": removed");
        }
    }
    for (auto it = l.functions.begin(); it != l.functions.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        const std::string slug = it->first;
        stopDetached(l, it->second.process);
        it = l.functions.erase(it);
        print(l, "function " + slug + ": removed");
    }
    for (const auto& [slug, app] : servable) {
        if (l.apps.count(slug)) continue;
        int port;
        if (l.options.AppPortBase != 0) {
            port = stable[slug];
        } else {
            // Without a base, each new App takes any free loopback port, with no exclusions.
            auto free = freePortExcluding(*l.loopbackPorts, {});
            if (!free.ok()) {
                print(l, "app " + slug + ": " + errs::text(free.error()));
                continue;
            }
            port = *free;
        }
        // The builder holds the App and port by value, and appRequest reads the broker origin when
        // the builder is called.
        auto process = newProcess(l, "app", slug, l.host, port, [&l, app, port] { return appRequest(l, app, port); });
        supervise(l, l.apps, slug, std::move(process), port);
        print(l, "app " + slug + ": starting Vite dev server at " + devURL(l.host, port, "/"));
    }
    for (const auto& [slug, fn] : wanted) {
        if (l.functions.count(slug)) continue;
        // Without a session a Function is only reported. It is not recorded, so a later pass tries
        // it again.
        if (!session.haveSession) {
            print(l, "function " + slug + ": not started (" + kFunctionNoSessionReason + ")");
            continue;
        }
        auto free = freePortExcluding(*l.loopbackPorts, reserved);
        if (!free.ok()) {
            print(l, "function " + slug + ": " + errs::text(free.error()));
            continue;
        }
        const int port = *free;
        auto process =
            newProcess(l, "function", slug, "127.0.0.1", port, [&l, fn, port] { return functionRequest(l, fn, port); });
        supervise(l, l.functions, slug, std::move(process), port);
        print(l, "function " + slug + ": supervising HTTP process on 127.0.0.1:" + std::to_string(port));
    }
}

// Collects the processes under the lock, stops them outside it on one thread each, joins all
// threads, then waits for the supervision tasks, detached stops included.
void stopAll(loop& l) {
    std::vector<std::shared_ptr<supervisedProcess>> all;
    {
        std::lock_guard lk(l.mu);
        for (auto& [slug, r] : l.apps) all.push_back(r.process);
        for (auto& [slug, r] : l.functions) all.push_back(r.process);
    }
    std::vector<std::thread> stops;
    stops.reserve(all.size());
    for (auto& p : all) stops.emplace_back([p] { p->Stop(); });
    for (auto& t : stops) t.join();
    l.supervision->Wait();
}

ports::ProcessRequest appRequest(loop& l, const AppPlan& app, int port) {
    std::string broker;
    {
        std::lock_guard lk(l.mu);
        broker = l.brokerOrigin;
    }
    ports::ProcessRequest req;
    req.Executable = "pnpm";
    // --strictPort makes Vite exit instead of moving to another port, so the port reconcile
    // recorded stays accurate.
    req.Args = {"exec", "vite", "dev", app.Path, "--port", std::to_string(port), "--strictPort", "--host", l.host};
    req.Dir = l.root;
    req.Env = appEnvironment(l.environment, broker, app.Slug);
    return req;
}

ports::ProcessRequest functionRequest(loop& l, const FunctionPlan& fn, int port) {
    ports::ProcessRequest req;
    // Before the runtime is prepared, the snapshot is a default-constructed runtime value.
    req.Executable = functionRuntimeSnapshot(l).ServeExecutable;
    req.Args = {"--path", fn.Entrypoint, "--host", "127.0.0.1", "--port", std::to_string(port)};
    req.Dir = l.root;
    req.Env = runtimeEnvironment(l);
    return req;
}

// Returns at once when a runtime is cached or an error is stored. Otherwise it prepares the
// runtime and checks the Workspace uv.lock against the runtime's reserved distributions. It does
// not store an error itself; reconcile stores it.
errs::Status ensureFunctionRuntime(const ctx::Context& c, loop& l) {
    if (l.options.NoFunctions) return {};
    {
        std::lock_guard lk(l.mu);
        if (l.runtime) return {};
        if (l.runtimeError) return l.runtimeError;
    }
    if (!l.runtimeProvider) return errs::make("the signed Function execution runtime is unavailable");
    auto runtime = l.runtimeProvider->Ensure(c, false);
    if (!runtime.ok()) {
        return errs::wrap("prepare the signed Function execution runtime: " + errs::text_parts(runtime.error()),
                          runtime.error());
    }
    VX_RETURN_IF_ERROR(rejectReservedRuntimeConflicts(*l.files, l.root, runtime->ReservedDistributions));
    std::lock_guard lk(l.mu);
    // The lock is released during preparation, so two calls may both prepare, and only the first
    // result is kept.
    if (!l.runtime) l.runtime = *runtime;
    return {};
}

release::FunctionExecutionRuntime functionRuntimeSnapshot(loop& l) {
    std::lock_guard lk(l.mu);
    return l.runtime.value_or(release::FunctionExecutionRuntime{});
}

errs::Error functionRuntimeErrorSnapshot(loop& l) {
    std::lock_guard lk(l.mu);
    return l.runtimeError;
}

// Resolves the session on every build, in the run context. A failure goes to credentialFailures,
// and whatever session() returns is used.
std::vector<std::string> runtimeEnvironment(loop& l) {
    if (l.resolveSession) {
        if (auto st = l.resolveSession(l.runContext); !st.ok()) l.credentialFailures->push(st.error());
    }
    const sessionSnapshot s = l.session ? l.session() : sessionSnapshot{};
    runtimeEnvironmentInput in;
    in.serviceEnvironment = l.environment;
    in.haveSession = s.haveSession;
    in.haveCredential = s.haveCredential;
    in.credentialEnvironment = s.credentialEnvironment;
    in.tokenFile = s.tokenFile;
    in.host = s.host;
    in.tenantSlug = s.tenantSlug;
    in.workspaceID = s.workspaceID;
    in.managed = l.options.Managed;
    return buildRuntimeEnvironment(in);
}

}  // namespace vexamoor::dev
