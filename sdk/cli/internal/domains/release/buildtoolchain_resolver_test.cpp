// The Build toolchain cache against a release origin over TLS on 127.0.0.1
// serving the signed toolchain the release generator publishes, through the
// real HTTP client, locker, process runner and file adapters.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/httpclient/client.h"
#include "adapters/process/process.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "domains/release/private_cache.h"
#include "domains/release/toolchain_testing.h"
#include "testsupport/release_origin.h"

namespace vexamoor::release {
namespace {
namespace buildtoolchain_resolver {

namespace fst = filesystem::testutil;
using fst::names_in;
using namespace std::chrono_literals;
using testutil::generated;

// The entry below the cache root for the Rig's default configuration (1.2.3, linux, amd64), as
// entryRoot lays it out.
const std::string kEntry = "v1/cli-v1.2.3/linux-amd64";

// The trusted key and the CA file of the origin: the published ones, or
// those a child process was given.
std::string& child_key() {
    // Empty in the parent process. BuildToolchainChild.Run fills it from its environment, so that
    // a child trusts the same key as its parent.
    static std::string key;
    return key;
}
std::string& child_ca() {
    static std::string ca;
    return ca;
}
// Falls back to the published key whenever no child value was set.
std::string trusted_key() { return child_key().empty() ? generated().key_base64() : child_key(); }
std::string ca_file() { return child_ca().empty() ? testsupport::ReleaseOrigin::ca().ca_file() : child_ca(); }

// One resolver wired to the real adapters. resolver is declared last, so http and the other
// adapters already exist when their addresses are taken.
struct Rig {
    // Follows no redirects and trusts only the origin's CA file, read through ca_file() at
    // construction. A child must set child_ca before it builds a Rig.
    std::unique_ptr<httpclient::Client> http = httpclient::NewNoRedirect(20s, {httpclient::WithCAFile(ca_file())});
    filesystem::Locker locker = filesystem::NewLocker(10ms);
    filesystem::PrivateFiles private_files;
    filesystem::OS files;
    process::OS processes;
    BuildToolchainResolver resolver;

    // Applies the defaults first and then the optional change, so a case overrides only what it
    // names.
    static BuildToolchainConfig config(const std::string& origin, const std::string& cache,
                                       const std::function<void(BuildToolchainConfig&)>& change) {
        BuildToolchainConfig c;
        c.Origin = origin;
        c.TrustedManifestKey = trusted_key();
        c.CacheRoot = cache;
        c.CurrentVersion = "1.2.3";
        c.OS = "linux";
        c.Arch = "amd64";
        if (change) change(c);
        return c;
    }
    // A runner or file port passed in replaces the real one; the rest stay real.
    Rig(const std::string& origin, const std::string& cache,
        const std::function<void(BuildToolchainConfig&)>& change = nullptr, ports::ProcessRunner* runner = nullptr,
        ports::PrivateFiles* fs = nullptr)
        : resolver(NewBuildToolchainResolver(
              BuildToolchainPorts{.http = http.get(),
                                  .process = runner ? runner : &processes,
                                  .locker = &locker,
                                  .fs = fs ? fs : &private_files,
                                  .files = &files,
                                  .tree = &files,
                                  .opener = &files},
              config(origin, cache, change))) {}

    // opts is a copy, so setting Offline never alters the caller's options.
    errs::Result<BuildToolchain> resolve(bool offline, BuildToolchainOptions opts = {}) {
        opts.Offline = offline;
        return resolver.Resolve(ctx::Context::background(), opts);
    }
};

// Empty on success, so comparing with "" asserts success, and comparing with a message asserts
// that exact failure.
template <class T>
std::string text_of(const errs::Result<T>& r) {
    return r.ok() ? "" : errs::text(r.error());
}

class BuildToolchainCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(generated().key().empty()); }
    // Lives below the temp directory and is not created by the fixture, so tests can assert that
    // nothing made it.
    std::string cache() const { return dir_ / "cache"; }
    std::string origin() const { return origin_.url("toolchain"); }

    fst::TempDir dir_;
    testsupport::ReleaseOrigin origin_{generated().root()};
};

// Online acquisition builds the frozen entry and selects it; offline then
// serves it without a request and without touching the selection.
TEST_F(BuildToolchainCacheTest, OnlineAcquiresAndSelectsThenOfflineServesWithoutWriting) {
    Rig rig(origin(), cache());
    std::vector<std::string> announced;
    BuildToolchainOptions opts;
    // The hook sees the verified plan before the bundle request and records each component it
    // announces.
    opts.BeforeBundleDownload = [&](const BuildToolchainVerifiedBundlePlan& plan) {
        for (const auto& c : plan.Components) announced.push_back(c.Name + " " + c.Version);
        EXPECT_TRUE(plan.URL.starts_with(origin())) << plan.URL;
        return errs::ok();
    };
    auto first = rig.resolve(false, opts);
    ASSERT_TRUE(first.ok()) << text_of(first);
    EXPECT_EQ(announced, (std::vector<std::string>{"node 24.14.0", "pnpm 10.27.0", "python 3.12.12", "uv 0.9.22"}));
    // Three requests: the manifest, its signature and the bundle.
    EXPECT_EQ(origin_.requests(), 3u);
    const std::string entry = cache() + "/" + kEntry;
    EXPECT_EQ(first->Root, entry);
    for (const std::string* exe : {&first->Node, &first->Pnpm, &first->Python, &first->UV,
                                   &first->FunctionSchemaRuntime.Executable}) {
        EXPECT_TRUE(exe->starts_with(entry + "/runtime/")) << *exe;
    }
    // The entry is frozen: its directories are 0500 and its files 0400. Symlinks are skipped.
    EXPECT_EQ(fst::perm_of(entry), 0500u);
    for (const auto& e : std::filesystem::recursive_directory_iterator(entry)) {
        if (e.is_symlink()) continue;
        const auto perm = fst::perm_of(e.path());
        EXPECT_TRUE(perm == 0500 || perm == 0400) << e.path() << " " << std::oct << perm;
    }
    // Exactly these three names remain in v1, so no staging directory outlived the acquisition.
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks", "selected.json"}));
    const std::string selected = fst::read_file(cache() + "/v1/selected.json");
    // The exact bytes selectToolchainLocked writes, with root relative to v1.
    EXPECT_EQ(selected, "{\n  \"schema_version\": 1,\n  \"cli_version\": \"1.2.3\",\n  \"os\": \"linux\",\n"
                        "  \"arch\": \"amd64\",\n  \"bundle_sha256\": \"" +
                            generated().linux_amd64().Bundle.SHA256 +
                            "\",\n  \"root\": \"cli-v1.2.3/linux-amd64\"\n}\n");
    EXPECT_EQ(fst::perm_of(cache() + "/v1/selected.json"), 0600u);
    EXPECT_EQ(first->PathEntries().size(), 4u);

    // Offline: no request, and a record naming something else stays as it is.
    fst::write_file(cache() + "/v1/selected.json", "other\n", 0600);
    auto offline = rig.resolve(true);
    ASSERT_TRUE(offline.ok()) << text_of(offline);
    EXPECT_EQ(offline->Node, first->Node);
    EXPECT_EQ(offline->FunctionSchemaRuntime, first->FunctionSchemaRuntime);
    EXPECT_EQ(fst::read_file(cache() + "/v1/selected.json"), "other\n");
    // Online over the existing entry: validated and selected again, never downloaded.
    auto again = rig.resolve(false);
    ASSERT_TRUE(again.ok()) << text_of(again);
    EXPECT_EQ(origin_.requests(), 3u);
    EXPECT_EQ(fst::read_file(cache() + "/v1/selected.json"), selected);
    auto plan = rig.resolver.Plan();
    ASSERT_TRUE(plan.ok()) << text_of(plan);
    EXPECT_TRUE(plan->Cached);
}

// Without a cache nothing is created: the plan says so and offline fails
// with the recognisable not-cached error.
TEST_F(BuildToolchainCacheTest, OfflineWithoutCacheCreatesNothing) {
    Rig rig(origin(), cache());
    auto plan = rig.resolver.Plan();
    ASSERT_TRUE(plan.ok()) << text_of(plan);
    EXPECT_FALSE(plan->Cached);
    // Plan reports the destination even though nothing is cached.
    EXPECT_EQ(plan->CacheDestination, cache() + "/" + kEntry);
    ASSERT_EQ(plan->Downloads.size(), 3u);
    EXPECT_EQ(plan->Downloads[0].URL, origin() + "cli/v1.2.3/vexamoor-build-toolchain_1.2.3.manifest.json");
    EXPECT_EQ(plan->Downloads[1].URL, plan->Downloads[0].URL + ".sig");
    // 512 << 20 bytes, the bundle limit.
    EXPECT_EQ(plan->Downloads[2].MaximumSizeBytes, 536870912);
    auto r = rig.resolve(true);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errs::is(r.error(), ErrBuildToolchainNotCached()));
    EXPECT_EQ(text_of(r), "the managed Build toolchain is not cached for CLI 1.2.3 on linux/amd64");
    // Offline resolution returned before taking any lock, so the cache root was never created.
    EXPECT_FALSE(fst::exists(cache()));
    EXPECT_EQ(origin_.requests(), 0u);
}

// Each configuration fault gives the same message from Plan and from both kinds of resolution,
// before any directory or request.
TEST_F(BuildToolchainCacheTest, ConfigurationIsCheckedBeforeAnything) {
    using Change = std::function<void(BuildToolchainConfig&)>;
    struct Case {
        Change change;
        std::string want;
    } cases[] = {
        {[](auto& c) { c.InitializationError = errs::make("resolve the per-user cache directory: no directory was reported"); },
         "resolve the per-user cache directory: no directory was reported"},
        {[](auto& c) { c.Origin = "https://127.0.0.1:1/?q=1"; },
         "Build toolchain package origin must be one credential-free HTTPS URL"},
        {[](auto& c) { c.Origin = "http://127.0.0.1:1/"; },
         "Build toolchain package origin must be one credential-free HTTPS URL"},
        {[](auto& c) { c.TrustedManifestKey = "c2hvcnQ="; }, "trusted release manifest key is not configured"},
        {[](auto& c) { c.CurrentVersion = "dev"; }, "managed Build toolchain version or target is unsupported"},
        {[](auto& c) { c.Arch = "riscv64"; }, "managed Build toolchain version or target is unsupported"},
        {[](auto& c) { c.CacheRoot = "relative/cache"; }, "managed Build toolchain cache root must be absolute"},
    };
    for (const auto& c : cases) {
        Rig rig(origin(), cache(), c.change);
        EXPECT_EQ(text_of(rig.resolver.Plan()), c.want);
        EXPECT_EQ(text_of(rig.resolve(false)), c.want);
        EXPECT_EQ(text_of(rig.resolve(true)), c.want);
    }
    EXPECT_FALSE(fst::exists(cache()));
    EXPECT_EQ(origin_.requests(), 0u);
}

// A hook refusal stops before the bundle is requested and leaves no staging.
TEST_F(BuildToolchainCacheTest, HookRefusalLeavesNothingAndLeftoverStagingIsCleared) {
    Rig rig(origin(), cache());
    BuildToolchainOptions opts;
    // The hook's refusal is returned unchanged as the result.
    opts.BeforeBundleDownload = [](const BuildToolchainVerifiedBundlePlan&) { return errs::make("declined"); };
    EXPECT_EQ(text_of(rig.resolve(false, opts)), "declined");
    // Only the manifest and the signature were fetched, so the refusal came before the bundle.
    EXPECT_EQ(origin_.requests(), 2u);
    // The directories created for the lock stay, but no staging directory and no entry are left.
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks"}));
    EXPECT_TRUE(names_in(cache() + "/v1/cli-v1.2.3").empty());

    // A killed acquisition's staging directory goes; another platform's stays.
    fst::mkdir_p(cache() + "/v1/.acquiring-cli-v1.2.3-linux-amd64-abc/runtime", 0500);
    // A staging directory for another platform. Its name lacks this platform's staging prefix, so
    // it must survive.
    fst::mkdir_p(cache() + "/v1/.acquiring-cli-v1.2.3-linux-arm64-abc", 0700);
    auto r = rig.resolve(false);
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{".acquiring-cli-v1.2.3-linux-arm64-abc",
                                                                   "cli-v1.2.3", "locks", "selected.json"}));
}

// A broken entry is never replaced: online reports the check, offline wraps
// the verification sentinel, and neither rewrites the cache.
TEST_F(BuildToolchainCacheTest, BrokenEntryFailsVerificationOfflineAndOnline) {
    {
        // This Rig exists only to build and select the entry the cases break.
        Rig rig(origin(), cache());
        ASSERT_TRUE(rig.resolve(false).ok());
    }
    const std::string entry = cache() + "/" + kEntry;
    struct Case {
        std::string name;
        std::function<void()> breakIt, mend;
        std::string online_prefix;
    } cases[] = {
        {"entry root 0700", [&] { ::chmod(entry.c_str(), 0700); }, [&] { ::chmod(entry.c_str(), 0500); },
         "inspect the managed Build toolchain cache: "},
        {"version lock missing",
         [&] { std::filesystem::rename(cache() + "/v1/locks/cli-v1.2.3-linux-amd64.lock", dir_ / "lock"); },
         [&] { std::filesystem::rename(dir_ / "lock", cache() + "/v1/locks/cli-v1.2.3-linux-amd64.lock"); },
         "inspect the managed Build toolchain cache: "},
        {"pnpm source changed",
         [&] {
             ::chmod(entry.c_str(), 0700);
             ::chmod((entry + "/sources").c_str(), 0700);
             ::chmod((entry + "/sources/pnpm").c_str(), 0600);
             // The source is rewritten while its directories are writable and then frozen again,
             // so only its bytes differ from the signed identity.
             fst::write_file(entry + "/sources/pnpm", "#!/bin/sh\necho 'x'\n", 0400);
             ::chmod((entry + "/sources").c_str(), 0500);
             ::chmod(entry.c_str(), 0500);
         },
         [] {}, "component pnpm differs from its signed identity"},
    };
    // Each case breaks the entry and then expects three things: offline fails with the
    // verification sentinel, online fails with its own prefix, and the selection is unchanged. The
    // last case has an empty mend because no case follows it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        Rig rig(origin(), cache());
        const std::string selected = fst::read_file(cache() + "/v1/selected.json");
        auto offline = rig.resolve(true);
        ASSERT_FALSE(offline.ok());
        EXPECT_TRUE(errs::is(offline.error(), ErrBuildToolchainCacheVerification())) << text_of(offline);
        auto online = rig.resolve(false);
        ASSERT_FALSE(online.ok());
        EXPECT_NE(text_of(online).find(c.online_prefix), std::string::npos) << text_of(online);
        EXPECT_EQ(fst::read_file(cache() + "/v1/selected.json"), selected);
        c.mend();
    }
    // Still the three requests of the first acquisition, so a broken entry is never downloaded
    // again.
    EXPECT_EQ(origin_.requests(), 3u);
}

// The expected formats are: node answers "v"+version, pnpm the bare version, python "Python
// "+version, and uv "uv "+version with an optional "(7 lowercase hex digits and a real date)".
// 2024-02-29 is valid because 2024 is a leap year, while 2025-02-30 is not. Trailing text, a
// newline, an empty answer and a 4097-byte answer are all rejected.
TEST(BuildToolchainVersions, OutputRule) {
    struct Case {
        std::string name, version, output;
        bool want;
    } cases[] = {
        {"node", "24.14.0", "v24.14.0", true},
        {"node", "24.14.0", "24.14.0", false},
        {"pnpm", "10.27.0", "10.27.0", true},
        {"pnpm", "10.27.0", "v10.27.0", false},
        {"python", "3.12.12", "Python 3.12.12", true},
        {"python", "3.12.12", "Python 3.12.12\nextra", false},
        {"uv", "0.9.22", "uv 0.9.22", true},
        {"uv", "0.9.22", "uv 0.9.22 (0a1b2c3 2025-12-30)", true},
        {"uv", "0.9.22", "uv 0.9.22 (0a1b2c3 2024-02-29)", true},
        {"uv", "0.9.22", "uv 0.9.22 (0a1b2c3 2025-02-30)", false},
        {"uv", "0.9.22", "uv 0.9.22 (0a1b2c 2025-12-30)", false},
        {"uv", "0.9.22", "uv 0.9.22 (0A1B2C3 2025-12-30)", false},
        {"uv", "0.9.22", "uv 0.9.23 (0a1b2c3 2025-12-30)", false},
        {"uv", "0.9.22", "uv 0.9.22 (0a1b2c3 2025-12-30) ", false},
        {"node", "24.14.0", "", false},
        {"node", "24.14.0", std::string(4097, 'v'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(componentVersionOutputMatches(c.name, c.version, c.output), c.want) << c.name << " " << c.output;
    }
}

// Each executable keeps its path below the staging root under the entry root, e.g.
// /s/runtime/node/bin/node becomes /e/runtime/node/bin/node. One path outside /s makes relocation
// fail.
TEST(BuildToolchainRelocation, KeepsExecutablesBelowTheEntry) {
    BuildToolchain t;
    t.Node = "/s/runtime/node/bin/node";
    t.Pnpm = "/s/runtime/pnpm/pnpm";
    t.Python = "/s/runtime/python/bin/python3";
    t.UV = "/s/runtime/uv/uv";
    t.FunctionSchemaRuntime.Executable = "/s/runtime/function-schema-runtime/bin/x";
    t.FunctionSchemaRuntime.PythonExecutable = "/s/runtime/function-schema-runtime/venv/bin/python3";
    auto r = relocateBuildToolchain("/s", "/e", t);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Root, "/e");
    EXPECT_EQ(r->Node, "/e/runtime/node/bin/node");
    EXPECT_EQ(r->FunctionSchemaRuntime.PythonExecutable, "/e/runtime/function-schema-runtime/venv/bin/python3");
    t.UV = "/elsewhere/uv";
    EXPECT_EQ(text_of(relocateBuildToolchain("/s", "/e", t)), "managed Build toolchain executable escaped its staging root");
}

// With XDG_CACHE_HOME=/x/cache the root is /x/cache/vexamoor/build-toolchains. With no variables
// set, the failure is both returned and kept in the configuration, and CacheRoot stays empty.
TEST(BuildToolchainConfig, DefaultFollowsTheCacheHome) {
    auto [config, err] = DefaultBuildToolchainConfig(
        [](const char* name) { return std::string(name) == "XDG_CACHE_HOME" ? "/x/cache" : ""; }, "https://o/", "k",
        "1.2.3", "linux", "amd64");
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(config.CacheRoot, "/x/cache/vexamoor/build-toolchains");
    auto [none, failure] = DefaultBuildToolchainConfig([](const char*) { return std::string(); }, "https://o/", "k",
                                                       "1.2.3", "linux", "amd64");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(errs::text(failure).starts_with("resolve the per-user cache directory")) << errs::text(failure);
    EXPECT_EQ(none.InitializationError, failure);
    EXPECT_TRUE(none.CacheRoot.empty());
}

// A process runner that cannot start anything.
class NoProcesses final : public ports::ProcessRunner {
public:
    errs::Result<ports::ProcessResult> Run(const ctx::Context&, const ports::ProcessRequest& req) override {
        return errs::make("start executable " + req.Executable + ": permission denied");
    }
};

// One verified cache, acquired once and copied (modes and all) for each case.
class BuildToolchainDoctorTest : public BuildToolchainCacheTest {
protected:
    // Function-local statics outlive every test, so the online acquisition happens once per
    // program run.
    static std::string& pristine() {
        static std::string path;
        return path;
    }
    static fst::TempDir& pristine_dir() {
        static fst::TempDir dir;
        return dir;
    }
    void SetUp() override {
        BuildToolchainCacheTest::SetUp();
        // Only the first SetUp resolves online. Later ones only copy the pristine cache.
        if (pristine().empty()) {
            Rig rig(origin(), pristine_dir() / "cache");
            auto r = rig.resolve(false);
            ASSERT_TRUE(r.ok()) << text_of(r);
            pristine() = pristine_dir() / "cache";
        }
        // cache() does not exist yet, so cp -a creates it as a copy of the pristine root with
        // modes kept.
        ASSERT_EQ(std::system(("cp -a " + pristine() + " " + cache()).c_str()), 0);
    }
    std::string entry() const { return cache() + "/" + kEntry; }
    // Runs change with the entry's directories writable, then freezes them again.
    void underEntry(const std::function<void()>& change) {
        // Opens every directory of the entry for writing, then restores 0500, so only the changes
        // made by change differ from the frozen entry.
        ASSERT_EQ(std::system(("find " + entry() + " -type d -exec chmod 0700 {} +").c_str()), 0);
        change();
        ASSERT_EQ(std::system(("find " + entry() + " -type d -exec chmod 0500 {} +").c_str()), 0);
    }
};

TEST_F(BuildToolchainDoctorTest, EveryCodeFromAFixtureCache) {
    // Counted after SetUp's possible acquisition, so the doctor must add no request.
    const size_t requests = origin_.requests();
    NoProcesses no_processes;
    const std::string selection = cache() + "/v1/selected.json";
    const std::string repair = "run `vexamoor toolchain repair`";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string state, code, next, message_part;
        bool compatible = true;
        size_t components = 0;
        std::function<void(BuildToolchainConfig&)> change = nullptr;
        ports::ProcessRunner* runner = nullptr;
        bool cancelled = false;
    } cases[] = {
        {"healthy", [] {}, "healthy", "", "none", "", true, 4},
        {"no cache", [&] { fst::remove_tree(cache()); }, "missing", "toolchain_missing", repair,
         "the exact managed Build toolchain is not cached"},
        {"no entry", [&] { std::system(("rm -rf " + entry()).c_str()); }, "missing", "toolchain_missing", repair, ""},
        {"policy: cache location", [] {}, "invalid", "toolchain_policy",
         "set XDG_CACHE_HOME to an absolute path or HOME to a valid user home, then rerun `vexamoor toolchain doctor`",
         "no directory", false, 0,
         [](auto& c) { c.InitializationError = errs::make("resolve the per-user cache directory: no directory was reported"); }},
        {"policy: key", [] {}, "invalid", "toolchain_policy",
         "install a supported signed vexamoor release and rerun `vexamoor toolchain doctor`", "key", false, 0,
         [](auto& c) { c.TrustedManifestKey = ""; }},
        {"cache root 0755", [&] { ::chmod(cache().c_str(), 0755); }, "invalid", "toolchain_cache_invalid", repair,
         cache()},
        {"manifest changed", [&] { underEntry([&] { fst::write_file(entry() + "/manifest.json", "{}", 0400); }); },
         "invalid", "toolchain_manifest_invalid", repair, "signature"},
        {"extra entry", [&] { underEntry([&] { fst::write_file(entry() + "/extra", "x", 0400); }); }, "invalid",
         "toolchain_cache_invalid", repair, "contains 5 entries"},
        {"source changed",
         [&] { underEntry([&] { fst::write_file(entry() + "/sources/pnpm", "#!/bin/sh\necho 'x'\n", 0400); }); },
         "invalid", "toolchain_source_invalid", repair, "pnpm"},
        {"runtime changed",
         [&] {
             underEntry([&] {
                 fst::write_file(entry() + "/runtime/python/python/lib/python3.12/os.py", "# changed\n", 0400);
             });
         },
         "invalid", "toolchain_runtime_invalid", repair, "python"},
        {"tools cannot run", [] {}, "invalid", "toolchain_validation_unavailable",
         "restore local process execution for the cached toolchain and rerun `vexamoor toolchain doctor`; do not "
         "repair the cache based on this diagnostic",
         "run managed node version validation", true, 0, nullptr, &no_processes},
        {"cancelled", [] {}, "invalid", "toolchain_validation_interrupted",
         "rerun `vexamoor toolchain doctor` when the current operation is no longer cancelled or timed out", "", true,
         0, nullptr, nullptr, true},
        {"no selection", [&] { std::remove(selection.c_str()); }, "healthy", "",
         "run `vexamoor toolchain repair` to select this verified cache", "", true, 4},
        {"selection of another bundle",
         [&] {
             std::string s = fst::read_file(selection);
             // 18 is the length of "\"bundle_sha256\": \"", so at is the first hex digit of the
             // digest. Swapping 0 and 1 there gives another well-formed digest.
             const auto at = s.find("\"bundle_sha256\": \"") + 18;
             s[at] = s[at] == '0' ? '1' : '0';
             fst::write_file(selection, s, 0600);
         },
         "healthy", "", "run `vexamoor toolchain repair` to select this verified cache", "", true, 4},
        {"selection with an extra field",
         [&] {
             std::string s = fst::read_file(selection);
             // Index 1 is just after the opening brace, which adds an unknown field that the
             // record's decoding rejects.
             s.insert(1, "\"extra\": 1,");
             fst::write_file(selection, s, 0600);
         },
         "invalid", "toolchain_selection_invalid", repair, "decode managed Build toolchain selection", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy, because an arrange step may delete or rewrite the
        // cache.
        fst::remove_tree(cache());
        ASSERT_EQ(std::system(("cp -a " + pristine() + " " + cache()).c_str()), 0);
        c.arrange();
        Rig rig(origin(), cache(), c.change, c.runner);
        const auto context = ctx::Context::background().with_cancel();
        // Cancelled before Doctor runs, so every check sees a cancelled context.
        if (c.cancelled) context.cancel();
        const BuildToolchainReport r = rig.resolver.Doctor(context);
        EXPECT_EQ(r.State, c.state);
        EXPECT_EQ(r.Healthy, c.state == "healthy");
        EXPECT_EQ(r.Diagnostic ? r.Diagnostic->Code : "", c.code) << (r.Diagnostic ? r.Diagnostic->Message : "");
        if (r.Diagnostic) {
            EXPECT_NE(r.Diagnostic->Message.find(c.message_part), std::string::npos) << r.Diagnostic->Message;
        }
        EXPECT_EQ(r.NextAction, c.next);
        EXPECT_EQ(r.Compatible, c.compatible);
        EXPECT_EQ(r.Components.size(), c.components);
        // The verification word follows the state: healthy is verified, missing is missing, and
        // anything else failed.
        EXPECT_EQ(r.Verification, c.state == "healthy" ? "verified" : c.state == "missing" ? "missing" : "failed");
    }
    EXPECT_EQ(origin_.requests(), requests);
}

// The materialized tree judged against sources read from the cache: the
// digest each source was read with stands for its bytes only against the
// same signed identity, and sources known by their bytes alone are hashed.
TEST_F(BuildToolchainDoctorTest, MaterializedTreeAgainstItsSources) {
    Rig rig(origin(), cache());
    const buildToolchainManifestTarget target = generated().linux_amd64();
    // Reads the sources from the cache, with the digests that the reading produced.
    auto read = readCachedBuildToolchainSources(rig.private_files, entry(), target);
    ASSERT_TRUE(read.ok()) << text_of(read);
    // The same sources with their bytes in memory, as a bundle gives them.
    auto held = [&](componentSources& s) {
        // Moves each file-backed source into memory, read with a 1 GiB (1 << 30) cap. The path
        // list is then cleared, so the bytes are the only record.
        for (const auto& [name, file] : s.files) s[name] = *readPrivateRegularFile(rig.private_files, file.path, 1 << 30);
        s.files.clear();
    };
    struct Case {
        std::string name;
        std::function<void(componentSources&, buildToolchainManifestTarget&)> change;
        std::string want;
    } cases[] = {
        {"as read", [](auto&, auto&) {}, ""},
        {"another signed digest",
         [](auto&, auto& t) { t.Components[1].SHA256 = std::string(64, '0'); },
         "component pnpm differs from its signed identity"},
        {"another signed size",
         [](auto&, auto& t) { t.Components[0].Size += 1; },
         "component node differs from its signed identity"},
        {"left in files, digests unknown", [](auto& s, auto&) { s.digests.clear(); },
         "component node differs from its signed identity"},
        {"bytes alone",
         [&](auto& s, auto&) {
             held(s);
             s.digests.clear();
         },
         ""},
        {"bytes alone, changed",
         [&](auto& s, auto&) {
             held(s);
             s.digests.clear();
             // Flipping the lowest bit of the last byte changes the digest but keeps the size.
             s["pnpm"].back() ^= 1;
         },
         "component pnpm differs from its signed identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        componentSources sources = *read;
        buildToolchainManifestTarget t = target;
        c.change(sources, t);
        // Guards that index 1 is pnpm, which the expected messages rely on.
        ASSERT_EQ(t.Components[1].Name, "pnpm");
        EXPECT_EQ(text_of(rig.resolver.validateMaterialized(ctx::Context::background(), entry(), sources, t)), c.want);
    }
}

// A manifest of another release in this release's place: incompatible, with
// the manifest digest known and no bundle digest.
TEST_F(BuildToolchainDoctorTest, ManifestOfAnotherRelease) {
    // Renames the version directory to 1.2.4 and copies the version lock to match. The layout is
    // then 1.2.4's, but the signed manifest inside is still 1.2.3's.
    ASSERT_EQ(std::system(("mv " + cache() + "/v1/cli-v1.2.3 " + cache() + "/v1/cli-v1.2.4 && cp -a " + cache() +
                           "/v1/locks/cli-v1.2.3-linux-amd64.lock " + cache() + "/v1/locks/cli-v1.2.4-linux-amd64.lock")
                              .c_str()),
              0);
    Rig rig(origin(), cache(), [](auto& c) { c.CurrentVersion = "1.2.4"; });
    const BuildToolchainReport r = rig.resolver.Doctor(ctx::Context::background());
    ASSERT_TRUE(r.Diagnostic);
    EXPECT_EQ(r.Diagnostic->Code, "toolchain_incompatible");
    EXPECT_EQ(r.Diagnostic->Message, "signed Build toolchain version \"1.2.3\" does not match running CLI \"1.2.4\"");
    EXPECT_EQ(r.NextAction, "run `vexamoor update`, then `vexamoor toolchain repair`");
    EXPECT_FALSE(r.Compatible);
    // The manifest was read and hashed, but no compatible target was chosen, so no bundle digest
    // is reported.
    EXPECT_TRUE(r.ManifestSHA256.has_value());
    EXPECT_FALSE(r.BundleSHA256.has_value());
}

// The file port with a kill point: the process ends with SIGKILL just before
// the rename to exactly to_ from a path containing from_, or before setting
// exactly chmod_ to 0500.
class KillingFiles final : public ports::PrivateFiles {
public:
    KillingFiles(std::string from_suffix, std::string to_suffix, std::string chmod_suffix)
        : from_(std::move(from_suffix)), to_(std::move(to_suffix)), chmod_(std::move(chmod_suffix)) {}
    uid_t EffectiveUid() override { return fs_.EffectiveUid(); }
    errs::Result<ports::FileInfo> Lstat(const std::string& p) override { return fs_.Lstat(p); }
    errs::Result<std::vector<ports::DirEntry>> ReadDir(const std::string& p) override { return fs_.ReadDir(p); }
    errs::Status MkdirAll(const std::string& p, mode_t m) override { return fs_.MkdirAll(p, m); }
    errs::Result<std::string> MkdirTemp(const std::string& d, std::string_view prefix) override {
        return fs_.MkdirTemp(d, prefix);
    }
    errs::Result<std::string> Canonical(const std::string& p) override { return fs_.Canonical(p); }
    errs::Result<std::string> Absolute(const std::string& p) override { return fs_.Absolute(p); }
    errs::Status Chmod(const std::string& p, mode_t m) override {
        // Kills only a chmod to exactly 0500 of exactly chmod_. An empty chmod_ never kills.
        if (!chmod_.empty() && p == chmod_ && m == 0500) ::raise(SIGKILL);
        return fs_.Chmod(p, m);
    }
    errs::Result<std::unique_ptr<ports::DirectoryHandle>> OpenDirectory(const std::string& p) override {
        return fs_.OpenDirectory(p);
    }
    errs::Result<std::unique_ptr<ports::PrivateFile>> Open(const std::string& p, ports::PrivateOpen how,
                                                           mode_t m) override {
        return fs_.Open(p, how, m);
    }
    errs::Result<std::pair<std::unique_ptr<ports::PrivateFile>, std::string>> CreateTemp(
        const std::string& d, std::string_view prefix) override {
        return fs_.CreateTemp(d, prefix);
    }
    errs::Status Rename(const std::string& from, const std::string& to) override {
        // An empty from_ is found at position 0 of every source, so only the target path decides.
        // The "after staging" repair case relies on this.
        if (!to_.empty() && to == to_ && from.find(from_) != std::string::npos) ::raise(SIGKILL);
        return fs_.Rename(from, to);
    }
    errs::Status Remove(const std::string& p) override { return fs_.Remove(p); }
    errs::Status RemoveAll(const std::string& p) override { return fs_.RemoveAll(p); }
    errs::Result<std::unique_ptr<ports::PrivateFile>> OpenDirectoryForSync(const std::string& p) override {
        return fs_.OpenDirectoryForSync(p);
    }
    errs::Result<std::string> ReadLink(const std::string& p) override { return fs_.ReadLink(p); }

private:
    filesystem::PrivateFiles fs_;
    std::string from_, to_, chmod_;
};

// Other processes are this test program run again for BuildToolchainChild.Run
// (a fresh process: a fork of this threaded one could inherit a held lock or
// a half-used heap), configured through its environment. As root the child
// runs as the unprivileged user over a cache that user owns, so that the
// modes of the cache are enforced on it as they are on any user.
struct ChildSpec {
    std::string origin, cache;
    // Run in order by the child, each printing one outcome line.
    std::string ops;  // comma-separated: online, offline, repair
    // The kill point, as KillingFiles takes it.
    std::string kill_from, kill_to, kill_chmod;
};

ChildSpec child(std::string origin, std::string cache, std::string ops, std::string kill_from = "",
                std::string kill_to = "", std::string kill_chmod = "") {
    return {std::move(origin), std::move(cache), std::move(ops), std::move(kill_from), std::move(kill_to),
            std::move(kill_chmod)};
}

struct ChildResult : fst::TestChildResult {
    // True only when the child ended by SIGKILL, the signal KillingFiles raises.
    bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    // The child's outcome lines, one per operation.
    std::string outcomes() const {
        std::string lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // Keeps only the child's "child " lines, stripping those six characters, so gtest's
            // own output is ignored.
            if (line.rfind("child ", 0) == 0) lines += line.substr(6) + "\n";
        }
        return lines;
    }
};

// Whether children can run without privileges over file modes: as root, as
// the unprivileged identity; as anyone else, as themselves.
bool can_run_unprivileged() { return ::geteuid() != 0 || ::getpwnam("nobody") != nullptr; }

// A copy of the origin's CA file that every user can read.
std::string readable_ca() {
    static fst::TempDir dir;
    // Built once. The directory at 0755 and the file at 0644 let a child running under another uid
    // read the CA.
    static const std::string path = [] {
        ::chmod(dir.path().c_str(), 0755);
        fst::write_file(dir / "ca.pem", fst::read_file(ca_file()), 0644);
        return dir / "ca.pem";
    }();
    return path;
}

// Hands the cache (and the directory above it) to the identity children run as.
void give_cache_to_children(const std::string& scratch) { fst::give_to_unprivileged(scratch); }

ChildResult run_child(const ChildSpec& spec) {
    // All eight variables are always set, empty when unused, so the child's getenv calls for them
    // never come back null.
    return {fst::finish_test_child(fst::start_test_child(
        "BuildToolchainChild.Run",
        {"VX_TC_CHILD_OPS=" + spec.ops, "VX_TC_CHILD_ORIGIN=" + spec.origin, "VX_TC_CHILD_CACHE=" + spec.cache,
         "VX_TC_CHILD_KEY=" + trusted_key(), "VX_TC_CHILD_CA=" + readable_ca(), "VX_TC_CHILD_KILL_FROM=" + spec.kill_from,
         "VX_TC_CHILD_KILL_TO=" + spec.kill_to, "VX_TC_CHILD_KILL_CHMOD=" + spec.kill_chmod},
        true, true))};
}

// A report in one line: state, code, healthy, selected, repaired.
std::string report_line(const BuildToolchainReport& r) {
    // E.g. "healthy - healthy selected repaired" for a healthy report with no diagnostic, selected
    // and repaired.
    return r.State + " " + (r.Diagnostic ? r.Diagnostic->Code : "-") + (r.Healthy ? " healthy" : "") +
           (r.Selected ? " selected" : "") + (r.Repaired ? " repaired" : "");
}

// The other process of the tests; skipped unless they started it. Prints
// "child <op>: <outcome>" for each operation.
TEST(BuildToolchainChild, Run) {
    const char* ops = std::getenv("VX_TC_CHILD_OPS");
    if (!ops) GTEST_SKIP() << "runs only as the child of a Build toolchain test";
    // Set before the Rig is built, because its HTTP client reads ca_file() and its config reads
    // trusted_key() at construction.
    child_key() = std::getenv("VX_TC_CHILD_KEY");
    child_ca() = std::getenv("VX_TC_CHILD_CA");
    KillingFiles files(std::getenv("VX_TC_CHILD_KILL_FROM"), std::getenv("VX_TC_CHILD_KILL_TO"),
                       std::getenv("VX_TC_CHILD_KILL_CHMOD"));
    Rig rig(std::getenv("VX_TC_CHILD_ORIGIN"), std::getenv("VX_TC_CHILD_CACHE"), nullptr, nullptr, &files);
    std::istringstream in(ops);
    for (std::string op; std::getline(in, op, ',');) {
        std::string outcome;
        if (op == "online" || op == "offline") {
            auto r = rig.resolve(op == "offline");
            outcome = r.ok() ? "ok" : errs::text(r.error());
        } else if (op == "repair") {
            outcome = report_line(rig.resolver.Repair(ctx::Context::background(), {}));
        } else {
            outcome = "unknown operation";
        }
        // Flushed after each operation, so a child killed later still delivers its earlier lines.
        std::printf("child %s: %s\n", op.c_str(), outcome.c_str());
        std::fflush(stdout);
    }
}

// Every path below dir with its mode and, for files, its bytes.
std::string tree_state(const std::string& dir) {
    std::string out;
    std::vector<std::string> paths;
    // Paths are sorted so that two snapshots compare by content, not by directory order. Regular
    // files are recognized by symlink_status, so links are never followed.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        out += p + " " + std::to_string(fst::perm_of(p));
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(p))) out += " " + fst::read_file(p);
        out += "\n";
    }
    return out;
}

using BuildToolchainRepairTest = BuildToolchainDoctorTest;

TEST_F(BuildToolchainRepairTest, HealthyCacheIsLeftAloneAndAMissingSelectionIsWritten) {
    const size_t requests = origin_.requests();
    const std::string before = tree_state(cache());
    Rig rig(origin(), cache());
    BuildToolchainReport r = rig.resolver.Repair(ctx::Context::background(), {});
    EXPECT_TRUE(r.Healthy && r.Selected);
    // A healthy, selected cache gives a report without Repaired, and tree_state shows no byte or
    // mode changed.
    EXPECT_FALSE(r.Repaired);
    EXPECT_EQ(tree_state(cache()), before);

    std::remove((cache() + "/v1/locks/cli-v1.2.3-linux-amd64.lock").c_str());
    // A missing version lock makes the cache need repair, and repair puts it back.
    EXPECT_TRUE(rig.resolver.Repair(ctx::Context::background(), {}).Repaired);

    std::remove((cache() + "/v1/selected.json").c_str());
    ::chmod(cache().c_str(), 0755);
    r = rig.resolver.Repair(ctx::Context::background(), {});
    EXPECT_TRUE(r.Healthy && r.Selected && r.Repaired) << (r.Diagnostic ? r.Diagnostic->Message : "");
    // tree_state does not cover the cache root itself, so its mode, 0755 before the repair and
    // 0700 after, is checked here.
    EXPECT_EQ(fst::perm_of(cache()), 0700u);
    // Identical to before: the record is rewritten with the same bytes and the lock is back.
    EXPECT_EQ(tree_state(cache()), before);
    EXPECT_EQ(origin_.requests(), requests);
}

TEST_F(BuildToolchainRepairTest, CacheLeftAloneWhenItCannotBeJudgedOrOffline) {
    NoProcesses no_processes;
    const std::string before = tree_state(cache());
    // Tools that cannot start mean the cache cannot be judged, so repair leaves it exactly as it
    // is.
    Rig unavailable(origin(), cache(), nullptr, &no_processes);
    BuildToolchainReport r = unavailable.resolver.Repair(ctx::Context::background(), {});
    ASSERT_TRUE(r.Diagnostic);
    EXPECT_EQ(r.Diagnostic->Code, "toolchain_validation_unavailable");
    EXPECT_FALSE(r.Repaired);
    EXPECT_EQ(tree_state(cache()), before);

    fst::remove_tree(cache());
    Rig rig(origin(), cache());
    BuildToolchainOptions offline;
    offline.Offline = true;
    // Offline repair of a missing cache downloads nothing and reports that it is offline.
    r = rig.resolver.Repair(ctx::Context::background(), offline);
    EXPECT_EQ(r.State, "missing");
    ASSERT_TRUE(r.Diagnostic);
    EXPECT_EQ(r.Diagnostic->Code, "toolchain_offline");
    EXPECT_EQ(r.NextAction,
              "rerun `vexamoor toolchain repair` without `--offline`, or pre-populate this exact signed cache");
}

// An invalid entry is replaced from the origin; a failed download leaves the
// old entry and the selection exactly as they were.
TEST_F(BuildToolchainRepairTest, InvalidEntryIsReplacedAndAFailedReplacementChangesNothing) {
    // A changed signature, plus a selection naming something else, to show whether a failed repair
    // touches either.
    underEntry([&] { fst::write_file(entry() + "/manifest.json.sig", "bad\n", 0400); });
    fst::write_file(cache() + "/v1/selected.json", "previous\n", 0600);
    const std::string before = tree_state(cache());
    // An origin path that serves nothing, so downloading the replacement fails.
    Rig unreachable(origin_.url("nowhere"), cache());
    BuildToolchainReport r = unreachable.resolver.Repair(ctx::Context::background(), {});
    ASSERT_TRUE(r.Diagnostic);
    EXPECT_EQ(r.Diagnostic->Code, "toolchain_repair_failed");
    EXPECT_NE(r.Diagnostic->Message.find("acquire replacement managed Build toolchain: download"), std::string::npos)
        << r.Diagnostic->Message;
    EXPECT_EQ(r.NextAction, "keep the previously selected toolchain and rerun `vexamoor toolchain repair`");
    EXPECT_EQ(tree_state(cache()), before);

    // The real origin then replaces the entry, selects it and freezes it again.
    Rig rig(origin(), cache());
    r = rig.resolver.Repair(ctx::Context::background(), {});
    EXPECT_TRUE(r.Healthy && r.Selected && r.Repaired) << (r.Diagnostic ? r.Diagnostic->Message : "");
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks", "selected.json"}));
    EXPECT_EQ(fst::perm_of(entry()), 0500u);
}

// A repair killed at each point of the swap; the next repair recovers and
// ends with a healthy, selected cache and no work area or backup left. Both
// run as separate processes that own the cache without privileges.
TEST_F(BuildToolchainRepairTest, KilledRepairIsRecoveredByTheNext) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user to run the cache's owner as";
    struct Case {
        std::string name, from, to, chmod;
        std::vector<std::string> left;  // what the killed repair leaves in v1, besides cli-v1.2.3, locks, selected.json
        mode_t entry_mode;
    } cases[] = {
        {"after staging", "", cache() + "/v1/.repair-backup-cli-v1.2.3-linux-amd64", "", {".repair-work-"}, 0700},
        {"after the old entry moved aside", ".repair-work-", entry(), "", {".repair-backup-", ".repair-work-"}, 0},
        {"after promotion", "", "", entry(), {".repair-backup-", ".repair-work-"}, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fst::remove_tree(cache());
        ASSERT_EQ(std::system(("cp -a " + pristine() + " " + cache()).c_str()), 0);
        underEntry([&] { fst::write_file(entry() + "/manifest.json.sig", "bad\n", 0400); });
        give_cache_to_children(dir_.path());
        const ChildResult killed =
            run_child(child(origin(), cache(), "repair", c.from, c.to, c.chmod));
        ASSERT_TRUE(killed.killed()) << killed.out;
        // Names up to their key: ".repair-work-", ".repair-backup-", "" for the version directory.
        std::vector<std::string> left;
        // Cuts each name before "cli-v", so ".repair-work-cli-v1.2.3-..." gives ".repair-work-"
        // and the version directory itself gives "".
        for (const auto& n : names_in(cache() + "/v1")) left.push_back(n.substr(0, n.find("cli-v")));
        std::vector<std::string> want = c.left;
        want.insert(want.end(), {"", "locks", "selected.json"});
        std::sort(left.begin(), left.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want);
        if (c.entry_mode) {
            EXPECT_EQ(fst::perm_of(entry()), c.entry_mode);
        }

        const ChildResult next = run_child(child(origin(), cache(), "repair"));
        // A second child alone must recover and report healthy, selected and repaired, leaving
        // only the three usual names.
        EXPECT_EQ(next.outcomes(), "repair: healthy - healthy selected repaired\n") << next.out;
        EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks", "selected.json"}));
        EXPECT_EQ(fst::perm_of(entry()), 0500u);
    }
}

// An acquisition killed just before its promotion leaves its staging
// directory; the next online resolution removes it and acquires again.
TEST_F(BuildToolchainCacheTest, KilledAcquisitionIsCleanedUpByTheNext) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user to run the cache's owner as";
    give_cache_to_children(dir_.path());
    const std::string entry = cache() + "/" + kEntry;
    const ChildResult killed =
        run_child(child(origin(), cache(), "online", ".acquiring-", entry));
    ASSERT_TRUE(killed.killed()) << killed.out;
    std::vector<std::string> left = names_in(cache() + "/v1");
    ASSERT_EQ(left.size(), 3u);
    // A leading "." sorts before "c" and "l", so the staging directory comes first.
    EXPECT_TRUE(left[0].starts_with(".acquiring-cli-v1.2.3-linux-amd64-")) << left[0];
    EXPECT_FALSE(fst::exists(entry));

    const ChildResult next = run_child(child(origin(), cache(), "offline,online,offline"));
    // The leftover staging directory does not count as an entry offline. Online removes it and
    // acquires again, and offline then finds the entry.
    EXPECT_EQ(next.outcomes(),
              "offline: the managed Build toolchain is not cached for CLI 1.2.3 on linux/amd64\n"
              "online: ok\noffline: ok\n")
        << next.out;
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks", "selected.json"}));
}

// The cache's life as its unprivileged owner, where its modes bind: the
// frozen entry is built and moved into place, a broken one is swapped for a
// fresh copy through the backup, and a backup left without an entry comes
// back, frozen, without a download.
TEST_F(BuildToolchainCacheTest, AnUnprivilegedOwnerAcquiresRepairsAndRestores) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user to run the cache's owner as";
    give_cache_to_children(dir_.path());
    const std::string entry = cache() + "/" + kEntry;
    const ChildResult first = run_child(child(origin(), cache(), "offline,online,offline"));
    EXPECT_EQ(first.outcomes(),
              "offline: the managed Build toolchain is not cached for CLI 1.2.3 on linux/amd64\n"
              "online: ok\noffline: ok\n")
        << first.out;
    EXPECT_EQ(fst::perm_of(entry), 0500u);
    struct stat st {};
    ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
    // As root, the entry must belong to the unprivileged uid. Otherwise it must belong to whoever
    // runs the test.
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? fst::unprivileged_uid() : ::geteuid()) << "the child ran as its owner";
    EXPECT_EQ(origin_.requests(), 3u);

    // A signature changed in place (its owner and mode kept).
    ::chmod(entry.c_str(), 0700);
    fst::write_file(entry + "/manifest.json.sig", "bad\n", 0400);
    ::chmod(entry.c_str(), 0500);
    give_cache_to_children(dir_.path());
    const ChildResult repaired = run_child(child(origin(), cache(), "offline,repair,offline"));
    const std::string lines = repaired.outcomes();
    EXPECT_TRUE(lines.starts_with("offline: the managed Build toolchain cache failed verification: ")) << lines;
    EXPECT_TRUE(lines.ends_with("\nrepair: healthy - healthy selected repaired\noffline: ok\n")) << lines;
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks", "selected.json"}));
    // Three more requests: the repair downloaded a fresh manifest, signature and bundle.
    EXPECT_EQ(origin_.requests(), 6u);

    // The entry left only as the backup, made writable as a swap moves it aside.
    ::chmod(entry.c_str(), 0700);
    std::filesystem::rename(entry, cache() + "/v1/.repair-backup-cli-v1.2.3-linux-amd64");
    const ChildResult restored = run_child(child(origin(), cache(), "repair,offline"));
    // Putting a backup back is recovery, not a repair of the cache it finds.
    EXPECT_EQ(restored.outcomes(), "repair: healthy - healthy selected\noffline: ok\n") << restored.out;
    EXPECT_EQ(fst::perm_of(entry), 0500u);
    EXPECT_EQ(names_in(cache() + "/v1"), (std::vector<std::string>{"cli-v1.2.3", "locks", "selected.json"}));
    EXPECT_EQ(origin_.requests(), 6u);
}

// A backup left without an entry comes back as the entry, frozen 0500.
TEST_F(BuildToolchainRepairTest, BackupWithoutEntryIsRestored) {
    ::chmod(entry().c_str(), 0700);
    // The same restore as the unprivileged case, in this process.
    std::filesystem::rename(entry(), cache() + "/v1/.repair-backup-cli-v1.2.3-linux-amd64");
    Rig rig(origin(), cache());
    const size_t requests = origin_.requests();
    const BuildToolchainReport r = rig.resolver.Repair(ctx::Context::background(), {});
    EXPECT_TRUE(r.Healthy && r.Selected) << (r.Diagnostic ? r.Diagnostic->Message : "");
    EXPECT_EQ(fst::perm_of(entry()), 0500u);
    // Restoring from the backup makes no request.
    EXPECT_EQ(origin_.requests(), requests);
}

}  // namespace buildtoolchain_resolver
}  // namespace
}  // namespace vexamoor::release
