// Installation inspection: which files named vexamoor the search path offers,
// where each really lives, what kind of installation each is, and whether the
// first one is a different executable from the running one. Never fails:
// doubtful evidence lowers the status instead.
#pragma once

#include <string>

#include "ports/installation.h"

namespace vexamoor::filesystem {

// Where the signed installer script is served.
inline constexpr char kInstallerURL[] = "https://releases.vexamoor.dev/install.sh";

class InstallationInspector final : public ports::InstallationInspector {
public:
    // executable: the running executable's path as the system reports it
    // (empty when unknown); path: PATH at start-up.
    InstallationInspector(std::string executable, std::string path, std::string installer_url = kInstallerURL)
        : executable_(std::move(executable)), path_(std::move(path)), installer_url_(std::move(installer_url)) {}

    ports::Installation Inspect(const ctx::Context& c) override;

private:
    std::string executable_;
    std::string path_;
    std::string installer_url_;
};

// "uv_tool", "python_launcher", "executable" or "unknown" for a resolved candidate.
std::string installation_kind(const std::string& target);

}  // namespace vexamoor::filesystem
