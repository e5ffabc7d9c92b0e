// The runtime archive's rules: entry names, canonical order, types and modes,
// the entry and size limits, the payload manifest and its digest, the three
// executables, unpacking with the cleaned-join check, and the exact match of
// an unpacked tree against the archive.
#include <set>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "domains/release/metadata.h"
#include "domains/release/runtime.h"
#include "domains/release/tar.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;

const std::string kRootPrefix = std::string(kRuntimeRootName) + "/";

errs::Error unsafeEntry() { return errs::make("unsafe Function execution runtime archive entry"); }

errs::Error readFailure(const std::string& what, const errs::Error& cause) {
    return errs::wrap(what + ": " + errs::text(cause), cause);
}

std::string hex(digest::Sha256& h) {
    const auto d = h.finish();
    return digest::Sha256::to_hex(d.data(), d.size());
}

constexpr mode_t kTypeMask = 0170000;

}  // namespace

const errs::Error& errFunctionExecutionRuntimeCacheInvalid() {
    static const errs::Error e = errs::make("the signed Function execution runtime cache failed verification");
    return e;
}

const errs::Error& errFunctionExecutionRuntimeNotCached() {
    static const errs::Error e = errs::make("the signed Function execution runtime is not cached");
    return e;
}

errs::Result<std::string> validateFunctionExecutionRuntimeArchiveName(std::string_view name) {
    std::string n(name);
    if (!n.empty() && n.back() == '/') n.pop_back();
    if (n.empty() || n.front() == '/' || paths::clean(n) != n) return unsafeEntry();
    if (n != kRuntimeRootName && n.rfind(kRootPrefix, 0) != 0) return unsafeEntry();
    return n;
}

bool validExecutionRuntimePayloadManifest(std::string_view os, std::string_view arch,
                                          const executionRuntimePayloadManifest& m) {
    if (m.SchemaVersion != 1 || m.Product != kRuntimeProduct || m.PythonVersion != kRuntimePythonVersion) return false;
    if (m.Target.OS != os || m.Target.Arch != arch || !ValidDeclaredDigest(m.PayloadSHA256)) return false;
    if (m.ReservedDistributions.size() < 4) return false;
    std::set<std::string> names;
    for (const auto& d : m.ReservedDistributions) {
        if (d.Name.empty() || d.Version.empty() || !names.insert(d.Name).second) return false;
    }
    for (const char* required : {"fastapi", "vexamoor", "vexamoor-api-client", "uvicorn"}) {
        if (!names.count(required)) return false;
    }
    return true;
}

errs::Result<std::pair<std::string, executionRuntimePayloadManifest>> readExecutionRuntimePayloadManifest(
    std::string_view archive) {
    TarReader tar(archive);
    digest::Sha256 payload;
    std::optional<std::string> kept;
    std::string buf(64 << 10, '\0');
    for (;;) {
        auto next = tar.Next();
        if (!next.ok()) return readFailure("read Function execution runtime archive", next.error());
        if (!*next) break;
        const TarEntry& e = **next;
        if (e.Type == '5') continue;
        auto name = validateFunctionExecutionRuntimeArchiveName(e.Name);
        if (!name.ok()) return name.error();
        if (*name == kRuntimePayloadManifestName) {
            if (e.Size > kRuntimePayloadManifestLimit) {
                return errs::make("Function execution runtime payload manifest is too large");
            }
            auto data = tar.ReadAll(kRuntimePayloadManifestLimit + 1);
            if (!data.ok() || int64_t(data->size()) != e.Size) {
                return errs::make("read Function execution runtime payload manifest");
            }
            kept = std::move(*data);
            continue;
        }
        if (!e.Regular()) continue;
        payload.update(std::string_view(*name).substr(kRootPrefix.size()));
        payload.update(std::string_view("\0", 1));
        for (;;) {
            auto n = tar.Read(buf.data(), buf.size());
            if (!n.ok()) return readFailure("read Function execution runtime archive", n.error());
            if (*n == 0) break;
            payload.update(std::string_view(buf.data(), *n));
        }
        payload.update("\n");
    }
    if (!kept) return errs::make("decode Function execution runtime payload manifest");
    auto m = DecodeStrictSingle<executionRuntimePayloadManifest>(*kept);
    if (!m.ok()) return errs::make("decode Function execution runtime payload manifest");
    return std::pair<std::string, executionRuntimePayloadManifest>(hex(payload), std::move(*m));
}

errs::Result<functionExecutionRuntimeInspection> FunctionExecutionRuntimeResolver::inspectArchive(
    std::string_view archive) const {
    TarReader tar(archive);
    if (auto st = tar.Open(); !st.ok()) return readFailure("read Function execution runtime archive", st.error());
    functionExecutionRuntimeInspection out;
    std::string previous;
    bool first = true;
    int64_t total = 0;
    std::string buf(64 << 10, '\0');
    for (;;) {
        auto next = tar.Next();
        if (!next.ok()) return readFailure("read Function execution runtime archive", next.error());
        if (!*next) break;
        const TarEntry& e = **next;
        auto name = validateFunctionExecutionRuntimeArchiveName(e.Name);
        if (!name.ok() || out.entries.size() >= kRuntimeMaxEntries) return unsafeEntry();
        if (out.entries.count(*name) || (!first && !(*name > previous))) {
            return errs::make("Function execution runtime archive entries are not canonical");
        }
        first = false;
        previous = *name;
        const bool dir = e.Type == '5';
        if ((!dir && !e.Regular()) || e.Size < 0 || e.Mode > 0777 || (dir && (e.Mode != 0700 || e.Size != 0)) ||
            (!dir && e.Mode != 0400 && e.Mode != 0500)) {
            return unsafeEntry();
        }
        if (dir) {
            out.entries[*name] = {true, e.Mode, 0, ""};
            continue;
        }
        total += e.Size;
        if (total > kRuntimeMaxExpanded) return errs::make("Function execution runtime archive exceeds expanded limit");
        digest::Sha256 h;
        for (;;) {
            auto n = tar.Read(buf.data(), buf.size());
            if (!n.ok()) return readFailure("read Function execution runtime archive", n.error());
            if (*n == 0) break;
            h.update(std::string_view(buf.data(), *n));
        }
        out.entries[*name] = {false, e.Mode, e.Size, hex(h)};
    }
    if (!out.entries.count(std::string(kRuntimeRootName))) {
        return errs::make("Function execution runtime archive omits its root");
    }
    if (!out.entries.count(std::string(kRuntimePayloadManifestName))) {
        return errs::make("Function execution runtime archive omits its payload manifest");
    }
    VX_ASSIGN_OR_RETURN(auto payload, readExecutionRuntimePayloadManifest(archive));
    if (!validExecutionRuntimePayloadManifest(config_.OS, config_.Arch, payload.second) ||
        payload.first != payload.second.PayloadSHA256) {
        return errs::make("Function execution runtime payload manifest is invalid");
    }
    for (const char* exe : {"function-execution-runtime/venv/bin/python3", "function-execution-runtime/bin/vexamoor-serve",
                            "function-execution-runtime/bin/vexamoor-run"}) {
        auto it = out.entries.find(exe);
        if (it == out.entries.end() || it->second.directory || it->second.mode != 0500) {
            return errs::make("Function execution runtime archive is incomplete");
        }
    }
    out.payload = std::move(payload.second);
    return out;
}

errs::Status extractFunctionExecutionRuntime(ports::PrivateFiles& fs, std::string_view archive,
                                             const std::string& staging,
                                             const functionExecutionRuntimeInspection& inspection) {
    TarReader tar(archive);
    if (auto st = tar.Open(); !st.ok()) return readFailure("read Function execution runtime", st.error());
    const std::string base = paths::clean(staging);
    std::string buf(256 << 10, '\0');
    for (;;) {
        VX_ASSIGN_OR_RETURN(std::optional<TarEntry> next, tar.Next());
        if (!next) break;
        auto name = validateFunctionExecutionRuntimeArchiveName(next->Name);
        if (!name.ok()) return unsafeEntry();
        auto it = inspection.entries.find(*name);
        if (it == inspection.entries.end()) return unsafeEntry();
        const std::string target = paths::clean(base + "/" + *name);
        if (target.rfind(base + "/", 0) != 0) return unsafeEntry();
        if (it->second.directory) {
            VX_RETURN_IF_ERROR(fs.MkdirAll(target, 0700));
            continue;
        }
        VX_RETURN_IF_ERROR(fs.MkdirAll(paths::dir(target), 0700));
        VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> f,
                            fs.Open(target, ports::PrivateOpen::CreateExclusive, it->second.mode));
        for (;;) {
            auto n = tar.Read(buf.data(), buf.size());
            if (!n.ok()) {
                (void)f->Close();
                return errs::make("extract Function execution runtime archive");
            }
            if (*n == 0) break;
            if (!f->Write(std::string_view(buf.data(), *n)).ok()) {
                (void)f->Close();
                return errs::make("extract Function execution runtime archive");
            }
        }
        if (!f->Close().ok()) return errs::make("extract Function execution runtime archive");
    }
    return errs::ok();
}

errs::Status validateExtractedFunctionExecutionRuntime(ports::PrivateFiles& fs, const std::string& runtime_root,
                                                       const functionExecutionRuntimeInspection& inspection) {
    const std::string root = paths::clean(runtime_root);
    const std::string parent = paths::dir(root);
    VX_ASSIGN_OR_RETURN(std::vector<WalkedPath> walked, walkTree(fs, root));
    const uid_t uid = fs.EffectiveUid();
    std::map<std::string, const WalkedPath*> by_name;
    for (const auto& w : walked) {
        const mode_t type = w.info.mode & kTypeMask;
        if ((type != 0040000 && type != 0100000) || !managedCacheOwnedByCurrentUser(w.info, uid)) {
            return errs::make("Function execution runtime cache contains an unsafe entry");
        }
        auto rel = paths::rel(parent, w.path);
        if (!rel.ok()) return rel.error();
        by_name[*rel] = &w;
    }
    if (walked.size() != inspection.entries.size()) {
        return errs::make("Function execution runtime cache entry count differs from its archive");
    }
    std::string buf(256 << 10, '\0');
    for (const auto& [name, entry] : inspection.entries) {
        auto it = by_name.find(name);
        const bool matches = it != by_name.end() && it->second->info.is_dir() == entry.directory &&
                             (it->second->info.mode & 0777) == (entry.directory ? 0500u : entry.mode);
        if (!matches) return errs::make("Function execution runtime cache layout differs from its archive");
        if (entry.directory) continue;
        VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> f,
                            fs.Open(it->second->path, ports::PrivateOpen::ReadOnly, 0));
        digest::Sha256 h;
        int64_t size = 0;
        errs::Error failed;
        for (;;) {
            auto n = f->Read(buf.data(), buf.size());
            if (!n.ok()) {
                failed = n.error();
                break;
            }
            if (*n == 0) break;
            size += int64_t(*n);
            h.update(std::string_view(buf.data(), *n));
        }
        (void)f->Close();
        if (failed) return failed;
        if (size != entry.size || hex(h) != entry.sha256) {
            return errs::make("Function execution runtime cache payload differs from its archive");
        }
    }
    return errs::ok();
}

}  // namespace vexamoor::release
