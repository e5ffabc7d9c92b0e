// The engine end to end over scratch checkouts with fake node and pnpm: the
// request checks, the stop rules, the App steps, the output location checks
// and the final manifest.
#include "workspace-build/engine.h"

#include <unistd.h>

#include <cstdlib>

#include "clierr/clierr.h"
#include "testsupport/golden.h"
#include "workspace-build/builder.h"
#include "workspace-build/schemaruntime/fixture_testutil.h"
#include "workspace-build/engine_testing.h"

namespace vexamoor::workspacebuild {
namespace {

using testing::Workspace;
using testing::codes;
using testing::logLines;
namespace tu = filesystem::testutil;
using Lines = std::vector<std::string>;

using testing::kAppA;
using testing::kAppB;

// Golden files are read from VX_TEST_DATA when set, else from a relative "testdata" directory.
std::string golden(const std::string& name) {
    const char* dir = std::getenv("VX_TEST_DATA");
    return std::string(dir ? dir : "testdata") + "/" + name;
}

// The empty root is refused first; version 5 is refused even for a checkout that does not exist,
// since the version check precedes any read.
TEST(Build, RequestChecksComeFirst) {
    Workspace w;
    Result r;
    EXPECT_EQ(errs::text(Build(ctx::Context::background(), w.ports(), Request{}, r).error()), "workspace root is required");
    Request five;
    five.Root = w.path("no-such-checkout");
    five.BuildSpecVersion = 5;
    EXPECT_EQ(errs::text(Build(ctx::Context::background(), w.ports(), five, r).error()),
              "unsupported Build specification version 5");

    Limits only;
    only.MaxFilesPerApp = 50;
    const Limits got = withDefaults(only);
    // The fields in declaration order: 25 MiB, 200 MiB, the kept 50, 768, 512 MiB, 20,000, 1 MiB
    // and 16 MiB.
    EXPECT_EQ(got, (Limits{26214400, 209715200, 50, 768, 536870912, 20000, 1048576, 16777216}));

    // A supplied Model must be the one the checkout resolves to.
    w.contract(2).query("sales");
    workspacemodel::Model model;
    {
        // A first build must succeed before the supplied-Model checks mean anything.
        Result first = w.build();
        ASSERT_EQ(first.Manifest.Status, kSucceeded);
    }
    filesystem::OS os;
    // Resolving with only a files port gives the Model the engine compares against.
    auto resolved = workspacemodel::Resolve(ctx::Context::background(), {.files = &os}, w.root());
    ASSERT_TRUE(resolved.ok());
    model = *resolved;
    Request supplied;
    supplied.Model = &model;
    EXPECT_TRUE(w.try_build(supplied, r).ok());
    // Adding even a warning changes the Model's canonical JSON, so the same Request is now
    // refused.
    model.diagnostics.push_back({workspacemodel::kWarning, workspacemodel::Code("x"), "", "changed"});
    EXPECT_EQ(errs::text(w.try_build(supplied, r).error()), "supplied workspace model does not match workspace root");
}

TEST(Build, QueryOnlyCheckoutsBuildToGoldenManifests) {
    struct Case {
        std::string name;
        int contract;
        std::string sha;
    };
    // Contract 2 carries a source SHA, contract 1 none; each checkout must reproduce its golden
    // manifest byte for byte.
    for (const Case& c : {Case{"queries-v2", 2, "0123456789abcdef0123456789abcdef01234567"}, Case{"queries-v1", 1, ""}}) {
        Workspace w;
        // Query "a" is given no SQL text, unlike "sales".
        w.contract(c.contract).query("sales", "select region, sum(amount) from sales group by region\n").query("a");
        Request req;
        req.SourceSHA = c.sha;
        Result r = w.build(req);
        EXPECT_EQ(r.Manifest.Status, kSucceeded) << c.name;
        EXPECT_TRUE(r.Logs.empty()) << c.name;  // nothing to build: no tool runs
        EXPECT_EQ(tu::read_file(w.out() + "/build-manifest.json"), r.ManifestJSON) << c.name;
        // CheckGolden returns an empty string when the bytes match.
        EXPECT_EQ(testsupport::CheckGolden(golden(c.name + ".manifest.json"), r.ManifestJSON), "") << c.name;
    }
}

TEST(Build, AFaultyCheckoutWritesAFailedManifestWithoutRunningTools) {
    Workspace w;
    // An App id that is not a UUID makes the Model resolve with an error diagnostic.
    w.contract(2).app("web", "not-a-uuid");
    Result r = w.build();
    EXPECT_EQ(r.Manifest.Status, kFailed);
    EXPECT_TRUE(r.Logs.empty());
    // The sequence stopped before hashing, so no Model digest is recorded, yet the manifest is
    // still written.
    EXPECT_EQ(r.Manifest.Inputs.ModelSHA256, "");
    EXPECT_FALSE(r.Manifest.Diagnostics.empty());
    EXPECT_EQ(tu::read_file(w.out() + "/build-manifest.json"), r.ManifestJSON);
}

TEST(Build, AppsAreProbedInstalledBuiltAndCollected) {
    Workspace w;
    w.contract(2).app("web", kAppB).app("admin", kAppA).query("sales").generate();
    // With this file present the web App's build is expected to exit with status 2.
    w.file("apps/web/fail-build");
    // A leftover from an earlier build is gone before Vite runs.
    w.file(".vexamoor/build/apps/admin/stale.txt", "old");
    Result r = w.build();
    // Probes, then one install, then admin before web: Apps run in id order, and kAppA is admin's.
    EXPECT_EQ(logLines(r), (Lines{"toolchain: node --version (exit 0)", "toolchain: pnpm --version (exit 0)",
                                 "install: pnpm install --frozen-lockfile --ignore-workspace (exit 0)",
                                 "build apps/admin: node node_modules/vite/bin/vite.js build apps/admin --outDir " +
                                     w.out() + "/apps/admin --emptyOutDir (exit 0)",
                                 "build apps/web: node node_modules/vite/bin/vite.js build apps/web --outDir " +
                                     w.out() + "/apps/web --emptyOutDir (exit 2)"}));
    // Only web's build failure is reported; admin's build still ran and succeeded.
    EXPECT_EQ(codes(r.Manifest),
              (Lines{"build_app_build_failed [apps/web] the App's vite build exited with status 2"}));
    EXPECT_EQ(r.Manifest.Status, kFailed);
    EXPECT_EQ(r.Manifest.Toolchain.Node, "v20.11.1");
    EXPECT_EQ(r.Manifest.Toolchain.Pnpm, "10.27.0");
    ASSERT_EQ(r.Manifest.Apps.size(), 2u);
    EXPECT_EQ(r.Manifest.Apps[0].Slug, "admin");  // by id
    ASSERT_TRUE(r.Manifest.Apps[0].Artifact.has_value());
    Lines files;
    // Each artifact file with its content type, in path order.
    for (const auto& f : r.Manifest.Apps[0].Artifact->Files) files.push_back(f.Path + " " + f.ContentType);
    EXPECT_EQ(files, (Lines{"assets/app.js text/javascript; charset=utf-8", "index.html text/html; charset=utf-8"}));
    EXPECT_FALSE(tu::exists(w.out() + "/apps/admin/stale.txt"));
    // The failed App gets no artifact.
    EXPECT_FALSE(r.Manifest.Apps[1].Artifact.has_value());
    // The log file holds a header line with the command and exit status, followed by the tool's
    // output; it exists only for the failed App.
    EXPECT_EQ(tu::read_file(w.out() + "/apps/web/build.log"),
              "--- build apps/web: node node_modules/vite/bin/vite.js build apps/web --outDir " + w.out() +
                  "/apps/web --emptyOutDir (exit 2)\nvite building apps/web\nvite: apps/web does not compile\n");
    EXPECT_FALSE(tu::exists(w.out() + "/apps/admin/build.log"));
}

TEST(Build, MissingAndBrokenToolsStopTheSequence) {
    struct Case {
        std::string name;
        // An empty body means the tool is absent from the scratch PATH.
        std::string node, pnpm;  // bodies; empty: missing
        bool offline;
        Lines logs, diagnostics;
    };
    // Answers `--version` with a version and exits 7 for anything else, so the probe passes and
    // the install fails.
    const std::string pnpm_failing = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 10.27.0; exit 0; fi\nexit 7\n";
    const std::vector<Case> cases = {
        {"pnpm missing", std::string(testing::kFakeNode), "", false, {"toolchain: node --version (exit 0)"},
         {"build_toolchain_unavailable [] required build tool \"pnpm\" is not available on this host"}},
        {"node version fails", "#!/bin/sh\nexit 1\n", std::string(testing::kFakePnpm), false,
         {"toolchain: node --version (exit 1)"},
         {"build_toolchain_unavailable [] node --version exited with status 1"}},
        {"offline install fails", std::string(testing::kFakeNode), pnpm_failing, true,
         {"toolchain: node --version (exit 0)", "toolchain: pnpm --version (exit 0)",
          "install: pnpm install --frozen-lockfile --ignore-workspace --offline (exit 7)"},
         {"build_dependency_install_failed [pnpm-lock.yaml] pnpm install --frozen-lockfile --ignore-workspace "
          "--offline exited with status 7"}},
    };
    for (const auto& c : cases) {
        Workspace w;
        w.contract(2).app("web", kAppA).generate();
        w.tool("node", c.node);
        w.tool("pnpm", c.pnpm);
        Request req;
        // Offline adds `--offline` to the pnpm install command, as the expected log shows.
        req.Offline = c.offline;
        Result r = w.build(req);
        EXPECT_EQ(logLines(r), c.logs) << c.name;
        EXPECT_EQ(codes(r.Manifest), c.diagnostics) << c.name;
        EXPECT_EQ(r.Manifest.Status, kFailed) << c.name;
        // The versions are recorded only once both probes succeeded.
        EXPECT_EQ(r.Manifest.Toolchain.Pnpm.has_value(), c.logs.size() == 3) << c.name;
        EXPECT_EQ(r.Manifest.Toolchain.Node.has_value(), c.logs.size() == 3) << c.name;
        // No App output directory is created when the sequence stops before the builds.
        EXPECT_FALSE(tu::exists(w.out() + "/apps/web")) << c.name;
    }
}

TEST(Build, OutputLocations) {
    Workspace w;
    w.contract(2).query("q");
    // A relative output directory is relative to the working directory.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // The scratch directory above the root becomes the working directory for the build.
    ASSERT_EQ(::chdir(w.path("").c_str()), 0);
    Request rel;
    rel.OutputDir = "relative-out";
    Result r = w.build(rel);
    // The working directory is restored right after the build, before any check can return early.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_TRUE(tu::exists(w.path("relative-out/build-manifest.json")));
    // The relative output resolved against the working directory, not against the root.
    EXPECT_FALSE(tu::exists(w.root() + "/relative-out"));

    // A linked .vexamoor inside the root fails before any step.
    tu::mkdir_p(w.path("elsewhere"));
    // `.vexamoor` is replaced by a link to a directory outside the root.
    tu::remove_tree(w.root() + "/.vexamoor");
    tu::symlink(w.path("elsewhere"), w.root() + "/.vexamoor");
    auto st = w.try_build({}, r);
    EXPECT_EQ(errs::text(st.error()), "build output path component \"" + w.root() +
                                  "/.vexamoor\" is a symlink; the engine refuses symlinked output locations");
    // The refusal came before any write, so nothing appeared through the link.
    EXPECT_FALSE(tu::exists(w.path("elsewhere/build")));

    // Outside the root nothing is walked, but a linked manifest still fails.
    tu::mkdir_p(w.path("outside"));
    // The manifest name itself is a link; the write must not follow it to `target.json`.
    tu::symlink(w.path("target.json"), w.path("outside/build-manifest.json"));
    Request outside;
    outside.OutputDir = w.path("outside");
    st = w.try_build(outside, r);
    EXPECT_EQ(errs::text(st.error()), "build output path component \"" + w.path("outside/build-manifest.json") +
                                  "\" is a symlink; the engine refuses symlinked output locations");
    EXPECT_FALSE(tu::exists(w.path("target.json")));
}

TEST(Build, OutputsThatWouldOverwriteSourcesAreRefused) {
    Workspace w;
    w.contract(2).app("web", kAppA).generate().file("functions/f/function.py", "# source\n");
    // A link to the root, used to check that paths are compared with links resolved.
    tu::symlink(w.root(), w.path("root-link"));
    struct Case {
        std::string out;
        std::string message;
    };
    const std::string parents = " is the Workspace root or one of its parents; the build empties apps/<slug> and "
                                "replaces functions/ in its output, so choose a directory that holds no sources";
    // Each spelling that resolves to the root or above (trailing ".", the parent, the link, a `..`
    // walk) gets the parents message; paths under apps/ or functions/ get their own, even through
    // the link or when they do not exist yet.
    const std::vector<Case> cases = {
        {w.root(), parents},
        {w.root() + "/.", parents},
        {w.path(""), parents},
        {w.path("root-link"), parents},
        {w.root() + "/apps/web/../..", parents},
        {w.root() + "/apps", " lies inside the Workspace's apps/ directory; choose a directory outside apps/ and functions/"},
        {w.path("root-link/apps/web/out"),
         " lies inside the Workspace's apps/ directory; choose a directory outside apps/ and functions/"},
        {w.root() + "/functions/new",
         " lies inside the Workspace's functions/ directory; choose a directory outside apps/ and functions/"},
    };
    for (const auto& c : cases) {
        Request req;
        req.OutputDir = c.out;
        Result r;
        auto st = w.try_build(req, r);
        EXPECT_EQ(errs::text(st.error()), "build output directory \"" + c.out + "\"" + c.message) << c.out;
        // Every refusal carries exit code 2.
        EXPECT_EQ(clierr::ExitCode(st.error()), 2) << c.out;
        EXPECT_TRUE(r.Logs.empty()) << c.out;
    }
    // The sources are unchanged and no manifest landed in the root.
    EXPECT_EQ(tu::read_file(w.root() + "/apps/web/src/main.tsx"), "export {}\n");
    EXPECT_EQ(tu::read_file(w.root() + "/functions/f/function.py"), "# source\n");
    EXPECT_FALSE(tu::exists(w.root() + "/build-manifest.json"));
    // A sibling of the sources is fine.
    Request sibling;
    sibling.OutputDir = w.root() + "/dist";
    w.build(sibling);
    EXPECT_TRUE(tu::exists(w.root() + "/dist/build-manifest.json"));
}

// The Function steps run in their places among the App steps: probes, then
// installations, then the App builds, then the schema capture, which promotes
// each Function's canonical openapi.json into the output.
TEST(Build, FunctionStepsRunAmongTheAppSteps) {
    // VX_SOURCE_DIR locates the fake uv script in the source tree.
    const char* src = std::getenv("VX_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "run through ctest";
    tu::TempDir runtime_dir;
    // A fixture runtime is built in a temp directory and loaded for linux/amd64.
    auto fixture = schemaruntime::testutil::make_fixture_runtime(runtime_dir / "runtime");
    ASSERT_EQ(fixture.error, "");
    filesystem::OS os;
    auto runtime = schemaruntime::LoadFunctionSchemaRuntime({os, os, os}, fixture.root, "linux", "amd64");
    ASSERT_TRUE(runtime.ok()) << errs::text(runtime.error());

    const std::string fn = "aaaaaaaa-0000-4000-8000-000000000001";
    Workspace w;
    w.tool("uv", tu::read_file(std::string(src) + "/toolchain/workspace-build/functionbuild/testdata/fake-uv"));
    w.contract(2).app("web", kAppA);
    // A minimal lockfile with one virtual package for the fake uv to sync.
    w.file("uv.lock", "version = 1\n\n[[package]]\nname = \"ws\"\nversion = \"0\"\nsource = { virtual = \".\" }\n");
    // A previous build's schema of a Function since removed.
    w.file(".vexamoor/build/functions/cccccccc-0000-4000-8000-000000000003/openapi.json", "old\n");
    // The Model is resolved before the Function's sources exist (their
    // declaration extractor needs a CPython this machine may lack), then
    // given the Function.
    auto model = workspacemodel::Resolve(ctx::Context::background(), w.ports().model, w.root());
    ASSERT_TRUE(model.ok()) << errs::text(model.error());
    w.file("functions/prices/function.py", "# prices\n");
    w.file("functions/prices/openapi.fixture.json",
           R"({"paths":{},"openapi":"3.1.0","info":{"version":"1","title":"prices"},"x-price":1.50})");
    // The Function is added with no declaration, so it is recorded as not MCP-exposed.
    model->functions.push_back({fn, "prices", "functions/prices", "functions/prices/function.py", std::nullopt});
    w.generate(workspacemodel::kCurrentClientGeneratorRevision, &*model);  // the clients of the Model with its Function
    Request req;
    req.Root = w.root();
    req.FunctionSchemaRuntime = *runtime;
    // This explicit runner replaces the default runner buildResolved would create.
    ExecRunner runner(*w.ports().process, *w.ports().finder, w.env(), {});
    req.Runner = &runner;
    Result r;
    // buildResolved takes the injected Model, skipping the resolution that would need CPython.
    auto st = buildResolved(ctx::Context::background(), w.ports(), req, *model, r);
    ASSERT_TRUE(st.ok()) << errs::text(st.error());

    EXPECT_EQ(codes(r.Manifest), Lines{});
    EXPECT_EQ(r.Manifest.Status, kSucceeded);
    Lines steps;  // each step with its command's first two words
    for (const auto& l : r.Logs) {
        // Keeps the command up to its second space, e.g. "pnpm install --frozen-lockfile" becomes
        // "pnpm install"; "node --version" has no second space, so find returns npos and it stays
        // whole.
        steps.push_back(l.Step + ": " + l.Command.substr(0, l.Command.find(' ', l.Command.find(' ') + 1)));
    }
    EXPECT_EQ(steps, (Lines{"toolchain: node --version", "toolchain: pnpm --version", "toolchain: python --version",
                            "toolchain: uv --version", "install: pnpm install", "install: uv sync",
                            "build apps/web: node node_modules/vite/bin/vite.js",
                            "function schemas: vexamoor-schema-dump --function"}));
    const std::string schema = tu::read_file(w.out() + "/functions/" + fn + "/openapi.json");
    // rfind at position 0 tests for a prefix: the written schema is re-serialised with sorted
    // keys, so "info" comes first.
    EXPECT_EQ(schema.rfind("{\n  \"info\": {", 0), 0u) << schema;  // keys sorted
    // The number's text 1.50 survives as written rather than becoming 1.5.
    EXPECT_NE(schema.find("\"x-price\": 1.50"), std::string::npos) << schema;
    // The removed Function's old schema is gone because functions/ in the output is replaced.
    EXPECT_FALSE(tu::exists(w.out() + "/functions/cccccccc-0000-4000-8000-000000000003"));
    ASSERT_EQ(r.FunctionSchemas.size(), 1u);
    EXPECT_EQ(r.FunctionSchemas[0].FunctionID, fn);
    ASSERT_TRUE(r.FunctionSchemaRuntime.has_value());
    // The reported runtime identity is the one the fixture was built with.
    EXPECT_EQ(*r.FunctionSchemaRuntime, fixture.identity);
    EXPECT_EQ(tu::read_file(w.out() + "/build-manifest.json"), r.ManifestJSON);
}

TEST(Build, ManifestsAreRepeatableAcrossBuildsAndCheckoutLocations) {
    Workspace w;
    w.contract(2).app("web", kAppA).app("admin", kAppB).query("sales").generate();
    // Two builds of one checkout give identical bytes, and the root path never appears in them.
    const std::string first = w.build().ManifestJSON;
    EXPECT_EQ(w.build().ManifestJSON, first);
    EXPECT_EQ(first.find(w.root()), std::string::npos);

    Workspace copy;
    // Copying apps/ brings each App's committed client along, so the copy needs only its contract
    // and Node project.
    tu::copy_tree(w.root() + "/apps", copy.root() + "/apps");
    tu::copy_tree(w.root() + "/queries", copy.root() + "/queries");
    copy.contract(2).node_project();
    EXPECT_EQ(copy.build().ManifestJSON, first);
}

}  // namespace
}  // namespace vexamoor::workspacebuild
