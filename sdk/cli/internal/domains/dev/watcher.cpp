// Polling the checkout for changes.
#include "domains/dev/watcher.h"

#include <algorithm>
#include <set>

#include "text/text.h"

namespace vexamoor::dev {

namespace {

// A change is seen only when the size or the nanosecond modification time differs.
fileStamp stamp_of(const ports::FileInfo& info) { return {info.size, info.mod_time.unix_nanos()}; }

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Skips hidden directories, such as ones named with a leading dot, and dependency or bytecode
// caches. An empty name is not treated as hidden.
bool skipped_directory(std::string_view name) {
    return (!name.empty() && name[0] == '.') || name == "__pycache__" || name == "node_modules";
}

}  // namespace

// Stat follows links. A missing or non-regular file gets no entry, so its appearing or vanishing
// shows as a change.
void scanner::stampFile(stampMap& into, const std::string& rel) {
    auto info = files_.Stat(text::join_path(root_, rel));
    if (!info.ok() || !info->is_regular()) return;
    into[rel] = stamp_of(*info);
}

// Keys are paths relative to the root, like "functions/orders/main.py", built by joining rel and
// the entry name with "/". A file whose Lstat fails is simply left out.
void scanner::walk(stampMap& into, const std::string& rel) {
    auto list = files_.ReadDir(text::join_path(root_, rel));
    if (!list.ok()) return;  // an unreadable directory is passed over
    for (const auto& e : *list) {
        const std::string path = rel + "/" + e.name;
        if (e.is_dir()) {
            if (!skipped_directory(e.name)) walk(into, path);
            continue;
        }
        if (ends_with(e.name, ".pyc")) continue;
        // Lstat, so a link is stamped by itself rather than by its target.
        auto info = files_.Lstat(text::join_path(root_, path));
        if (info.ok()) into[path] = stamp_of(*info);
    }
}

errs::Status scanner::stampTree(stampMap& into, const std::string& name) {
    auto top = files_.Lstat(text::join_path(root_, name));
    // A missing tree adds no entries and is not an error.
    if (!top.ok()) return errs::ok();
    if (!top->is_dir()) {
        // A tree root that is itself a file or a link is one entry.
        into[name] = stamp_of(*top);
        return errs::ok();
    }
    walk(into, name);
    return errs::ok();
}

// Only apps/<dir>/vexamoor.toml, one level deep, is watched under apps.
void scanner::stampAppMetadata(stampMap& into) {
    auto list = files_.ReadDir(text::join_path(root_, "apps"));
    if (!list.ok()) return;
    for (const auto& e : *list) {
        if (e.is_dir()) stampFile(into, "apps/" + e.name + "/vexamoor.toml");
    }
}

errs::Result<stampMap> scanner::stamp() {
    stampMap m;
    // Sized from the previous scan so a tree of about the same size builds without rehashing.
    m.reserve(stamps_.size() + 16);
    for (const char* f : {"vexamoor.toml", "pyproject.toml", "uv.lock", "package.json", "pnpm-lock.yaml"}) {
        stampFile(m, f);
    }
    for (const char* tree : {"functions", "queries"}) VX_RETURN_IF_ERROR(stampTree(m, tree));
    stampAppMetadata(m);
    return m;
}

// The first successful call only records the stamps and reports nothing. A failed stamp returns
// before stamps_ is replaced, so the next scan compares against the last good one.
errs::Result<changeSet> scanner::Scan() {
    VX_ASSIGN_OR_RETURN(stampMap next, stamp());
    stampMap previous = std::move(stamps_);
    stamps_ = std::move(next);
    if (!primed_) {
        primed_ = true;
        return changeSet{};
    }
    std::vector<std::string> changed;
    // New and changed paths, then removed ones. Sorting puts them in a fixed order whatever the
    // map's order.
    for (const auto& [path, s] : stamps_) {
        const auto it = previous.find(path);
        if (it == previous.end() || !(it->second == s)) changed.push_back(path);
    }
    for (const auto& [path, s] : previous) {
        if (!stamps_.count(path)) changed.push_back(path);
    }
    std::sort(changed.begin(), changed.end());
    return classifyChanges(changed);
}

// Decides what must be rebuilt: dependency files set the matching dependency flag, and the two
// Python ones also mark the model. Other paths keep only their place in paths.
changeSet classifyChanges(const std::vector<std::string>& paths) {
    changeSet out;
    out.paths = paths;
    std::set<std::string> functions;
    for (const auto& p : paths) {
        if (p == "pyproject.toml" || p == "uv.lock") {
            out.model = out.pythonDependencies = true;
        } else if (p == "package.json" || p == "pnpm-lock.yaml") {
            out.nodeDependencies = true;
        } else if (p == "vexamoor.toml") {
            out.model = true;
        } else if (p.rfind("functions/", 0) == 0) {
            out.model = true;
            // 10 is the length of "functions/". For "functions/orders/main.py", rest is
            // "orders/main.py" and the Function is "orders". A file directly under functions/ has
            // no slash and names no Function.
            const std::string rest = p.substr(10);
            const size_t slash = rest.find('/');
            if (slash != std::string::npos && slash > 0) functions.insert(rest.substr(0, slash));
        } else if (p.rfind("queries/", 0) == 0) {
            out.model = true;
        } else if (p.rfind("apps/", 0) == 0 && ends_with(p, "/vexamoor.toml")) {
            out.model = true;
        }
    }
    // The set removes duplicates and sorts the names.
    out.functions.assign(functions.begin(), functions.end());
    return out;
}

}  // namespace vexamoor::dev
