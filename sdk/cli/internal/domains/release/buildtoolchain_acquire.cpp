// Acquisition of a missing Build toolchain entry: the signed manifest and
// bundle downloaded and verified in memory, every component unpacked into a
// private staging directory, frozen, validated down to each tool's
// "--version" answer, and promoted with one rename; the validation of a
// materialized tree that the cache and the doctor share.
#include <cctype>

#include "adapters/filesystem/paths.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "domains/release/internal.h"
#include "domains/release/metadata.h"
#include "domains/release/private_cache.h"
#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;
using internal::wrapf;

// True only for exactly n ASCII digits; digits("", 0) is true, which is why number() tests for
// empty input itself.
bool digits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
    }
    return true;
}

// year-month-day with a day that exists in that month.
bool calendarDate(std::string_view d) {
    // The shape is checked before std::stoi, so each stoi call sees only digits and cannot throw.
    if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !digits(d.substr(0, 4), 4) || !digits(d.substr(5, 2), 2) ||
        !digits(d.substr(8, 2), 2)) {
        return false;
    }
    const int year = std::stoi(std::string(d.substr(0, 4)));
    const int month = std::stoi(std::string(d.substr(5, 2)));
    const int day = std::stoi(std::string(d.substr(8, 2)));
    // Rejects month 00 or 13 and day 00 before the table lookup, so month - 1 is a valid index
    // into kDays.
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. Tracing "2023-02-29": kDays[1] is
    // 28, the year is not leap, so 29 <= 28 fails and the date is rejected.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// One or more decimal digits.
bool number(std::string_view s) { return !s.empty() && digits(s, s.size()); }

// "uv X.Y.Z (<7 to 40 lower-case hex> YYYY-MM-DD)" with X.Y.Z equal to version.
bool uvVersionLine(std::string_view line, std::string_view version) {
    // Example accepted line: "uv 0.5.1 (abc1234 2024-11-08)". Stripping "uv " and ")" leaves
    // "0.5.1 (abc1234 2024-11-08)".
    if (!line.starts_with("uv ") || !line.ends_with(")")) return false;
    line.remove_prefix(3);
    line.remove_suffix(1);
    // The version ends at the first " (", so v is "0.5.1" in the example.
    const size_t open = line.find(" (");
    if (open == std::string_view::npos) return false;
    const std::string_view v = line.substr(0, open);
    const size_t d1 = v.find('.');
    // d2 is set only when a second dot exists. number() rejects dots, so the third part cannot
    // hold another dot, and v has exactly three numeric parts. It must also equal version exactly.
    const size_t d2 = d1 == std::string_view::npos ? d1 : v.find('.', d1 + 1);
    if (d2 == std::string_view::npos || !number(v.substr(0, d1)) || !number(v.substr(d1 + 1, d2 - d1 - 1)) ||
        !number(v.substr(d2 + 1)) || v != version) {
        return false;
    }
    // For the example, rest is "abc1234 2024-11-08". The first space splits the commit from the
    // date. The whole remainder must be the date, so trailing text fails calendarDate's length
    // check.
    const std::string_view rest = line.substr(open + 2);
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view commit = rest.substr(0, space);
    // The commit must be 7 to 40 characters, and only 0-9 and lower-case a-f pass.
    if (commit.size() < 7 || commit.size() > 40) return false;
    for (char ch : commit) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return calendarDate(rest.substr(space + 1));
}

}  // namespace

// The exact text each tool is expected to print. For node 20.11.1 it is "v20.11.1", for python
// 3.12.1 it is "Python 3.12.1", and for uv 0.5.1 it is "uv 0.5.1". Any other name, pnpm included,
// gets the bare version.
std::string expectedComponentVersion(std::string_view name, std::string_view version) {
    if (name == "node") return "v" + std::string(version);
    if (name == "python") return "Python " + std::string(version);
    if (name == "uv") return "uv " + std::string(version);
    return std::string(version);
}

// Empty output and output over 4096 bytes never match. An exact match is tried first, so a bare
// "uv 0.5.1" passes there. Only uv may also answer with the longer line that carries a commit and
// a date.
bool componentVersionOutputMatches(std::string_view name, std::string_view version, std::string_view output) {
    if (output.empty() || output.size() > 4096) return false;
    if (output == expectedComponentVersion(name, version)) return true;
    return name == "uv" && uvVersionLine(output, version);
}

// Validation ran on paths under the staging directory, so after the rename each of the six
// executable paths is moved from the staging root to the entry root. Example:
// /c/s1/runtime/node/bin/node becomes <entry_root>/runtime/node/bin/node. A path equal to the
// staging root, or one that climbs out of it, fails the whole relocation.
errs::Result<BuildToolchain> relocateBuildToolchain(const std::string& staging_root, const std::string& entry_root,
                                                    BuildToolchain toolchain) {
    for (std::string* p : {&toolchain.Node, &toolchain.Pnpm, &toolchain.Python, &toolchain.UV,
                           &toolchain.FunctionSchemaRuntime.Executable,
                           &toolchain.FunctionSchemaRuntime.PythonExecutable}) {
        auto rel = paths::rel(staging_root, *p);
        if (!rel.ok() || *rel == "." || *rel == ".." || rel->starts_with("../")) {
            return errs::make("managed Build toolchain executable escaped its staging root");
        }
        *p = paths::join(entry_root, *rel);
    }
    toolchain.Root = entry_root;
    return toolchain;
}

errs::Result<std::string> BuildToolchainResolver::fetch(const ctx::Context& c, std::string_view release_path,
                                                        int64_t limit) const {
    // The release path is checked before any URL is built from it.
    if (!safeReleasePath(release_path)) {
        return errs::make("unsafe Build toolchain release path " + errs::outside(text::quote(release_path)));
    }
    ports::HTTPRequest req;
    req.Method = "GET";
    req.URL = ReleaseURL(*origin_, release_path);
    // The limit goes to the client, and the body size is checked again below. A body over the
    // limit therefore ends in ErrResponseTooLarge even if the client returned it.
    req.MaxResponseBytes = limit;
    auto resp = ports_.http->Do(c, req);
    if (!resp.ok()) return wrapf("download managed Build toolchain", resp.error());
    // Every status other than 200 fails, including other 2xx codes.
    if (resp->StatusCode != 200) {
        return errs::make("download managed Build toolchain: HTTP " +
                          errs::Message::own(std::to_string(resp->StatusCode)));
    }
    if (int64_t(resp->Body.size()) > limit) {
        return wrapf("download managed Build toolchain", ports::ErrResponseTooLarge());
    }
    return std::move(resp->Body);
}

errs::Status BuildToolchainResolver::cleanupInterruptedAcquisitions() const {
    // Every entry in the schema root whose name starts with the staging prefix is removed. These
    // are the directories that acquire creates through MkdirTemp and does not promote. The first
    // removal failure stops the sweep.
    auto entries = ports_.fs->ReadDir(schemaRoot());
    if (!entries.ok()) return wrapf("inspect interrupted Build toolchain acquisitions", entries.error());
    const std::string prefix = stagingPrefix();
    for (const auto& e : *entries) {
        if (!e.name.starts_with(prefix)) continue;
        if (auto st = removeToolchainTree(*ports_.fs, paths::join(schemaRoot(), e.name)); !st.ok()) {
            return wrapf("remove interrupted Build toolchain acquisition", st.error());
        }
    }
    return errs::ok();
}

errs::Result<BuildToolchain> BuildToolchainResolver::acquire(const ctx::Context& c, const std::string& entry_root,
                                                             const BuildToolchainOptions& opts) const {
    auto& fs = *ports_.fs;
    // The manifest and its signature are both fetched under the metadata limit. Nothing from the
    // target is used until verifyTarget accepts the pair.
    const std::string manifest_path = releasePrefix() + buildToolchainManifestName(config_.CurrentVersion);
    VX_ASSIGN_OR_RETURN(std::string manifest, fetch(c, manifest_path, kBuildToolchainMetadataLimit));
    VX_ASSIGN_OR_RETURN(std::string signature, fetch(c, manifest_path + ".sig", kBuildToolchainMetadataLimit));
    VX_ASSIGN_OR_RETURN(buildToolchainManifestTarget target, verifyTarget(manifest, signature));
    // The signed size is checked against the acquisition limit before the callback runs or the
    // bundle is downloaded.
    if (target.Bundle.Size > kBuildToolchainBundleLimit) {
        return errs::make("signed Build toolchain bundle requires " +
                          errs::Message::own(std::to_string(target.Bundle.Size)) + " bytes, exceeding the " +
                          errs::Message::own(std::to_string(kBuildToolchainBundleLimit)) + "-byte acquisition limit");
    }
    // The callback receives only signed values; an error from it is returned as is, and nothing
    // further is downloaded.
    if (opts.BeforeBundleDownload) {
        BuildToolchainVerifiedBundlePlan plan{.URL = ReleaseURL(*origin_, target.Bundle.Path),
                                              .SHA256 = target.Bundle.SHA256,
                                              .Size = target.Bundle.Size,
                                              .Components = {}};
        for (const auto& comp : target.Components) {
            plan.Components.push_back({comp.Name, comp.Version, comp.SHA256, comp.Size});
        }
        VX_RETURN_IF_ERROR(opts.BeforeBundleDownload(plan));
    }
    // The signed size serves as the fetch limit. Exact size equality then also rejects a short
    // body before the digest is compared.
    VX_ASSIGN_OR_RETURN(std::string bundle, fetch(c, target.Bundle.Path, target.Bundle.Size));
    if (int64_t(bundle.size()) != target.Bundle.Size || digestHex(bundle) != target.Bundle.SHA256) {
        return errs::make("Build toolchain bundle digest or size does not match the signed manifest");
    }
    VX_ASSIGN_OR_RETURN(componentSources sources, readManagedBuildToolchainSources(bundle, target));
    // The bundle buffer is dropped once the sources are read, so it is not held while components
    // are written and extracted.
    bundle.clear();
    bundle.shrink_to_fit();

    // Staging lives in the schema root under the prefix that cleanupInterruptedAcquisitions
    // sweeps. Its mode is set to 0700 explicitly, and the directory is removed if that fails.
    auto staged = fs.MkdirTemp(schemaRoot(), stagingPrefix());
    if (!staged.ok()) return wrapf("create the managed Build toolchain staging directory", staged.error());
    const std::string staging = *staged;
    if (auto st = fs.Chmod(staging, 0700); !st.ok()) {
        (void)removeToolchainTree(fs, staging);
        return wrapf("secure the managed Build toolchain staging directory", st.error());
    }
    // Every step before promotion runs inside this lambda, so a single removal of staging covers
    // each possible failure.
    auto built = [&]() -> errs::Result<BuildToolchain> {
        VX_RETURN_IF_ERROR(writePrivateFile(fs, paths::join(staging, "manifest.json"), manifest, 0600));
        VX_RETURN_IF_ERROR(writePrivateFile(fs, paths::join(staging, "manifest.json.sig"), signature, 0600));
        VX_ASSIGN_OR_RETURN(BuildToolchain toolchain, materializeAndValidate(c, staging, sources, target));
        VX_RETURN_IF_ERROR(ensurePrivateDirectory(fs, versionRoot(), 0700));
        // materializeAndValidate froze the tree, so the root's mode is reset before the rename.
        if (auto st = fs.Chmod(staging, 0700); !st.ok()) {
            return wrapf("prepare the managed Build toolchain for promotion", st.error());
        }
        // After the rename, staging no longer exists under its old name. Only entry_root refers to
        // the tree.
        if (auto st = fs.Rename(staging, entry_root); !st.ok()) {
            return wrapf("atomically promote the managed Build toolchain", st.error());
        }
        return toolchain;
    }();
    if (!built.ok()) {
        (void)removeToolchainTree(fs, staging);
        return built.error();
    }
    // Promoted: from here on the entry stays, whatever follows.
    if (auto st = fs.Chmod(entry_root, 0500); !st.ok()) {
        return wrapf("freeze the promoted managed Build toolchain", st.error());
    }
    VX_RETURN_IF_ERROR(syncDirectory_(paths::dir(entry_root)));
    // relocateBuildToolchain compares against the old staging path string, which still names the
    // root the executables were validated under.
    VX_ASSIGN_OR_RETURN(BuildToolchain toolchain, relocateBuildToolchain(staging, entry_root, std::move(*built)));
    VX_RETURN_IF_ERROR(selectToolchain(c, target.Bundle.SHA256, toolchain));
    return toolchain;
}

// The tree has sources/ and runtime/ under the staging root. For each signed component, its raw
// bytes are written to sources/ and its contents go to runtime/<name>. The tree is frozen before
// validation, so checks see the final modes.
errs::Result<BuildToolchain> BuildToolchainResolver::materializeAndValidate(
    const ctx::Context& c, const std::string& staging_root, const componentSources& sources,
    const buildToolchainManifestTarget& target) const {
    auto& fs = *ports_.fs;
    const std::string source_dir = paths::join(staging_root, "sources");
    const std::string runtime_dir = paths::join(staging_root, "runtime");
    VX_RETURN_IF_ERROR(ensurePrivateDirectory(fs, source_dir, 0700));
    VX_RETURN_IF_ERROR(ensurePrivateDirectory(fs, runtime_dir, 0700));
    for (const auto& comp : target.Components) {
        auto bytes = sources.find(comp.Name);
        // A signed component without bytes in sources fails here, before anything is written for
        // it.
        if (bytes == sources.end()) {
            return errs::make("component " + errs::outside(comp.Name) + " differs from its signed identity");
        }
        VX_ASSIGN_OR_RETURN(std::string file, buildToolchainSourceFileName(comp.Name));
        VX_RETURN_IF_ERROR(writePrivateFile(fs, paths::join(source_dir, file), bytes->second, 0600));
        const std::string dest = paths::join(runtime_dir, comp.Name);
        VX_RETURN_IF_ERROR(ensurePrivateDirectory(fs, dest, 0700));
        // pnpm is one file, not an archive: its bytes are written directly as runtime/pnpm/pnpm
        // with mode 0700. Every other component is extracted as an archive.
        if (comp.Name == "pnpm") {
            VX_RETURN_IF_ERROR(writePrivateFile(fs, paths::join(dest, "pnpm"), bytes->second, 0700));
        } else if (auto extracted = readComponentArchive(&fs, bytes->second, dest); !extracted.ok()) {
            return wrapf("extract Build toolchain component " + errs::outside(comp.Name), extracted.error());
        }
    }
    // The Function schema runtime is looked up under a fixed source name rather than a manifest
    // component. It is kept read-only (0400) and extracted into runtime/.
    auto runtime = sources.find(std::string(kFunctionSchemaRuntimeSourceName));
    if (runtime == sources.end()) return errs::make("materialized Function schema runtime differs from its signed identity");
    VX_RETURN_IF_ERROR(writePrivateFile(fs, paths::join(source_dir, std::string(kFunctionSchemaRuntimeSourceFile)),
                                        runtime->second, 0400));
    if (auto st = extractFunctionSchemaRuntimeArchive(fs, runtime->second, runtime_dir); !st.ok()) {
        return wrapf("extract Function schema runtime", st.error());
    }
    VX_RETURN_IF_ERROR(freezeToolchainTree(fs, staging_root));
    return validateMaterialized(c, staging_root, sources, target);
}

// Checks run in order: layout, per-component identity and tree, schema runtime identity, then
// running each tool. No executable runs until every static check has passed.
errs::Result<BuildToolchain> BuildToolchainResolver::validateMaterialized(
    const ctx::Context& c, const std::string& root, const componentSources& sources,
    const buildToolchainManifestTarget& target) const {
    auto& fs = *ports_.fs;
    VX_RETURN_IF_ERROR(validateToolchainLayout(fs, root, target));
    BuildToolchain toolchain;
    for (const auto& comp : target.Components) {
        // Each component's source bytes must still have the signed size and digest before their
        // tree is inspected.
        if (!sources.matches(comp.Name, comp.Size, comp.SHA256)) {
            return errs::make("component " + errs::outside(comp.Name) + " differs from its signed identity");
        }
        const std::string dir = paths::join(paths::join(root, "runtime"), comp.Name);
        std::string executable;
        if (comp.Name == "pnpm") {
            // The source is the signed bytes (above): the materialized file,
            // read in fixed blocks, must have their size and digest.
            executable = paths::join(dir, "pnpm");
            auto materialized = privateFileDigest(fs, executable, kToolchainArtifactLimit);
            if (!materialized.ok() || materialized->size != comp.Size || materialized->sha256 != comp.SHA256) {
                return errs::make("materialized pnpm differs from its signed component");
            }
        } else {
            // The listing taken from the source archive is the expected content, so the extracted
            // tree must agree with the signed bytes, not only with itself.
            auto listing = listComponentSource(fs, sources, comp.Name);
            if (!listing.ok()) return wrapf("inspect Build toolchain component " + errs::outside(comp.Name), listing.error());
            if (auto st = validateRuntimeTree(fs, dir, *listing); !st.ok()) {
                return wrapf("materialized component " + errs::outside(comp.Name), st.error());
            }
            VX_ASSIGN_OR_RETURN(executable, componentExecutable(comp.Name, dir, *listing));
        }
        // Only these four names fill a field, so a component with any other name leaves every
        // executable field unchanged.
        if (comp.Name == "node") toolchain.Node = executable;
        if (comp.Name == "pnpm") toolchain.Pnpm = executable;
        if (comp.Name == "python") toolchain.Python = executable;
        if (comp.Name == "uv") toolchain.UV = executable;
    }
    const schemaruntime::RuntimeFiles files{*ports_.files, *ports_.tree, *ports_.opener};
    auto runtime = schemaruntime::LoadFunctionSchemaRuntime(
        files, paths::join(paths::join(root, "runtime"), std::string(kFunctionSchemaRuntimeName)), target.OS,
        target.Arch);
    if (!runtime.ok()) return wrapf("verify materialized Function schema runtime", runtime.error());
    const auto& signed_runtime = target.FunctionSchemaRuntime;
    // The runtime reports digests with a "sha256:" prefix while the manifest stores bare hex,
    // hence the prefix on both digests. The ABI version must match exactly.
    if (runtime->Identity.ABIVersion != signed_runtime.ABIVersion ||
        runtime->Identity.ProfileDigest != "sha256:" + signed_runtime.ProfileSHA256 ||
        runtime->Identity.BundleDigest != "sha256:" + signed_runtime.RuntimePayload.SHA256) {
        return errs::make("materialized Function schema runtime differs from its signed identity");
    }
    toolchain.Root = root;
    // The version, OS and architecture come from this program's configuration, not from the
    // manifest.
    toolchain.CLIVersion = config_.CurrentVersion;
    toolchain.OS = config_.OS;
    toolchain.Arch = config_.Arch;
    toolchain.FunctionSchemaRuntime = std::move(*runtime);
    VX_RETURN_IF_ERROR(validateVersions(c, toolchain, target));
    return toolchain;
}

errs::Status BuildToolchainResolver::validateVersions(const ctx::Context& c, const BuildToolchain& toolchain,
                                                      const buildToolchainManifestTarget& target) const {
    for (const auto& comp : target.Components) {
        ports::ProcessRequest req;
        if (comp.Name == "node") req.Executable = toolchain.Node;
        if (comp.Name == "pnpm") req.Executable = toolchain.Pnpm;
        if (comp.Name == "python") req.Executable = toolchain.Python;
        if (comp.Name == "uv") req.Executable = toolchain.UV;
        req.Args = {"--version"};
        // Each tool runs with the single argument "--version".
        auto run = ports_.process->Run(c, req);
        if (!run.ok()) {
            // A failure to run is wrapped in buildToolchainRuntimeTransportError, which keeps it
            // apart from a non-zero exit or a wrong answer; those return plain errors.
            return errs::Error(std::make_shared<buildToolchainRuntimeTransportError>(
                wrapf("run managed " + errs::outside(comp.Name) + " version validation", run.error())));
        }
        if (run->ExitCode != 0) {
            return errs::make("managed " + errs::outside(comp.Name) + " version validation exited " +
                              errs::Message::own(std::to_string(run->ExitCode)));
        }
        std::string output = text::trim_space(run->Stdout);
        // Whitespace is trimmed first, so stdout with only a newline counts as empty and stderr is
        // used instead.
        if (output.empty()) output = text::trim_space(run->Stderr);
        if (!componentVersionOutputMatches(comp.Name, comp.Version, output)) {
            // The error shows both the trimmed answer and the exact form that would have matched,
            // each quoted.
            return errs::make("managed " + errs::outside(comp.Name) + " reports version " +
                              errs::outside(text::quote(output)) + ", want " +
                              errs::outside(text::quote(expectedComponentVersion(comp.Name, comp.Version))));
        }
    }
    return errs::ok();
}

}  // namespace vexamoor::release
