// The multi-file Workspace transaction's journal: paths, manifest format and
// its validation, the Workspace source lock, the root check, the directory
// walks between the root and a destination, digests and the classification
// of a destination against its recorded states.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "adapters/filesystem/sysfile.h"
#include "adapters/filesystem/transaction.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::filesystem::tx {

namespace {

// Attaches the cause under a message the caller has built in full, which already includes the
// cause's text.
errs::Error wrapf(std::string text, const errs::Error& cause) { return errs::wrap(std::move(text), cause); }


// The four JSON whitespace characters.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first JSON value of text ends (one past it), found by matching
// brackets outside strings; text.size() when it does not end.
size_t first_value_end(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    // For empty or all-whitespace text, the whole text goes to the parser.
    if (i == text.size()) return i;
    const char first = text[i];
    if (first == '"') {
        for (++i; i < text.size(); ++i) {
            // Skips the escaped character, so \" does not end the string.
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                return i + 1;
            }
        }
        return text.size();
    }
    // A scalar runs until whitespace or a structural character: for "1 2" the value ends after
    // "1", and the "2" then fails the trailing-data check.
    if (first != '{' && first != '[') {
        while (i < text.size() && !is_space(text[i]) && std::string_view("{}[],:\"").find(text[i]) == std::string_view::npos) {
            ++i;
        }
        return i;
    }
    // Counts openers and closers without checking that their kinds match; json::parse judges the
    // cut text. For `{"a":1} x` the value ends at 7.
    int depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return text.size();
}

}  // namespace

// Each path is derived lexically from root alone, with no filesystem access.
transactionPaths workspaceTransactionPaths(const std::string& root) {
    transactionPaths p;
    p.metadata = paths::join(root, ".vexamoor");
    p.transactions = paths::join(p.metadata, "transactions");
    p.preparing = paths::join(p.transactions, "preparing");
    p.current = paths::join(p.transactions, "current");
    p.manifest = paths::join(p.current, "manifest.json");
    p.discarded = paths::join(p.transactions, "discarded");
    return p;
}

std::string encodeManifest(const transactionManifest& m) {
    return json::write(json::to_json(m), {.escape_html = true, .indent = "  "}) + "\n";
}

// Reads at most kManifestBound + 1 bytes, enough to tell that a manifest is too large without
// reading all of it.
errs::Result<transactionManifest> readTransactionManifest(const std::string& root, const transactionPaths& p) {
    // Opened without blocking and read only as a regular file: a named pipe
    // in its place would hold every command on this checkout in open(2) or
    // read(2), through SIGINT and SIGTERM.
    auto opened = sys::open_file(p.manifest, O_RDONLY | O_NONBLOCK);
    if (!opened.ok()) return wrapf("open interrupted Workspace transaction manifest: " + errs::text(opened.error()), opened.error());
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) {
        auto e = errs::path_error("stat", p.manifest, errno);
        return wrapf("open interrupted Workspace transaction manifest: " + errs::text(e), e);
    }
    if (!S_ISREG(st.st_mode)) return errs::make("interrupted Workspace transaction manifest is not a regular file");
    std::string data;
    char buf[65536];
    while (int64_t(data.size()) <= kManifestBound) {
        // Each read asks for no more than the bytes still allowed, plus one.
        const ssize_t n = ::read(opened->get(), buf, std::min<size_t>(sizeof buf, size_t(kManifestBound + 1 - int64_t(data.size()))));
        if (n < 0) {
            if (errno == EINTR) continue;
            auto e = errs::path_error("read", p.manifest, errno);
            return wrapf("read interrupted Workspace transaction manifest: " + errs::text(e), e);
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
    if (int64_t(data.size()) > kManifestBound) {
        return errs::make("interrupted Workspace transaction manifest exceeds " + std::to_string(kManifestBound) + " bytes");
    }
    return decodeTransactionManifest(root, data);
}

// Parses only the first JSON value, then allows nothing but whitespace after it, such as the final
// newline that encodeManifest writes. The decoded manifest must then pass
// validateTransactionManifest.
errs::Result<transactionManifest> decodeTransactionManifest(const std::string& root, std::string_view data) {
    const size_t end = first_value_end(data);
    auto value = json::parse(data.substr(0, end));
    if (!value.ok()) {
        return wrapf("decode interrupted Workspace transaction manifest: " + errs::text(value.error()), value.error());
    }
    transactionManifest m;
    if (auto e = json::from_json(*value, m, {.strict = true})) {
        return wrapf("decode interrupted Workspace transaction manifest: " + errs::text(e), e);
    }
    for (size_t i = end; i < data.size(); ++i) {
        if (!is_space(data[i])) return errs::make("interrupted Workspace transaction manifest contains trailing data");
    }
    VX_RETURN_IF_ERROR(validateTransactionManifest(root, m));
    return m;
}

// Expects a clean relative path: ".vexamoor" and ".vexamoor/x" overlap, while ".vexamoorx" does
// not.
bool overlapsMetadata(std::string_view rel) {
    return rel == ".vexamoor" || rel.rfind(".vexamoor/", 0) == 0;
}

// Requires version 1 and 1 to kMaxEntries entries. Each path must be canonical, inside root,
// outside metadata and unique, with self-consistent states and a total within the same bound the
// commit enforces. Created directories get the same path, metadata and uniqueness checks.
errs::Status validateTransactionManifest(const std::string& root, const transactionManifest& m) {
    if (m.version != 1) return errs::make("unsupported Workspace transaction manifest version " + std::to_string(m.version));
    if (m.entries.empty() || m.entries.size() > kMaxEntries) {
        return errs::make("Workspace transaction manifest has invalid entry count " + std::to_string(m.entries.size()));
    }
    std::vector<std::string> seen;
    int64_t total = 0;
    for (const auto& e : m.entries) {
        // Called only for its checks; the joined path is not used here.
        VX_ASSIGN_OR_RETURN(const std::string dest, manifestDestination(root, e.path));
        (void)dest;
        if (overlapsMetadata(e.path)) {
            return errs::make("Workspace transaction destination " + text::quote(e.path) + " overlaps private metadata");
        }
        // A linear search, so at most kMaxEntries squared comparisons.
        if (std::find(seen.begin(), seen.end(), e.path) != seen.end()) {
            return errs::make("duplicate Workspace transaction destination " + text::quote(e.path));
        }
        seen.push_back(e.path);
        if (auto st = validateTransactionState(e.new_state, true); !st.ok()) {
            return wrapf("invalid new state for " + e.path + ": " + errs::text(st.error()), st.error());
        }
        // The old state is checked against its own exists flag: either form is allowed, but it
        // must be consistent.
        if (auto st = validateTransactionState(e.old_state, e.old_state.exists); !st.ok()) {
            return wrapf("invalid old state for " + e.path + ": " + errs::text(st.error()), st.error());
        }
        total += e.old_state.size + e.new_state.size;
        if (total > kRecoveryBound) {
            return errs::make("Workspace transaction recovery artifacts exceed " + std::to_string(kRecoveryBound) + " bytes");
        }
    }
    std::vector<std::string> dirs;
    for (const auto& d : m.created_directories.value_or(std::vector<std::string>{})) {
        if (auto dest = manifestDestination(root, d); !dest.ok()) {
            return wrapf("invalid created directory " + text::quote(d) + ": " + errs::text(dest.error()), dest.error());
        }
        if (overlapsMetadata(d)) return errs::make("created directory " + text::quote(d) + " overlaps private metadata");
        if (std::find(dirs.begin(), dirs.end(), d) != dirs.end()) {
            return errs::make("duplicate created directory " + text::quote(d));
        }
        dirs.push_back(d);
    }
    return errs::ok();
}

// An existing state needs a plain artifact name, a 64-character hex digest, a size between 0 and
// kRecoveryBound and a mode of at most 0777. An absent state must carry no artifact, digest, size
// or mode at all.
errs::Status validateTransactionState(const transactionFileState& s, bool want_exists) {
    if (s.exists != want_exists) {
        return errs::make(std::string("exists=") + (s.exists ? "true" : "false") + ", want " +
                          (want_exists ? "true" : "false"));
    }
    if (s.exists) {
        if (!validArtifactName(s.artifact) || s.sha256.size() != 64 || s.size < 0 || s.size > kRecoveryBound ||
            s.mode > 0777) {
            return errs::make("invalid artifact, digest, size, or mode");
        }
        for (const char c : s.sha256) {
            // isxdigit accepts both upper- and lowercase hex.
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                char code[16];
                // Shows the offending byte as U+ followed by four hex digits: 'g' appears as
                // U+0067.
                std::snprintf(code, sizeof code, "U+%04X", unsigned(static_cast<unsigned char>(c)));
                auto inner = errs::make(std::string("encoding/hex: invalid byte: ") + code + " '" + std::string(1, c) + "'");
                return wrapf("invalid sha256 digest: " + errs::text(inner), inner);
            }
        }
        return errs::ok();
    }
    if (!s.artifact.empty() || !s.sha256.empty() || s.size != 0 || s.mode != 0) {
        return errs::make("absent state carries file metadata");
    }
    return errs::ok();
}

// The path must be relative and already clean, so "a//b", "./a" and "a/./b" are refused. The
// joined result must lie inside root, which refuses ".." and anything under it.
errs::Result<std::string> manifestDestination(const std::string& root, const std::string& path) {
    if (path.empty() || path[0] == '/') return errs::make("invalid Workspace transaction destination " + text::quote(path));
    if (paths::clean(path) != path) {
        return errs::make("Workspace transaction destination " + text::quote(path) + " is not canonical");
    }
    std::string dest = paths::join(root, path);
    VX_RETURN_IF_ERROR(validateDestination(root, dest));
    return dest;
}

// Requires a single path component: "new-0000" passes, while "x/y", "." and ".." fail.
bool validArtifactName(std::string_view name) {
    return !name.empty() && paths::base(name) == name && name != "." && name != "..";
}

// Pads the index to at least four digits and widens it as needed.
std::string artifactName(std::string_view kind, size_t index) {
    char num[32];
    std::snprintf(num, sizeof num, "%04zu", index);
    return std::string(kind) + "-" + num;
}

// root must be a real directory whose realpath equals its cleaned absolute path, so no component
// is a symlink. For example, /w/link/ws with link pointing at /data resolves to /data/ws and is
// refused.
errs::Status validateAtomicRoot(const std::string& root) {
    auto info = sys::lstat_path(root);
    if (!info.ok()) return wrapf("inspect atomic write root " + root + ": " + errs::text(info.error()), info.error());
    if (info->is_symlink()) return errs::make("atomic write root " + root + " must not be a symlink");
    if (!info->is_dir()) return errs::make("atomic write root " + root + " is not a directory");
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) {
        auto e = errs::path_error("lstat", root, errno);
        return wrapf("resolve atomic write root " + root + ": " + errs::text(e), e);
    }
    auto abs_root = paths::abs(root);
    if (!abs_root.ok()) return wrapf("resolve atomic write root " + root + ": " + errs::text(abs_root.error()), abs_root.error());
    if (paths::clean(resolved) != *abs_root) {
        return errs::make("atomic write root " + root + " contains a symlinked path component");
    }
    return errs::ok();
}

// A purely lexical check on cleaned paths. "." names the root itself and is refused along with
// anything that climbs out of it.
errs::Status validateDestination(const std::string& root, const std::string& dest) {
    auto rel = paths::rel(paths::clean(root), paths::clean(dest));
    if (!rel.ok()) return wrapf("resolve atomic write destination " + dest + ": " + errs::text(rel.error()), rel.error());
    if (*rel == "." || *rel == ".." || rel->rfind("../", 0) == 0) {
        return errs::make("atomic write destination " + dest + " is outside root " + root);
    }
    return errs::ok();
}

// The cleaned relative form is what the manifest stores and what duplicate detection compares.
errs::Result<std::string> transactionRelativePath(const std::string& root, const std::string& dest) {
    auto rel = paths::rel(root, dest);
    if (!rel.ok()) return wrapf("resolve Workspace transaction path " + dest + ": " + errs::text(rel.error()), rel.error());
    const std::string r = paths::clean(*rel);
    if (r == "." || r == ".." || r.rfind("../", 0) == 0) {
        return errs::make("Workspace transaction path " + dest + " is outside root " + root);
    }
    return r;
}

// The cache directory is XDG_CACHE_HOME when it is absolute. When it is unset or empty,
// HOME/.cache is used instead. A relative XDG_CACHE_HOME, or no HOME, falls back to TMPDIR or
// /tmp. The file name holds the hex of the first 16 bytes of the SHA-256 of the absolute root, so
// every process using the same cache directory shares one lock per absolute root.
errs::Result<std::string> workspaceSourceLockPath(const std::string& root) {
    std::string cache;
    bool known = true;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg) {
        if (paths::is_abs(xdg)) {
            cache = xdg;
        } else {
            known = false;
        }
    } else {
        const char* home = std::getenv("HOME");
        if (home && *home) {
            cache = std::string(home) + "/.cache";
        } else {
            known = false;
        }
    }
    if (!known || text::trim_space(cache).empty()) {
        const char* tmp = std::getenv("TMPDIR");
        cache = tmp && *tmp ? tmp : "/tmp";
    }
    const std::string dir = paths::join(cache, "vexamoor/locks");
    auto abs_root = paths::abs(root);
    if (!abs_root.ok()) return wrapf("resolve Workspace lock identity: " + errs::text(abs_root.error()), abs_root.error());
    digest::Sha256 h;
    h.update(*abs_root);
    const auto digest = h.finish();
    return paths::join(dir, "workspace-source-" + digest::Sha256::to_hex(digest.data(), 16) + ".lock");
}

namespace {

// The source locks this process holds, by lock file, with the thread that
// took each. That thread takes a lock it holds again at once (an operation
// that plans under the lock, then commits and recovers through the usual
// calls); any other thread waits on flock(2) as another process would.
std::mutex g_held_mu;
// Guarded by g_held_mu. An entry lives from the moment the file lock is acquired until the
// outermost SourceLock releases it.
std::map<std::string, std::thread::id> g_held;

// The outermost hold: its release lets go of the file lock, ending the
// holds taken again inside it.
class SourceLock final : public ports::Lock {
public:
    // Owns the file lock and its entry in g_held. The destructor releases a lock that was never
    // released explicitly.
    SourceLock(std::string path, std::unique_ptr<ports::Lock> file) : path_(std::move(path)), file_(std::move(file)) {}
    ~SourceLock() override { (void)Release(); }
    // Can be called more than once: file_ is moved out, so later calls return ok. The g_held entry
    // is dropped before the file lock is let go.
    errs::Status Release() override {
        if (!file_) return errs::ok();
        {
            std::lock_guard lk(g_held_mu);
            g_held.erase(path_);
        }
        auto file = std::move(file_);
        return file->Release();
    }

private:
    std::string path_;
    std::unique_ptr<ports::Lock> file_;
};

// A hold taken again inside the outermost one; releasing it does nothing.
class NestedSourceLock final : public ports::Lock {
public:
    // Holds nothing, so releasing it never ends the outer hold.
    errs::Status Release() override { return errs::ok(); }
};

}  // namespace

// The map check and the recording happen under the mutex, but the blocking wait does not. Two
// threads of one process therefore both wait on the file lock.
errs::Result<std::unique_ptr<ports::Lock>> acquireWorkspaceSourceLock(const std::string& root) {
    VX_ASSIGN_OR_RETURN(const std::string path, workspaceSourceLockPath(root));
    {
        std::lock_guard lk(g_held_mu);
        auto it = g_held.find(path);
        // Only the thread recorded as holder re-enters; any other thread goes on to wait for the
        // file lock.
        if (it != g_held.end() && it->second == std::this_thread::get_id()) {
            return std::unique_ptr<ports::Lock>(std::make_unique<NestedSourceLock>());
        }
    }
    // Creates the lock directory with mode 0700.
    if (auto st = sys::mkdir_all(paths::dir(path), 0700); !st.ok()) {
        return wrapf("create Workspace lock directory: " + errs::text(st.error()), st.error());
    }
    // No time limit, but SIGINT and SIGTERM end the wait.
    auto lock = acquireBlocking(path, ctx::Context::signals_only());
    if (!lock.ok()) return wrapf("acquire Workspace source lock: " + errs::text(lock.error()), lock.error());
    {
        std::lock_guard lk(g_held_mu);
        g_held[path] = std::this_thread::get_id();
    }
    return std::unique_ptr<ports::Lock>(std::make_unique<SourceLock>(path, std::move(*lock)));
}

namespace {

// dir and its ancestors strictly below root, deepest first, with whether each
// exists (as a plain directory); fails on anything else in the way.
errs::Result<std::vector<std::string>> walk_missing(const std::string& root, const std::string& dir) {
    // Precondition: dir lies under root, otherwise the walk runs up to "/" and stops there.
    // Example: with root /w, where only /w/a exists, dir /w/a/b gives ["/w/a/b"]. Because lstat
    // does not follow links, an existing symlink anywhere on the way fails, even one that points
    // at a directory.
    const std::string stop = paths::clean(root);
    std::vector<std::string> missing;
    std::string cur = paths::clean(dir);
    while (cur != stop) {
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT) return errs::path_error("lstat", cur, errno);
            missing.push_back(cur);
        } else if (!S_ISDIR(st.st_mode)) {
            return errs::make("parent " + cur + " is not a plain directory");
        }
        const std::string up = paths::dir(cur);
        // The filesystem root is its own parent, which ends the walk.
        if (up == cur) break;
        cur = up;
    }
    return missing;
}

}  // namespace

errs::Result<std::vector<std::string>> missingDirectories(const std::string& root, const std::string& dir) {
    return walk_missing(root, dir);
}

// Creates the missing directories shallowest first and returns only those this call created.
// EEXIST is accepted when something else made a directory there in the meantime. On any other
// failure, what this call created is removed again.
errs::Result<std::vector<std::string>> ensureDirectories(const std::string& root, const std::string& dir, mode_t mode) {
    VX_ASSIGN_OR_RETURN(std::vector<std::string> missing, walk_missing(root, dir));
    std::vector<std::string> created;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) {
            created.push_back(*it);
            continue;
        }
        const int e = errno;
        errs::Error err;
        if (e == EEXIST) {
            struct stat st {};
            if (::lstat(it->c_str(), &st) != 0) {
                err = errs::path_error("lstat", *it, errno);
            } else if (!S_ISDIR(st.st_mode)) {
                err = errs::make("parent " + *it + " is not a plain directory");
            } else {
                continue;
            }
        } else {
            err = errs::path_error("mkdir", *it, e);
        }
        rollbackDirectories(created);
        return err;
    }
    return created;
}

// Removes the directories deepest first. rmdir errors are ignored, so a directory that has gained
// contents stays.
void rollbackDirectories(const std::vector<std::string>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

std::string digestBytes(std::string_view data) { return digest::Sha256::hex(data); }

// Hashes while streaming and reads at most bound + 1 bytes, so a file over the bound is refused
// without being read to the end.
errs::Result<Digest> digestFile(const std::string& path, int64_t bound) {
    // The callers found a regular file here; what is opened must still be one.
    VX_ASSIGN_OR_RETURN(sys::Fd fd, sys::open_regular_nofollow(path, O_RDONLY));
    digest::Sha256 h;
    int64_t total = 0;
    char buf[65536];
    while (total <= bound) {
        const ssize_t n = ::read(fd.get(), buf, size_t(std::min<int64_t>(sizeof buf, bound + 1 - total)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::path_error("read", path, errno);
        }
        if (n == 0) break;
        h.update(std::string_view(buf, size_t(n)));
        total += n;
    }
    if (total > bound) return errs::make("file exceeds " + std::to_string(bound) + " bytes");
    const auto d = h.finish();
    return Digest{digest::Sha256::to_hex(d.data(), d.size()), total};
}

namespace {

// An absent state never matches. The mode must equal the permission bits exactly.
bool matches(const transactionFileState& s, const Digest& d, mode_t perm) {
    return s.exists && d.sha256 == s.sha256 && d.size == s.size && uint32_t(perm) == s.mode;
}

}  // namespace

// An absent destination is removed when an old file existed, meaning the old file was deleted and
// the new one not yet promoted. It counts as old when the old state was absent. A present file
// must match the new or the old state exactly, and anything else is an error.
errs::Result<destinationState> inspectDestination(const std::string& dest, const transactionEntry& e) {
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return e.old_state.exists ? destinationState::destinationRemoved : destinationState::destinationOld;
        }
        auto err = errs::path_error("lstat", dest, errno);
        return wrapf("inspect " + e.path + " during Workspace transaction recovery: " + errs::text(err), err);
    }
    if (!S_ISREG(st.st_mode)) {
        return errs::make("cannot recover Workspace transaction: " + e.path + " is no longer a regular file");
    }
    auto d = digestFile(dest, kRecoveryBound);
    if (!d.ok()) {
        return wrapf("inspect " + e.path + " during Workspace transaction recovery: " + errs::text(d.error()), d.error());
    }
    const mode_t perm = st.st_mode & 0777;
    if (matches(e.new_state, *d, perm)) return destinationState::destinationNew;
    if (matches(e.old_state, *d, perm)) return destinationState::destinationOld;
    return errs::make("destination " + e.path +
                      " changed since the operation was planned; cannot recover the Workspace transaction "
                      "automatically, and no files were changed");
}

// A rename hook, when present, replaces the real rename entirely.
errs::Status HookSet::rename(const std::string& from, const std::string& to) const {
    if (h && h->rename) return h->rename(from, to);
    return sys::rename_path(from, to);
}

void HookSet::step(std::string_view name) const {
    if (h && h->step) h->step(name);
}

void HookSet::beforeCommit() const {
    if (h && h->beforeCommit) h->beforeCommit();
}

void HookSet::afterPromote(int n) const {
    if (h && h->afterPromote) h->afterPromote(n);
}

// The journal leaves in one rename, so at every point current is either whole with its manifest or
// gone. A crash during deletion leaves only discarded, which the next call clears first.
errs::Status removeTransactionDirectory(const transactionPaths& p, const HookSet& hooks) {
    const auto removed = [](const errs::Error& e) {
        return wrapf("remove completed Workspace transaction: " + errs::text(e), e);
    };
    const auto synced = [](const errs::Error& e) {
        return wrapf("sync completed Workspace transaction cleanup: " + errs::text(e), e);
    };
    if (auto st = sys::remove_all(p.discarded); !st.ok()) return removed(st.error());
    // A missing current is accepted: there is then nothing to move, and the call still clears
    // discarded.
    if (::rename(p.current.c_str(), p.discarded.c_str()) != 0) {
        if (errno != ENOENT) return removed(errs::path_error("rename", p.current + " " + p.discarded, errno));
    }
    // Makes the move durable before its contents are deleted.
    if (auto st = sys::sync_directory(p.transactions); !st.ok()) return synced(st.error());
    hooks.step("journal moved aside");
    if (auto st = sys::remove_all(p.discarded); !st.ok()) return removed(st.error());
    hooks.step("journal removed");
    if (auto st = sys::sync_directory(p.transactions); !st.ok()) return synced(st.error());
    return errs::ok();
}

}  // namespace vexamoor::filesystem::tx
