// The release check: the verified stable release against the running build.
#include <chrono>

#include "domains/release/release.h"

namespace vexamoor::release {

// Resolves the stable channel and fetches that version's manifest, then compares it with the
// configured current version. The configuration is validated first, so a bad setup fails before
// any lookup.
errs::Result<CheckResult> Service::Check(const ctx::Context& c) const {
    VX_RETURN_IF_ERROR(validateConfiguration());
    // Both lookups share one five-second budget. EndBudget cancels the limited context on every
    // return, including the early returns inside the macros.
    const ctx::Context limited = c.with_timeout(std::chrono::seconds(5));
    struct EndBudget {
        const ctx::Context& c;
        ~EndBudget() { c.cancel(); }
    } end{limited};

    VX_ASSIGN_OR_RETURN(auto stable, resolveVersion(limited, "", "stable"));
    if (HasPrerelease(stable.first)) return errs::make("stable channel contains a prerelease version");
    VX_ASSIGN_OR_RETURN(Manifest manifest, fetchManifest(limited, stable.first));

    CheckResult r;
    r.Installed = config_.CurrentVersion;
    r.Source = config_.CurrentSource;
    r.Latest = manifest.Version;
    r.LatestSource = manifest.SourceCommit;
    r.Platform = config_.OS + "/" + config_.Arch;
    r.UpgradeCommand = "vexamoor upgrade --version " + manifest.Version;
    // This status stays in place when the installed version is not semver. For example, 1.2.0
    // against 1.3.0 gives order < 0 and so "upgrade_available".
    r.Status = "development";
    if (IsSemver(r.Installed)) {
        const int order = CompareSemver(r.Installed, r.Latest);
        r.Status = order < 0 ? "upgrade_available" : (order == 0 ? "current" : "newer_than_stable");
        r.UpgradeAvailable = order < 0;
    }
    // A platform missing from the manifest overrides any earlier status and drops the upgrade
    // offer and its command.
    if (!manifest.Platform(config_.OS, config_.Arch).ok()) {
        r.Status = "unsupported_platform";
        r.UpgradeAvailable = false;
        r.UpgradeCommand.clear();
    }
    if (installations_ != nullptr) r.Installation = installations_->Inspect(limited);
    return r;
}

}  // namespace vexamoor::release
