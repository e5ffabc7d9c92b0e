// The signed Build toolchain manifest: file names, verification, validation,
// pinned identities, component paths and the bundle entry-name rule; and the
// signed identity of the Function schema runtime and its wheelhouse.
#include "domains/release/toolchain_manifest.h"

#include <array>
#include <set>

#include "text/text.h"

namespace vexamoor::release {
namespace {

// Builds the "Build toolchain target <key> <what>" message that validate uses for faults in one
// target.
errs::Error targetError(const std::string& key, std::string_view what) {
    return errs::make("Build toolchain target " + errs::outside(key) + " " + errs::outside(std::string(what)));
}

// Accepts 1 through kToolchainArtifactLimit inclusive, so zero and negative sizes fail.
bool sizeInRange(int64_t size) { return size >= 1 && size <= kToolchainArtifactLimit; }

}  // namespace

// For version "1.2.3" this gives "<product>_1.2.3.manifest.json", where <product> is
// kBuildToolchainProduct.
std::string buildToolchainManifestName(std::string_view version) {
    return std::string(kBuildToolchainProduct) + "_" + std::string(version) + ".manifest.json";
}

// For "1.2.3", "linux", "arm64" this gives "<product>_1.2.3_linux_arm64.tar.gz". validate requires
// each target's bundle path to be exactly this name under "cli/v<version>/".
std::string buildToolchainBundleName(std::string_view version, std::string_view os, std::string_view arch) {
    return std::string(kBuildToolchainProduct) + "_" + std::string(version) + "_" + std::string(os) + "_" +
           std::string(arch) + ".tar.gz";
}

std::string buildToolchainSBOMName(std::string_view version, std::string_view os, std::string_view arch) {
    return std::string(kBuildToolchainProduct) + "_" + std::string(version) + "_" + std::string(os) + "_" +
           std::string(arch) + ".spdx.json";
}

// The name carries no platform, so all targets must point at one provenance file, which validate
// checks.
std::string buildToolchainProvenanceName(std::string_view version) {
    return std::string(kBuildToolchainProduct) + "_" + std::string(version) + ".provenance.json";
}

bool validDigest(std::string_view s) { return ValidDeclaredDigest(s); }

// Exactly four os/arch pairs pass, matching the four targets that validate requires.
bool supportedPlatform(std::string_view os, std::string_view arch) {
    return (os == "linux" || os == "darwin") && (arch == "amd64" || arch == "arm64");
}

// Every field of the runtime's signed identity must hold at once: ABI version 1, fixed artifact
// name, bundle path and payload algorithm, four well-formed digests, and a size in range.
errs::Status validateFunctionSchemaRuntimeArtifact(std::string_view os, std::string_view arch,
                                                   const functionSchemaRuntimeArtifact& a) {
    const bool ok = a.ABIVersion == 1 && a.ArtifactName == kFunctionSchemaRuntimeArtifactName &&
                    a.BundlePath == kFunctionSchemaRuntimeBundlePath && validDigest(a.ManifestSHA256) &&
                    validDigest(a.ProfileSHA256) &&
                    a.RuntimePayload.Algorithm == kFunctionSchemaRuntimePayloadAlgorithm &&
                    validDigest(a.RuntimePayload.SHA256) && validDigest(a.SHA256) && sizeInRange(a.Size) &&
                    supportedPlatform(os, arch);
    // A single message covers every failed field, so it does not say which one failed.
    if (!ok) {
        return errs::make("Function schema runtime " + errs::outside(std::string(os)) + "/" +
                          errs::outside(std::string(arch)) + " has an invalid signed identity");
    }
    // The wheelhouse is checked only after the runtime's own identity passes, so a runtime fault
    // is reported first.
    const auto& w = a.Wheelhouse;
    return validateFunctionSchemaRuntimeWheelhouseArtifact(w.ArtifactName, w.BundlePath, w.ManifestSHA256, w.SHA256,
                                                           w.Size, os, arch);
}

// Takes the wheelhouse fields one by one and applies the same platform and size rules, with its
// own fixed artifact name and bundle path.
errs::Status validateFunctionSchemaRuntimeWheelhouseArtifact(std::string_view artifact_name,
                                                             std::string_view bundle_path,
                                                             std::string_view manifest_sha256, std::string_view sha256,
                                                             int64_t size, std::string_view os, std::string_view arch) {
    const bool ok = artifact_name == kWheelhouseArtifactName && bundle_path == kWheelhouseBundlePath &&
                    validDigest(manifest_sha256) && validDigest(sha256) && sizeInRange(size) &&
                    supportedPlatform(os, arch);
    if (!ok) {
        return errs::make("Function schema runtime wheelhouse " + errs::outside(std::string(os)) + "/" +
                          errs::outside(std::string(arch)) + " has an invalid signed identity");
    }
    return {};
}

// Looks up the pinned version by exact name; "python" gives 3.12.12, and any name outside the four
// gives nullopt.
std::optional<buildToolchainComponentIdentity> canonicalBuildToolchainComponentIdentity(std::string_view name) {
    static constexpr std::array<buildToolchainComponentIdentity, 4> kPinned = {{
        {"node", "24.14.0"},
        {"pnpm", "10.27.0"},
        {"python", "3.12.12"},
        {"uv", "0.9.22"},
    }};
    for (const auto& c : kPinned) {
        if (c.Name == name) return c;
    }
    return std::nullopt;
}

// Unlike the other three, the pnpm path has no ".tar.gz". An unknown name is an error, which
// validate relies on to refuse components outside the four.
errs::Result<std::string> buildToolchainComponentBundlePath(std::string_view name) {
    if (name == "node") return std::string("components/node.tar.gz");
    if (name == "pnpm") return std::string("components/pnpm");
    if (name == "python") return std::string("components/python.tar.gz");
    if (name == "uv") return std::string("components/uv.tar.gz");
    return errs::make("unsupported Build toolchain component " + errs::outside(text::quote(name)));
}

// The set is built once, on first use: seven fixed names plus three per platform, 19 in all. The
// names are relative to "upstream-evidence/".
bool isExpectedBuildToolchainEvidenceName(std::string_view name) {
    static const std::set<std::string, std::less<>> kNames = [] {
        std::set<std::string, std::less<>> out = {
            "node/SHASUMS256.txt", "node/SHASUMS256.txt.sig", "node/tag-object.txt", "node/tag-verification.json",
            "pnpm/release-verification.json", "pnpm/tag-object.txt", "pnpm/tag-verification.json",
        };
        for (const char* p : {"darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64"}) {
            out.insert(std::string("pnpm/") + p + "-asset-verification.json");
            out.insert(std::string("python/") + p + "-slsa-verification.json");
            out.insert(std::string("uv/") + p + "-slsa-verification.json");
        }
        return out;
    }();
    return kNames.count(name) != 0;
}

// Allows NOTICE, upstream-verification.json, the listed evidence files under "upstream-evidence/",
// and names of the form "components/x" or "licenses/x". For example, "components/node.tar.gz"
// passes, while "components/" and "components/a/b" fail.
bool safeBuildToolchainArchiveEntry(std::string_view name) {
    if (name == "NOTICE" || name == "upstream-verification.json") return true;
    constexpr std::string_view kEvidence = "upstream-evidence/";
    // This branch returns without the one-slash rule below, so the three-segment
    // "upstream-evidence/node/SHASUMS256.txt" passes.
    if (name.substr(0, kEvidence.size()) == kEvidence) {
        return isExpectedBuildToolchainEvidenceName(name.substr(kEvidence.size())) && safeReleasePath(name);
    }
    if (!safeReleasePath(name)) return false;
    const size_t slash = name.find('/');
    // Exactly one "/" is allowed, so the name has two segments.
    if (slash == std::string_view::npos || name.find('/', slash + 1) != std::string_view::npos) return false;
    const std::string_view first = name.substr(0, slash);
    return (first == "components" || first == "licenses") && slash + 1 < name.size();
}

// A single path segment that is neither empty nor ".".
bool safeTopLevelName(std::string_view name) {
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The checks run in a fixed order for each target: bundle, SBOM, provenance, schema runtime, then
// components. The first failure is returned.
errs::Status buildToolchainManifest::validate() const {
    if (SchemaVersion != 1 || Product != kBuildToolchainProduct || !IsSemver(CLIVersion) ||
        !validDigest(CatalogSHA256)) {
        return errs::make("invalid Build toolchain manifest identity");
    }
    // Together with the duplicate check and supportedPlatform, exactly four targets means each
    // os/arch pair appears exactly once.
    if (Targets.size() != 4) {
        return errs::make("Build toolchain manifest has " + errs::Message::own(std::to_string(Targets.size())) +
                          " targets, want 4");
    }
    // For CLIVersion "1.2.3" the prefix is "cli/v1.2.3/".
    const std::string prefix = "cli/v" + CLIVersion + "/";
    std::set<std::string> seen;
    // Points into Targets and is used only within this loop.
    const RelatedArtifact* first_provenance = nullptr;
    for (const auto& t : Targets) {
        const std::string key = t.key();
        if (seen.count(key) || !supportedPlatform(t.OS, t.Arch) || t.Components.size() != 4) {
            return errs::make("invalid or duplicate Build toolchain target " + errs::outside(text::quote(key)));
        }
        seen.insert(key);
        const auto& b = t.Bundle;
        if (b.Size <= 0 || !validDigest(b.SHA256) || !safeReleasePath(b.Path) ||
            b.Path.substr(0, prefix.size()) != prefix) {
            return targetError(key, "has invalid bundle identity");
        }
        // The prefix check above only bounds the path; this requires the exact name for this
        // target's platform.
        if (b.Path != prefix + buildToolchainBundleName(CLIVersion, t.OS, t.Arch)) {
            return targetError(key, "has an unexpected bundle path");
        }
        VX_RETURN_IF_ERROR(validateRelatedArtifact("Build toolchain SBOM", t.SBOM.Path, t.SBOM.SHA256, prefix));
        if (t.SBOM.Path != prefix + buildToolchainSBOMName(CLIVersion, t.OS, t.Arch)) {
            return targetError(key, "has an unexpected SBOM path");
        }
        VX_RETURN_IF_ERROR(
            validateRelatedArtifact("Build toolchain provenance", t.Provenance.Path, t.Provenance.SHA256, prefix));
        if (t.Provenance.Path != prefix + buildToolchainProvenanceName(CLIVersion)) {
            return targetError(key, "has an unexpected provenance path");
        }
        // The first target's provenance becomes the reference that every later target must match
        // in both path and digest.
        if (!first_provenance) {
            first_provenance = &t.Provenance;
        } else if (t.Provenance.Path != first_provenance->Path || t.Provenance.SHA256 != first_provenance->SHA256) {
            return errs::make("Build toolchain targets do not share one provenance identity");
        }
        VX_RETURN_IF_ERROR(validateFunctionSchemaRuntimeArtifact(t.OS, t.Arch, t.FunctionSchemaRuntime));
        std::set<std::string> names;
        for (const auto& c : t.Components) {
            // insert's second is false on a repeated name, so a duplicate component fails here.
            if (!names.insert(c.Name).second || c.Version.empty() || !validDigest(c.SHA256) || c.Size < 1) {
                return targetError(key, "has invalid component " + text::quote(c.Name));
            }
            // Only node, pnpm, python and uv have a bundle path. With exactly four components and
            // no duplicates, each of them appears once.
            VX_ASSIGN_OR_RETURN(std::string path, buildToolchainComponentBundlePath(c.Name));
            if (c.BundlePath != path) {
                return targetError(key, "component " + c.Name + " has an unexpected bundle path");
            }
        }
    }
    return {};
}

// The signature is checked over the raw manifest bytes before any decoding, so a manifest is
// decoded and validated only once its signature holds.
errs::Result<buildToolchainManifest> verifyBuildToolchainManifest(std::string_view manifest,
                                                                  std::string_view signature, std::string_view key) {
    if (!VerifySignatureDocument(key, manifest, signature)) {
        return errs::make("Build toolchain manifest signature is invalid");
    }
    auto decoded = DecodeStrictSingle<buildToolchainManifest>(manifest);
    if (!decoded.ok()) return errs::wrap_prefix("decode signed Build toolchain manifest", decoded.error());
    VX_RETURN_IF_ERROR(decoded->validate());
    return std::move(*decoded);
}

}  // namespace vexamoor::release
