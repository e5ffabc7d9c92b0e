// `vexamoor build` end to end: the hand-off to an external engine (its
// output, arguments, environment and exit status), the refusal of an output
// over the sources, the in-process engine without a toolchain resolver, and
// the engine program in the external engine's place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "domains/release/toolchain_testing.h"
#include "testsupport/e2e/e2e_support.h"
#include "testsupport/release_origin.h"

namespace vexamoor::e2e {
namespace {

// A checkout with one Query and nothing else.
void query_checkout(const TempDir& dir) {
    ::mkdir(dir.file("queries").c_str(), 0755);
    write_file(dir.file("vexamoor.toml"), "[workspace]\ncontract = 2\n");
    write_file(dir.file("queries/sales.sql"), "select 1\n");
    write_file(dir.file("queries/sales.schema.json"),
               R"({"schemaVersion":1,"query":"sales","parameters":[],"result":{"columns":[]}})");
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A checkout with one App and one Function source.
void checkout(const TempDir& dir) {
    ::mkdir(dir.file("apps").c_str(), 0755);
    ::mkdir(dir.file("apps/web").c_str(), 0755);
    ::mkdir(dir.file("apps/web/src").c_str(), 0755);
    ::mkdir(dir.file("functions").c_str(), 0755);
    ::mkdir(dir.file("functions/f").c_str(), 0755);
    write_file(dir.file("vexamoor.toml"), "[workspace]\ncontract = 2\n");
    write_file(dir.file("apps/web/src/main.tsx"), "export {}\n");
    write_file(dir.file("functions/f/function.py"), "# source\n");
}

TEST(BuildE2E, ExternalEngine) {
    TempDir dir;
    const std::string engine = dir.file("engine");
    write_file(engine,
               "#!/bin/sh\necho \"args: $*\"\necho \"manifest of $PWD\" \necho \"token=$VEXAMOOR_TOKEN\" >&2\n"
               "exit \"${ENGINE_STATUS:-0}\"\n");
    ::chmod(engine.c_str(), 0755);
    struct Case {
        std::string status;
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"0", {"build", "--out", "out", "--source-sha", "abc"}, 0, "token=e2e-engine-token\n"},
        {"1", {"build", "--offline", "ws"}, 1, "token=e2e-engine-token\n"},
        {"3", {"build"}, 1, "token=e2e-engine-token\nthe Build Engine exited with status 3; see the log output above\n"},
    };
    for (const auto& c : cases) {
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env = scrubbed_environment(
            {"VEXAMOOR_WORKSPACE_BUILD=" + engine, "VEXAMOOR_TOKEN=e2e-engine-token", "ENGINE_STATUS=" + c.status});
        const Outcome o = run(vexamoor_path(), c.args, opts);
        EXPECT_EQ(o.status, c.exit) << c.status;
        std::string want_args = "args: build";
        if (c.status == "0") want_args += " --out out --source-sha abc .";
        if (c.status == "1") want_args += " --offline ws";
        if (c.status == "3") want_args += " .";
        EXPECT_EQ(o.out, want_args + "\nmanifest of " + dir.path() + "\n") << c.status;
        EXPECT_TRUE(o.err.starts_with(c.err)) << c.status << ": " << o.err;
    }

    RunOptions missing;
    missing.env = scrubbed_environment({"VEXAMOOR_WORKSPACE_BUILD=vexamoor-no-such-engine"});
    const Outcome m = run(vexamoor_path(), {"build"}, missing);
    EXPECT_EQ(m.status, 4);
    EXPECT_NE(m.err.find("the \"vexamoor-no-such-engine\" Build Engine is not installed."), std::string::npos) << m.err;
}

TEST(BuildE2E, OutputOverTheSourcesIsRefusedAndTheyStayIntact) {
    TempDir dir;
    checkout(dir);
    ::symlink(dir.path().c_str(), dir.file("apps/root-link").c_str());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"build", "--out", "."}, {"build", "--out", "apps/root-link"}, {"build", "--out", "functions/x"}}) {
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env = scrubbed_environment();
        const Outcome o = run(vexamoor_path(), args, opts);
        EXPECT_EQ(o.status, 2) << args[2] << ": " << o.err;
        EXPECT_NE(o.err.find("build output directory \"" + args[2] + "\""), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(read_file(dir.file("apps/web/src/main.tsx")), "export {}\n");
    EXPECT_EQ(read_file(dir.file("functions/f/function.py")), "# source\n");

    // Elsewhere the in-process engine needs the managed toolchain first,
    // which a build without a trusted key cannot have.
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env = scrubbed_environment({"XDG_CACHE_HOME=" + dir.file("cache")});
    const Outcome o = run(vexamoor_path(), {"build", "--out", dir.file("dist")}, opts);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("trusted release manifest key is not configured"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(dir.file("cache")));
}

// The test variant's environment for the managed toolchain of the signed test
// releases, served by origin, cached under cache.
std::vector<std::string> toolchain_environment(const testsupport::ReleaseOrigin& origin,
                                               const release::testutil::GeneratedReleases& releases,
                                               const std::string& cache) {
    return scrubbed_environment({"VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin.url("toolchain"),
                                 "VEXAMOOR_TEST_RELEASE_KEY=" + releases.key_base64(),
                                 "VEXAMOOR_TEST_RELEASE_CA_FILE=" + testsupport::ReleaseOrigin::ca().ca_file(),
                                 "VEXAMOOR_TEST_TOOLCHAIN_VERSION=1.2.3", "XDG_CACHE_HOME=" + cache});
}

// The in-process engine with the managed toolchain from a loopback origin:
// offline without a cache is "not found" and creates nothing, online
// acquires it, offline then builds from the cache alone, and a cache entry
// that fails verification is "not found" offline and stays as it is.
TEST(BuildE2E, ManagedToolchainOnlineThenOffline) {
    const auto& releases = release::testutil::generated();
    ASSERT_FALSE(releases.key_base64().empty());
    testsupport::ReleaseOrigin origin(releases.root());
    TempDir dir;
    query_checkout(dir);
    const std::string cache = dir.file("cache");
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env = toolchain_environment(origin, releases, cache);
    const std::string variant = binary_dir() + "/bin/vexamoor-release-test";

    const Outcome missing = run(variant, {"build", "--offline"}, opts);
    EXPECT_EQ(missing.status, 4) << missing.err;
    EXPECT_NE(missing.err.find("no verified compatible managed Build toolchain is cached"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(exists(cache));

    const Outcome online = run(variant, {"build"}, opts);
    EXPECT_EQ(online.status, 0) << online.err;
    EXPECT_NE(online.out.find("\"status\": \"succeeded\""), std::string::npos) << online.out;
    const size_t requests = origin.requests();

    const Outcome offline = run(variant, {"build", "--offline", "--out", "dist"}, opts);
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_EQ(offline.out, read_file(dir.file("dist/build-manifest.json")));
    EXPECT_EQ(origin.requests(), requests);

    const std::string entry = cache + "/vexamoor/build-toolchains/v1/cli-v1.2.3/linux-amd64";
    ASSERT_EQ(::chmod(entry.c_str(), 0700), 0);
    const Outcome broken = run(variant, {"build", "--offline"}, opts);
    EXPECT_EQ(broken.status, 4) << broken.err;
    EXPECT_NE(broken.err.find("the cached managed Build toolchain failed verification"), std::string::npos)
        << broken.err;
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The toolchain commands: the doctor finds the entry invalid, repair
    // offline cannot help, repair online restores it.
    const Outcome doctor = run(variant, {"toolchain", "doctor", "-o", "json"}, opts);
    EXPECT_EQ(doctor.status, 1) << doctor.err;
    EXPECT_NE(doctor.out.find("\"code\":\"toolchain_cache_invalid\""), std::string::npos) << doctor.out;
    const Outcome offline_repair = run(variant, {"toolchain", "repair", "--offline"}, opts);
    EXPECT_EQ(offline_repair.status, 1) << offline_repair.err;
    EXPECT_NE(offline_repair.out.find("toolchain_offline"), std::string::npos) << offline_repair.out;
    const Outcome repair = run(variant, {"toolchain", "repair", "-o", "json"}, opts);
    EXPECT_EQ(repair.status, 0) << repair.err << repair.out;
    EXPECT_NE(repair.out.find("\"selected\":true,\"repaired\":true"), std::string::npos) << repair.out;
    const Outcome healthy = run(variant, {"toolchain", "doctor"}, opts);
    EXPECT_EQ(healthy.status, 0) << healthy.out;
    EXPECT_EQ(run(variant, {"build", "--offline"}, opts).status, 0);
}

// A checkout with one Function and its frozen, dependency-free environment.
void function_checkout(const TempDir& dir) {
    ::mkdir(dir.file("functions").c_str(), 0755);
    ::mkdir(dir.file("functions/prices").c_str(), 0755);
    write_file(dir.file("vexamoor.toml"), "[workspace]\ncontract = 2\n");
    write_file(dir.file("pyproject.toml"),
               "[project]\nname = \"ws\"\nversion = \"0.1.0\"\nrequires-python = \">=3.12\"\n");
    write_file(dir.file("uv.lock"), "version = 1\nrevision = 2\nrequires-python = \">=3.12\"\n\n[[package]]\n"
                                    "name = \"ws\"\nversion = \"0.1.0\"\nsource = { virtual = \".\" }\n");
    write_file(dir.file("functions/prices/function.py"),
               "import vexamoor\n\nfn = vexamoor.function(id=\"aaaaaaaa-0000-4000-8000-000000000001\", "
               "name=\"Prices\")\n\n\n@fn.get(\"/prices\")\ndef prices() -> list[int]:\n    return []\n");
    // What the fixture schema runtime answers for this Function.
    write_file(dir.file("functions/prices/openapi.fixture.json"),
               R"({"openapi":"3.1.0","info":{"title":"prices","version":"1"},"paths":{"/prices":{}}})");
}

// A Function checkout through the same managed toolchain: the toolchain's
// Python reads the declaration, its uv lays out the environment and its
// Function schema runtime writes the schema; online, then offline from the
// cache alone with the same manifest.
TEST(BuildE2E, FunctionCheckoutThroughTheManagedToolchain) {
    const auto& releases = release::testutil::generated();
    ASSERT_FALSE(releases.key_base64().empty());
    testsupport::ReleaseOrigin origin(releases.root());
    TempDir dir;
    function_checkout(dir);
    TempDir home;  // the Function schema runtime must lie outside the Workspace
    const std::string cache = home.file("cache");
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env = toolchain_environment(origin, releases, cache);
    const std::string variant = binary_dir() + "/bin/vexamoor-release-test";

    const Outcome online = run(variant, {"build", "--out", "online"}, opts);
    ASSERT_EQ(online.status, 0) << online.err << online.out;
    EXPECT_NE(online.out.find("\"status\": \"succeeded\""), std::string::npos) << online.out;
    EXPECT_NE(online.err.find("Managed Build toolchain: CLI 1.2.3 for linux/amd64"), std::string::npos) << online.err;
    const std::string schema = read_file(dir.file("online/functions/aaaaaaaa-0000-4000-8000-000000000001/openapi.json"));
    EXPECT_NE(schema.find("\"/prices\""), std::string::npos) << schema;
    EXPECT_TRUE(exists(dir.file(".venv/lib/python3.12/site-packages")));
    const size_t requests = origin.requests();

    const Outcome offline = run(variant, {"build", "--offline", "--out", "offline"}, opts);
    ASSERT_EQ(offline.status, 0) << offline.err << offline.out;
    EXPECT_EQ(origin.requests(), requests);
    EXPECT_EQ(offline.out, read_file(dir.file("offline/build-manifest.json")));
    EXPECT_EQ(read_file(dir.file("offline/functions/aaaaaaaa-0000-4000-8000-000000000001/openapi.json")), schema);
    // The same sources through the same toolchain: the same manifest, but for its output location.
    std::string manifest = online.out;
    for (size_t at; (at = manifest.find(dir.file("online"))) != std::string::npos;) {
        manifest.replace(at, dir.file("online").size(), dir.file("offline"));
    }
    EXPECT_EQ(offline.out, manifest);
}

// The engine program as the external engine: a Query-only checkout builds,
// a checkout whose App has no committed client fails with the generate hint,
// an output over the sources is refused (status 2), a bad command line is a usage error.
TEST(BuildE2E, TheEngineProgramAsTheExternalEngine) {
    const std::string engine = binary_dir() + "/bin/workspace-build";
    TempDir dir;
    query_checkout(dir);
    RunOptions opts;
    opts.cwd = dir.path();
    opts.env = scrubbed_environment({"VEXAMOOR_WORKSPACE_BUILD=" + engine});
    const Outcome ok = run(vexamoor_path(), {"build"}, opts);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(ok.out, read_file(dir.file(".vexamoor/build/build-manifest.json")));
    EXPECT_NE(ok.out.find("\"status\": \"succeeded\""), std::string::npos) << ok.out;

    for (const char* d : {"apps", "apps/web", "apps/web/src"}) ::mkdir(dir.file(d).c_str(), 0755);
    write_file(dir.file("apps/web/src/main.tsx"), "export {}\n");
    write_file(dir.file("apps/web/vexamoor.toml"), "[app]\nid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n");
    write_file(dir.file("package.json"), "{}\n");
    write_file(dir.file("pnpm-lock.yaml"), "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    const Outcome failed = run(vexamoor_path(), {"build", "--out", "dist"}, opts);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(failed.out, read_file(dir.file("dist/build-manifest.json")));
    EXPECT_NE(failed.err.find("  build_generated_client_missing apps/web/src/generated/vexamoor.ts: "),
              std::string::npos)
        << failed.err;
    EXPECT_TRUE(failed.err.ends_with("Run `vexamoor generate`, review the regenerated clients, and build again.\n"))
        << failed.err;

    const Outcome refused = run(vexamoor_path(), {"build", "--out", "apps/web/dist"}, opts);
    EXPECT_EQ(refused.status, 1) << refused.err;  // the engine's status 2, passed on as a failure
    EXPECT_NE(refused.err.find("lies inside the Workspace's apps/ directory"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("the Build Engine exited with status 2"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(dir.file("apps/web/src/main.tsx")), "export {}\n");

    const Outcome usage = run(engine, {"build", "--bogus"}, opts);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: workspace-build build [--offline] [--out DIR] [--source-sha SHA] [ROOT]\n");
}

}  // namespace
}  // namespace vexamoor::e2e
