// The runtime payload digest ("sha256-path-mode-size-content-v1"): the root
// and everything under bin/, libexec/ and venv/, each entry checked for its
// exact kind and mode, listed in byte order of its relative path and fed with
// its mode, size and (for a file) its whole content, streamed, into one
// SHA-256.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::schemaruntime {

namespace paths = filesystem::paths;

namespace {

// Computes the raw payload digest of a runtime tree. Walker lists the root and everything under
// bin, libexec and venv, refusing symlinks, directories not at mode 0500 and anything that is not
// a regular file at 0400 or 0500. The list is then sorted by relative path. Each entry is hashed
// as path, mode and size and, for a file, its content streamed through streamFileDigest, all into
// one SHA-256. The walk finishes before any hashing, so a mode or link failure is reported without
// reading any file content.
struct PayloadEntry {
    std::string rel;  // with a trailing "/" for a directory
    std::string path;
    mode_t perm = 0;
    int64_t size = 0;
    bool file = false;
};

class Walker {
public:
    Walker(const RuntimeFiles& files, const std::string& root) : files_(files), root_(root) {}

    std::vector<PayloadEntry> entries;

    errs::Status visit(const std::string& path) {
        auto info = files_.fs.Lstat(path);
        if (!info.ok()) return info.error();
        VX_ASSIGN_OR_RETURN(std::string rel, paths::rel(root_, path));
        if (info->is_symlink()) return errs::make("runtime payload path " + errs::outside(rel) + " is a symlink");
        if (info->is_dir()) {
            if (info->perm() != 0500) {
                return errs::make("runtime payload directory " + errs::outside(rel) + " does not use mode 0500");
            }
            // A directory's rel gets a trailing "/". Because '/' sorts below the digits,
            // "venv/lib/" and everything under it sort before "venv/lib64".
            entries.push_back({rel + "/", path, 0500, 0, false});
            auto names = files_.tree.ReadDir(path);
            if (!names.ok()) return names.error();
            // ReadDir order does not matter, because the entries are sorted before hashing; the
            // first failing child ends the walk.
            for (const auto& e : *names) VX_RETURN_IF_ERROR(visit(paths::join(path, e.name)));
            return errs::ok();
        }
        if (!info->is_regular() || (info->perm() != 0400 && info->perm() != 0500)) {
            return errs::make("runtime payload file " + errs::outside(rel) +
                              " is not a canonical immutable regular file");
        }
        entries.push_back({rel, path, info->perm(), info->size, true});
        return errs::ok();
    }

private:
    const RuntimeFiles& files_;
    // Held by reference, so the root string must outlive the Walker.
    const std::string& root_;
};

}  // namespace

errs::Result<int64_t> streamFileDigest(ports::FileOpener& opener, const std::string& path, digest::Sha256& h,
                                       std::string& buf) {
    VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::ReadableFile> f, opener.Open(path));
    int64_t size = 0;
    for (;;) {
        // buf is reused for every chunk. On a read error the file is closed and the read error is
        // returned; after a full read, a close failure is returned instead of the size.
        auto n = f->Read(buf.data(), buf.size());
        if (!n.ok()) {
            (void)f->Close();
            return n.error();
        }
        if (*n == 0) break;
        h.update(std::string_view(buf.data(), *n));
        size += int64_t(*n);
    }
    VX_RETURN_IF_ERROR(f->Close());
    return size;
}

errs::Result<std::string> digestFunctionSchemaRuntimePayload(const RuntimeFiles& files, const std::string& root) {
    auto info = files.fs.Lstat(root);
    if (!info.ok()) return errs::wrap_prefix("inspect Function schema runtime root", info.error());
    if (!info->is_dir() || info->perm() != 0500) {
        return errs::make("Function schema runtime root must be a canonical immutable directory");
    }

    Walker walk(files, root);
    // The root entry is "." with no slash; '.' sorts before every top-level name.
    walk.entries.push_back({".", root, 0500, 0, false});
    for (const char* top : {"bin", "libexec", "venv"}) {
        if (auto st = walk.visit(paths::join(root, top)); !st.ok()) {
            return errs::wrap_prefix("inspect Function schema runtime payload", st.error());
        }
    }
    std::sort(walk.entries.begin(), walk.entries.end(),
              [](const PayloadEntry& a, const PayloadEntry& b) { return a.rel < b.rel; });

    digest::Sha256 h;
    // One 256 KiB buffer (1 << 18 bytes) serves every file.
    std::string buf(1 << 18, '\0');
    char mode[8];
    for (const auto& e : walk.entries) {
        // Each record is rel, NUL, four-digit octal mode, NUL, decimal size from lstat, NUL, the
        // content for a file, then a line feed. The root gives ".", NUL, "0500", NUL, "0", NUL,
        // line feed.
        std::snprintf(mode, sizeof mode, "%04o", unsigned(e.perm));
        h.update(e.rel);
        h.update(std::string_view("\0", 1));
        h.update(mode);
        h.update(std::string_view("\0", 1));
        h.update(std::to_string(e.size));
        h.update(std::string_view("\0", 1));
        if (e.file) {
            auto streamed = streamFileDigest(files.opener, e.path, h, buf);
            if (!streamed.ok()) return streamed.error();
        }
        h.update("\n");
    }
    const auto d = h.finish();
    // Lower-case hex with no "sha256:" prefix, compared by the loader with the bundle's
    // runtime_payload sha256.
    return digest::Sha256::to_hex(d.data(), d.size());
}

}  // namespace vexamoor::schemaruntime
