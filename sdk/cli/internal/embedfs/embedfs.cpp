/*
 * Serves directory listings and file reads from a flat table of path and data pairs that stores no
 * directory entries: a directory exists only as the shared "dir/" prefix of some file path.
 * ReadDir scans the whole table and keeps the first path element after the prefix, marking it a
 * directory when another "/" follows. ReadFile tries an exact path match first, then uses the same
 * prefix test to tell a directory from a missing path. Both are linear in the table size.
 */
#include "embedfs/embedfs.h"

#include <algorithm>
#include <cerrno>

#include "errs/syserr.h"

namespace vexamoor::embedfs {

// For "a" with files "a/b/c.txt" and "a/x.txt", the prefix is "a/" and the rests "b/c.txt" and
// "x.txt" give "b" (a directory) and "x.txt".
errs::Result<std::vector<DirEntry>> FS::ReadDir(std::string_view dir) const {
    std::string prefix;
    // "." and the empty string both mean the top, where the empty prefix matches every path.
    if (dir != "." && !dir.empty()) prefix = std::string(dir) + "/";
    std::vector<DirEntry> out;
    for (size_t i = 0; i < count_; ++i) {
        std::string_view p = files_[i].path;
        if (p.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = p.substr(prefix.size());
        const auto slash = rest.find('/');
        // Without a slash, substr(0, npos) takes the whole rest, so the entry is a file.
        DirEntry e{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
        // Every file under one subdirectory yields that subdirectory's name, so only the first is
        // kept.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const DirEntry& o) { return o.name == e.name; });
        if (!seen) out.push_back(std::move(e));
    }
    // A file's own path has no trailing "/", so listing a file also matches nothing and reports
    // ENOENT, like an unknown directory.
    if (out.empty()) return errs::path_error("open", std::string(dir), ENOENT);
    // Sorting makes the listing independent of the table's order.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

errs::Result<std::string_view> FS::ReadFile(std::string_view path) const {
    const std::string prefix = std::string(path) + "/";
    for (size_t i = 0; i < count_; ++i) {
        // An exact match wins before any directory check.
        if (files_[i].path == path) return files_[i].data;
    }
    // Reached only when no file has exactly this path; any file below it makes it a directory, so
    // the error is EISDIR rather than ENOENT.
    for (size_t i = 0; i < count_; ++i) {
        if (files_[i].path.substr(0, prefix.size()) == prefix) {
            return errs::path_error("read", std::string(path), EISDIR);
        }
    }
    return errs::path_error("open", std::string(path), ENOENT);
}

}  // namespace vexamoor::embedfs
