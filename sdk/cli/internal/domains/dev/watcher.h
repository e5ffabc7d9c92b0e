// The change watcher: a poll of file sizes and modification times over the
// files and trees of a checkout that decide what the loop does next
// (resolve the model again, reload Function processes or App dev servers).
// No file contents are read.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "errs/result.h"
#include "ports/files.h"

namespace vexamoor::dev {

struct fileStamp {
    int64_t size = 0;
    int64_t modTime = 0;  // nanoseconds since the Unix epoch
    friend bool operator==(const fileStamp&, const fileStamp&) = default;
};

using stampMap = std::unordered_map<std::string, fileStamp>;

struct changeSet {
    std::vector<std::string> paths;  // added, changed or removed, root-relative, sorted
    bool model = false;               // resolve the Workspace model again
    bool pythonDependencies = false;  // reload every Function process
    bool nodeDependencies = false;    // reload every App dev server
    std::vector<std::string> functions;  // Functions whose sources changed, sorted, each once
    bool empty() const { return paths.empty(); }
};

class scanner {
public:
    scanner(ports::FileTree& files, std::string root) : files_(files), root_(std::move(root)) {}

    // The changes since the previous successful scan; the first successful
    // scan only takes the picture and reports nothing. A failed scan keeps
    // the previous picture.
    errs::Result<changeSet> Scan();

    // A fresh picture of the watched files.
    errs::Result<stampMap> stamp();
    // A regular file (links followed) gets its stamp; anything else none.
    void stampFile(stampMap& into, const std::string& rel);
    // Every file of the tree, depth first in lexical order, links not
    // followed; hidden directories, __pycache__, node_modules and *.pyc are
    // skipped.
    errs::Status stampTree(stampMap& into, const std::string& name);
    // apps/<dir>/vexamoor.toml of each App directory.
    void stampAppMetadata(stampMap& into);

    bool primed() const { return primed_; }

private:
    void walk(stampMap& into, const std::string& rel);

    ports::FileTree& files_;
    std::string root_;
    stampMap stamps_;
    bool primed_ = false;
};

// What a sorted list of changed paths asks of the loop.
changeSet classifyChanges(const std::vector<std::string>& paths);

}  // namespace vexamoor::dev
