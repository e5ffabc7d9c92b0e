// Self-update: version resolution, the signed release manifest and its
// rules, the platform's archive and the executable inside it.
#include <set>

#include "domains/release/release.h"
#include "domains/release/tar.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

// Wraps a bare message into an error; every refusal in this file that has no underlying cause is
// built this way, so it carries no wrapped error for errs::is to match.
errs::Error fail(errs::Message message) { return errs::make(std::move(message)); }

// The asset table: each companion file with its label and fixed file name.
struct AssetRule {
    // A pointer to member, so Validate can reach each asset inside Manifest::Assets through one
    // loop over the table instead of six copies of the same check.
    RelatedArtifact ReleaseAssets::*field;
    const char* label;
    const char* file;
};
// The table order is the order Validate checks the assets in, and so decides which error is
// reported first. Each asset's path must be the release directory plus the fixed name, e.g. the
// installer of 1.2.3 must sit at "cli/v1.2.3/install.sh".
constexpr AssetRule kAssetRules[] = {
    {&ReleaseAssets::Notice, "NOTICE", "NOTICE"},
    {&ReleaseAssets::Installer, "installer", "install.sh"},
    {&ReleaseAssets::Context, "Agent context", "llms.txt"},
    {&ReleaseAssets::Skill, "Agent skill", "SKILL.md"},
    {&ReleaseAssets::PublicKey, "release public key", "release-public-key.pem"},
    {&ReleaseAssets::PublicKeyFingerprint, "release public-key fingerprint", "release-public-key.sha256"},
};

// resolveVersion checks this before any request, so an unknown name such as "edge" is refused
// without touching the network.
bool valid_channel(std::string_view c) { return c == "stable" || c == "beta" || c == "nightly"; }

// Example: "1.2.3" gives "cli/v1.2.3/". The trailing slash lets callers append file names directly
// and lets Validate use the result as a path prefix.
std::string release_dir(std::string_view version) { return "cli/v" + std::string(version) + "/"; }

}  // namespace

// Built once and made immortal, so every failure returns the same error object and callers can
// recognise it with errs::is.
const errs::Error& errReleaseArtifactDigestMismatch() {
    static const errs::Error& e = errs::immortal(errs::make("release artifact digest does not match the signed manifest"));
    return e;
}

const errs::Error& errReleaseManifestSignatureInvalid() {
    static const errs::Error& e = errs::immortal(errs::make("release manifest signature is invalid"));
    return e;
}

// The inspector pointer is stored as given, not owned, so the caller must keep it alive as long as
// the Service is used.
Option WithInstallationInspector(ports::InstallationInspector* inspector) {
    return [inspector](Service& s) { s.installations_ = inspector; };
}

// Nothing is validated here: the parsed origin and decoded key are checked only by
// validateConfiguration, so a bad configuration still constructs and fails on first use. Options
// run last, after these fields are set, so they can overwrite any of them.
Service::Service(ports::HTTPClient* http, ports::BinaryInstaller* installer, Config config,
                 std::vector<Option> options)
    : http_(http), installer_(installer), config_(std::move(config)) {
    origin_ = ParseOrigin(config_.Origin);
    key_ = DecodeKey(config_.TrustedManifestKey);
    for (auto& o : options) o(*this);
}

Service New(ports::HTTPClient* http, ports::BinaryInstaller* installer, Config config, std::vector<Option> options) {
    return Service(http, installer, std::move(config), std::move(options));
}

// Any trusted key that does not decode to exactly 32 bytes, an empty setting included, is reported
// as "not configured".
errs::Status Service::validateConfiguration() const {
    if (!UsableOrigin(origin_)) return fail("release package origin must be an HTTPS URL");
    if (key_.size() != 32) return fail("trusted release manifest key is not configured");
    return {};
}

// The path is checked before any request is built. Transport errors keep their cause under the
// "download release metadata:" prefix, and any status other than 200 is refused, a 302 included,
// since no redirect is followed here.
errs::Result<std::string> Service::fetch(const ctx::Context& c, std::string_view release_path, int64_t limit) const {
    if (!safeReleasePath(release_path)) return fail("unsafe release path " + text::quote(release_path));
    ports::HTTPRequest req;
    req.Method = "GET";
    req.URL = ReleaseURL(*origin_, release_path);
    req.MaxResponseBytes = limit;
    auto resp = http_->Do(c, req);
    if (!resp.ok()) return errs::wrap("download release metadata: " + errs::text_parts(resp.error()), resp.error());
    if (resp->StatusCode != 200) return fail("download release metadata: HTTP " + std::to_string(resp->StatusCode));
    // The limit is enforced again on the returned body, so even a client that does not honour
    // MaxResponseBytes cannot hand back more than the limit.
    if (int64_t(resp->Body.size()) > limit) return ports::ErrResponseTooLarge();
    return std::move(resp->Body);
}

// Returns the version and the channel it came from; the channel is empty when the caller named a
// version, which leaves Result.Channel empty.
errs::Result<std::pair<std::string, std::string>> Service::resolveVersion(const ctx::Context& c,
                                                                          std::string_view version,
                                                                          std::string_view channel) const {
    // An explicit version is only checked for form; no channel document is fetched.
    if (!version.empty()) {
        if (!IsSemver(version)) return fail("invalid release version " + text::quote(version));
        return std::pair<std::string, std::string>(std::string(version), "");
    }
    const std::string chosen = channel.empty() ? "stable" : std::string(channel);
    if (!valid_channel(chosen)) return fail("unsupported release channel " + text::quote(chosen));
    // The channel document is capped at kChannelDocumentLimit, and trim_space strips the padding
    // around the name, so " 1.2.4   \n" yields "1.2.4".
    VX_ASSIGN_OR_RETURN(std::string doc, fetch(c, "cli/channels/" + chosen, kChannelDocumentLimit));
    const std::string named = text::trim_space(doc);
    if (!IsSemver(named)) {
        return fail("release channel " + text::quote(chosen) + " contains invalid version " + text::quote(named));
    }
    return std::pair<std::string, std::string>(std::string(named), chosen);
}

// The manifest and its signature are both downloaded before anything is verified. The version
// comparison catches a correctly signed manifest of another release served at this version's path,
// e.g. one naming 1.2.6 under cli/v1.2.5/.
errs::Result<Manifest> Service::fetchManifest(const ctx::Context& c, std::string_view version) const {
    const std::string path = release_dir(version) + "manifest.json";
    VX_ASSIGN_OR_RETURN(std::string manifest, fetch(c, path, kMetadataLimit));
    VX_ASSIGN_OR_RETURN(std::string signature, fetch(c, path + ".sig", kMetadataLimit));
    VX_ASSIGN_OR_RETURN(Manifest m, VerifyManifest(manifest, signature, key_));
    if (m.Version != version) {
        return fail("signed manifest version " + text::quote(m.Version) + " does not match selected version " +
                    text::quote(version));
    }
    return m;
}

// The key length is checked here too because this function can be called without a Service. The
// signature is checked over the raw bytes before any JSON is decoded, so unsigned input is never
// parsed.
errs::Result<Manifest> VerifyManifest(std::string_view manifest, std::string_view signature, std::string_view key) {
    if (key.size() != 32) return fail("trusted release manifest key is not configured");
    if (!VerifySignatureDocument(key, manifest, signature)) return errReleaseManifestSignatureInvalid();
    // Only the first JSON value is read; the signature covers whatever follows.
    size_t rest = 0;
    auto decoded = DecodeStrictFirst<Manifest>(manifest, &rest);
    if (!decoded.ok()) {
        return errs::wrap("decode signed release manifest: " + errs::text_parts(decoded.error()), decoded.error());
    }
    VX_RETURN_IF_ERROR(decoded->Validate());
    return std::move(decoded).value();
}

// The rules kept: exactly four platform artifacts, one for each of linux and darwin on amd64 and
// arm64; every source, asset and artifact path lies under the release directory and appears only
// once; every platform shares one provenance file.
errs::Status Manifest::Validate() const {
    if (SchemaVersion != 1 || Compatibility.Manifest != 1) return fail("unsupported release manifest schema");
    if (Product != kProduct) return fail("unexpected release product " + text::quote(Product));
    if (!IsSemver(Version)) return fail("invalid release version " + text::quote(Version));
    // The documentation identity must be the product name, a slash and the version, e.g. kProduct
    // + "/1.2.3".
    if (!IsSourceCommit(SourceCommit) || DocsIdentity != std::string(kProduct) + "/" + Version) {
        return fail("release source or documentation identity is invalid");
    }
    if (Artifacts.size() != 4) {
        return fail("release manifest has " + std::to_string(Artifacts.size()) + " platform artifacts, want 4");
    }
    const std::string prefix = release_dir(Version);
    std::set<std::string> used;
    // The source is checked and registered first, so no asset or artifact may reuse its path.
    VX_RETURN_IF_ERROR(validateRelatedArtifact("source", Source.Path, Source.SHA256, prefix));
    used.insert(Source.Path);

    for (const auto& rule : kAssetRules) {
        const RelatedArtifact& a = Assets.*(rule.field);
        VX_RETURN_IF_ERROR(validateRelatedArtifact(std::string("release asset ") + rule.label, a.Path, a.SHA256, prefix));
        // The path must be exactly the fixed one; the used check also refuses an asset whose fixed
        // path equals the source path.
        if (a.Path != prefix + rule.file || used.count(a.Path)) {
            return fail(std::string("release asset ") + rule.label + " has invalid immutable path");
        }
        used.insert(a.Path);
    }

    std::set<std::string> platforms, sboms;
    for (const auto& a : Artifacts) {
        const std::string key = a.OS + "/" + a.Arch;
        // The set makes a repeated OS/Arch pair fail, so four artifacts that pass here are
        // necessarily the four distinct combinations.
        if (platforms.count(key) || (a.OS != "linux" && a.OS != "darwin") || (a.Arch != "amd64" && a.Arch != "arm64")) {
            return fail("invalid or duplicate release platform " + text::quote(key));
        }
        platforms.insert(key);
        // The artifact path must start with the release directory, e.g. "cli/v1.2.3/", and a size
        // of zero or less is refused.
        if (a.Size <= 0 || !ValidDeclaredDigest(a.SHA256) || a.Path.compare(0, prefix.size(), prefix) != 0 ||
            !safeReleasePath(a.Path)) {
            return fail("release artifact for " + key + " has invalid immutable metadata");
        }
        if (used.count(a.Path)) return fail("release artifact for " + key + " reuses path " + text::quote(a.Path));
        used.insert(a.Path);
        if (auto st = validateRelatedArtifact("SBOM", a.SBOM.Path, a.SBOM.SHA256, prefix); !st.ok()) {
            return errs::wrap("release artifact for " + errs::outside(key) + ": " + errs::text_parts(st.error()),
                              st.error());
        }
        // Each platform needs its own SBOM; two artifacts naming the same SBOM path are refused.
        if (sboms.count(a.SBOM.Path)) {
            return fail("release platform artifacts share non-target-specific SBOM " + text::quote(a.SBOM.Path));
        }
        sboms.insert(a.SBOM.Path);
        if (auto st = validateRelatedArtifact("provenance", a.Provenance.Path, a.Provenance.SHA256, prefix); !st.ok()) {
            return errs::wrap("release artifact for " + errs::outside(key) + ": " + errs::text_parts(st.error()),
                              st.error());
        }
        // Every artifact's provenance is compared with the first one's (the first trivially
        // matches itself), so all four must name the same provenance path and digest.
        const Artifact& first = Artifacts.front();
        if (a.Provenance.Path != first.Provenance.Path || a.Provenance.SHA256 != first.Provenance.SHA256) {
            return fail("release platform artifacts do not share one provenance identity");
        }
    }
    return {};
}

// Returns the first match; after Validate at most one artifact can match a given pair.
errs::Result<Artifact> Manifest::Platform(std::string_view os, std::string_view arch) const {
    for (const auto& a : Artifacts) {
        if (a.OS == os && a.Arch == arch) return a;
    }
    return fail("release " + Version + " does not support " + std::string(os) + "/" + std::string(arch));
}

// Accepts the four fixed top-level names, or a path under "licenses/" with at least three segments
// whose second and last are non-empty: "licenses/zlib/LICENSE" passes, while "licenses/LICENSE"
// (two segments) is refused.
bool safeArchiveEntry(std::string_view name) {
    if (name == kExecutableName || name == "LICENSE" || name == "NOTICE" || name == "THIRD_PARTY_NOTICES") return true;
    if (name.substr(0, 9) != "licenses/" || !safeReleasePath(name)) return false;
    std::vector<std::string_view> segments;
    size_t start = 0;
    // Splits on every '/', keeping empty pieces, so a trailing slash leaves an empty last segment
    // and fails the check below.
    while (true) {
        const size_t at = name.find('/', start);
        segments.push_back(name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return segments.size() > 2 && !segments[1].empty() && !segments.back().empty();
}

// Every entry must be a regular file with a safe name and may appear once; the executable is read
// when it is met. The checks below run only after the whole archive has been read, so entry order
// does not matter and an unsafe entry after the executable still fails.
errs::Result<std::string> extractBinary(std::string_view archive) {
    TarReader tar(archive);
    if (auto st = tar.Open(); !st.ok()) {
        return errs::wrap("open release archive: " + errs::text_parts(st.error()), st.error());
    }
    std::set<std::string> seen;
    bool license = false, notice = false, third_party = false;
    int licenses = 0;
    std::optional<std::string> executable;
    while (true) {
        auto next = tar.Next();
        if (!next.ok()) return errs::wrap("read release archive: " + errs::text_parts(next.error()), next.error());
        if (!next->has_value()) break;
        const TarEntry& e = **next;
        if (!e.Regular() || !safeArchiveEntry(e.Name)) {
            return fail("release archive contains unsafe entry " + text::quote(e.Name));
        }
        if (!seen.insert(e.Name).second) return fail("release archive contains duplicate entry " + text::quote(e.Name));
        license |= e.Name == "LICENSE";
        notice |= e.Name == "NOTICE";
        third_party |= e.Name == "THIRD_PARTY_NOTICES";
        if (e.Name.compare(0, 9, "licenses/") == 0) ++licenses;
        if (e.Name == kExecutableName) {
            // Judged on the declared size, before any of the data is read.
            if (e.Size < 1 || e.Size > kArtifactLimit) return fail("release executable has invalid size");
            // A read error and an empty result give the same message, and the cause of a read
            // error is not kept.
            auto content = tar.ReadAll(kArtifactLimit);
            if (!content.ok() || content->empty()) return fail("read release executable");
            executable = std::move(content).value();
        }
    }
    if (!executable) return fail("release archive does not contain vexamoor");
    // Besides the executable, the archive must carry LICENSE, NOTICE, THIRD_PARTY_NOTICES and at
    // least one file under licenses/.
    if (!license || !notice || !third_party || licenses == 0) {
        return fail("release archive is missing required license notices");
    }
    return std::move(*executable);
}

// Configuration, executable path and installer are checked before any request. Nothing is written
// until ReplaceExecutable, so every earlier failure leaves the installed executable as it was.
errs::Result<Result> Service::Update(const ctx::Context& c, const Selection& selection) const {
    VX_RETURN_IF_ERROR(validateConfiguration());
    if (config_.ExecutablePath.empty() || installer_ == nullptr) {
        return fail("current executable path or installer is unavailable");
    }
    VX_ASSIGN_OR_RETURN(auto chosen, resolveVersion(c, selection.Version, selection.Channel));
    VX_ASSIGN_OR_RETURN(Manifest manifest, fetchManifest(c, chosen.first));
    VX_ASSIGN_OR_RETURN(Artifact artifact, manifest.Platform(config_.OS, config_.Arch));
    std::string executable;
    {
        VX_ASSIGN_OR_RETURN(std::string archive, fetch(c, artifact.Path, kArtifactLimit));
        // Size and digest are both compared against the signed manifest; either mismatch returns
        // the same error.
        if (int64_t(archive.size()) != artifact.Size || !matchesDigest(archive, artifact.SHA256)) {
            return errReleaseArtifactDigestMismatch();
        }
        VX_ASSIGN_OR_RETURN(executable, extractBinary(archive));
    }  // the archive is released before the new executable is written
    if (auto st = installer_->ReplaceExecutable(config_.ExecutablePath, executable); !st.ok()) {
        return errs::wrap("replace vexamoor executable: " + errs::text_parts(st.error()), st.error());
    }
    // PreviousVersion is the configured current version, not something read from disk.
    return Result{.PreviousVersion = config_.CurrentVersion,
                  .Version = manifest.Version,
                  .SourceCommit = manifest.SourceCommit,
                  .Channel = chosen.second};
}

}  // namespace vexamoor::release
