// The git service: the one place that drives the user's git executable. It
// checks that git is new enough, installs our credential helper into git's
// global configuration for a platform git origin, clones a Workspace
// repository with a per-clone helper, proves that a checkout's remote is the
// Workspace's, guards the checkout's machine-local link metadata, extends
// git's local exclude file and gathers what the checkout status reports.
// Every question is one git child process run through the Git port; nothing
// reads git's files directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"

namespace vexamoor::ports {
class Git;
class FilesystemIdentity;
struct ProcessResult;
}  // namespace vexamoor::ports

namespace vexamoor::git {

// The helper command git runs for our credentials; the leading "!" makes git
// run the rest as a shell command.
inline constexpr std::string_view kHelperCommand = "!vexamoor workspace git-credential";

// The remote of a checkout that matched a Workspace's remote.
struct Remote {
    std::string Name;
    std::string URL;  // its first fetch URL as git printed it, trimmed
};

// Whether git's configuration answers a URL with our helper.
struct HelperConfiguration {
    bool Configured = false;
    bool UseHTTPPath = false;
};

// What the checkout status reports about a checkout.
struct Diagnostics {
    std::string Remote;
    std::string RemoteURL;
    bool RemoteReachable = false;
    std::string RemoteError;
    bool CredentialHelper = false;
    bool CredentialUseHTTPPath = false;
    std::string Branch;
    std::string Upstream;
    std::string LocalHead;
    std::string RemoteHead;
    bool Clean = false;
};

// One value serves every caller: the authentication service's git set-up,
// the Workspace flows and the doctor.
class Service final : public auth::GitSetup, public workspace::NativeGit {
public:
    // `env` is the process environment as "NAME=value" texts, copied here once.
    // The ports are borrowed and must outlive the service; `files` may be
    // null only where nothing touches files (cloning then fails).
    Service(ports::Git* git, ports::FilesystemIdentity* files, std::vector<std::string> env);

    // The installed version as "major.minor.patch"; older than 2.49 fails.
    errs::Result<std::string> Version(const ctx::Context& c) const;
    // Makes our helper the only one git's global configuration uses for the origin.
    errs::Status Setup(const ctx::Context& c, const std::string& git_origin) override;
    // Clones remote_url into destination with a per-clone helper for the
    // Workspace and profile; false when the destination already is a checkout
    // of that remote (nothing is run then).
    errs::Result<bool> Clone(const ctx::Context& c, const std::string& remote_url, const std::string& destination,
                             const std::string& workspace, const std::string& profile) const override;
    // The first remote whose fetch and push URLs all equal expected_url.
    errs::Result<Remote> VerifyRemote(const ctx::Context& c, const std::string& dir,
                                      const std::string& expected_url) const override;
    // Refuses to place machine-local metadata at a path that leaves the
    // checkout, runs through a symbolic link or is tracked by git.
    errs::Status EnsureMachineLocalMetadata(const ctx::Context& c, const std::string& root,
                                            const std::string& relative) const override;
    // Adds a line holding pattern to git's local exclude file unless one is there.
    errs::Status EnsureLocalExclude(const ctx::Context& c, const std::string& root,
                                    const std::string& pattern) const override;
    errs::Result<Diagnostics> Inspect(const ctx::Context& c, const std::string& root, const std::string& expected_url,
                                      const std::string& branch) const override;
    // The package functions below, over this service's files.
    errs::Status InspectCloneDestination(const std::string& destination) const override;
    errs::Result<std::string> Origin(const std::string& raw) const override;
    errs::Result<HelperConfiguration> InspectHelper(const ctx::Context& c, const std::string& dir,
                                                    const std::string& git_url) const;

private:
    errs::Result<ports::ProcessResult> run(const ctx::Context& c, const std::string& dir,
                                           const std::vector<std::string>& args, bool non_interactive) const;
    errs::Result<std::string> requiredOutput(const ctx::Context& c, const std::string& dir,
                                             const std::vector<std::string>& args) const;
    errs::Result<std::string> optionalOutput(const ctx::Context& c, const std::string& dir,
                                             const std::vector<std::string>& args) const;
    std::vector<std::string> nonInteractiveEnv() const;
    errs::Result<HelperConfiguration> helperFor(const ctx::Context& c, const std::string& dir,
                                                const std::string& url) const;

    ports::Git* git_;
    ports::FilesystemIdentity* files_;
    std::vector<std::string> base_env_;
};

// The origin (scheme, "://", host and port) of an http or https URL without
// user information.
errs::Result<std::string> Origin(const std::string& raw);

// The checks a clone destination must pass before git runs: an ordinary
// directory or nothing, below an existing directory.
errs::Status InspectCloneDestination(ports::FilesystemIdentity* files, const std::string& path);

// The per-clone helper command for a Workspace text and profile name (either may be empty).
std::string CloneHelperCommand(const std::string& workspace, const std::string& profile);

// Whether a helper configuration value (one helper per line) names our helper.
bool ConfiguresVexaMoorHelper(std::string_view value);

}  // namespace vexamoor::git
