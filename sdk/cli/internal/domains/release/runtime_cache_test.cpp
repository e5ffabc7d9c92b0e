// The Function execution runtime cache against a release origin over TLS on
// 127.0.0.1 that serves the runtimes the release generator publishes (a good
// one and hostile variants), through the real HTTP client, locker and file
// adapter. Cache tests run as an unprivileged user where modes matter.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/httpclient/client.h"
#include "domains/release/runtime.h"
#include "testsupport/release_origin.h"

namespace vexamoor::release {
namespace {
namespace runtime_cache {

namespace fst = filesystem::testutil;
using fst::perm_text;
using fst::names_in;
using namespace std::chrono_literals;

// Every Rig passes this as CurrentVersion unless a test overrides it; the version directory
// cli-v1.2.3 that target() names is built from it.
const std::string kVersion = "1.2.3";
// Path of an entry below function-execution-runtimes/v1: the version directory, then the OS and
// Arch defaults of Rig joined as linux-amd64.
const std::string kPlatform = "cli-v1.2.3/linux-amd64";

// Reads a whole file as bytes; a file that cannot be opened yields an empty string and no error is
// reported.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// All tests read the published tree and its key through this; fixture SetUp and the payload test
// assert the key is non-empty and print the accompanying error otherwise.
const testsupport::PublishedReleases& published() { return testsupport::published_releases(true); }

// The trusted key: the published one, or the one a child was given.
std::string& published_key() {
    // Empty in the test process; a child fills it from VX_RT_CHILD_KEY before it builds its Rig,
    // since the Rig constructor reads trusted_key().
    static std::string key;
    return key;
}
std::string trusted_key() { return published_key().empty() ? published().key : published_key(); }

// The published tree over TLS.
class Origin : public testsupport::ReleaseOrigin {
public:
    // Each fixture gets its own origin over the published directory; url(variant) addresses one
    // variant's subtree and requests() counts what it served, starting at zero for each test.
    Origin() : ReleaseOrigin(published().dir) {}
};

// A resolver with its own adapters over cache_root.
struct Rig {
    // The CA file the client trusts; a copy readable by the unprivileged user when set.
    static std::string& ca_file() {
        // Empty except while the first test runs, which points it at a copy of the CA that an
        // unprivileged child can read; Rig and start_child fall back to the origin's own CA file
        // when it is empty.
        static std::string path;
        return path;
    }
    // The members are declared in the order the resolver needs them: http, locker and files are
    // constructed before resolver, which is given their addresses. Redirects are not followed, so
    // the "redirect" variant ends in the download error.
    std::unique_ptr<httpclient::Client> http = httpclient::NewNoRedirect(
        std::chrono::seconds(20),
        {httpclient::WithCAFile(ca_file().empty() ? Origin::ca().ca_file() : ca_file())});
    filesystem::Locker locker = filesystem::NewLocker(10ms);
    filesystem::PrivateFiles files;
    // Points at this Rig's own files unless a port is passed in; the child passes its KillingFiles
    // so every file operation of Ensure goes through it.
    ports::PrivateFiles* fs = &files;
    FunctionExecutionRuntimeResolver resolver;
    // An empty field in overrides means the default: the served origin, kVersion, linux and amd64.
    // The trusted key and the cache root cannot be overridden; for example cases[3] replaces only
    // Origin and keeps the rest.
    Rig(const std::string& origin, const std::string& cache_root, ports::PrivateFiles* port = nullptr,
        FunctionExecutionRuntimeConfig overrides = {})
        : fs(port ? port : &files),
          resolver(NewFunctionExecutionRuntimeResolver(
              http.get(), &locker, fs,
              FunctionExecutionRuntimeConfig{.Origin = overrides.Origin.empty() ? origin : overrides.Origin,
                                             .TrustedManifestKey = trusted_key(),
                                             .CacheRoot = cache_root,
                                             .CurrentVersion = overrides.CurrentVersion.empty() ? kVersion
                                                                                                : overrides.CurrentVersion,
                                             .OS = overrides.OS.empty() ? "linux" : overrides.OS,
                                             .Arch = overrides.Arch.empty() ? "amd64" : overrides.Arch})) {}
    // Every call uses a background context; offline is passed straight to Ensure.
    errs::Result<FunctionExecutionRuntime> ensure(bool offline = false) {
        return resolver.Ensure(ctx::Context::background(), offline);
    }
};

// Success maps to "", so a test can expect success by comparing with an empty string, as the
// killed-process cases do.
std::string text_of(const errs::Result<FunctionExecutionRuntime>& r) { return r.ok() ? "" : errs::text(r.error()); }

// Other processes are this test program run again for RuntimeCacheChild.Ensure
// (a fresh process: forking one whose origin threads run could inherit a
// held lock), configured through the environment.
struct ChildSpec {
    // An empty kill_at never matches a step name in KillingFiles, so such a child runs to the end.
    std::string origin, cache, kill_at;
    // Sent as decimal text and read back with stoi: 022 is 18, "18" round-trips to 18, and the
    // child sets umask 022.
    mode_t mask = 022;
    bool unprivileged = false;
};

using ChildResult = fst::TestChildResult;

// Runs this test program again filtered to RuntimeCacheChild.Ensure, with its whole configuration
// in the environment; the CA path is chosen the same way Rig chooses it.
fst::TestChild start_child(const ChildSpec& spec) {
    return fst::start_test_child(
        "RuntimeCacheChild.Ensure",
        {"VX_RT_CHILD_ORIGIN=" + spec.origin, "VX_RT_CHILD_CACHE=" + spec.cache, "VX_RT_CHILD_KILL_AT=" + spec.kill_at,
         "VX_RT_CHILD_KEY=" + trusted_key(),
         std::string("VX_RT_CHILD_CA=") + (Rig::ca_file().empty() ? Origin::ca().ca_file() : Rig::ca_file()),
         "VX_RT_CHILD_UMASK=" + std::to_string(spec.mask)},
        spec.unprivileged, false);
}

// Starts the child and waits for it, returning its output and wait status.
ChildResult run_child(const ChildSpec& spec) { return fst::finish_test_child(start_child(spec)); }

// The marker a child prints for each Ensure: "ok" or the error text.
std::string child_outcomes(const std::string& out) {
    // Keeps only the marker lines, stripping the eight-character "ensure: " prefix; gtest's own
    // output is dropped. For example "ensure: ok" becomes "ok\n", so three successful Ensures give
    // "ok\nok\nok\n".
    std::string lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ensure: ", 0) == 0) lines += line.substr(8) + "\n";
    }
    return lines;
}

class RuntimeCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(published().key.empty()) << published().error; }
    std::string root() const { return dir_ / "cache"; }
    std::string target() const { return root() + "/function-execution-runtimes/v1/cli-v1.2.3"; }
    std::string entry() const { return root() + "/function-execution-runtimes/v1/" + kPlatform; }

    // dir_ is declared first, so it is constructed before the origin and destroyed after it.
    fst::TempDir dir_;
    Origin origin_;
};

// The first Ensure builds the entry in its exact form whatever the mask, as
// an unprivileged user; the second and an offline one verify it without a request.
TEST_F(RuntimeCacheTest, FirstEnsureBuildsTheExactLayoutAndTheSecondMakesNoRequest) {
    // Copies the CA as 0644 and hands the directory over, so the unprivileged child can read the
    // CA and create its caches here.
    fst::write_file(dir_ / "ca.pem", slurp(Origin::ca().ca_file()), 0644);
    fst::give_to_unprivileged(dir_.path());
    Rig::ca_file() = dir_ / "ca.pem";
    // Two opposite masks must give identical modes, so the modes come from the resolver rather
    // than from the umask. Each mask gets its own cache: 0000 is "cache-0" and 0077 is "cache-63",
    // since to_string prints decimal.
    for (mode_t mask : {mode_t(0000), mode_t(0077)}) {
        const std::string cache = dir_ / ("cache-" + std::to_string(mask));
        const size_t before = origin_.requests();
        // The child runs three Ensures: online, online again, then offline.
        const ChildResult r = run_child({.origin = origin_.url("good"), .cache = cache, .kill_at = "", .mask = mask,
                                         .unprivileged = true});
        EXPECT_EQ(child_outcomes(r.out), "ok\nok\nok\n") << r.out;
        // Only the first Ensure downloads; the second and the offline one add no request.
        EXPECT_EQ(origin_.requests() - before, 3u) << "manifest, signature and archive, once";
        const std::string e = cache + "/function-execution-runtimes/v1/" + kPlatform;
        const std::string rt = e + "/function-execution-runtime";
        std::string got;
        // The paths go from the cache root down to single files, in the same order as the expected
        // modes: directories above the entry 0700, the lock 0600, the entry 0500, its stored files
        // 0400, runtime directories and python3 0500, site.py 0400.
        for (const auto& p : {cache, cache + "/function-execution-runtimes", cache + "/function-execution-runtimes/v1",
                              cache + "/function-execution-runtimes/v1/cli-v1.2.3",
                              cache + "/function-execution-runtimes/v1/cli-v1.2.3/linux-amd64.lock", e,
                              e + "/release-manifest.json", e + "/release-manifest.json.sig", e + "/archive.tar.gz", rt,
                              rt + "/bin", rt + "/venv/bin/python3", rt + "/lib/site.py"}) {
            got += perm_text(p) + " ";
        }
        EXPECT_EQ(got, "0700 0700 0700 0700 0600 0500 0400 0400 0400 0500 0500 0500 0400 ") << "umask " << mask;
        // The entry holds exactly the signed manifest, its signature, the stored archive and the
        // unpacked runtime, listed in sorted order.
        EXPECT_EQ(names_in(e), (std::vector<std::string>{"archive.tar.gz", "function-execution-runtime",
                                                         "release-manifest.json", "release-manifest.json.sig"}));
    }
    // Reset so later tests in the same process trust the origin's own CA again.
    Rig::ca_file().clear();
}

// What the runtime looks like to its caller.
TEST_F(RuntimeCacheTest, EnsureReturnsTheRuntimePathsAndReservedDistributions) {
    Rig rig(origin_.url("good"), root());
    auto rt = rig.ensure();
    ASSERT_TRUE(rt.ok()) << text_of(rt);
    EXPECT_EQ(rt->Root, entry() + "/function-execution-runtime");
    EXPECT_EQ(rt->PythonExecutable, rt->Root + "/venv/bin/python3");
    EXPECT_EQ(rt->ServeExecutable, rt->Root + "/bin/vexamoor-serve");
    EXPECT_EQ(rt->RunExecutable, rt->Root + "/bin/vexamoor-run");
    // The reserved distributions pin the web stack versions and tie both vexamoor packages to the
    // CLI version kVersion.
    const std::map<std::string, std::string> reserved{
        {"fastapi", "0.115.0"}, {"uvicorn", "0.30.6"}, {"vexamoor", "1.2.3"}, {"vexamoor-api-client", "1.2.3"}};
    EXPECT_EQ(rt->ReservedDistributions, reserved);
    // The serve executable is a real file from the archive whose content names it.
    EXPECT_NE(fst::read_file(rt->ServeExecutable).find("vexamoor-serve"), std::string::npos);
    // removeToolchainTree takes the frozen tree away.
    filesystem::PrivateFiles fs;
    // Removal succeeds even though the entry is frozen to 0500 and 0400 modes.
    ASSERT_TRUE(removeToolchainTree(fs, entry()).ok());
    EXPECT_FALSE(fst::exists(entry()));
}

// Every hostile runtime fails with its own message; before promotion
// nothing of it is left but the lock, and nothing is left to trust.
TEST_F(RuntimeCacheTest, HostileRuntimesAreRefused) {
    const std::string unsafe = "unsafe Function execution runtime archive entry";
    const std::string not_canonical = "Function execution runtime archive entries are not canonical";
    const std::string payload_invalid = "Function execution runtime payload manifest is invalid";
    const std::string manifest_invalid = "Function execution runtime manifest is invalid";
    const std::string archive_differs = "signed Function execution runtime archive differs from its manifest";
    const struct {
        std::string variant, want;
        // Every other case is refused before promotion, on the first Ensure.
        bool promoted = false;  // fails only on the verification after promotion
    } cases[] = {
        {"runtime-file-before-directory", not_canonical},
        {"runtime-directory-twice", not_canonical},
        {"runtime-directory-0755", unsafe},
        {"runtime-file-0644", unsafe},
        {"runtime-file-0700", unsafe},
        {"runtime-setuid", unsafe},
        {"runtime-python-symlink", unsafe},
        {"runtime-python-hardlink", unsafe},
        {"runtime-sibling", unsafe},
        {"runtime-dot-slash", unsafe},
        {"runtime-dotdot", unsafe},
        {"runtime-too-many-entries", unsafe},
        {"runtime-past-4gib", "Function execution runtime archive exceeds expanded limit"},
        {"runtime-past-int64", "Function execution runtime archive exceeds expanded limit"},
        {"runtime-python-0400", "Function execution runtime archive is incomplete"},
        {"runtime-no-root", "Function execution runtime archive omits its root"},
        {"runtime-no-payload-manifest", "Function execution runtime archive omits its payload manifest"},
        {"runtime-vexamoor-twice", payload_invalid},
        {"runtime-no-uvicorn", payload_invalid},
        {"runtime-python-3.12.11", payload_invalid},
        {"runtime-payload-moved", payload_invalid},
        {"runtime-payload-extra-key", "decode Function execution runtime payload manifest"},
        {"runtime-payload-manifest-too-large", "Function execution runtime payload manifest is too large"},
        {"runtime-payload-manifest-too-large-then-unsafe", unsafe},
        {"runtime-bad-signature", "Function execution runtime manifest signature is invalid"},
        {"runtime-other-version", manifest_invalid},
        {"runtime-other-platform", manifest_invalid},
        {"runtime-size-zero", manifest_invalid},
        {"runtime-size-past-256mib", manifest_invalid},
        {"runtime-manifest-extra-key", manifest_invalid},
        {"runtime-upper-digest", archive_differs},
        {"runtime-short-archive", archive_differs},
        {"redirect", "download signed Function execution runtime"},
        {"missing", "download signed Function execution runtime"},
        {"runtime-no-bin-directory", "Function execution runtime cache entry count differs from its archive", true},
    };
    // Each variant gets its own cache root, so what one case leaves behind cannot affect the next.
    for (const auto& c : cases) {
        const std::string cache = dir_ / ("c-" + c.variant);
        const std::string t = cache + "/function-execution-runtimes/v1/cli-v1.2.3";
        Rig rig(origin_.url(c.variant), cache);
        EXPECT_EQ(text_of(rig.ensure()), c.want) << c.variant;
        // A promoted failure leaves the entry beside its lock, and the next Ensure reports the
        // same cause wrapped in the verification prefix instead of trying again.
        if (c.promoted) {
            EXPECT_EQ(names_in(t), (std::vector<std::string>{"linux-amd64", "linux-amd64.lock"})) << c.variant;
            EXPECT_EQ(text_of(rig.ensure()),
                      "the signed Function execution runtime cache failed verification: " + c.want)
                << c.variant;
        } else {
            // Refused before promotion: the staging work is gone and only the lock remains.
            EXPECT_EQ(names_in(t), std::vector<std::string>{"linux-amd64.lock"}) << c.variant;
        }
    }
}

// A valid entry changed afterwards fails verification, online and offline,
// and nothing is downloaded again.
TEST_F(RuntimeCacheTest, ChangedCacheFailsVerificationWithoutADownload) {
    const struct {
        std::string name;
        std::function<void(const std::string& target, const std::string& entry)> tamper;
        // Only "$T" is replaced below, by the version directory of that case.
        std::string cause;  // the start of the cause; "$E" the entry root, "$T" the target directory
    } cases[] = {
        {"changed byte",
         [](auto&, auto& e) {
             // The file is frozen at 0400, so it is made writable, one bit of its first byte is
             // flipped, and 0400 is put back, leaving only the content changed.
             const std::string f = e + "/function-execution-runtime/lib/site.py";
             ::chmod(f.c_str(), 0600);
             std::string data = fst::read_file(f);
             data[0] ^= 1;
             fst::write_file(f, data, 0400);
         },
         "Function execution runtime cache payload differs from its archive"},
        {"added file",
         [](auto&, auto& e) {
             // The frozen directory is opened up just long enough to add a file and then returned
             // to 0500, so only the entry count differs.
             const std::string d = e + "/function-execution-runtime/lib";
             ::chmod(d.c_str(), 0700);
             fst::write_file(d + "/extra.py", "x", 0400);
             ::chmod(d.c_str(), 0500);
         },
         "Function execution runtime cache entry count differs from its archive"},
        {"file mode 0400 to 0500",
         [](auto&, auto& e) { ::chmod((e + "/function-execution-runtime/lib/site.py").c_str(), 0500); },
         "Function execution runtime cache layout differs from its archive"},
        {"group-readable cache directory", [](auto& t, auto&) { ::chmod(t.c_str(), 0750); },
         "the managed Build toolchain cache failed verification: managed Build toolchain path $T has the wrong type or "
         "permissions"},
        {"linked lock file",
         [](auto& t, auto&) {
             // The lock is moved aside and a symlink to it takes its name, so the lock's content
             // still exists but its type differs.
             const std::string l = t + "/linux-amd64.lock";
             ::rename(l.c_str(), (t + "/elsewhere.lock").c_str());
             ::symlink((t + "/elsewhere.lock").c_str(), l.c_str());
         },
         "the managed Build toolchain cache failed verification: managed Build toolchain path $T/linux-amd64.lock has "
         "the wrong type or permissions"},
        {"changed stored archive",
         [](auto&, auto& e) {
             // Flips one bit of the last byte of the stored archive, again restoring 0400 so only
             // the bytes change.
             const std::string f = e + "/archive.tar.gz";
             ::chmod(f.c_str(), 0600);
             std::string data = fst::read_file(f);
             data.back() ^= 1;
             fst::write_file(f, data, 0400);
         },
         "cached Function execution runtime archive differs from its signed manifest"},
    };
    // A fresh directory per case, so each tamper starts from a good entry built just before.
    for (const auto& c : cases) {
        fst::TempDir d;
        const std::string cache = d / "cache";
        Rig rig(origin_.url("good"), cache);
        ASSERT_TRUE(rig.ensure().ok()) << c.name;
        const std::string t = cache + "/function-execution-runtimes/v1/cli-v1.2.3";
        const std::string e = t + "/linux-amd64";
        c.tamper(t, e);
        std::string cause = c.cause;
        for (size_t at; (at = cause.find("$T")) != std::string::npos;) cause.replace(at, 2, t);
        // Neither the online nor the offline Ensure after tampering may request anything.
        const size_t before = origin_.requests();
        for (bool offline : {false, true}) {
            EXPECT_EQ(text_of(rig.ensure(offline)),
                      "the signed Function execution runtime cache failed verification: " + cause)
                << c.name << (offline ? " offline" : " online");
        }
        EXPECT_EQ(origin_.requests(), before) << c.name;
    }
}

// The payload manifest read on its own pass gives what the inspection's
// single pass decides on: the digest it declares for the good runtime, and
// the same refusals.
TEST(RuntimeArchive, PayloadManifestOnItsOwnPass) {
    // A plain test without the fixture, so it checks the published key itself.
    ASSERT_FALSE(published().key.empty()) << published().error;
    // Inside a variant the archive sits under cli/v1.2.3 with the version and platform in its file
    // name.
    const auto archive_of = [](const std::string& variant) {
        return slurp(published().dir + "/" + variant + "/cli/v1.2.3/function-execution-runtime_1.2.3_linux_amd64.tar.gz");
    };
    const std::string good = archive_of("good");
    // For the good archive the first half of the pair equals the PayloadSHA256 its manifest
    // declares.
    auto read = readExecutionRuntimePayloadManifest(good);
    ASSERT_TRUE(read.ok()) << errs::text(read.error());
    EXPECT_EQ(read->first, read->second.PayloadSHA256);
    EXPECT_TRUE(validExecutionRuntimePayloadManifest("linux", "amd64", read->second));
    // The same manifest is valid for linux/amd64 and refused for linux/arm64.
    EXPECT_FALSE(validExecutionRuntimePayloadManifest("linux", "arm64", read->second));
    // The moved payload still reads, but the two digests disagree; that disagreement is what
    // Ensure reports as an invalid payload manifest.
    auto moved = readExecutionRuntimePayloadManifest(archive_of("runtime-payload-moved"));
    ASSERT_TRUE(moved.ok());
    EXPECT_NE(moved->first, moved->second.PayloadSHA256);
    const struct {
        std::string archive, want;
    } refused[] = {
        {archive_of("runtime-payload-manifest-too-large"), "Function execution runtime payload manifest is too large"},
        {archive_of("runtime-no-payload-manifest"), "decode Function execution runtime payload manifest"},
        {archive_of("runtime-payload-extra-key"), "decode Function execution runtime payload manifest"},
        {archive_of("runtime-dotdot"), "unsafe Function execution runtime archive entry"},
        {good.substr(0, good.size() / 2), ""},
    };
    for (const auto& c : refused) {
        auto r = readExecutionRuntimePayloadManifest(c.archive);
        ASSERT_FALSE(r.ok()) << c.want;
        if (c.want.empty()) {
            EXPECT_EQ(errs::text(r.error()).rfind("read Function execution runtime", 0), 0u) << errs::text(r.error());
        } else {
            EXPECT_EQ(errs::text(r.error()), c.want);
        }
    }
}

TEST_F(RuntimeCacheTest, OfflineWithAnEmptyCacheCreatesNothing) {
    Rig rig(origin_.url("good"), root());
    auto r = rig.ensure(true);
    ASSERT_FALSE(r.ok());
    // The error is identified by its kind as well as by its text.
    EXPECT_TRUE(errs::is(r.error(), errFunctionExecutionRuntimeNotCached()));
    EXPECT_EQ(text_of(r), "the signed Function execution runtime is not cached for CLI 1.2.3 on linux/amd64");
    // Not even the cache root is created.
    EXPECT_FALSE(fst::exists(root()));
    // The directories exist but the lock file does not: still nothing is made.
    fst::mkdir_p(target(), 0700);
    for (const auto& p : {root(), root() + "/function-execution-runtimes", root() + "/function-execution-runtimes/v1"}) {
        ::chmod(p.c_str(), 0700);
    }
    EXPECT_EQ(text_of(rig.ensure(true)), "the signed Function execution runtime is not cached for CLI 1.2.3 on linux/amd64");
    // The offline Ensure still creates neither a lock nor anything else in the target.
    EXPECT_EQ(names_in(target()), std::vector<std::string>{});
    // No request is made during the whole test.
    EXPECT_EQ(origin_.requests(), 0u);
}

TEST_F(RuntimeCacheTest, UnsupportedHostsAndBuildsFailBeforeTouchingTheDisk) {
    // Each config changes one field; every field left empty takes Rig's default. The fourth names
    // a plain-http origin in place of the served one.
    std::vector<FunctionExecutionRuntimeConfig> cases(4);
    cases[0].OS = "darwin";
    cases[1].Arch = "arm64";
    cases[2].CurrentVersion = "dev";
    cases[3].Origin = "http://127.0.0.1:1/";
    for (const auto& c : cases) {
        Rig rig(origin_.url("good"), root(), nullptr, c);
        EXPECT_EQ(text_of(rig.ensure()), "Function execution runtime resolver is not configured for this host");
    }
    // A relative cache root is refused with the same message.
    Rig relative(origin_.url("good"), "cache");
    EXPECT_EQ(text_of(relative.ensure()), "Function execution runtime resolver is not configured for this host");
    // None of these refusals creates the cache root or reaches the origin.
    EXPECT_FALSE(fst::exists(root()));
    EXPECT_EQ(origin_.requests(), 0u);
}

TEST_F(RuntimeCacheTest, TwoProcessesEnsuringAtOnceDownloadOnce) {
    fst::TestChild children[2];
    // Both children share one cache root and run at the same time.
    for (auto& child : children) {
        child = start_child({.origin = origin_.url("good"), .cache = root(), .kill_at = "", .mask = 022, .unprivileged = false});
    }
    for (const auto& child : children) {
        const ChildResult r = fst::finish_test_child(child);
        EXPECT_EQ(child_outcomes(r.out), "ok\nok\nok\n") << r.out;
    }
    // Six Ensures across two processes make three requests in all, so only one process downloads.
    EXPECT_EQ(origin_.requests(), 3u);
}

// The private-files port of a process that is killed when acquisition
// reaches a given step.
class KillingFiles final : public filesystem::PrivateFiles {
public:
    explicit KillingFiles(std::string at) : at_(std::move(at)) {}
    // SIGKILL ends the process at once: no destructor, unwinding or exit handler runs, so the disk
    // keeps exactly what the step had done.
    void maybe_die(const std::string& step) {
        if (step == at_) ::kill(::getpid(), SIGKILL);
    }
    errs::Status Chmod(const std::string& p, mode_t m) override {
        // 0500 and 0400 are the frozen modes; the process dies before the first such chmod takes
        // effect.
        if (m == 0500 || m == 0400) maybe_die("freeze");
        return filesystem::PrivateFiles::Chmod(p, m);
    }
    errs::Result<std::unique_ptr<ports::PrivateFile>> Open(const std::string& p, ports::PrivateOpen how, mode_t m) override {
        // An exclusive create under the runtime directory is a file being extracted; the process
        // dies before the first one is opened.
        if (how == ports::PrivateOpen::CreateExclusive && p.find("/function-execution-runtime/") != std::string::npos) {
            maybe_die("extract");
        }
        return filesystem::PrivateFiles::Open(p, how, m);
    }
    errs::Status Rename(const std::string& a, const std::string& b) override {
        // The rename is done before the check, so "promoted" dies just after the first rename
        // returns, whether or not it succeeded.
        auto st = filesystem::PrivateFiles::Rename(a, b);
        maybe_die("promoted");
        return st;
    }

private:
    std::string at_;
};

// A process killed while acquiring leaves nothing the next Ensure trusts: a
// staging directory stays where it is, unseen; a promoted entry that was not
// yet frozen fails verification.
TEST_F(RuntimeCacheTest, ProcessKilledMidAcquisitionLeavesNothingTrusted) {
    const struct {
        std::string at;
        bool next_ok;
        std::string next;
    } cases[] = {
        {"extract", true, ""},
        {"freeze", true, ""},
        {"promoted", false,
         "the signed Function execution runtime cache failed verification: the managed Build toolchain cache failed "
         "verification: managed Build toolchain path $E has the wrong type or permissions"},
    };
    for (const auto& c : cases) {
        fst::TempDir d;
        const std::string cache = d / "cache";
        const ChildResult r = run_child({.origin = origin_.url("good"), .cache = cache, .kill_at = c.at, .mask = 022, .unprivileged = false});
        // The child must have been killed by its own SIGKILL, not have finished or failed
        // otherwise.
        ASSERT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << c.at << ": " << r.out;
        const std::string t = cache + "/function-execution-runtimes/v1/cli-v1.2.3";
        Rig rig(origin_.url("good"), cache);
        std::string want = c.next;
        // "$E" becomes the entry path linux-amd64 under the version directory.
        for (size_t at; (at = want.find("$E")) != std::string::npos;) want.replace(at, 2, t + "/linux-amd64");
        // An empty want means the next Ensure must succeed, online and offline alike.
        EXPECT_EQ(text_of(rig.ensure()), want) << c.at;
        EXPECT_EQ(text_of(rig.ensure(true)), want) << c.at << " offline";
        if (c.next_ok) {
            const auto names = names_in(t);
            // The staging directory, the new entry and the lock; in sorted order the staging name,
            // starting with a dot, comes first.
            ASSERT_EQ(names.size(), 3u) << c.at;
            EXPECT_EQ(names[0].rfind(".function-execution-runtime-", 0), 0u) << c.at << ": the staging directory stays";
        }
        (void)removeToolchainTree(rig.files, cache);
    }
}

// The other process of the tests above; skipped unless they started it.
TEST(RuntimeCacheChild, Ensure) {
    const char* origin = std::getenv("VX_RT_CHILD_ORIGIN");
    // In a normal run the variable is unset and this test is skipped.
    if (!origin) GTEST_SKIP() << "runs only as the child of a runtime cache test";
    ::umask(mode_t(std::stoi(std::getenv("VX_RT_CHILD_UMASK"))));
    published_key() = std::getenv("VX_RT_CHILD_KEY");
    // Set before the Rig is built, because its http member reads ca_file() when it is constructed.
    Rig::ca_file() = std::getenv("VX_RT_CHILD_CA");
    // An empty kill step never matches, so this port then behaves as the plain one.
    KillingFiles files(std::getenv("VX_RT_CHILD_KILL_AT"));
    Rig rig(origin, std::getenv("VX_RT_CHILD_CACHE"), &files);
    // The first Ensure builds the entry, the second verifies it online and the third offline.
    for (bool offline : {false, false, true}) {
        auto r = rig.ensure(offline);
        std::printf("ensure: %s\n", r.ok() ? "ok" : errs::text(r.error()).c_str());
    }
    // Stdout to a pipe is buffered, so it is flushed for the parent to read every marker once the
    // test ends normally.
    std::fflush(stdout);
}

}  // namespace runtime_cache
}  // namespace
}  // namespace vexamoor::release
