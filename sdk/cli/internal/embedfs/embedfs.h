// Files built into the executable at build time, read at run time as a
// read-only directory tree. The build turns a set of source files into a
// generated table of paths and byte arrays (see cmake/embed.cmake); nothing
// runs at start-up to set it up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

namespace vexamoor::embedfs {

// One built-in file; path is relative to the embedded base directory, with
// "/" between elements ("content/SKILL.md").
struct File {
    std::string_view path;
    std::string_view data;
};

struct DirEntry {
    std::string name;  // last element only
    bool is_dir = false;
};

class FS {
public:
    constexpr FS() = default;
    constexpr FS(const File* files, size_t count) : files_(files), count_(count) {}

    // The entries directly under dir ("." for the top), sorted by name. A
    // directory that holds no file does not exist.
    errs::Result<std::vector<DirEntry>> ReadDir(std::string_view dir) const;
    // A file's bytes; a directory or a missing path is an error.
    errs::Result<std::string_view> ReadFile(std::string_view path) const;

private:
    const File* files_ = nullptr;
    size_t count_ = 0;
};

}  // namespace vexamoor::embedfs
