// The toolchain doctor: the checks of the cache, in order, each failure
// classified into one diagnostic code and next action.
#include "domains/release/buildtoolchain_doctor.h"

#include "adapters/filesystem/paths.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "domains/release/metadata.h"
#include "domains/release/private_cache.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;

// Takes the report by value and returns it marked missing, so fields the caller already set, such
// as Compatible and CachePath, carry through. Doctor uses it only when a cache directory or the
// entry does not exist, which keeps absence apart from damage, although both lead to the repair
// action.
BuildToolchainReport missingReport(BuildToolchainReport r) {
    r.State = "missing";
    r.Healthy = false;
    r.Verification = "missing";
    r.Diagnostic = BuildToolchainDiagnostic{"toolchain_missing", "the exact managed Build toolchain is not cached"};
    r.NextAction = kToolchainRepairAction;
    return r;
}

}  // namespace

// Shared by Doctor and Repair. It overwrites only state, verification, diagnostic and next action,
// and keeps whatever the caller already filled in: versions, digests, components and Compatible.
// The message is the error's text, so callers branch on the code, never on the message.
BuildToolchainReport invalidToolchainReport(std::string code, const errs::Error& err, std::string next_action,
                                            BuildToolchainReport report) {
    report.State = "invalid";
    report.Healthy = false;
    report.Verification = "failed";
    report.Diagnostic = BuildToolchainDiagnostic{std::move(code), errs::text(err)};
    report.NextAction = std::move(next_action);
    return report;
}

// Starts pessimistic: State stays invalid and Verification failed until Doctor reaches its end,
// and Healthy and Compatible default to false. CachePath is left empty when CacheRoot is blank or
// only whitespace, so no entry path built from an empty root is ever shown.
BuildToolchainReport BuildToolchainResolver::baseToolchainReport() const {
    BuildToolchainReport r;
    r.State = "invalid";
    r.Verification = "failed";
    r.CLIVersion = config_.CurrentVersion;
    r.OS = config_.OS;
    r.Arch = config_.Arch;
    r.CachePath = text::trim_space(config_.CacheRoot).empty() ? "" : entryRoot();
    return r;
}

// Example: for command "repair" with an initialization error the result ends "then rerun `vexamoor
// toolchain repair`". The first branch covers a cache location the environment could not supply;
// any other policy failure points at installing a supported release.
std::string BuildToolchainResolver::policyFailureNextAction(std::string_view command) const {
    const std::string rerun = " `vexamoor toolchain " + std::string(command) + "`";
    if (config_.InitializationError) {
        return "set XDG_CACHE_HOME to an absolute path or HOME to a valid user home, then rerun" + rerun;
    }
    return "install a supported signed vexamoor release and rerun" + rerun;
}

// Yields true only when the selection record names exactly this toolchain, and false when the
// record is absent or names something else. An unreadable record, an entry that fails the
// exact-entry check, or one that cannot be decoded becomes an error instead.
errs::Result<bool> BuildToolchainResolver::inspectSelection(const std::string& bundle_sha256,
                                                            const BuildToolchain& toolchain) const {
    auto& fs = *ports_.fs;
    if (auto st = requireExactCacheEntry(fs, selectionPath(), false, 0600); !st.ok()) {
        // A missing selection file is not a failure. It means nothing is selected yet, which
        // Doctor reports as healthy but unselected.
        if (errs::is_not_exist(st.error())) return false;
        return st.error();
    }
    VX_ASSIGN_OR_RETURN(std::string bytes, readPrivateRegularFile(fs, selectionPath(), kBuildToolchainMetadataLimit));
    auto record = DecodeStrictSingle<buildToolchainSelection>(bytes);
    if (!record.ok()) {
        return errs::wrap("decode managed Build toolchain selection: " + errs::text_parts(record.error()),
                          record.error());
    }
    // The record stores the root relative to schemaRoot, so the toolchain's root is converted the
    // same way before the comparison.
    VX_ASSIGN_OR_RETURN(std::string rel, paths::rel(schemaRoot(), toolchain.Root));
    // Every field must match, including schema version 1 and the current target's bundle digest. A
    // selection written for another version, platform or bundle therefore reads as "not selected"
    // rather than as an error.
    return record->SchemaVersion == 1 && record->CLIVersion == toolchain.CLIVersion && record->OS == toolchain.OS &&
           record->Arch == toolchain.Arch && record->BundleSHA256 == bundle_sha256 && record->Root == rel;
}

// Runs the checks read-only in a fixed order and returns at the first failure with its code. Each
// step relies on the ones before it: the signature is verified before the manifest's contents are
// trusted, the layout before sources are read, and the runtime before the selection.
BuildToolchainReport BuildToolchainResolver::Doctor(const ctx::Context& c) const {
    BuildToolchainReport r = baseToolchainReport();
    if (auto st = validateConfiguration(); !st.ok()) {
        return invalidToolchainReport("toolchain_policy", st.error(), policyFailureNextAction("doctor"), r);
    }
    // Compatible becomes true once policy passes. Only the version and platform checks below turn
    // it false again, so every other failure keeps it true.
    r.Compatible = true;
    auto& fs = *ports_.fs;
    // The directories are checked from the outermost inward at mode 0700. A missing level means
    // missing, while a directory with the wrong type or permissions is toolchain_cache_invalid.
    for (const std::string& dir : {config_.CacheRoot, schemaRoot(), versionRoot()}) {
        if (auto st = inspectPrivateDirectory(fs, dir, 0700); !st.ok()) {
            if (errs::is_not_exist(st.error())) return missingReport(r);
            return invalidToolchainReport("toolchain_cache_invalid", st.error(), kToolchainRepairAction, r);
        }
    }
    auto exists = entryDirectoryExists();
    if (!exists.ok()) return invalidToolchainReport("toolchain_cache_invalid", exists.error(), kToolchainRepairAction, r);
    if (!*exists) return missingReport(r);

    const std::string entry = entryRoot();
    // The entry directory exists at this point, so a manifest or signature that is absent or
    // unreadable counts as manifest_invalid, not missing.
    auto manifest = readPrivateRegularFile(fs, paths::join(entry, "manifest.json"), kBuildToolchainMetadataLimit);
    if (!manifest.ok()) {
        return invalidToolchainReport("toolchain_manifest_invalid", manifest.error(), kToolchainRepairAction, r);
    }
    auto signature = readPrivateRegularFile(fs, paths::join(entry, "manifest.json.sig"), kBuildToolchainMetadataLimit);
    if (!signature.ok()) {
        return invalidToolchainReport("toolchain_manifest_invalid", signature.error(), kToolchainRepairAction, r);
    }
    auto verified = verifyBuildToolchainManifest(*manifest, *signature, key_);
    if (!verified.ok()) {
        return invalidToolchainReport("toolchain_manifest_invalid", verified.error(), kToolchainRepairAction, r);
    }
    // The digest is recorded only after signature verification, so ManifestSHA256 appears in a
    // report only for a manifest that verified.
    r.ManifestSHA256 = digestHex(*manifest);
    // Both incompatibility cases share this action, because the remedy is updating the CLI first,
    // not repairing the cache alone.
    const std::string incompatible = "run `vexamoor update`, then `vexamoor toolchain repair`";
    if (verified->CLIVersion != config_.CurrentVersion) {
        r.Compatible = false;
        return invalidToolchainReport(
            "toolchain_incompatible",
            errs::make("signed Build toolchain version " + errs::outside(text::quote(verified->CLIVersion)) +
                       " does not match running CLI " + errs::outside(text::quote(config_.CurrentVersion))),
            incompatible, r);
    }
    // The first target matching both OS and Arch wins, and any later duplicates are ignored.
    const buildToolchainManifestTarget* target = nullptr;
    for (const auto& t : verified->Targets) {
        if (t.OS == config_.OS && t.Arch == config_.Arch) {
            target = &t;
            break;
        }
    }
    if (!target) {
        r.Compatible = false;
        return invalidToolchainReport("toolchain_incompatible",
                                      errs::make("Build toolchain release " + verified->CLIVersion +
                                                 " does not support " + config_.OS + "/" + config_.Arch),
                                      incompatible, r);
    }
    // The bundle digest is recorded before the layout check, so reports of a broken layout still
    // show which bundle was expected.
    r.BundleSHA256 = target->Bundle.SHA256;
    if (auto st = validateToolchainLayout(fs, entry, *target); !st.ok()) {
        return invalidToolchainReport("toolchain_cache_invalid", st.error(), kToolchainRepairAction, r);
    }
    auto sources = readCachedBuildToolchainSources(fs, entry, *target);
    if (!sources.ok()) {
        return invalidToolchainReport("toolchain_source_invalid", sources.error(), kToolchainRepairAction, r);
    }
    auto toolchain = validateMaterialized(c, entry, *sources, *target);
    if (!toolchain.ok()) {
        const errs::Error& e = toolchain.error();
        // Cancellation or a deadline leaves the cache's condition unknown, so the advice is to
        // rerun doctor, not to repair.
        if (errs::is(e, ctx::Canceled()) || errs::is(e, ctx::DeadlineExceeded())) {
            return invalidToolchainReport(
                "toolchain_validation_interrupted", e,
                "rerun `vexamoor toolchain doctor` when the current operation is no longer cancelled or timed out", r);
        }
        // A transport error means the cached tools could not be run locally at all. The action
        // warns against repairing, and Repair returns such a report unchanged.
        if (errs::as<buildToolchainRuntimeTransportError>(e) != nullptr) {
            return invalidToolchainReport("toolchain_validation_unavailable", e,
                                          "restore local process execution for the cached toolchain and rerun "
                                          "`vexamoor toolchain doctor`; do not repair the cache based on this "
                                          "diagnostic",
                                          r);
        }
        return invalidToolchainReport("toolchain_runtime_invalid", e, kToolchainRepairAction, r);
    }
    // Components are reported in this fixed order. Each version comes from the first component of
    // that name in the signed target and stays empty when the target lists none.
    for (const auto& [name, exe] : {std::pair{"node", &toolchain->Node}, std::pair{"pnpm", &toolchain->Pnpm},
                                    std::pair{"python", &toolchain->Python}, std::pair{"uv", &toolchain->UV}}) {
        std::string version;
        for (const auto& comp : target->Components) {
            if (comp.Name == name) {
                version = comp.Version;
                break;
            }
        }
        r.Components.push_back({name, version, *exe});
    }
    // Selection is checked last, against the validated toolchain. An unreadable record is an
    // error, but an absent or mismatched one still yields a healthy report with Selected false.
    auto selected = inspectSelection(target->Bundle.SHA256, *toolchain);
    if (!selected.ok()) {
        return invalidToolchainReport("toolchain_selection_invalid", selected.error(), kToolchainRepairAction, r);
    }
    r.Selected = *selected;
    r.State = "healthy";
    r.Healthy = true;
    r.Verification = "verified";
    // A report that is healthy but unselected is the case where Repair only has to reselect.
    r.NextAction = r.Selected ? "none" : "run `vexamoor toolchain repair` to select this verified cache";
    return r;
}

}  // namespace vexamoor::release
