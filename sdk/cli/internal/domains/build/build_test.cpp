// The build service over a fake toolchain resolver and a recording engine,
// and the external engine hand-off over real child processes.
#include "domains/build/build.h"

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "clierr/clierr.h"
#include "workspace-build/engine_testing.h"

namespace vexamoor::build {
namespace {

namespace tu = filesystem::testutil;
namespace wb = workspacebuild;

// Records every call in order, so tests can assert the sequence, such as "plan" then "resolve
// online". Plan always succeeds with the fixed plan. Resolve returns resolve_error when it is set,
// otherwise the fixed toolchain.
class FakeResolver final : public ToolchainResolver {
public:
    // Cached is false by default, so the service prints the download plan. Each download's limit
    // appears in the expected output as "(maximum 4096 bytes)", and each tool as an indented "name
    // version" line.
    release::BuildToolchainPlan plan{"1.2.3", "linux", "amd64", "/cache/toolchain", false,
                                     {{"node", "22.1.0"}, {"pnpm", "10.27.0"}},
                                     {{"manifest", "https://dl/m.json", 4096}, {"bundle", "https://dl/b.tar", 99}}};
    // Falsy by default, so Resolve succeeds; ToolchainFailures sets it per case.
    errs::Error resolve_error;
    // node and pnpm share /tc/node/bin. The expected runner PATH still starts
    // "/tc/node/bin:/tc/py/bin:/tc/uv", with that directory listed once.
    release::BuildToolchain toolchain{"/tc", "1.2.3", "linux", "amd64", "/tc/node/bin/node", "/tc/node/bin/pnpm",
                                       "/tc/py/bin/python3", "/tc/uv/uv", {}};
    std::vector<std::string> calls;

    errs::Result<release::BuildToolchainPlan> Plan() override {
        calls.push_back("plan");
        return plan;
    }
    errs::Result<release::BuildToolchain> Resolve(const ctx::Context&, const release::BuildToolchainOptions& o) override {
        // The label records the Offline option the service passed, so tests see --offline reach
        // the resolver.
        calls.push_back(o.Offline ? "resolve offline" : "resolve online");
        // An error returns before the download hook, so failing cases never print "Verified
        // immutable bundle".
        if (resolve_error) return resolve_error;
        // The hook runs only when the service supplies one. Its bundle description (URL, sha256
        // ab12, 99 bytes, node 60 bytes/cd34) is what the service prints as the verified bundle.
        // An error from the hook aborts Resolve.
        if (o.BeforeBundleDownload) {
            VX_RETURN_IF_ERROR(o.BeforeBundleDownload({"https://dl/b.tar", "ab12", 99, {{"node", "22.1.0", "cd34", 60}}}));
        }
        return toolchain;
    }
};

// Keeps each request and answers with the canned result. When the request's runner is an
// ExecRunner, it also copies that runner's environment, which is what the engine's tools would
// get.
class RecordingEngine final : public Engine {
public:
    wb::Result result;
    std::vector<wb::Request> requests;
    std::optional<std::vector<std::string>> runner_env;
    errs::Status Build(const ctx::Context&, const wb::Request& req, wb::Result& out) override {
        requests.push_back(req);
        // For any other runner type the cast yields null, and runner_env keeps the value from the
        // previous run.
        if (auto* exec = dynamic_cast<wb::ExecRunner*>(req.Runner)) runner_env = exec->Env;
        out = result;
        return errs::ok();
    }
};

// code starts as a success with 0; run overwrites it with the service's result.
struct Outcome {
    errs::Result<int> code = 0;
    std::string out, err;
};

// Uses the real OS filesystem and process adapters. run builds a fresh Service each time, but the
// resolver and engine belong to the fixture, so their calls and requests build up across runs.
struct Fixture {
    filesystem::OS os;
    process::OS proc;
    FakeResolver resolver;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();

    // with_resolver false leaves out WithToolchainResolver, which exercises the "not configured"
    // failure.
    Outcome run(const std::vector<std::string>& env, const Request& req, bool with_resolver = true) {
        wb::Ports ports;
        ports.fs = &os;
        ports.finder = &proc;
        // WithEngine is always passed, so these runs never reach the in-process engine.
        std::vector<Option> opts = {WithEngine(engine)};
        if (with_resolver) opts.push_back(WithToolchainResolver(&resolver));
        Service svc(&proc, env, ports, opts);
        iox::StringWriter out, err;
        Outcome o;
        o.code = svc.Run(ctx::Context::background(), req, out, err);
        o.out = out.str();
        o.err = err.str();
        return o;
    }
};

// Builds one diagnostic with a severity, code, path (empty means the whole workspace) and message.
wb::Diagnostic diag(const workspacemodel::Severity& sev, std::string code, std::string path, std::string message) {
    return {sev, workspacemodel::Code(std::move(code)), std::move(path), std::move(message)};
}

TEST(Service, RunsTheEngineWithTheResolvedToolchain) {
    Fixture f;
    f.engine->result.ManifestJSON = "{\"manifest\": true}\n";
    f.engine->result.Manifest.Status = wb::kSucceeded;
    // Each log is step, command, output and exit code. The expected text shows a non-empty output
    // followed by an extra blank line; an empty output adds nothing after the header.
    f.engine->result.Logs = {{"toolchain", "node --version", "ok\n", 0}, {"install", "pnpm install", "", 0}};
    // An empty VEXAMOOR_WORKSPACE_BUILD keeps the build in-process, and that entry still reaches
    // the tools. Both credential variables must be dropped from it.
    const std::vector<std::string> env = {"HOME=/h", "VEXAMOOR_TOKEN=secret", "PATH=/usr/bin",
                                          "VEXAMOOR_TOKEN_FILE=/run/t", "VEXAMOOR_WORKSPACE_BUILD="};
    // The request is Root "ws", Out "out", SourceSHA "abc123", online.
    Outcome o = f.run(env, {"ws", "out", "abc123", false});
    ASSERT_TRUE(o.code.ok()) << errs::text(o.code.error());
    EXPECT_EQ(*o.code, 0);
    EXPECT_EQ(o.out, "{\"manifest\": true}\n");
    // Standard error runs in this order: the plan, then the verified bundle printed from the
    // download hook, then each step log. Standard output holds only the manifest JSON.
    EXPECT_EQ(o.err,
              "Managed Build toolchain: CLI 1.2.3 for linux/amd64\n"
              "Cache destination: /cache/toolchain\n"
              "  node 22.1.0\n"
              "  pnpm 10.27.0\n"
              "Download plan:\n"
              "  manifest: https://dl/m.json (maximum 4096 bytes)\n"
              "  bundle: https://dl/b.tar (maximum 99 bytes)\n"
              "Verified immutable bundle: https://dl/b.tar (99 bytes, sha256:ab12)\n"
              "  node 22.1.0: 60 bytes (sha256:cd34)\n"
              "--- toolchain: node --version (exit 0)\nok\n\n"
              "--- install: pnpm install (exit 0)\n");
    // Plan runs before Resolve, and online because Offline was false.
    EXPECT_EQ(f.resolver.calls, (std::vector<std::string>{"plan", "resolve online"}));
    ASSERT_EQ(f.engine->requests.size(), 1u);
    const wb::Request& r = f.engine->requests[0];
    EXPECT_EQ(r.Root, "ws");
    EXPECT_EQ(r.OutputDir, "out");
    EXPECT_EQ(r.SourceSHA, "abc123");
    EXPECT_EQ(r.PythonInterpreter, "/tc/py/bin/python3");
    // These values are fixed by the service, not taken from the request: the legacy contract is
    // assumed, spec version 0 and no Python dependency policy.
    EXPECT_TRUE(r.AssumeLegacyContractWhenBootstrapMissing);
    EXPECT_FALSE(r.Offline);
    EXPECT_EQ(r.BuildSpecVersion, 0u);
    EXPECT_FALSE(r.EnforcePythonDependencyPolicy);
    // The toolchain first on PATH; the platform credentials stay behind.
    EXPECT_EQ(f.engine->runner_env,
              (std::vector<std::string>{"HOME=/h", "PATH=/tc/node/bin:/tc/py/bin:/tc/uv:/usr/bin",
                                        "VEXAMOOR_WORKSPACE_BUILD="}));

    // Without a PATH entry the toolchain's directories are the whole PATH.
    f.run({"HOME=/h"}, {".", "", "", false});
    // Only HOME was given, so the toolchain's three directories form the whole PATH.
    EXPECT_EQ(f.engine->runner_env, (std::vector<std::string>{"HOME=/h", "PATH=/tc/node/bin:/tc/py/bin:/tc/uv"}));
}

TEST(Service, AFailedBuildListsItsErrorsAndTheGenerateHint) {
    Fixture f;
    f.engine->result.ManifestJSON = "{}\n";
    f.engine->result.Manifest.Status = wb::kFailed;
    // The warning stays out of the failure list. An error with an empty path prints as
    // "(workspace)" in place of the path.
    f.engine->result.Manifest.Diagnostics = {
        diag(workspacemodel::kWarning, "app_dependency_missing", "apps/a", "only a warning"),
        diag(workspacemodel::kError, "build_generated_client_stale", "apps/a/src/generated/vexamoor.ts",
             "the committed generated Workspace client is stale; run `vexamoor generate` and review the diff"),
        diag(workspacemodel::kError, "build_toolchain_unavailable", "", "required build tool \"pnpm\" is not available on this host"),
    };
    // Offline true must reach both the resolver ("resolve offline") and the engine request.
    Outcome o = f.run({}, {".", "", "", true});
    ASSERT_TRUE(o.code.ok());
    EXPECT_EQ(*o.code, 1);
    EXPECT_EQ(o.out, "{}\n");
    // ends_with, because standard error starts with the toolchain plan. The generate hint follows
    // the error list.
    EXPECT_TRUE(o.err.ends_with(
        "Build failed:\n"
        "  build_generated_client_stale apps/a/src/generated/vexamoor.ts: the committed generated Workspace client is "
        "stale; run `vexamoor generate` and review the diff\n"
        "  build_toolchain_unavailable (workspace): required build tool \"pnpm\" is not available on this host\n"
        "Run `vexamoor generate`, review the regenerated clients, and build again.\n"))
        << o.err;
    EXPECT_EQ(f.resolver.calls, (std::vector<std::string>{"plan", "resolve offline"}));
    EXPECT_TRUE(f.engine->requests[0].Offline);
}

// The in-process engine itself over a checkout whose committed client is
// stale: the diagnostic, the hint and the manifest the engine wrote.
TEST(Service, AStaleClientFailsWithTheGenerateHint) {
    // Writes a real workspace (contract 2, one app) with generated clients, then overwrites one of
    // them, so the committed client no longer matches.
    wb::testing::Workspace w;
    w.contract(2).app("web", "0f8fad5b-d9cb-469f-a165-70867728950e").generate();
    w.file("apps/web/src/generated/vexamoor.ts", "// edited by hand\n");
    FakeResolver resolver;
    // An empty toolchain, since the engine must fail before it needs any tool.
    resolver.toolchain = {};
    process::OS proc;
    // Without WithEngine the service runs the in-process engine over the workspace's own ports and
    // environment.
    Service svc(&proc, w.env(), w.ports(), {WithToolchainResolver(&resolver)});
    iox::StringWriter out, err;
    auto code = svc.Run(ctx::Context::background(), {w.root(), "", "", false}, out, err);
    ASSERT_TRUE(code.ok()) << errs::text(code.error());
    EXPECT_EQ(*code, 1);
    // Standard output must equal the manifest file the engine wrote into the default output
    // directory.
    EXPECT_EQ(out.str(), tu::read_file(w.out() + "/build-manifest.json"));
    EXPECT_NE(out.str().find("\"code\": \"build_generated_client_stale\""), std::string::npos) << out.str();
    EXPECT_TRUE(err.str().ends_with(
        "Build failed:\n"
        "  build_generated_client_stale apps/web/src/generated/vexamoor.ts: the committed generated Workspace client "
        "is stale; run `vexamoor generate` and review the diff\n"
        "Run `vexamoor generate`, review the regenerated clients, and build again.\n"))
        << err.str();
    // No "--- " step header appears, so no tool ran.
    EXPECT_EQ(err.str().find("--- "), std::string::npos);  // no tool ran
}

TEST(Service, ToolchainFailures) {
    struct Case {
        std::string name;
        bool with_resolver, offline, cached;
        errs::Error error;
        int code;
        std::string message;
    };
    const errs::Error other = errs::make("signature mismatch");
    // Only offline runs whose error is not-cached or a failed verification are rewritten, with
    // exit code 4 and guidance. The errors are still recognised through the "resolve" and "verify"
    // prefixes, and the rewritten text drops them. Online not-cached and other offline failures
    // keep their own message and exit code 1.
    const std::vector<Case> cases = {
        {"not configured", false, false, false, nullptr, 1, "managed Build toolchain resolution is not configured"},
        {"offline, not cached", true, true, false,
         errs::wrap_prefix("resolve", release::ErrBuildToolchainNotCached()), 4,
         "no verified compatible managed Build toolchain is cached; rerun `vexamoor build` without --offline to acquire it"},
        {"offline, failed verification", true, true, true,
         errs::wrap_prefix("verify", release::ErrBuildToolchainCacheVerification()), 4,
         "the cached managed Build toolchain failed verification; run `vexamoor toolchain doctor`, then `vexamoor "
         "toolchain repair`; offline mode left the cache unchanged"},
        {"online, not cached: unchanged", true, false, false, release::ErrBuildToolchainNotCached(), 1,
         "the managed Build toolchain is not cached"},
        {"offline, another failure: unchanged", true, true, true, other, 1, "signature mismatch"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Cached decides whether "Download plan:" is printed (see the check below).
        f.resolver.plan.Cached = c.cached;
        f.resolver.resolve_error = c.error;
        Outcome o = f.run({}, {".", "", "", c.offline}, c.with_resolver);
        ASSERT_FALSE(o.code.ok()) << c.name;
        EXPECT_EQ(errs::text(o.code.error()), c.message) << c.name;
        EXPECT_EQ(clierr::ExitCode(o.code.error()), c.code) << c.name;
        // No toolchain, no engine call and nothing on standard output.
        EXPECT_TRUE(f.engine->requests.empty()) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
        if (c.with_resolver) {
            EXPECT_TRUE(o.err.starts_with("Managed Build toolchain: CLI 1.2.3 for linux/amd64\n")) << c.name;
            EXPECT_EQ(o.err.find("Verified immutable bundle"), std::string::npos) << c.name;
            EXPECT_EQ(o.err.find("Download plan:") == std::string::npos, c.cached) << c.name;
        }
    }
}

// An output directory equal to a root that holds apps/web is refused with exit code 2. This
// happens before the plan is fetched and before anything is printed.
TEST(Service, RefusesAnOutputOverSourcesBeforeAnything) {
    Fixture f;
    tu::TempDir dir;
    tu::mkdir_p(dir / "apps/web");
    Outcome o = f.run({}, {dir.path(), dir.path(), "", false});
    ASSERT_FALSE(o.code.ok());
    EXPECT_EQ(clierr::ExitCode(o.code.error()), 2);
    EXPECT_TRUE(f.resolver.calls.empty());
    EXPECT_EQ(o.err, "");
}

TEST(Service, HandsTheBuildToAnExternalEngine) {
    Fixture f;
    tu::TempDir dir;
    const std::string engine = dir / "engine";
    // The script prints its arguments, each followed by "|", to standard output, and its token and
    // engine variables to standard error. It then exits 3 so the hand-off of the exit code can be
    // checked.
    tu::write_file(engine,
                   "#!/bin/sh\nprintf '%s|' \"$@\"; echo; echo \"token=$VEXAMOOR_TOKEN engine=$VEXAMOOR_WORKSPACE_BUILD\" >&2\n"
                   "exit 3\n",
                   0755);
    // VEXAMOOR_WORKSPACE_BUILD appears twice, and the later entry wins. VEXAMOOR_TOKEN is passed
    // to the external engine unchanged.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VEXAMOOR_WORKSPACE_BUILD=", "VEXAMOOR_TOKEN=t",
                                          "VEXAMOOR_WORKSPACE_BUILD=" + engine};
    Outcome o = f.run(env, {".", "out", "", false});
    ASSERT_TRUE(o.code.ok()) << errs::text(o.code.error());
    // The engine's nonzero code is the successful result, not an error.
    EXPECT_EQ(*o.code, 3);
    // The arguments are "build", then "--out out", then the root. An empty source SHA and offline
    // false add nothing.
    EXPECT_EQ(o.out, "build|--out|out|.|\n");
    EXPECT_EQ(o.err, "token=t engine=" + engine + "\n");  // the whole environment, the later entry winning
    // A hand-off never consults the toolchain resolver.
    EXPECT_TRUE(f.resolver.calls.empty());

    Outcome all = f.run({"PATH=/usr/bin:/bin", "VEXAMOOR_WORKSPACE_BUILD=" + engine}, {"ws", "o", "sha", true});
    // With every field set, the order is --offline, --out, --source-sha, then the root last.
    EXPECT_EQ(all.out, "build|--offline|--out|o|--source-sha|sha|ws|\n");

    // A name not found on PATH fails with exit code 4 and install guidance naming the engine.
    Outcome missing = f.run({"PATH=/usr/bin:/bin", "VEXAMOOR_WORKSPACE_BUILD=vexamoor-no-such-engine"}, {".", "", "", false});
    ASSERT_FALSE(missing.code.ok());
    EXPECT_EQ(clierr::ExitCode(missing.code.error()), 4);
    EXPECT_TRUE(errs::text(missing.code.error())
                    .starts_with("the \"vexamoor-no-such-engine\" Build Engine is not installed. It is part of the "
                                 "governed VexaMoor toolchain: build it with `"))
        << errs::text(missing.code.error());
    EXPECT_TRUE(errs::text(missing.code.error())
                    .ends_with("` from toolchain/workspace-build in this repository, or set VEXAMOOR_WORKSPACE_BUILD "
                               "to an engine executable"));
}

}  // namespace
}  // namespace vexamoor::build
