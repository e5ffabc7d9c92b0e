// Helpers of the multi-file transaction's tests: a picture of a checkout's
// files, and a child process that commits a transaction and is killed with
// SIGKILL at a named step.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "errs/error.h"
#include "ports/files.h"

namespace vexamoor::filesystem::testutil {

// What one path of a checkout holds.
struct Node {
    char type = '?';  // 'f' file, 'd' directory, 'l' link, '?' other
    std::string data;  // file bytes or link target
    mode_t perm = 0;
    friend bool operator==(const Node&, const Node&) = default;
};
using Tree = std::map<std::string, Node>;

// One file of a transaction, written briefly in the tests' tables.
inline ports::FileWrite W(std::string path, std::string data, mode_t mode = 0644,
                          std::optional<ports::FileExpectation> expected = std::nullopt) {
    return ports::FileWrite{std::move(path), std::move(data), mode, std::move(expected)};
}

inline void walk_tree(const std::string& dir, const std::string& rel, bool skip_metadata, Tree& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        if (skip_metadata && r == ".vexamoor") continue;
        const std::string full = dir + "/" + n;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        Node node;
        node.perm = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            node.type = 'f';
            node.data = read_file(full);
        } else if (S_ISDIR(st.st_mode)) {
            node.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            node.type = 'l';
            char buf[4096];
            const ssize_t k = ::readlink(full.c_str(), buf, sizeof buf);
            node.data.assign(buf, k > 0 ? size_t(k) : 0);
            node.perm = 0;
        }
        out[r] = node;
        if (node.type == 'd') walk_tree(full, r, false, out);
    }
}

// Every path of the checkout, the private metadata directory excluded.
inline Tree tree_of(const std::string& root) {
    Tree t;
    walk_tree(root, "", true, t);
    return t;
}

// Workspace source locks of the tests live in a scratch cache directory.
class ScratchCache : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        ::setenv("XDG_CACHE_HOME", dir_->path().c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<TempDir> dir_;
};
inline ::testing::Environment* const kScratchCache = ::testing::AddGlobalTestEnvironment(new ScratchCache);

// Everything, the metadata directory included.
inline Tree full_tree_of(const std::string& root) {
    Tree t;
    walk_tree(root, "", false, t);
    return t;
}

inline std::string describe(const Tree& t) {
    std::string out;
    for (const auto& [k, v] : t) {
        char perm[16];
        std::snprintf(perm, sizeof perm, "%04o", unsigned(v.perm));
        out += k + " " + v.type + " " + perm + " " + (v.type == 'f' ? "\"" + v.data + "\"" : v.data) + "\n";
    }
    return out;
}

// Runs fn in a child whose OS hooks kill it with SIGKILL when the step named
// `at` is reached (the n-th time, from 1). Returns whether the child was
// killed there; *detail gets the child's report when it was not.
inline bool killed_at(const std::string& at, int nth, const std::function<std::string(OS&)>& fn,
                      std::string* detail = nullptr) {
    ChildOutcome out = run_child([&] {
        int seen = 0;
        Hooks hooks;
        hooks.step = [&](std::string_view step) {
            if (step == at && ++seen == nth) ::raise(SIGKILL);
        };
        OS os(hooks);
        return fn(os);
    });
    if (detail) *detail = out.exited ? "exited " + std::to_string(out.status) + ": " + out.report : "";
    return !out.exited && out.status == SIGKILL;
}

// The names of the steps fn passes through, in order.
inline std::vector<std::string> steps_of(const std::function<void(OS&)>& fn) {
    std::vector<std::string> steps;
    Hooks hooks;
    hooks.step = [&](std::string_view s) { steps.emplace_back(s); };
    OS os(hooks);
    fn(os);
    return steps;
}

}  // namespace vexamoor::filesystem::testutil
