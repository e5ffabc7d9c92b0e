// The release service against a real release origin over TLS on 127.0.0.1,
// through the real HTTP client, swapping a scratch file with the real
// binary installer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/httpclient/client.h"
#include "domains/release/release.h"
#include "domains/release/release_testing.h"

namespace vexamoor::release {
namespace {

using testutil::ReleaseOrigin;
using testutil::TestKey;

// The two scripts differ only in what they print, so reading the file back tells which executable
// is installed.
const std::string kOld = "#!/bin/sh\necho old\n";
const std::string kNew = "#!/bin/sh\necho new\n";

class ReleaseServiceTest : public ::testing::Test {
protected:
    // The client refuses redirects, so a 302 reaches the service as a status, and it trusts only
    // the test origin's CA. exe_ is built from dir_, which works because members initialise in
    // declaration order and dir_ is declared first. The fixture installs the old executable with
    // mode 0750 and publishes 1.2.3 on stable.
    ReleaseServiceTest()
        : http_(httpclient::NewNoRedirect(std::chrono::seconds(20), {httpclient::WithCAFile(ReleaseOrigin::ca().ca_file())})),
          exe_(dir_ / "vexamoor") {
        filesystem::testutil::write_file(exe_, kOld, 0750);
        archive_ = testutil::valid_archive(kNew).gz();
        origin_.publish(key_, "/releases/", "1.2.3", archive_, "stable");
    }

    Config config() const {
        // CurrentSource is forty 'f's so it is distinguishable in Check output from the published
        // commit, forty 'c's.
        return Config{.Origin = origin_.origin("/releases/"),
                      .TrustedManifestKey = key_.public_base64(),
                      .CurrentVersion = "1.0.0",
                      .CurrentSource = std::string(40, 'f'),
                      .ExecutablePath = exe_,
                      .OS = "linux",
                      .Arch = "amd64"};
    }
    // Each call builds a fresh Service over the same client and installer, so cases can vary only
    // the configuration.
    Service service(Config c) { return New(http_.get(), &installer_, std::move(c)); }
    Service service() { return service(config()); }

    // The executable is as it was and nothing else was left beside it.
    void expect_untouched(const std::string& why) {
        // The mode is checked as well as the content, and a single directory entry shows the
        // installer left no temporary file beside the executable.
        EXPECT_EQ(filesystem::testutil::read_file(exe_), kOld) << why;
        EXPECT_EQ(filesystem::testutil::perm_of(exe_), 0750u) << why;
        auto entries = filesystem::OS().ReadDir(dir_.path());
        ASSERT_TRUE(entries.ok());
        EXPECT_EQ(entries->size(), 1u) << why;
    }

    // All request paths the server has recorded, in arrival order.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : origin_.server().requests()) out.push_back(r.path);
        return out;
    }

    ReleaseOrigin origin_;
    TestKey key_;
    std::unique_ptr<httpclient::Client> http_;
    filesystem::BinaryInstaller installer_;
    filesystem::testutil::TempDir dir_;
    std::string exe_;
    std::string archive_;
    ctx::Context c_ = ctx::Context::background();
};

// With an empty selection the stable channel is followed, and exactly these four requests are
// made, in this order.
TEST_F(ReleaseServiceTest, FollowsStableByDefaultAndSwapsKeepingTheMode) {
    auto r = service().Update(c_, {});
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->PreviousVersion, "1.0.0");
    EXPECT_EQ(r->Version, "1.2.3");
    EXPECT_EQ(r->SourceCommit, std::string(40, 'c'));
    EXPECT_EQ(r->Channel, "stable");
    EXPECT_EQ(filesystem::testutil::read_file(exe_), kNew);
    EXPECT_EQ(filesystem::testutil::perm_of(exe_), 0750u);
    EXPECT_EQ(filesystem::OS().ReadDir(dir_.path())->size(), 1u);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/releases/cli/channels/stable", "/releases/cli/v1.2.3/manifest.json",
                                                 "/releases/cli/v1.2.3/manifest.json.sig",
                                                 "/releases/cli/v1.2.3/vexamoor_1.2.3_linux_amd64.tar.gz"}));
}

// An explicit version reinstalls even when it equals the running one; no channel path is requested
// and the empty channel is omitted from the JSON.
TEST_F(ReleaseServiceTest, ExplicitVersionReadsNoChannelAndReinstallsTheRunningVersion) {
    Config c = config();
    c.CurrentVersion = "1.2.3";
    auto r = service(c).Update(c_, {.Version = "1.2.3", .Channel = ""});
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->Channel, "");
    EXPECT_EQ(json::compact(json::to_json(*r)),
              "{\"previous_version\":\"1.2.3\",\"version\":\"1.2.3\",\"source_commit\":\"" + std::string(40, 'c') +
                  "\"}");
    for (const auto& p : paths()) EXPECT_EQ(p.find("/channels/"), std::string::npos) << p;
    EXPECT_EQ(filesystem::testutil::read_file(exe_), kNew);
}

TEST_F(ReleaseServiceTest, ChannelDocumentBounds) {
    // 128 bytes in all are accepted; 129 are over the limit.
    origin_.publish(key_, "/releases/", "1.2.4", archive_);
    // Six bytes " 1.2.4", 121 spaces and a newline make 128 bytes.
    origin_.put("/releases/cli/channels/beta", " 1.2.4" + std::string(121, ' ') + "\n");
    auto ok = service().Update(c_, {.Version = "", .Channel = "beta"});
    ASSERT_TRUE(ok.ok()) << errs::text(ok.error());
    EXPECT_EQ(ok->Version, "1.2.4");
    EXPECT_EQ(ok->Channel, "beta");

    // The first update replaced the executable, so the old one is restored before the refusal is
    // checked.
    filesystem::testutil::write_file(exe_, kOld, 0750);
    // One more space: 6 + 122 + 1 = 129 bytes, one over the limit.
    origin_.put("/releases/cli/channels/beta", " 1.2.4" + std::string(122, ' ') + "\n");
    auto over = service().Update(c_, {.Version = "", .Channel = "beta"});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(errs::text(over.error()),
              "download release metadata: HTTP response exceeded the configured byte limit");
    EXPECT_TRUE(errs::is(over.error(), ports::ErrResponseTooLarge()));
    expect_untouched("129-byte channel");
}

TEST_F(ReleaseServiceTest, RefusalsLeaveTheExecutableUntouched) {
    // A manifest at 1.2.5's place that names 1.2.6.
    {
        const std::string m = json::write(testutil::manifest_json("1.2.6", archive_), {.escape_html = false, .indent = " "});
        origin_.put("/releases/cli/v1.2.5/manifest.json", m);
        origin_.put("/releases/cli/v1.2.5/manifest.json.sig", key_.signature_document(m));
    }
    // "1.4" is not a full semantic version, so the channel document is refused after it is
    // fetched.
    origin_.put("/releases/cli/channels/nightly", "1.4");
    // Because the client follows no redirects, this 302 surfaces as an HTTP status error.
    origin_.server().route("GET", "/releases/cli/v1.2.7/manifest.json", [](testsupport::Exchange& ex) {
        ex.respond(302, {{"Location", "/releases/cli/v1.2.3/manifest.json"}});
    });

    struct Case {
        const char* name;
        std::function<void(Config&)> change;
        Selection selection;
        std::string error;
        bool requests;  // whether any request may be made
    };
    // Cases marked false must be refused before any request, which the loop checks by comparing
    // the server's request count. The installer case points the executable path at the directory,
    // so it fails only after every download succeeded.
    const Case cases[] = {
        {"origin not https", [](Config& c) { c.Origin = "http://127.0.0.1/"; }, {}, "release package origin must be an HTTPS URL", false},
        {"origin with a query", [](Config& c) { c.Origin += "?a=b"; }, {}, "release package origin must be an HTTPS URL", false},
        {"no key", [](Config& c) { c.TrustedManifestKey = ""; }, {}, "trusted release manifest key is not configured", false},
        {"no executable path", [](Config& c) { c.ExecutablePath = ""; }, {}, "current executable path or installer is unavailable", false},
        {"version with v", nullptr, {"v1.2.3", ""}, "invalid release version \"v1.2.3\"", false},
        {"unknown channel", nullptr, {"", "edge"}, "unsupported release channel \"edge\"", false},
        {"channel without a version", nullptr, {"", "nightly"}, "release channel \"nightly\" contains invalid version \"1.4\"", true},
        {"channel not published", nullptr, {"", "beta"}, "download release metadata: HTTP 404", true},
        {"redirected manifest", nullptr, {"1.2.7", ""}, "download release metadata: HTTP 302", true},
        {"manifest of another version", nullptr, {"1.2.5", ""},
         "signed manifest version \"1.2.6\" does not match selected version \"1.2.5\"", true},
        {"unsupported platform", [](Config& c) { c.Arch = "riscv64"; }, {}, "release 1.2.3 does not support linux/riscv64", true},
        {"installer refuses", [this](Config& c) { c.ExecutablePath = dir_.path(); }, {},
         "replace vexamoor executable: current executable is not a regular file", true},
    };
    // Every case, whatever its error, must also leave the executable, its mode and the directory
    // unchanged.
    for (const auto& c : cases) {
        Config cfg = config();
        if (c.change) c.change(cfg);
        const size_t before = origin_.requests();
        auto r = service(cfg).Update(c_, c.selection);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(errs::text(r.error()), c.error) << c.name;
        if (!c.requests) {
            EXPECT_EQ(origin_.requests(), before) << c.name;
        }
        expect_untouched(c.name);
    }
}

TEST_F(ReleaseServiceTest, ArtifactMustMatchItsSignedSizeAndDigest) {
    struct Case {
        const char* name;
        std::string served;
    };
    std::string flipped = archive_;
    // Flipping the lowest bit of the middle byte keeps the length, so only the digest comparison
    // can catch this case.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 1);
    const Case cases[] = {
        {"one byte short", archive_.substr(0, archive_.size() - 1)},
        {"one byte long", archive_ + "x"},
        {"same length, other bytes", flipped},
    };
    for (const auto& c : cases) {
        // Only the served archive changes; the signed manifest still declares the size and digest
        // of the original archive_.
        origin_.put("/releases/cli/v1.2.3/vexamoor_1.2.3_linux_amd64.tar.gz", c.served);
        auto r = service().Update(c_, {});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_TRUE(errs::is(r.error(), errReleaseArtifactDigestMismatch())) << c.name;
        EXPECT_EQ(errs::text(r.error()), "release artifact digest does not match the signed manifest");
        expect_untouched(c.name);
    }
}

// Returns a fixed installation so the JSON output of Check includes an installation object with
// known values.
class FixedInspector final : public ports::InstallationInspector {
public:
    ports::Installation Inspect(const ctx::Context&) override {
        return {.Executable = "/usr/local/bin/vexamoor",
                .Candidates = {{"/usr/local/bin/vexamoor", "/usr/local/bin/vexamoor", "executable"}},
                .Shadowed = false,
                .Status = "ok",
                .Hints = {}};
    }
};

TEST_F(ReleaseServiceTest, CheckStatuses) {
    // Publishing 1.3.0 on stable makes it the latest release for every case below.
    origin_.publish(key_, "/releases/", "1.3.0", archive_, "stable");
    struct Case {
        const char* installed;
        const char* os;
        const char* status;
        std::optional<bool> upgrade;
        const char* command;
    };
    // An empty or non-version installed value counts as a development build with no upgrade flag;
    // 1.3.0-rc.1 counts as older than 1.3.0; an unsupported OS gets no upgrade command.
    const Case cases[] = {
        {"", "linux", "development", std::nullopt, "vexamoor upgrade --version 1.3.0"},
        {"dev-build", "linux", "development", std::nullopt, "vexamoor upgrade --version 1.3.0"},
        {"1.2.0", "linux", "upgrade_available", true, "vexamoor upgrade --version 1.3.0"},
        {"1.3.0", "linux", "current", false, "vexamoor upgrade --version 1.3.0"},
        {"1.4.0-rc.1", "linux", "newer_than_stable", false, "vexamoor upgrade --version 1.3.0"},
        {"1.3.0-rc.1", "linux", "upgrade_available", true, "vexamoor upgrade --version 1.3.0"},
        {"1.2.0", "freebsd", "unsupported_platform", false, ""},
        {"", "freebsd", "unsupported_platform", false, ""},
    };
    for (const auto& c : cases) {
        Config cfg = config();
        cfg.CurrentVersion = c.installed;
        cfg.OS = c.os;
        auto r = service(cfg).Check(c_);
        ASSERT_TRUE(r.ok()) << c.installed << ": " << errs::text(r.error());
        EXPECT_EQ(r->Status, c.status) << c.installed << " " << c.os;
        EXPECT_EQ(r->UpgradeAvailable, c.upgrade) << c.installed << " " << c.os;
        EXPECT_EQ(r->UpgradeCommand, c.command) << c.installed << " " << c.os;
        EXPECT_EQ(r->Latest, "1.3.0");
        EXPECT_EQ(r->Platform, std::string(c.os) + "/amd64");
        // Without an inspector option no installation is reported.
        EXPECT_FALSE(r->Installation.has_value());
    }

    FixedInspector inspector;
    Config cfg = config();
    auto with = New(http_.get(), &installer_, cfg, {WithInstallationInspector(&inspector)}).Check(c_);
    ASSERT_TRUE(with.ok());
    ASSERT_TRUE(with->Installation.has_value());
    EXPECT_EQ(with->Installation->Status, "ok");
    EXPECT_EQ(json::compact(json::to_json(*with)),
              "{\"installed\":\"1.0.0\",\"latest\":\"1.3.0\",\"source\":\"" + std::string(40, 'f') +
                  "\",\"latest_source\":\"" + std::string(40, 'c') +
                  "\",\"status\":\"upgrade_available\",\"platform\":\"linux/amd64\",\"upgrade_available\":true,"
                  "\"upgrade_command\":\"vexamoor upgrade --version 1.3.0\",\"installation\":{\"executable\":"
                  "\"/usr/local/bin/vexamoor\",\"path_candidates\":[{\"path\":\"/usr/local/bin/vexamoor\",\"target\":"
                  "\"/usr/local/bin/vexamoor\",\"kind\":\"executable\"}],\"shadowed\":false,\"status\":\"ok\","
                  "\"hints\":[]}}");

    // A prerelease named by the stable channel makes Check fail instead of reporting it.
    origin_.put("/releases/cli/channels/stable", "1.3.0-rc.1\n");
    auto pre = service().Check(c_);
    ASSERT_FALSE(pre.ok());
    EXPECT_EQ(errs::text(pre.error()), "stable channel contains a prerelease version");
}

// Records the deadline of the context of each request.
class DeadlineProbe final : public ports::HTTPClient {
public:
    // Fails every request, so Check stops at its first fetch, and records that request's deadline
    // for the test to inspect.
    errs::Result<ports::HTTPResponse> Do(const ctx::Context& c, const ports::HTTPRequest&) override {
        deadline = c.deadline();
        return errs::make("stop here");
    }
    std::optional<ctx::Clock::time_point> deadline;
};

TEST_F(ReleaseServiceTest, CheckRunsUnderFiveSeconds) {
    DeadlineProbe probe;
    const auto before = ctx::Clock::now();
    auto r = New(&probe, &installer_, config()).Check(c_);
    const auto after = ctx::Clock::now();
    EXPECT_EQ(errs::text(r.error()), "download release metadata: stop here");
    // Five seconds from when the check began.
    ASSERT_TRUE(probe.deadline.has_value());
    // Bounding the deadline by five seconds after the times taken before and after the call shows
    // a five-second deadline set while the check was running.
    EXPECT_GE(*probe.deadline, before + std::chrono::seconds(5));
    EXPECT_LE(*probe.deadline, after + std::chrono::seconds(5));
}

}  // namespace
}  // namespace vexamoor::release
