// The Function schema runtime archive: its allowed names and its extraction
// into a cache entry, every file created exclusively relative to the entry's
// "runtime" directory and every directory sealed 0500 at the end.
#include <set>

#include "adapters/filesystem/paths.h"
#include "domains/release/component_archive.h"
#include "domains/release/tar.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;

// The five entries the archive must contain. They are checked against the names seen only after
// every entry has been written, so an archive that lacks one fails even though its other files are
// already on disk.
constexpr std::string_view kRequired[] = {
    "function-schema-runtime/schema-runtime-profile.json",
    "function-schema-runtime/schema-runtime-bundle.json",
    "function-schema-runtime/bin/vexamoor-schema-dump",
    "function-schema-runtime/libexec/schema_dump_launcher.py",
    "function-schema-runtime/venv/bin/python3",
};

// Creates the chain of directories below the handle that is not known yet.
errs::Status mkdirs(ports::DirectoryHandle& dir, std::set<std::string>& made, const std::string& path) {
    // Stops at "." (the handle's own directory) or at a directory already created in this
    // extraction, so each directory is made once; made is shared by every entry in one
    // writeEntries call.
    if (path == "." || made.count(path)) return {};
    // Parents are made first: the recursion reaches the top before MkdirAt runs, so "a/b/c" makes
    // "a", then "a/b", then "a/b/c". Directories start at 0700 so files can still be created in
    // them until sealing.
    VX_RETURN_IF_ERROR(mkdirs(dir, made, paths::dir(path)));
    VX_RETURN_IF_ERROR(dir.MkdirAt(path, 0700));
    made.insert(path);
    return {};
}

// Walks the archive entry by entry, writing regular files and directories below dir. seen collects
// every accepted bare name for the kRequired check, and seal collects every directory to be made
// 0500 afterwards.
errs::Status writeEntries(ports::DirectoryHandle& dir, TarReader& tar, std::set<std::string>& seen,
                          std::set<std::string>& seal) {
    std::set<std::string> made;
    int64_t total = 0;
    // One 256 KiB buffer is reused for the data of every file.
    std::string buf(256 << 10, '\0');
    for (;;) {
        VX_ASSIGN_OR_RETURN(std::optional<TarEntry> next, tar.Next());
        if (!next) break;
        const TarEntry& e = *next;
        const std::string name = e.BareName();
        // BareName drops one trailing "/", so "x/" after "x" counts as the same name and is
        // refused as a duplicate.
        if (name.empty() || seen.count(name) || !safeFunctionSchemaRuntimePath(name)) {
            return errs::make("unsafe or duplicate runtime entry " + errs::outside(text::quote(e.Name)));
        }
        seen.insert(name);
        const char type = e.Type;
        if (type == '0') {
            // The limit is compared with what is left, not with total plus size, so the sum cannot
            // overflow. With 100 bytes left, a 101-byte entry fails on its declared size before
            // any of its data is read.
            if (e.Size < 0 || e.Size > kToolchainExpandedLimit - total) {
                return errs::make("runtime archive exceeds the " +
                                  errs::Message::own(std::to_string(kToolchainExpandedLimit)) + "-byte expanded limit");
            }
            // Only owner-read or owner-read-and-execute files are accepted: 0600 or 0755 fails,
            // and 0755 is reported as "has mode 0755".
            const uint32_t perm = e.Mode & 0777;
            if (perm != 0400 && perm != 0500) {
                char octal[8];
                std::snprintf(octal, sizeof octal, "%04o", unsigned(perm));
                return errs::make("runtime entry " + errs::outside(name) + " has mode " + errs::outside(octal) +
                                  ", want 0400 or 0500");
            }
            // Every ancestor of a file is sealed, including ones the archive never lists as
            // directory entries.
            for (std::string d = paths::dir(name); d != "."; d = paths::dir(d)) seal.insert(d);
            VX_RETURN_IF_ERROR(mkdirs(dir, made, paths::dir(name)));
            VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> file, dir.CreateAt(name, perm));
            bool ok = true;
            // Copies exactly the declared size. A failed read, a zero-byte read or a failed write
            // stops the copy.
            for (int64_t left = e.Size; left > 0;) {
                auto n = tar.Read(buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))));
                if (!n.ok() || *n == 0 || !file->Write(std::string_view(buf.data(), *n)).ok()) {
                    ok = false;
                    break;
                }
                left -= int64_t(*n);
            }
            // Close runs even after a failed copy, so the file is released before the error
            // returns.
            if (!file->Close().ok() || !ok) return errs::make("read runtime archive entry " + errs::outside(name));
            total += e.Size;
        } else if (type == '5') {
            // Unlisted parents of a directory are sealed with it.
            for (std::string d = name; d != "."; d = paths::dir(d)) seal.insert(d);
            VX_RETURN_IF_ERROR(mkdirs(dir, made, name));
        } else {
            return errs::make("runtime archive contains a link or special entry " + errs::outside(text::quote(e.Name)));
        }
        // Directories count too, and the check follows each entry, so the entry one past the limit
        // is written before the archive fails.
        if (int64_t(seen.size()) > kToolchainEntryLimit) {
            return errs::make("runtime archive exceeds " + errs::Message::own(std::to_string(kToolchainEntryLimit)) +
                              " entries");
        }
    }
    return {};
}

}  // namespace

// Accepts the runtime root itself, its two JSON files, and anything at or below bin, libexec or
// venv. It refuses empty, overlong, absolute, NUL- or backslash-bearing names, and any name not
// already in the form paths::clean gives it.
bool safeFunctionSchemaRuntimePath(std::string_view name) {
    if (name.empty() || name.size() > 16384 || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name[0] == '/' || paths::clean(name) != name) {
        return false;
    }
    if (name == kFunctionSchemaRuntimeName) return true;
    const std::string prefix = std::string(kFunctionSchemaRuntimeName) + "/";
    if (name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = name.substr(prefix.size());
    if (rest == "schema-runtime-profile.json" || rest == "schema-runtime-bundle.json") return true;
    for (std::string_view top : {"bin", "libexec", "venv"}) {
        // A "/" must follow the top name, so "binx" is not taken for "bin".
        if (rest == top || (rest.size() > top.size() && rest.substr(0, top.size()) == top && rest[top.size()] == '/')) {
            return true;
        }
    }
    return false;
}

// The order is: check the gzip header, open root, write every entry, check the required names,
// then seal. A failure at any step returns before sealing, leaving directories at 0700.
errs::Status extractFunctionSchemaRuntimeArchive(ports::PrivateFiles& fs, std::string_view archive,
                                                 const std::string& root) {
    TarReader tar(archive);
    VX_RETURN_IF_ERROR(tar.Open());
    VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::DirectoryHandle> dir, fs.OpenDirectory(root));
    std::set<std::string> seen;
    std::set<std::string> seal = {std::string(kFunctionSchemaRuntimeName)};
    auto written = writeEntries(*dir, tar, seen, seal);
    // On each failure the handle is closed with its status ignored, so the first error is the one
    // returned.
    if (!written.ok()) {
        (void)dir->Close();
        return written;
    }
    for (std::string_view required : kRequired) {
        if (!seen.count(std::string(required))) {
            (void)dir->Close();
            return errs::make("runtime archive omits " + errs::outside(std::string(required)));
        }
    }
    // Deepest first, so that no directory is sealed before what lies in it.
    for (auto d = seal.rbegin(); d != seal.rend(); ++d) {
        auto sub = dir->OpenAt(*d);
        // A failed open becomes the error that stops sealing.
        errs::Status st = sub.ok() ? (*sub)->Chmod(0500) : errs::Status(sub.error());
        if (sub.ok()) (void)(*sub)->Close();
        if (!st.ok()) {
            (void)dir->Close();
            return st;
        }
    }
    // Once every directory is sealed, the result of Close is the result.
    return dir->Close();
}

}  // namespace vexamoor::release
