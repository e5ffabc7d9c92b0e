// End-to-end runs of the release commands: the test variant of the
// executable (its release origin, key and CA file from VEXAMOOR_TEST_RELEASE_*)
// against a release origin over TLS on 127.0.0.1 that serves the signed
// releases testdata/make_releases.py publishes with the openssl command:
// `update` (while the executable runs, along the stable channel, refusing
// hostile releases) and `version --check` (with its five-second limit).
// With --toolchain, make_releases.py also has testdata/make_toolchain.py
// write the signed Build toolchain release and the hostile archives that
// the release package's tests read.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/e2e_support.h"
#include "testsupport/http_server.h"
#include "testsupport/release_origin.h"
#include "testsupport/tls.h"
#include "testsupport/waits.h"

namespace vexamoor::e2e {
namespace {

constexpr const char* kMarker = "vexamoor-new-release\n";
constexpr const char* kLegacyErrorNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";

std::string variant_path() { return binary_dir() + "/bin/vexamoor-release-test"; }

RunOptions with_env(std::vector<std::string> env, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    RunOptions o;
    o.env = std::move(env);
    o.limit = limit;
    return o;
}

// Whether two files hold the same bytes; read a piece at a time, as the
// executables compared are large.
bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> pa(1 << 20), pb(1 << 20);
    while (true) {
        fa.read(pa.data(), std::streamsize(pa.size()));
        fb.read(pb.data(), std::streamsize(pb.size()));
        const std::streamsize na = fa.gcount(), nb = fb.gcount();
        if (na != nb || !std::equal(pa.begin(), pa.begin() + na, pb.begin())) return false;
        if (na == 0) return true;
    }
}

const testsupport::PublishedReleases& releases() { return testsupport::published_releases(false); }

// The published tree over TLS.
class Origin : public testsupport::ReleaseOrigin {
public:
    Origin() : ReleaseOrigin(releases().dir) {}
    std::string origin(const std::string& variant) const { return url(variant); }
};

class ReleaseE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(releases().key.empty()) << releases().error;
        copy_ = dir_.file("vexamoor");
        std::filesystem::copy_file(variant_path(), copy_);
        ::chmod(copy_.c_str(), 0751);
    }

    std::vector<std::string> env_for(const std::string& origin, const std::string& key) const {
        return scrubbed_environment({"HOME=" + dir_.path(), "XDG_CACHE_HOME=" + dir_.file("cache"),
                                     "VEXAMOOR_CONFIG_HOME=" + dir_.file("config"),
                                     "VEXAMOOR_TEST_RELEASE_ORIGIN=" + origin, "VEXAMOOR_TEST_RELEASE_KEY=" + key,
                                     "VEXAMOOR_TEST_RELEASE_CA_FILE=" + Origin::ca().ca_file()});
    }
    std::vector<std::string> env(const std::string& variant, const std::string& key) const {
        return env_for(origin_.origin(variant), key);
    }
    Outcome run_copy(const std::vector<std::string>& args, const std::string& variant = "good") {
        return run(copy_, args, with_env(env(variant, releases().key)));
    }
    // The copy is exactly as it was, with its mode, and nothing is beside it.
    void expect_untouched(const std::string& why) {
        EXPECT_TRUE(same_bytes(copy_, variant_path())) << why << ": the executable changed";
        struct stat st {};
        ASSERT_EQ(::stat(copy_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u) << why;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            EXPECT_EQ(e.path().filename().string().rfind(".vexamoor-update-", 0), std::string::npos) << why;
        }
    }

    TempDir dir_;
    Origin origin_;
    std::string copy_;
};

TEST_F(ReleaseE2E, UpdateSwapsTheExecutableWhileItRuns) {
    // A loop keeps running the copy while it is replaced: every run is either
    // the old program or the new one, never a broken file.
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<std::string> seen;
    std::thread loop([&] {
        while (!stop) {
            auto r = run(copy_, {"--version"}, with_env(scrubbed_environment()));
            std::lock_guard lk(mu);
            seen.push_back(std::to_string(r.status) + ":" + r.out);
        }
    });
    auto r = run_copy({"update", "--version", "1.2.3"});
    // Let the loop see the new program.
    testsupport::wait_until([&] {
        std::lock_guard lk(mu);
        return !seen.empty() && seen.back() == std::string("0:") + kMarker;
    });
    stop = true;
    loop.join();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Updated vexamoor from  to 1.2.3 (source 0123456789abcdef0123456789abcdef01234567).\n");
    EXPECT_TRUE(read_file(copy_) == std::string("#!/bin/sh\necho ") + kMarker) << "not the new release";
    struct stat st {};
    ASSERT_EQ(::stat(copy_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    int old_runs = 0, new_runs = 0;
    for (const auto& s : seen) {
        if (s == std::string("0:") + kMarker) {
            ++new_runs;
        } else if (s.rfind("0:vexamoor ", 0) == 0) {
            ++old_runs;
        } else {
            ADD_FAILURE() << "neither the old nor the new program: " << s;
        }
    }
    EXPECT_GT(new_runs, 0);
    EXPECT_EQ(run(copy_, {}, with_env(scrubbed_environment())).out, kMarker);
    (void)old_runs;
}

TEST_F(ReleaseE2E, UpdateFollowsStableAndRendersTheResult) {
    auto r = run_copy({"update", "-o", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"previous_version\":\"\",\"version\":\"1.2.3\",\"source_commit\":"
              "\"0123456789abcdef0123456789abcdef01234567\",\"channel\":\"stable\"}\n");
    EXPECT_TRUE(read_file(copy_) == std::string("#!/bin/sh\necho ") + kMarker) << "not the new release";
}

TEST_F(ReleaseE2E, HostileReleasesChangeNothing) {
    struct Case {
        const char* variant;
        std::string message;  // empty: the update goes through
    };
    const Case cases[] = {
        {"redirect", "download release metadata: HTTP 302"},
        {"short", "release artifact digest does not match the signed manifest"},
        {"long", "release artifact digest does not match the signed manifest"},
        {"extra-key", "decode signed release manifest: json: unknown field \"signed_by\""},
        {"bin-vexamoor", "release archive contains unsafe entry \"bin/vexamoor\""},
        {"dotdot", "release archive contains unsafe entry \"../vexamoor\""},
        {"link", "release archive contains unsafe entry \"vexamoor\""},
        {"huge", "release executable has invalid size"},
        {"bad-signature", "release manifest signature is invalid"},
        // Both are valid releases: the executable's digest is compared
        // without regard to case, and only the manifest's first JSON value is read.
        {"upper-digest", ""},
        {"second-value", ""},
    };
    auto fresh_copy = [&] {
        std::filesystem::remove(copy_);
        std::filesystem::copy_file(variant_path(), copy_);
        ::chmod(copy_.c_str(), 0751);
    };
    for (const auto& c : cases) {
        fresh_copy();
        auto r = run_copy({"update", "--version", "1.2.3"}, c.variant);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << c.variant << ": " << r.err;
            EXPECT_TRUE(read_file(copy_) == std::string("#!/bin/sh\necho ") + kMarker) << c.variant << ": not replaced";
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.variant;
        EXPECT_EQ(r.out, "") << c.variant;
        EXPECT_EQ(r.err, c.message + "\n" + kLegacyErrorNotice) << c.variant;
        expect_untouched(c.variant);
    }
    // A manifest signed by another key is refused the same way.
    fresh_copy();
    auto other = run(copy_, {"update"}, with_env(env("good", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")));
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, std::string("release manifest signature is invalid\n") + kLegacyErrorNotice);
    expect_untouched("another key");
}

// A build without a trusted key still runs the update: the release service's
// configuration check refuses it with a plain error, before any request.
TEST_F(ReleaseE2E, UpdateWithoutAKeyFailsItsConfigurationCheck) {
    const auto unconfigured = with_env(env("good", ""));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"update"},
                                                 std::vector<std::string>{"upgrade", "--version", "1.2.3"},
                                                 std::vector<std::string>{"update", "--channel", "beta", "-o", "json"}}) {
        auto r = run(copy_, args, unconfigured);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, std::string("trusted release manifest key is not configured\n") + kLegacyErrorNotice)
            << args.back();
    }
    // A plain error keeps its text out of the error document.
    auto json = run(copy_, {"--error-format", "json", "update"}, unconfigured);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "{\"code\":\"CLI_OPERATION_FAILED\",\"message\":\"operation failed for vexamoor update\","
                        "\"hint\":null,\"docs_url\":null}\n");
    EXPECT_EQ(origin_.requests(), 0u);
    expect_untouched("no release key");
}

TEST_F(ReleaseE2E, VersionAndChannelTogetherFailBeforeAnyRequest) {
    auto r = run_copy({"update", "--version", "1.2.3", "--channel", "beta"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("choose either --version or --channel, not both\n") + kLegacyErrorNotice);
    EXPECT_EQ(origin_.requests(), 0u);
    expect_untouched("--version with --channel");
}

TEST_F(ReleaseE2E, VersionCheck) {
    auto json = run_copy({"version", "--check", "-o", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find("{\"installed\":\"\",\"latest\":\"1.2.3\","), 0u) << json.out;
    EXPECT_NE(json.out.find("\"status\":\"development\",\"platform\":\"linux/amd64\",\"upgrade_available\":null,"
                            "\"upgrade_command\":\"vexamoor upgrade --version 1.2.3\",\"installation\":{"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);

    auto table = run_copy({"--version", "--check"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.find("Installed:  (source "), 0u) << table.out;
    EXPECT_NE(table.out.find("\nLatest stable: 1.2.3 (source 0123456789abcdef0123456789abcdef01234567)\nStatus: "
                             "development\nPlatform: linux/amd64\nUpgrade command: vexamoor upgrade --version 1.2.3\n"),
              std::string::npos)
        << table.out;

    // A build without a trusted key carries no release configuration.
    auto unconfigured = run(copy_, {"version", "--check"}, with_env(env("good", "")));
    EXPECT_EQ(unconfigured.status, 6);
    EXPECT_EQ(unconfigured.err, std::string("version check unavailable; use a signed CLI release\n") + kLegacyErrorNotice);
}

TEST_F(ReleaseE2E, VersionCheckGivesUpAfterFiveSeconds) {
    SilentListener silent;
    auto e = env_for("https://127.0.0.1:" + std::to_string(silent.port()) + "/", releases().key);
    const auto started = std::chrono::steady_clock::now();
    // The release client's own timeout is two minutes: a check that waited
    // for it would outlive this limit.
    auto r = run(copy_, {"version", "--check"}, with_env(e, std::chrono::seconds(90)));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(r.timed_out) << "the check did not give up";
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err.rfind("version check failed: ", 0), 0u) << r.err;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
}

}  // namespace
}  // namespace vexamoor::e2e
