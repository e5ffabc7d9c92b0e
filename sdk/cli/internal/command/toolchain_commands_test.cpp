// The toolchain commands: decoding, the report's field and value rows, and
// the doctor's JSON report against its golden file through the real resolver.
#include "command/toolchain_commands.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/httpclient/client.h"
#include "adapters/process/process.h"
#include "command/leaf_testing.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "testsupport/golden.h"

namespace vexamoor::command {
namespace {
namespace toolchain_commands {

using testing::describe;
using testing::LeafRun;

TEST(ToolchainCommands, CommandLinesDecodeIntoRecords) {
    const testing::DecodeCase cases[] = {
        {{"toolchain", "repair"}, &describe<kToolchainRepairFields>, "offline=false", Grammar::kLegacy},
        {{"toolchain", "repair", "--offline"}, &describe<kToolchainRepairFields>, "offline=true", Grammar::kCanonical},
        {{"toolchain", "doctor", "--offline"}, &describe<kToolchainDoctorFields>, "error", Grammar::kLegacy},
    };
    testing::expect_decodes(cases);
    EXPECT_NE(kToolchainDoctor.run, nullptr);
    EXPECT_NE(kToolchainRepair.run, nullptr);
}

TEST(ToolchainCommands, ReportRowsInTheirOrder) {
    release::BuildToolchainReport report;
    report.State = "healthy";
    report.Healthy = true;
    report.Compatible = true;
    report.Verification = "verified";
    report.CLIVersion = "1.2.3";
    report.OS = "linux";
    report.Arch = "amd64";
    report.CachePath = "/c/v1/cli-v1.2.3/linux-amd64";
    report.Components = {{"node", "24.14.0", "/c/node"}, {"pnpm", "10.27.0", "/c/pnpm"}};
    report.NextAction = "none";
    LeafRun run;
    EXPECT_EQ(run.run([&](RuntimeContext& rt) { return renderToolchainReport(rt, report); }), 0);
    const std::string out = run.out.str();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 12) << out;  // the header and eleven rows
    EXPECT_NE(out.find("component.pnpm"), std::string::npos) << out;
    EXPECT_NE(out.find("10.27.0 at /c/pnpm"), std::string::npos) << out;
    EXPECT_NE(out.find("linux/amd64"), std::string::npos) << out;
    EXPECT_EQ(out.find("manifest_sha256"), std::string::npos) << out;
    EXPECT_NE(out.find("\nnext_action"), std::string::npos) << out;
    EXPECT_LT(out.find("component.pnpm"), out.find("\nnext_action")) << out;

    report.ManifestSHA256 = std::string(64, 'a');
    report.BundleSHA256 = std::string(64, 'b');
    report.Diagnostic = release::BuildToolchainDiagnostic{"toolchain_runtime_invalid", "broken"};
    LeafRun more;
    EXPECT_EQ(more.run([&](RuntimeContext& rt) { return renderToolchainReport(rt, report); }), 0);
    const std::string all = more.out.str();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 15) << all;
    EXPECT_NE(all.find("toolchain_runtime_invalid: broken"), std::string::npos) << all;
}

// The doctor over a cache root that does not exist: a "missing" report, exit 1.
TEST(ToolchainCommands, DoctorJSONMatchesItsGolden) {
    auto http = httpclient::NewNoRedirect(std::chrono::seconds(1));
    filesystem::Locker locker = filesystem::NewLocker(std::chrono::milliseconds(10));
    filesystem::PrivateFiles private_files;
    filesystem::OS files;
    process::OS processes;
    release::BuildToolchainConfig config;
    config.Origin = "https://releases.example/";
    config.TrustedManifestKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    config.CacheRoot = "/nonexistent/vexamoor-test-cache/build-toolchains";
    config.CurrentVersion = "1.2.3";
    config.OS = "linux";
    config.Arch = "amd64";
    release::BuildToolchainResolver resolver = release::NewBuildToolchainResolver(
        release::BuildToolchainPorts{.http = http.get(),
                                     .process = &processes,
                                     .locker = &locker,
                                     .fs = &private_files,
                                     .files = &files,
                                     .tree = &files,
                                     .opener = &files},
        config);
    LeafRun run;
    run.flags.output = "json";
    EXPECT_EQ(run.run([&](RuntimeContext& rt) { return run_toolchain_doctor(rt, resolver, {}); }), 1);
    const char* data = std::getenv("VX_TEST_DATA");
    ASSERT_NE(data, nullptr) << "run through ctest";
    EXPECT_EQ(testsupport::CheckGolden(std::string(data) + "/toolchain_doctor_missing.json.golden", run.out.str()), "");
    EXPECT_EQ(run.err.str(), "");
}

}  // namespace toolchain_commands
}  // namespace
}  // namespace vexamoor::command
