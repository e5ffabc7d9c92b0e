// The toolchain doctor's report: the exact Build toolchain cache entry of the
// running release checked read-only and offline, the first problem found as
// a coded diagnostic and the next action for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace vexamoor::release {

struct BuildToolchainComponentReport {
    std::string Name;
    std::string Version;
    std::string Executable;
    VX_FIELDS(BuildToolchainComponentReport, VX_F(Name, "name"), VX_F(Version, "version"),
              VX_F(Executable, "executable"))
};

struct BuildToolchainDiagnostic {
    std::string Code;
    std::string Message;
    VX_FIELDS(BuildToolchainDiagnostic, VX_F(Code, "code"), VX_F(Message, "message"))
};

struct BuildToolchainReport {
    int64_t SchemaVersion = 1;
    std::string State;  // healthy, missing, invalid
    bool Healthy = false;
    bool Compatible = false;
    std::string Verification;  // verified, missing, failed
    std::string CLIVersion;
    std::string OS;
    std::string Arch;
    std::string CachePath;
    std::optional<std::string> ManifestSHA256;
    std::optional<std::string> BundleSHA256;
    bool Selected = false;
    bool Repaired = false;
    std::vector<BuildToolchainComponentReport> Components;
    std::optional<BuildToolchainDiagnostic> Diagnostic;
    std::string NextAction;
    VX_FIELDS(BuildToolchainReport, VX_F(SchemaVersion, "schema_version"), VX_F(State, "state"),
              VX_F(Healthy, "healthy"), VX_F(Compatible, "compatible"), VX_F(Verification, "verification"),
              VX_F(CLIVersion, "cli_version"), VX_F(OS, "os"), VX_F(Arch, "arch"), VX_F(CachePath, "cache_path"),
              VX_F(ManifestSHA256, "manifest_sha256"), VX_F(BundleSHA256, "bundle_sha256"),
              VX_F(Selected, "selected"), VX_F(Repaired, "repaired"), VX_F(Components, "components"),
              VX_F(Diagnostic, "diagnostic"), VX_F(NextAction, "next_action"))
};

inline constexpr const char* kToolchainRepairAction = "run `vexamoor toolchain repair`";

}  // namespace vexamoor::release
