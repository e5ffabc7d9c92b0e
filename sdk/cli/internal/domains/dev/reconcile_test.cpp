// Reconciliation against a plan over fake children: which children start,
// stop and reload, the lines printed, the runtime's preparation and memo,
// and the exact requests and environments the children get.
#include "domains/dev/reconcile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "domains/dev/dev_testing.h"
#include "domains/dev/generation.h"
#include "errs/error.h"
#include "testsupport/waits.h"

namespace vexamoor::dev {
namespace {

using namespace std::chrono_literals;

// A child that runs until stopped.
class Child final : public ports::StartedProcess {
public:
    // The flag is shared with Starter, which counts children whose flag is still false as running.
    explicit Child(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    // Polls the flag every millisecond until it is set or the deadline passes, and reports whether
    // the child has stopped.
    bool WaitFor(std::chrono::milliseconds d) override {
        const auto end = std::chrono::steady_clock::now() + d;
        while (!*stopped_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return *stopped_;
    }
    // Reports no result while running; once stopped, it reports exit code 130.
    std::optional<ports::ProcessResult> Exit() override {
        if (!*stopped_) return std::nullopt;
        ports::ProcessResult r;
        r.ExitCode = 130;
        return r;
    }
    // Stopping only sets the flag, so the child counts as gone at once and WaitFor returns true
    // afterwards.
    void Stop() override { *stopped_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> stopped_;
};

// Records every start by the slug its environment or arguments name.
class Starter final : public ports::ProcessStarter {
public:
    // Never fails. The request and the flag are recorded under mu_ because supervision tasks start
    // children while the test reads the lists.
    errs::Result<std::unique_ptr<ports::StartedProcess>> Start(const ctx::Context&,
                                                               const ports::ProcessRequest& req) override {
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lk(mu_);
        requests_.push_back(req);
        children_.push_back(stopped);
        return std::unique_ptr<ports::StartedProcess>(new Child(stopped));
    }
    // Starts whose arguments contain `arg`.
    int startsWith(const std::string& arg) {
        std::lock_guard lk(mu_);
        int n = 0;
        // Matches whole arguments rather than prefixes: "apps/web" matches the Vite path argument,
        // and an entrypoint matches the --path value.
        for (const auto& r : requests_) n += std::find(r.Args.begin(), r.Args.end(), arg) != r.Args.end();
        return n;
    }
    int running() {
        std::lock_guard lk(mu_);
        int n = 0;
        // Children are never removed, so unset flags are the live children.
        for (const auto& s : children_) n += !*s;
        return n;
    }
    std::vector<ports::ProcessRequest> requests() {
        std::lock_guard lk(mu_);
        return requests_;
    }

private:
    std::mutex mu_;
    std::vector<ports::ProcessRequest> requests_;
    std::vector<std::shared_ptr<std::atomic<bool>>> children_;
};

class Ports final : public ports::LoopbackPorts {
public:
    // Hands out 4400, 4401, and so on in call order. While fail is set, it errors without
    // advancing next, so a failed pass consumes no number.
    errs::Result<int> ReserveLoopbackPort() override {
        if (fail) return errs::make("reserve loopback port: no room");
        return next++;
    }
    std::atomic<int> next{4400};
    std::atomic<bool> fail{false};
};

class Provider final : public release::FunctionExecutionRuntimeProvider {
public:
    errs::Result<release::FunctionExecutionRuntime> Ensure(const ctx::Context&, bool offline) override {
        ++calls;
        // Reconciliation must never ask for the offline runtime.
        EXPECT_FALSE(offline);
        if (!failure.empty()) return errs::make(failure);
        release::FunctionExecutionRuntime r;
        r.Root = "/rt";
        r.ServeExecutable = "/rt/bin/serve";
        r.RunExecutable = "/rt/bin/run";
        r.ReservedDistributions = {{"pydantic", "2.9.2"}};
        return r;
    }
    int calls = 0;
    std::string failure;
};

// Supervision starts and restarts children asynchronously, so counts are polled rather than read
// once.
bool eventually(const std::function<bool()>& cond) { return testsupport::wait_until(cond); }

AppPlan app(const std::string& slug) {
    AppPlan a;
    a.Slug = slug;
    a.Path = "apps/" + slug;
    a.Supported = true;
    return a;
}

// The entrypoint is what functionRequest passes as --path and what startsWith counts.
FunctionPlan fn(const std::string& slug, bool http, bool deliberate = false) {
    FunctionPlan f;
    f.Slug = slug;
    f.Path = "functions/" + slug;
    f.Entrypoint = "functions/" + slug + "/function.py";
    f.HTTP = http;
    f.Deliberate = deliberate;
    return f;
}

// A loop over fakes in a checkout of its own; destroying it stops every
// child and checks none is left.
struct Rig {
    Rig() {
        auto dir = os_.MakePrivateTempDir("reconcile");
        EXPECT_TRUE(dir.ok());
        root_ = dir.ok() ? *dir : "/nonexistent";
        // The default lock lists no packages; the reserved-distribution test overwrites it with a
        // conflicting pydantic entry.
        EXPECT_TRUE(os_.WriteAtomic(root_ + "/uv.lock", "version = 1\n", 0644).ok());
        l.root = root_;
        l.output = std::make_unique<lineOutput>(&out);
        l.credentialFailures = std::make_unique<errorQueue>(1);
        l.starter = &starter;
        l.loopbackPorts = &ports;
        l.runtimeProvider = &provider;
        l.files = &files;
        l.host = "127.0.0.1";
        // Holds token entries and a malformed "BROKEN" entry. ChildRequests shows App children
        // keep only PATH=/bin from this list.
        l.environment = {"PATH=/bin", "VEXAMOOR_TOKEN=secret", "VEXAMOOR_TOKEN_FILE=/parent", "BROKEN"};
        // Read on each call, so a test that changes session after construction affects the next
        // pass.
        l.session = [this] { return session; };
    }
    ~Rig() {
        // Every child a test leaves behind must be stopped by stopAll and counted as gone.
        stopAll(l);
        EXPECT_EQ(starter.running(), 0);
        (void)os_.RemoveAll(root_);
    }
    void setPlan(std::vector<AppPlan> apps, std::vector<FunctionPlan> functions) {
        // Written under the loop lock, the same way a stored Model would update the plan.
        std::lock_guard lk(l.mu);
        l.plan.Resolved = true;
        l.plan.Apps = std::move(apps);
        l.plan.Functions = std::move(functions);
    }
    // The lines printed since the last call.
    std::string lines() {
        std::string s = out.str();
        out.clear();
        return s;
    }

    filesystem::OS os_;
    std::string root_;
    testing::Files files{"/"};
    iox::StringWriter out;
    Starter starter;
    Ports ports;
    Provider provider;
    // The host ends in "//", yet the expected discovery URL has a single slash, so trailing
    // slashes are trimmed. VEXAMOOR_TOKEN and the parent tenant slug in the credential environment
    // are expected to be dropped or replaced in Function children.
    sessionSnapshot session{.haveSession = true,
                            .host = "https://platform.test//",
                            .tenantSlug = "acme",
                            .workspaceID = "ws-1",
                            .haveCredential = true,
                            .credentialEnvironment = {"PATH=/bin", "VEXAMOOR_TOKEN=secret",
                                                      "VEXAMOOR_TENANT_SLUG=parent", "KEEP=1"},
                            .tokenFile = "/run/token"};
    ctx::Context c = ctx::Context::background();
    loop l;
};

// Each test gets its own Rig, and so its own loop, temp checkout and port counter.
class Reconcile : public ::testing::Test, public Rig {};

// NoFunctions skips runtime preparation entirely. A deliberate non-HTTP Function prepares the
// runtime but starts no child. Without a session every HTTP Function prints a not-started line,
// yet the runtime is still prepared once.
TEST_F(Reconcile, WhatStartsAndWhatPrepares) {
    struct Case {
        const char* name;
        bool noFunctions, haveSession;
        std::vector<FunctionPlan> functions;
        int providerCalls;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"no functions flag", true, true, {fn("h", true), fn("d", false, true)}, 0,
         "app web: starting Vite dev server at http://127.0.0.1:4400/\n"},
        {"deliberate only", false, true, {fn("d", false, true)}, 1,
         "app web: starting Vite dev server at http://127.0.0.1:4400/\n"},
        {"http with session", false, true, {fn("h", true)}, 1,
         "app web: starting Vite dev server at http://127.0.0.1:4400/\n"
         "function h: supervising HTTP process on 127.0.0.1:4401\n"},
        {"http without session", false, false, {fn("h", true), fn("i", true)}, 1,
         "app web: starting Vite dev server at http://127.0.0.1:4400/\n"
         "function h: not started (" + std::string(kFunctionNoSessionReason) + ")\n"
         "function i: not started (" + std::string(kFunctionNoSessionReason) + ")\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh Rig per case keeps ports at 4400 and provider calls at zero for each case.
        Rig fixture;
        fixture.l.options.NoFunctions = tc.noFunctions;
        fixture.session.haveSession = tc.haveSession;
        // An unsupported App prints its Problem before any start line and takes no port, so web
        // still gets 4400.
        AppPlan broken = app("old");
        broken.Supported = false;
        broken.Problem = "no Vite config";
        fixture.setPlan({app("web"), broken}, tc.functions);
        reconcile(fixture.c, fixture.l);
        EXPECT_EQ(fixture.lines(), "app old: no Vite config\n" + tc.lines);
        EXPECT_EQ(fixture.provider.calls, tc.providerCalls);
        // A second pass starts nothing more; the problem and not-started lines repeat.
        reconcile(fixture.c, fixture.l);
        std::string again = "app old: no Vite config\n";
        if (!tc.haveSession) {
            again += "function h: not started (" + std::string(kFunctionNoSessionReason) + ")\n"
                     "function i: not started (" + std::string(kFunctionNoSessionReason) + ")\n";
        }
        EXPECT_EQ(fixture.lines(), again);
        // Still the first count: the prepared runtime is memoised across passes.
        EXPECT_EQ(fixture.provider.calls, tc.providerCalls);
    }
}

TEST_F(Reconcile, RuntimeFailureIsPrintedOnceUntilTheMemoIsCleared) {
    provider.failure = "download failed";
    setPlan({app("web")}, {fn("h", true)});
    reconcile(c, l);
    // The runtime line comes before the App line, so preparation happens before Apps start, and a
    // failure does not keep Apps from starting.
    EXPECT_EQ(lines(),
              "functions: prepare the signed Function execution runtime: download failed\n"
              "app web: starting Vite dev server at http://127.0.0.1:4400/\n");
    reconcile(c, l);
    // The memoised error is neither retried nor printed again.
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(provider.calls, 1);
    ASSERT_NE(functionRuntimeErrorSnapshot(l), nullptr);
    {
        std::lock_guard lk(l.mu);
        l.runtimeError = nullptr;  // what storing a Model does
    }
    reconcile(c, l);
    EXPECT_EQ(lines(), "functions: prepare the signed Function execution runtime: download failed\n");
    EXPECT_EQ(provider.calls, 2);
    provider.failure.clear();
    {
        std::lock_guard lk(l.mu);
        l.runtimeError = nullptr;
    }
    reconcile(c, l);
    // Gets 4401 because web took 4400 in the first pass and stays running.
    EXPECT_EQ(lines(), "function h: supervising HTTP process on 127.0.0.1:4401\n");
    EXPECT_EQ(functionRuntimeSnapshot(l).ServeExecutable, "/rt/bin/serve");
}

TEST_F(Reconcile, NoProviderIsTheUnavailableError) {
    l.runtimeProvider = nullptr;
    setPlan({}, {fn("h", true)});
    reconcile(c, l);
    // With no provider, the memoised error is this fixed text rather than a provider error.
    EXPECT_EQ(lines(), "functions: the signed Function execution runtime is unavailable\n");
}

TEST_F(Reconcile, ReservedDistributionConflictKeepsFunctionsFromStarting) {
    class Reserving final : public release::FunctionExecutionRuntimeProvider {
    public:
        errs::Result<release::FunctionExecutionRuntime> Ensure(const ctx::Context&, bool) override {
            release::FunctionExecutionRuntime r;
            r.ServeExecutable = "/rt/bin/serve";
            r.ReservedDistributions = {{"pydantic", "2.9.2"}};
            return r;
        }
    } reserving;
    // The lock pins pydantic 1.10.0 while the runtime reserves 2.9.2, so the pass reports a
    // conflict and starts no Function.
    ASSERT_TRUE(os_.WriteAtomic(root_ + "/uv.lock", "[[package]]\nname = \"pydantic\"\nversion = \"1.10.0\"\n", 0644)
                    .ok());
    l.runtimeProvider = &reserving;
    setPlan({}, {fn("h", true)});
    reconcile(c, l);
    const std::string printed = lines();
    EXPECT_EQ(printed.rfind("functions: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("pydantic"), std::string::npos) << printed;
    EXPECT_EQ(starter.requests().size(), 0u);
}

// Stable App ports are the base plus the App's position in the slug list, while Functions still
// use loopback ports. A new first slug moves every later App up by one. Moved Apps print a restart
// line before removals and starts, and each is started again on its new port.
TEST_F(Reconcile, StablePortsMoveAppsAfterANewFirstSlug) {
    l.options.AppPortBase = 5100;
    setPlan({app("b"), app("c")}, {fn("h", true)});
    reconcile(c, l);
    EXPECT_EQ(lines(),
              "app b: starting Vite dev server at http://127.0.0.1:5100/\n"
              "app c: starting Vite dev server at http://127.0.0.1:5101/\n"
              "function h: supervising HTTP process on 127.0.0.1:4400\n");
    setPlan({app("a"), app("b"), app("c")}, {});
    reconcile(c, l);
    EXPECT_EQ(lines(),
              "app b: stable port changed to 5101; restarting\n"
              "app c: stable port changed to 5102; restarting\n"
              "function h: removed\n"
              "app a: starting Vite dev server at http://127.0.0.1:5100/\n"
              "app b: starting Vite dev server at http://127.0.0.1:5101/\n"
              "app c: starting Vite dev server at http://127.0.0.1:5102/\n");
    // The restarts replace children asynchronously; three live children means each old one is
    // gone.
    EXPECT_TRUE(eventually([&] { return starter.running() == 3; }));
    setPlan({app("a"), app("c")}, {});
    reconcile(c, l);
    // a keeps 5100 and prints nothing, b is removed, and c moves back down to 5101.
    EXPECT_EQ(lines(),
              "app b: removed\n"
              "app c: stable port changed to 5101; restarting\n"
              "app c: starting Vite dev server at http://127.0.0.1:5101/\n");
}

TEST_F(Reconcile, PortProblemsSkipOrHoldThePass) {
    // Two Apps from 65535 would need port 65536, so the pass prints one "apps: " line and starts
    // nothing.
    l.options.AppPortBase = 65535;
    setPlan({app("a"), app("b")}, {});
    reconcile(c, l);
    const std::string printed = lines();
    EXPECT_EQ(printed.rfind("apps: ", 0), 0u) << printed;
    EXPECT_EQ(starter.requests().size(), 0u);

    l.options.AppPortBase = 0;
    // Loopback reservation fails for the first App, whose line starts with "app a: ".
    ports.fail = true;
    reconcile(c, l);
    EXPECT_EQ(lines().rfind("app a: ", 0), 0u);
    ports.fail = false;
    reconcile(c, l);
    // Failed reservations consumed no numbers, so the Apps start at 4400 and 4401.
    EXPECT_EQ(lines(),
              "app a: starting Vite dev server at http://127.0.0.1:4400/\n"
              "app b: starting Vite dev server at http://127.0.0.1:4401/\n");
}

// The session is resolved only when an HTTP Function needs one. The resolver's error goes onto the
// credential failure queue, which has capacity 1, instead of failing the pass.
TEST_F(Reconcile, ResolvesTheSessionForHTTPFunctionsAndQueuesCredentialFailures) {
    session.haveSession = false;
    int resolves = 0;
    l.resolveSession = [&](const ctx::Context&) -> errs::Status {
        ++resolves;
        return errs::make("start the runtime credential: keyring locked");
    };
    setPlan({}, {fn("d", false, true)});
    reconcile(c, l);
    EXPECT_EQ(resolves, 0);  // nothing to serve, nothing to resolve
    setPlan({}, {fn("h", true)});
    reconcile(c, l);
    EXPECT_EQ(resolves, 1);
    EXPECT_EQ(errs::text(l.credentialFailures->pop()), "start the runtime credential: keyring locked");
}

TEST_F(Reconcile, ApplyChangesReloadsWhatTheChangeConcerns) {
    setPlan({app("web"), app("admin")}, {fn("f1", true), fn("f2", true)});
    reconcile(c, l);
    lines();
    ASSERT_TRUE(eventually([&] { return starter.running() == 4; }));
    auto startsOf = [&](const std::string& slugOrPath) { return starter.startsWith(slugOrPath); };
    int models = 0, identities = 0;
    l.reloadModel = [&](const ctx::Context&) -> errs::Status {
        ++models;
        return errs::make("vexamoor.toml: parse error");
    };
    l.refreshGitIdentity = [&](const ctx::Context&) { ++identities; };
    // Feeds the generation digest checked below.
    l.modelJSON = "{}";

    changeSet one;
    one.paths = {"functions/f1/function.py"};
    one.model = true;
    // "gone" names no planned Function and produces no line.
    one.functions = {"f1", "gone"};
    applyChanges(c, l, one);
    // A failed Model reload is printed under "model: " and the pass continues with the old plan,
    // reloading only f1.
    EXPECT_EQ(lines(),
              "change detected: functions/f1/function.py\n"
              "model: vexamoor.toml: parse error\n"
              "function f1: source changed, reloading\n");
    EXPECT_TRUE(eventually([&] { return startsOf("functions/f1/function.py") == 2; }));
    EXPECT_EQ(startsOf("functions/f2/function.py"), 1);
    EXPECT_EQ(l.generation, 1);
    const std::string first = l.generationDigest;
    // The digest covers the model JSON, the new generation and the changed paths.
    EXPECT_EQ(first, digest("{}", 1, one.paths));

    changeSet python;
    python.paths = {"pyproject.toml", "uv.lock"};
    python.model = true;
    python.pythonDependencies = true;
    python.functions = {"f1"};
    // A Python dependency change reloads every Function once, with no per-Function line, so f1 is
    // not reloaded twice and Apps are untouched.
    applyChanges(c, l, python);
    EXPECT_EQ(lines(),
              "change detected: pyproject.toml, uv.lock\n"
              "model: vexamoor.toml: parse error\n"
              "python dependencies changed: reloading every Function process\n");
    EXPECT_TRUE(eventually([&] {
        return startsOf("functions/f1/function.py") == 3 && startsOf("functions/f2/function.py") == 2;
    }));
    EXPECT_EQ(startsOf("apps/web"), 1);

    changeSet node;
    node.paths = {"package.json"};
    node.nodeDependencies = true;
    // model is false here, so reloadModel is not called; the identity is refreshed and the
    // generation advances on every change.
    applyChanges(c, l, node);
    EXPECT_EQ(lines(), "change detected: package.json\nnode dependencies changed: reloading every App dev server\n");
    EXPECT_TRUE(eventually([&] { return startsOf("apps/web") == 2 && startsOf("apps/admin") == 2; }));
    EXPECT_EQ(startsOf("functions/f2/function.py"), 2);
    EXPECT_EQ(models, 2);
    EXPECT_EQ(identities, 3);
    EXPECT_EQ(l.generation, 3);
    EXPECT_NE(l.generationDigest, first);
    EXPECT_EQ(starter.running(), 4);  // a reload leaves no second child behind
}

// The reloaded Model is reconciled before source reloads, so fresh first starts and then gets its
// reload.
TEST_F(Reconcile, AResolvedModelIsReconciledAndItsNewFunctionReloaded) {
    setPlan({}, {});
    l.reloadModel = [&](const ctx::Context&) -> errs::Status {
        setPlan({}, {fn("fresh", true)});
        return {};
    };
    changeSet added;
    added.paths = {"functions/fresh/function.py"};
    added.model = true;
    added.functions = {"fresh"};
    applyChanges(c, l, added);
    EXPECT_EQ(lines(),
              "change detected: functions/fresh/function.py\n"
              "function fresh: supervising HTTP process on 127.0.0.1:4400\n"
              "function fresh: source changed, reloading\n");
    EXPECT_TRUE(eventually([&] { return starter.running() == 1; }));
}

TEST_F(Reconcile, ChildRequests) {
    l.brokerOrigin = "http://127.0.0.1:4300";
    // A runtime is set directly so functionRequest has a serve executable without preparation.
    l.runtime = release::FunctionExecutionRuntime{};
    l.runtime->ServeExecutable = "/rt/bin/serve";
    auto a = appRequest(l, app("web"), 4402);
    EXPECT_EQ(a.Executable, "pnpm");
    EXPECT_EQ(a.Args, (std::vector<std::string>{"exec", "vite", "dev", "apps/web", "--port", "4402", "--strictPort",
                                                "--host", "127.0.0.1"}));
    EXPECT_EQ(a.Dir, root_);
    // App children get only PATH=/bin from the parent environment, plus the broker origin and the
    // App slug for Vite.
    EXPECT_EQ(a.Env, (std::vector<std::string>{"PATH=/bin", "VITE_VEXAMOOR_DEV_BROKER=http://127.0.0.1:4300",
                                               "VITE_VEXAMOOR_DEV_APP=web"}));

    auto f = functionRequest(l, fn("h", true), 4410);
    EXPECT_EQ(f.Executable, "/rt/bin/serve");
    EXPECT_EQ(f.Args, (std::vector<std::string>{"--path", "functions/h/function.py", "--host", "127.0.0.1", "--port",
                                                "4410"}));
    EXPECT_EQ(f.Dir, root_);
    // Built from the credential environment: VEXAMOOR_TOKEN is dropped, the token file, discovery
    // URL and client environment are added, and the tenant slug comes from the session.
    EXPECT_EQ(f.Env, (std::vector<std::string>{"PATH=/bin", "KEEP=1", "VEXAMOOR_TOKEN_FILE=/run/token",
                                               "VEXAMOOR_DISCOVERY_URL=https://platform.test/.well-known/vexamoor",
                                               "VEXAMOOR_CLIENT_ENVIRONMENT=local", "VEXAMOOR_TENANT_SLUG=acme",
                                               "VEXAMOOR_WORKSPACE_ID=ws-1"}));
}

// Without a session or credential, only PATH=/bin survives from the parent. Managed mode sets the
// client environment to sandbox instead of local, and an empty tenant or workspace omits its entry
// and drops the inherited one.
TEST_F(Reconcile, RuntimeEnvironmentTable) {
    struct Case {
        const char* name;
        bool haveSession, haveCredential, managed;
        std::string tenant, workspace;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"no session", false, true, false, "acme", "ws-1", {"PATH=/bin"}},
        {"no credential", true, false, false, "acme", "ws-1", {"PATH=/bin"}},
        {"empty tenant and workspace drop inherited entries", true, true, true, "", "",
         {"PATH=/bin", "KEEP=1", "VEXAMOOR_TOKEN_FILE=/run/token",
          "VEXAMOOR_DISCOVERY_URL=https://platform.test/.well-known/vexamoor",
          "VEXAMOOR_CLIENT_ENVIRONMENT=sandbox"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        session.haveSession = tc.haveSession;
        session.haveCredential = tc.haveCredential;
        session.tenantSlug = tc.tenant;
        session.workspaceID = tc.workspace;
        l.options.Managed = tc.managed;
        EXPECT_EQ(runtimeEnvironment(l), tc.want);
    }
}

}  // namespace
}  // namespace vexamoor::dev
