// The runtime archive's rules: entry names, canonical order, types and modes,
// the entry and size limits, the payload manifest and its digest, the three
// executables, unpacking with the cleaned-join check, and the exact match of
// an unpacked tree against the archive.
#include <set>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "domains/release/internal.h"
#include "domains/release/metadata.h"
#include "domains/release/runtime.h"
#include "domains/release/tar.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;

// Every entry except the root itself must begin with this prefix, and PayloadPass strips it before
// hashing a name, so "function-execution-runtime/bin/a" is hashed as "bin/a".
const std::string kRootPrefix = std::string(kRuntimeRootName) + "/";

// One message is shared by the name, type, mode, entry-limit and containment refusals below.
errs::Error unsafeEntry() { return errs::make("unsafe Function execution runtime archive entry"); }

// Finishes h and returns its digest as hex text; each hasher here is passed to it once, after its
// last update.
std::string hex(digest::Sha256& h) {
    const auto d = h.finish();
    return digest::Sha256::to_hex(d.data(), d.size());
}

}  // namespace

// The error is built once, on the first call, and the same static reference is returned
// afterwards; wrapped errors carry it so errs::is can match them.
const errs::Error& errFunctionExecutionRuntimeCacheInvalid() {
    static const errs::Error& e = errs::immortal(errs::make("the signed Function execution runtime cache failed verification"));
    return e;
}

const errs::Error& errFunctionExecutionRuntimeNotCached() {
    static const errs::Error& e = errs::immortal(errs::make("the signed Function execution runtime is not cached"));
    return e;
}

// Example: "function-execution-runtime/bin/" becomes "function-execution-runtime/bin", while "/x",
// "function-execution-runtime/../x" (clean differs) and "function-execution-runtimeX/y" (neither
// the root nor under its prefix) are refused; "/" is refused because it is empty once its slash is
// dropped.
errs::Result<std::string> validateFunctionExecutionRuntimeArchiveName(std::string_view name) {
    std::string n(name);
    if (!n.empty() && n.back() == '/') n.pop_back();
    if (n.empty() || n.front() == '/' || paths::clean(n) != n) return unsafeEntry();
    // rfind with position 0 is a starts-with test against the root prefix.
    if (n != kRuntimeRootName && n.rfind(kRootPrefix, 0) != 0) return unsafeEntry();
    return n;
}

// The manifest must name schema 1, this product, the fixed Python version and the caller's target,
// declare a well-formed digest, and list at least four distributions with non-empty, unique names
// that include the four required ones.
bool validExecutionRuntimePayloadManifest(std::string_view os, std::string_view arch,
                                          const executionRuntimePayloadManifest& m) {
    if (m.SchemaVersion != 1 || m.Product != kRuntimeProduct || m.PythonVersion != kRuntimePythonVersion) return false;
    if (m.Target.OS != os || m.Target.Arch != arch || !ValidDeclaredDigest(m.PayloadSHA256)) return false;
    if (m.ReservedDistributions.size() < 4) return false;
    std::set<std::string> names;
    for (const auto& d : m.ReservedDistributions) {
        // Inserting into the set doubles as the duplicate check: a second entry with the same name
        // fails insert and the whole manifest is refused.
        if (d.Name.empty() || d.Version.empty() || !names.insert(d.Name).second) return false;
    }
    for (const char* required : {"fastapi", "vexamoor", "vexamoor-api-client", "uvicorn"}) {
        if (!names.count(required)) return false;
    }
    return true;
}

namespace {

// The payload digest and the payload manifest's bytes, fed entry by entry
// with the archive's regular files in archive order.
class PayloadPass {
public:
    // Starts a regular file; a payload manifest over its limit is refused and
    // the file then contributes nothing.
    errs::Status start(std::string_view name, int64_t size) {
        // The manifest is recognised only at its exact full path; every other regular file goes
        // into the payload digest.
        manifest_entry_ = name == kRuntimePayloadManifestName;
        skipping_ = false;
        if (manifest_entry_) {
            // skipping_ makes later add calls drop this entry's bytes, and kept_ stays unset, so
            // finish reports a decode failure if it is reached.
            if (size > kRuntimePayloadManifestLimit) {
                skipping_ = true;
                return errs::make("Function execution runtime payload manifest is too large");
            }
            // emplace resets any previously kept bytes to an empty string before this manifest's
            // content arrives.
            kept_.emplace();
            kept_->reserve(size_t(size));
            return errs::ok();
        }
        // Each non-manifest file contributes its name relative to the root, a NUL byte, its
        // content and a newline; a file "function-execution-runtime/bin/a" holding "x" adds
        // "bin/a\0x\n". The manifest's own bytes are left out, so it can declare the digest of
        // everything else.
        digest_.update(name.substr(kRootPrefix.size()));
        digest_.update(std::string_view("\0", 1));
        return errs::ok();
    }
    void add(std::string_view data) {
        if (skipping_) return;
        if (manifest_entry_) {
            kept_->append(data);
        } else {
            digest_.update(data);
        }
    }
    void end() {
        if (!manifest_entry_) digest_.update("\n");
    }
    bool manifest_entry() const { return manifest_entry_; }
    // Fails when no manifest was kept or its bytes do not decode strictly as one document;
    // otherwise it returns the hex payload digest with the decoded manifest.
    errs::Result<std::pair<std::string, executionRuntimePayloadManifest>> finish() {
        if (!kept_) return errs::make("decode Function execution runtime payload manifest");
        auto m = DecodeStrictSingle<executionRuntimePayloadManifest>(*kept_);
        if (!m.ok()) return errs::make("decode Function execution runtime payload manifest");
        return std::pair<std::string, executionRuntimePayloadManifest>(hex(digest_), std::move(*m));
    }

private:
    digest::Sha256 digest_;
    std::optional<std::string> kept_;
    bool manifest_entry_ = false;
    bool skipping_ = false;
};

// Bytes are read through a 256 KiB buffer rather than whole entries at once.
constexpr size_t kReadBuffer = 256 << 10;

}  // namespace

// A standalone pass that computes only the payload digest and manifest; it does not check order,
// modes or limits, which inspectArchive does.
errs::Result<std::pair<std::string, executionRuntimePayloadManifest>> readExecutionRuntimePayloadManifest(
    std::string_view archive) {
    TarReader tar(archive);
    PayloadPass payload;
    std::string buf(kReadBuffer, '\0');
    for (;;) {
        auto next = tar.Next();
        if (!next.ok()) return internal::wrapf("read Function execution runtime archive", next.error());
        if (!*next) break;
        const TarEntry& e = **next;
        // Directory entries are skipped before their names are checked, so only non-directory
        // entries are name-validated here.
        if (e.Type == '5') continue;
        auto name = validateFunctionExecutionRuntimeArchiveName(e.Name);
        if (!name.ok()) return name.error();
        // An entry at the manifest path is read even if it is not regular; other non-regular
        // entries are skipped.
        if (*name != kRuntimePayloadManifestName && !e.Regular()) continue;
        VX_RETURN_IF_ERROR(payload.start(*name, e.Size));
        int64_t got = 0;
        for (;;) {
            auto n = tar.Read(buf.data(), buf.size());
            if (!n.ok()) {
                if (payload.manifest_entry()) return errs::make("read Function execution runtime payload manifest");
                return internal::wrapf("read Function execution runtime archive", n.error());
            }
            if (*n == 0) break;
            got += int64_t(*n);
            payload.add(std::string_view(buf.data(), *n));
        }
        // A manifest shorter than its header size is refused; other entries are not size-checked
        // in this pass.
        if (payload.manifest_entry() && got != e.Size) {
            return errs::make("read Function execution runtime payload manifest");
        }
        payload.end();
    }
    return payload.finish();
}

// One pass over the archive both builds the entry table and computes the
// payload digest; a failure of the payload part is held back until the
// table's own checks have passed, as if it came from a second pass.
errs::Result<functionExecutionRuntimeInspection> FunctionExecutionRuntimeResolver::inspectArchive(
    std::string_view archive) const {
    TarReader tar(archive);
    if (auto st = tar.Open(); !st.ok()) return internal::wrapf("read Function execution runtime archive", st.error());
    functionExecutionRuntimeInspection out;
    PayloadPass payload;
    // Only the first payload error is kept; the loop keeps reading, so table errors found later
    // still take precedence.
    std::optional<errs::Error> payload_failure;
    std::string previous;
    bool first = true;
    int64_t total = 0;
    std::string buf(kReadBuffer, '\0');
    for (;;) {
        auto next = tar.Next();
        if (!next.ok()) return internal::wrapf("read Function execution runtime archive", next.error());
        if (!*next) break;
        const TarEntry& e = **next;
        auto name = validateFunctionExecutionRuntimeArchiveName(e.Name);
        // The limit is tested before insertion, so exactly kRuntimeMaxEntries (200000) entries are
        // accepted and one more is refused.
        if (!name.ok() || out.entries.size() >= kRuntimeMaxEntries) return unsafeEntry();
        // Names must strictly increase in byte order, e.g. "function-execution-runtime", then
        // ".../bin", then ".../bin/a"; the count lookup also refuses a repeated name.
        if ((!first && !(*name > previous)) || out.entries.count(*name)) {
            return errs::make("Function execution runtime archive entries are not canonical");
        }
        first = false;
        previous = *name;
        const bool dir = e.Type == '5';
        // Directories must be 0700 with size 0, regular files 0400 or 0500; links, devices, setuid
        // bits and group or other bits are all refused.
        if ((!dir && !e.Regular()) || e.Size < 0 || e.Mode > 0777 || (dir && (e.Mode != 0700 || e.Size != 0)) ||
            (!dir && e.Mode != 0400 && e.Mode != 0500)) {
            return unsafeEntry();
        }
        if (dir) {
            // Because names arrive in ascending order, inserting with an end hint appends each
            // entry cheaply.
            out.entries.emplace_hint(out.entries.end(), *name, functionExecutionRuntimeArchiveEntry{true, e.Mode, 0, ""});
            continue;
        }
        // The limit minus the running total is compared rather than the sum, so a huge header size
        // cannot overflow; with total at 4 GiB minus 10, a size of 11 is refused.
        if (e.Size > kRuntimeMaxExpanded - total) {
            return errs::make("Function execution runtime archive exceeds expanded limit");
        }
        total += e.Size;
        // A payload error is held back while the file is still read and hashed, so the table's own
        // checks finish first.
        if (auto st = payload.start(*name, e.Size); !st.ok() && !payload_failure) payload_failure = st.error();
        digest::Sha256 h;
        for (;;) {
            auto n = tar.Read(buf.data(), buf.size());
            if (!n.ok()) return internal::wrapf("read Function execution runtime archive", n.error());
            if (*n == 0) break;
            const std::string_view chunk(buf.data(), *n);
            h.update(chunk);
            payload.add(chunk);
        }
        payload.end();
        // Each regular file's size and its own SHA-256 are kept for comparison against the
        // unpacked copy.
        out.entries.emplace_hint(out.entries.end(), *name, functionExecutionRuntimeArchiveEntry{false, e.Mode, e.Size, hex(h)});
    }
    if (!out.entries.count(std::string(kRuntimeRootName))) {
        return errs::make("Function execution runtime archive omits its root");
    }
    if (!out.entries.count(std::string(kRuntimePayloadManifestName))) {
        return errs::make("Function execution runtime archive omits its payload manifest");
    }
    // The root and manifest presence errors are reported before any held-back payload error.
    if (payload_failure) return *payload_failure;
    VX_ASSIGN_OR_RETURN(auto decoded, payload.finish());
    // decoded.first is the digest computed over the archive and must equal the one the manifest
    // declares.
    if (!validExecutionRuntimePayloadManifest(config_.OS, config_.Arch, decoded.second) ||
        decoded.first != decoded.second.PayloadSHA256) {
        return errs::make("Function execution runtime payload manifest is invalid");
    }
    // All three executables must be regular files with mode 0500; being present as directories or
    // as 0400 files fails.
    for (const char* exe : {"function-execution-runtime/venv/bin/python3", "function-execution-runtime/bin/vexamoor-serve",
                            "function-execution-runtime/bin/vexamoor-run"}) {
        auto it = out.entries.find(exe);
        if (it == out.entries.end() || it->second.directory || it->second.mode != 0500) {
            return errs::make("Function execution runtime archive is incomplete");
        }
    }
    out.payload = std::move(decoded.second);
    return out;
}

// Unpacks the same archive again; each entry must appear in the inspection table, and file modes
// come from that table rather than from the tar header.
errs::Status extractFunctionExecutionRuntime(ports::PrivateFiles& fs, std::string_view archive,
                                             const std::string& staging,
                                             const functionExecutionRuntimeInspection& inspection) {
    TarReader tar(archive);
    if (auto st = tar.Open(); !st.ok()) return internal::wrapf("read Function execution runtime", st.error());
    const std::string base = paths::clean(staging);
    std::string buf(256 << 10, '\0');
    for (;;) {
        VX_ASSIGN_OR_RETURN(std::optional<TarEntry> next, tar.Next());
        if (!next) break;
        auto name = validateFunctionExecutionRuntimeArchiveName(next->Name);
        if (!name.ok()) return unsafeEntry();
        auto it = inspection.entries.find(*name);
        if (it == inspection.entries.end()) return unsafeEntry();
        // Cleaned-join check: the joined, cleaned path must still begin with the staging directory
        // plus "/", or the entry is refused.
        const std::string target = paths::clean(base + "/" + *name);
        if (target.rfind(base + "/", 0) != 0) return unsafeEntry();
        if (it->second.directory) {
            // Directories are created 0700 whatever the archive says; freezing later sets their
            // final mode.
            VX_RETURN_IF_ERROR(fs.MkdirAll(target, 0700));
            continue;
        }
        VX_RETURN_IF_ERROR(fs.MkdirAll(paths::dir(target), 0700));
        VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> f,
                            fs.Open(target, ports::PrivateOpen::CreateExclusive, it->second.mode));
        for (;;) {
            auto n = tar.Read(buf.data(), buf.size());
            // On a read or write error the file is closed and a generic error returned; the partly
            // written tree is left for the caller to remove.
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
    // Names are taken relative to the root's parent, so the root itself maps to
    // "function-execution-runtime", matching archive names.
    const std::string root = paths::clean(runtime_root);
    const std::string parent = paths::dir(root);
    VX_ASSIGN_OR_RETURN(std::vector<WalkedPath> walked, walkTree(fs, root));
    const uid_t uid = fs.EffectiveUid();
    std::map<std::string, const WalkedPath*> by_name;
    for (const auto& w : walked) {
        const mode_t type = w.info.mode & internal::kTypeMask;
        // Only directories and regular files owned by the effective user are accepted; any other
        // type or owner fails at once.
        if ((type != internal::kDirType && type != internal::kRegType) ||
            !managedCacheOwnedByCurrentUser(w.info, uid)) {
            return errs::make("Function execution runtime cache contains an unsafe entry");
        }
        auto rel = paths::rel(parent, w.path);
        if (!rel.ok()) return rel.error();
        by_name[*rel] = &w;
    }
    // Equal counts together with every archive name being found below mean the unpacked tree has
    // no extra entries.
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
        // A default errs::Error tests false; a read error is held so the file is closed before it
        // is returned.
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
        // Both the byte count and the digest must match the inspection entry for this file.
        if (size != entry.size || hex(h) != entry.sha256) {
            return errs::make("Function execution runtime cache payload differs from its archive");
        }
    }
    return errs::ok();
}

}  // namespace vexamoor::release
