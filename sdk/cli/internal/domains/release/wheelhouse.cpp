// The Function schema runtime's wheelhouse: its archive read whole into
// memory under strict name, type and mode rules, its manifest decoded
// strictly and required to be in canonical form, and the whole verification
// against the signed identity of the toolchain manifest.
#include <set>

#include "domains/release/tar.h"
#include "domains/release/toolchain_manifest.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

// The four fixed paths an archive may hold besides wheel files. kWheelsPrefix is kWheels plus a
// slash, so a prefix test on it never matches the wheels directory itself.
constexpr std::string_view kRoot = "function-schema-runtime-wheelhouse";
constexpr std::string_view kManifest = "function-schema-runtime-wheelhouse/wheelhouse-manifest.json";
constexpr std::string_view kWheels = "function-schema-runtime-wheelhouse/wheels";
constexpr std::string_view kWheelsPrefix = "function-schema-runtime-wheelhouse/wheels/";

// Joins the platform pair for messages: "linux" and "amd64" give "linux/amd64".
std::string target(std::string_view os, std::string_view arch) {
    return std::string(os) + "/" + std::string(arch);
}

// The canonical bytes of a JSON document: keys sorted at every level, two
// spaces of indentation, <, >, & and the line separators escaped, one line
// feed at the end.
std::string canonicalManifestBytes(const json::Value& v) {
    // Verification compares these bytes with the manifest exactly. Any other key order, indent,
    // escape spelling or count of final line feeds therefore fails.
    return json::write(json::sorted_members(v), {.escape_html = true, .indent = "  "}) + "\n";
}

// Every field must equal a pinned value or pass the digest rule. The target must equal the os and
// arch being verified, so a manifest built for amd64 fails inside an arm64 archive. An empty wheel
// list also fails here.
bool governedIdentity(const functionSchemaRuntimeWheelhouseManifest& m, std::string_view os, std::string_view arch) {
    return m.SchemaVersion == 1 && m.Product == kWheelhouseProduct && m.Index == kFunctionSchemaRuntimeWheelhouseIndex &&
           m.Target.OS == os && m.Target.Arch == arch && m.Downloader.PIPVersion == "25.2" &&
           m.Downloader.PythonVersion == "3.12.12" && m.UVVersion == "0.9.22" &&
           validDigest(m.Downloader.PythonArtifactSHA256) && validDigest(m.RequirementsSHA256) &&
           validDigest(m.UVArtifactSHA256) && !m.Wheels.empty();
}

}  // namespace

// The suffix test is the only extra rule here; everything else a name may hold is left to
// safeTopLevelName.
bool safeFunctionSchemaRuntimeWheelName(std::string_view name) {
    return safeTopLevelName(name) && name.ends_with(".whl");
}

bool safeFunctionSchemaRuntimeWheelhousePath(std::string_view name) {
    // Only these three fixed paths, or a path under the wheels directory, pass. Any other entry at
    // the root, such as a README, fails.
    if (name == kRoot || name == kManifest || name == kWheels) return true;
    return name.substr(0, kWheelsPrefix.size()) == kWheelsPrefix &&
           safeFunctionSchemaRuntimeWheelName(name.substr(kWheelsPrefix.size()));
}

// Reads every entry into memory and rejects the whole archive on the first bad one. It returns the
// manifest bytes and a map from each wheel file name to its bytes.
errs::Result<functionSchemaRuntimeWheelhouseContents> readFunctionSchemaRuntimeWheelhouse(std::string_view archive) {
    TarReader tar(archive);
    VX_RETURN_IF_ERROR(tar.Open());
    functionSchemaRuntimeWheelhouseContents out;
    std::set<std::string> seen;
    // Running byte count of regular files, kept at or below kToolchainArtifactLimit.
    int64_t total = 0;
    for (;;) {
        VX_ASSIGN_OR_RETURN(std::optional<TarEntry> next, tar.Next());
        if (!next) break;
        const TarEntry& e = *next;
        const std::string name = e.BareName();
        // Duplicate names are refused before any type check, so a directory and a file with the
        // same name also fail.
        if (name.empty() || seen.count(name) || !safeFunctionSchemaRuntimeWheelhousePath(name)) {
            return errs::make("unsafe or duplicate wheelhouse entry " + errs::outside(text::quote(e.Name)));
        }
        seen.insert(name);
        const char type = e.Type;
        if (type == '0') {
            // A regular file must be exactly owner-read (0400), non-empty, and fit the remaining
            // budget. Writing the bound as limit minus total avoids overflowing total plus Size,
            // since total never passes the limit.
            if ((e.Mode & 0777) != 0400 || e.Size < 1 || e.Size > kToolchainArtifactLimit - total) {
                return errs::make("wheelhouse entry " + errs::outside(name) + " has an invalid identity");
            }
            auto data = tar.ReadAll(e.Size);
            // A short read is an error even when ReadAll itself succeeds.
            if (!data.ok() || int64_t(data->size()) != e.Size) {
                return errs::make("read wheelhouse entry " + errs::outside(name));
            }
            if (name == kManifest) {
                // The manifest has its own cap, checked only after the shared budget and the read.
                if (e.Size > kWheelhouseManifestLimit) return errs::make("wheelhouse manifest exceeds the metadata limit");
                out.manifest = std::move(*data);
            } else {
                // A regular file named as the root or the wheels directory reaches here without
                // the prefix, then fails the wheel-name test.
                const std::string wheel = name.substr(0, kWheelsPrefix.size()) == kWheelsPrefix
                                              ? name.substr(kWheelsPrefix.size())
                                              : name;
                if (!safeFunctionSchemaRuntimeWheelName(wheel)) {
                    return errs::make("wheelhouse contains invalid wheel " + errs::outside(text::quote(name)));
                }
                out.wheels[wheel] = std::move(*data);
            }
            total += e.Size;
        } else if (type == '5') {
            // Directories must be 0500 and may only be the root or the wheels directory. The
            // manifest path or a wheel path written as a directory fails.
            if ((e.Mode & 0777) != 0500 || (name != kRoot && name != kWheels)) {
                return errs::make("wheelhouse directory " + errs::outside(name) + " has an invalid identity");
            }
        } else {
            return errs::make("wheelhouse contains a link or special entry " + errs::outside(text::quote(e.Name)));
        }
        // The count is checked after each accepted entry, directories included.
        if (int64_t(seen.size()) > kToolchainEntryLimit) {
            return errs::make("wheelhouse exceeds " + errs::Message::own(std::to_string(kToolchainEntryLimit)) +
                              " entries");
        }
    }
    // The wheels directory must be present, even though the wheel files inside it are checked
    // against the manifest only later.
    for (std::string_view required : {kRoot, kManifest, kWheels}) {
        if (!seen.count(std::string(required))) {
            return errs::make("wheelhouse omits " + errs::outside(std::string(required)));
        }
    }
    return out;
}

errs::Result<functionSchemaRuntimeWheelhouseManifest> decodeFunctionSchemaRuntimeWheelhouseManifest(
    std::string_view bytes) {
    // The typed decode runs first, so unknown fields or trailing values fail before the canonical
    // test.
    VX_ASSIGN_OR_RETURN(auto manifest, DecodeStrictSingle<functionSchemaRuntimeWheelhouseManifest>(bytes));
    size_t rest = 0;
    VX_ASSIGN_OR_RETURN(json::Value generic, DecodeFirstValue(bytes, &rest));
    // Re-serializing the generic value and comparing bytes means only the one canonical spelling
    // of a given manifest is accepted.
    if (canonicalManifestBytes(generic) != bytes) return errs::make("manifest is not canonical JSON");
    return manifest;
}

// Checks run in this order: the signed identity's own fields, archive size and digest, archive
// structure, manifest digest, manifest decoding, pinned fields, then each wheel. The first failure
// is returned.
errs::Status verifyFunctionSchemaRuntimeWheelhouse(std::string_view archive, std::string_view os,
                                                   std::string_view arch,
                                                   const functionSchemaRuntimeWheelhouseArtifact& identity) {
    VX_RETURN_IF_ERROR(validateFunctionSchemaRuntimeWheelhouseArtifact(
        identity.ArtifactName, identity.BundlePath, identity.ManifestSHA256, identity.SHA256, identity.Size, os, arch));
    const std::string label = "Function schema runtime wheelhouse " + target(os, arch);
    // Size and digest are compared before the archive is read, so a mismatched archive is never
    // parsed. The string comparison is exact, so a digest in another letter case fails.
    if (int64_t(archive.size()) != identity.Size || digestHex(archive) != identity.SHA256) {
        return errs::make(errs::outside(label) + " archive differs from its signed identity");
    }
    auto contents = readFunctionSchemaRuntimeWheelhouse(archive);
    if (!contents.ok()) return errs::wrap_prefix("verify " + errs::outside(label), contents.error());
    if (digestHex(contents->manifest) != identity.ManifestSHA256) {
        return errs::make(errs::outside(label) + " manifest differs from its signed identity");
    }
    auto manifest = decodeFunctionSchemaRuntimeWheelhouseManifest(contents->manifest);
    if (!manifest.ok()) return errs::wrap_prefix("decode " + errs::outside(label) + " manifest", manifest.error());
    if (!governedIdentity(*manifest, os, arch)) {
        return errs::make(errs::outside(label) + " manifest has an invalid governed identity");
    }
    // Equal counts, plus the strictly ascending and all-found names below, make the manifest's
    // wheel set equal the archive's.
    if (manifest->Wheels.size() != contents->wheels.size()) {
        return errs::make(errs::outside(label) + " files differ from its manifest");
    }
    const std::string* previous = nullptr;
    for (const auto& w : manifest->Wheels) {
        // Each name must be strictly greater than the one before, which rejects both unsorted and
        // repeated names.
        if ((previous && !(w.Filename > *previous)) || !safeFunctionSchemaRuntimeWheelName(w.Filename) ||
            w.Size < 1 || w.Size > kToolchainArtifactLimit || !validDigest(w.SHA256)) {
            return errs::make(errs::outside(label) + " manifest has an invalid wheel identity");
        }
        previous = &w.Filename;
        auto it = contents->wheels.find(w.Filename);
        // A listed wheel that is absent from the archive, or has a different size or digest,
        // fails.
        if (it == contents->wheels.end() || int64_t(it->second.size()) != w.Size ||
            digestHex(it->second) != w.SHA256) {
            return errs::make(errs::outside(label) + " wheel " + errs::outside(w.Filename) +
                              " differs from its manifest");
        }
    }
    return {};
}

}  // namespace vexamoor::release
