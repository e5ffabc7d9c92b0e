// The private cache operations over the private-files port.
#include "domains/release/private_cache.h"

#include <memory>

#include "adapters/filesystem/paths.h"
#include "domains/release/buildtoolchain.h"
#include "domains/release/internal.h"
#include "domains/release/metadata.h"
#include "errs/syserr.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;
using internal::kDirType;
using internal::kLinkType;
using internal::kRegType;
using internal::kTypeMask;

// Each type test masks mode with kTypeMask and compares against one file-type value, so exactly
// one of is_dir, is_reg and is_link can hold for a given mode.
bool is_dir(const ports::FileInfo& i) { return (i.mode & kTypeMask) == kDirType; }
bool is_reg(const ports::FileInfo& i) { return (i.mode & kTypeMask) == kRegType; }
bool is_link(const ports::FileInfo& i) { return (i.mode & kTypeMask) == kLinkType; }
// Only the nine rwx bits; setuid, setgid and sticky bits are dropped, so they play no part in the
// permission comparison of requireExactCacheEntry.
mode_t perm(const ports::FileInfo& i) { return i.mode & 0777; }

// Ownership is decided by managedCacheOwnedByCurrentUser against the port's effective uid, not
// against any uid taken from the process directly.
bool owned(ports::PrivateFiles& fs, const ports::FileInfo& i) {
    return managedCacheOwnedByCurrentUser(i, fs.EffectiveUid());
}

// Identity by device and inode, used to tell whether the object opened is the one that was
// lstat-ed under the same name.
bool same(const ports::FileInfo& a, const ports::FileInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

// The message starts with the verification error's own text and the result wraps that error, so
// callers and tests can match ErrBuildToolchainCacheVerification with errs::is.
errs::Error invalid(const std::string& rest) {
    return errs::wrap(errs::text_parts(ErrBuildToolchainCacheVerification()) + ": " + errs::outside(rest),
                      ErrBuildToolchainCacheVerification());
}

}  // namespace

// Whether the cleaned absolute forms of path and its resolution differ: then
// some component of path is a symbolic link.
static errs::Result<bool> has_linked_component(ports::PrivateFiles& fs, const std::string& path,
                                               errs::Error* resolve_failure) {
    // A resolution failure is stored in resolve_failure and reported as success with false, so
    // each caller words that failure its own way; a failing Absolute still returns as an ordinary
    // error.
    auto resolved = fs.Canonical(path);
    if (!resolved.ok()) {
        *resolve_failure = resolved.error();
        return false;
    }
    VX_ASSIGN_OR_RETURN(std::string a, fs.Absolute(path));
    VX_ASSIGN_OR_RETURN(std::string b, fs.Absolute(*resolved));
    // Both sides are made absolute and cleaned before comparing, so only a difference the
    // resolution introduced counts, as when $D/home/c resolves to $D/real/c.
    return paths::clean(a) != paths::clean(b);
}

errs::Status ensurePrivateDirectory(ports::PrivateFiles& fs, const std::string& path, mode_t mode) {
    // MkdirAll may create the whole chain; the checks below still run for a directory that already
    // existed.
    if (auto st = fs.MkdirAll(path, mode); !st.ok()) {
        return errs::wrap("create private directory " + errs::outside(path) + ": " + errs::text_parts(st.error()),
                          st.error());
    }
    auto info = fs.Lstat(path);
    // These checks run before Chmod because a chmod through a link would change its target; a
    // directory owned by another user is refused with the same message.
    if (!info.ok() || !is_dir(*info) || is_link(*info) || !owned(fs, *info)) {
        return errs::make("private cache path " + errs::outside(path) + " is not a plain directory");
    }
    errs::Error resolve_failure;
    VX_ASSIGN_OR_RETURN(bool linked, has_linked_component(fs, path, &resolve_failure));
    // The resolve failure is checked before linked, since linked is false whenever resolution
    // failed.
    if (resolve_failure) {
        return errs::wrap(
            "resolve private cache path " + errs::outside(path) + ": " + errs::text_parts(resolve_failure),
            resolve_failure);
    }
    if (linked) return errs::make("private cache path " + errs::outside(path) + " contains a symlinked component");
    // Chmod sets the exact mode whatever the directory had before or the umask left: an existing
    // 0755 directory ends as 0700.
    if (auto st = fs.Chmod(path, mode); !st.ok()) {
        return errs::wrap("secure private directory " + errs::outside(path) + ": " + errs::text_parts(st.error()),
                          st.error());
    }
    return errs::ok();
}

errs::Status requireExactCacheEntry(ports::PrivateFiles& fs, const std::string& path, bool directory, mode_t mode) {
    VX_ASSIGN_OR_RETURN(ports::FileInfo info, fs.Lstat(path));
    // The link test comes first, so a link is refused under the type-or-permissions message before
    // any type or owner test; with mode 0700 a 0500 directory fails here.
    if (is_link(info) || perm(info) != (mode & 0777)) {
        return invalid("managed Build toolchain path " + path + " has the wrong type or permissions");
    }
    if (directory && !is_dir(info)) return invalid("managed Build toolchain path " + path + " is not a directory");
    if (!directory && !is_reg(info)) return invalid("managed Build toolchain path " + path + " is not a regular file");
    if (!owned(fs, info)) return invalid("managed Build toolchain path " + path + " is not owned by the current user");
    return errs::ok();
}

errs::Status validateExactCacheDirectory(ports::PrivateFiles& fs, const std::string& path, mode_t mode,
                                         const std::map<std::string, cacheEntryExpectation>& expected) {
    // The directory itself is held to the same exact check as its entries before it is listed.
    VX_RETURN_IF_ERROR(requireExactCacheEntry(fs, path, true, mode));
    VX_ASSIGN_OR_RETURN(std::vector<ports::DirEntry> entries, fs.ReadDir(path));
    // With the counts equal and every listed name found in expected, the names on disk are exactly
    // the expected set, since one directory cannot list a name twice; two files against one
    // expected name stop here with "contains 2 entries, want 1".
    if (entries.size() != expected.size()) {
        return errs::make(errs::outside(path) + " contains " + errs::Message::own(std::to_string(entries.size())) +
                          " entries, want " + errs::Message::own(std::to_string(expected.size())));
    }
    for (const auto& e : entries) {
        auto it = expected.find(e.name);
        if (it == expected.end()) {
            return errs::make(errs::outside(path) + " contains unexpected entry " + errs::outside(e.name));
        }
        // Each entry is checked only for its own type, mode and owner; a subdirectory's contents
        // are not listed.
        VX_RETURN_IF_ERROR(requireExactCacheEntry(fs, paths::join(path, e.name), it->second.directory, it->second.mode));
    }
    return errs::ok();
}

errs::Status inspectPrivateDirectory(ports::PrivateFiles& fs, const std::string& path, mode_t mode) {
    VX_RETURN_IF_ERROR(requireExactCacheEntry(fs, path, true, mode));
    errs::Error resolve_failure;
    VX_ASSIGN_OR_RETURN(bool linked, has_linked_component(fs, path, &resolve_failure));
    // Unlike ensurePrivateDirectory, a resolution failure is returned unwrapped and nothing is
    // created or changed.
    if (resolve_failure) return resolve_failure;
    if (linked) return invalid("managed Build toolchain path " + path + " contains a symlinked component");
    return errs::ok();
}

errs::Result<bool> plainRelativeDirectoryExists(ports::PrivateFiles& fs, const std::string& root,
                                                const std::string& relative) {
    // A missing root means the entry cannot exist, so it gives false rather than an error.
    auto root_info = fs.Lstat(root);
    if (!root_info.ok()) {
        if (errs::is_not_exist(root_info.error())) return false;
        return root_info.error();
    }
    if (!is_dir(*root_info) || is_link(*root_info)) {
        return errs::make("cache root " + errs::outside(root) + " is not a plain directory");
    }
    VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::DirectoryHandle> current, fs.OpenDirectory(root));
    // Comparing the opened handle with the earlier lstat catches a root replaced between the two
    // calls.
    auto opened = current->Stat();
    if (!opened.ok() || !same(*opened, *root_info)) {
        (void)current->Close();
        return errs::make("cache root " + errs::outside(root) + " changed while opening");
    }
    // Cleaning collapses inner "..": "a/../b" becomes "b" and is walked as one component.
    const std::string cleaned = paths::clean(relative);
    std::string so_far;
    size_t start = 0;
    for (;;) {
        const size_t slash = cleaned.find('/', start);
        // The last component runs to the end of the string; so_far holds the prefix walked so far
        // and names it in messages, such as "l" when l/b stops at the link l.
        const std::string part = cleaned.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        so_far = so_far.empty() ? part : so_far + "/" + part;
        // Every failure after the root is open goes through fail, so the current directory handle
        // is closed on each error path.
        auto fail = [&](errs::Error e) -> errs::Result<bool> {
            (void)current->Close();
            return e;
        };
        // After cleaning, "." and ".." can only remain at the front, as in "../x", and a cleaned
        // path beginning with '/' yields an empty first part; all of these are refused.
        if (part.empty() || part == "." || part == "..") {
            return fail(errs::make("cache entry path " + errs::outside(relative) + " is invalid"));
        }
        // LstatAt does not follow a link, so a link to a directory is reported as not a plain
        // directory instead of being walked through.
        auto first = current->LstatAt(part);
        if (!first.ok()) {
            // A missing component ends the walk with false, as "a/c" does when only a/b exists.
            if (errs::is_not_exist(first.error())) {
                (void)current->Close();
                return false;
            }
            return fail(first.error());
        }
        if (!is_dir(*first) || is_link(*first)) {
            return fail(errs::make("cache entry component " + errs::outside(so_far) + " is not a plain directory"));
        }
        auto next = current->OpenAt(part);
        if (!next.ok()) return fail(next.error());
        auto identity = (*next)->Stat();
        // The second lstat after the open catches a name replaced after the opened object was
        // taken: the handle must match both the entry seen before opening and the one seen after.
        auto second = current->LstatAt(part);
        if (!identity.ok() || !second.ok() || is_link(*second) || !same(*identity, *first) ||
            !same(*identity, *second)) {
            (void)(*next)->Close();
            return fail(errs::make("cache entry component " + errs::outside(so_far) + " changed while opening"));
        }
        // The parent is closed before the child replaces it, so only one handle stays open per
        // step; if that close fails the child is closed too.
        if (auto st = current->Close(); !st.ok()) {
            (void)(*next)->Close();
            return st.error();
        }
        current = std::move(*next);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    (void)current->Close();
    return true;
}

errs::Result<std::unique_ptr<ports::PrivateFile>> openExistingPrivateLockFile(ports::PrivateFiles& fs,
                                                                              const std::string& path) {
    VX_ASSIGN_OR_RETURN(ports::FileInfo info, fs.Lstat(path));
    // The mode is compared with all twelve permission bits, so 0600 with any special bit set, or
    // 0644, is refused; nothing is changed on refusal.
    if (!is_reg(info) || (info.mode & 07777) != 0600 || !owned(fs, info)) {
        return errs::make("managed Build toolchain lock " + errs::outside(path) + " is not a private regular file");
    }
    // Opening after the lstat leaves a window in which the name could change, so the opened file's
    // identity is compared with the lstat result below.
    VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> f, fs.Open(path, ports::PrivateOpen::ReadWrite, 0));
    auto opened = f->Stat();
    if (!opened.ok() || !same(*opened, info)) {
        (void)f->Close();
        return errs::make("managed Build toolchain lock " + errs::outside(path) + " changed while opening");
    }
    return f;
}

errs::Result<std::unique_ptr<ports::PrivateFile>> openPrivateLockFile(ports::PrivateFiles& fs,
                                                                      const std::string& path) {
    for (;;) {
        auto existing = openExistingPrivateLockFile(fs, path);
        // Only a not-exist error from the checked open leads to creation; a refused existing lock
        // is returned as it is, so a wrong lock is never replaced.
        if (existing.ok() || !errs::is_not_exist(existing.error())) return existing;
        auto created = fs.Open(path, ports::PrivateOpen::CreateExclusiveRW, 0600);
        if (!created.ok()) {
            // Another process created the lock between the two calls, so the loop retries and the
            // new file is held to the full checks of an existing lock.
            if (errs::errno_of(created.error()) == 17 /* EEXIST */) continue;
            return created.error();
        }
        // The chmod makes the mode exactly 0600 whatever the creation mode was reduced to; if it
        // fails the new file is closed and removed, so a later call does not find a lock of
        // another mode and refuse it.
        if (auto st = (*created)->Chmod(0600); !st.ok()) {
            (void)(*created)->Close();
            (void)fs.Remove(path);
            return st.error();
        }
        return std::move(*created);
    }
}

errs::Status writePrivateFile(ports::PrivateFiles& fs, const std::string& path, std::string_view data, mode_t mode) {
    // Missing parents are created 0700; existing ones keep their mode.
    if (auto st = fs.MkdirAll(paths::dir(path), 0700); !st.ok()) {
        return errs::wrap("create private file parent: " + errs::text_parts(st.error()), st.error());
    }
    // The exclusive create makes an existing file at path an error, so an earlier file is never
    // overwritten.
    auto f = fs.Open(path, ports::PrivateOpen::CreateExclusive, mode);
    if (!f.ok()) {
        return errs::wrap("create private file " + errs::outside(path) + ": " + errs::text_parts(f.error()), f.error());
    }
    // On a write or sync error the file is closed with its close error ignored, so the first
    // failure is the one reported.
    if (auto st = (*f)->Write(data); !st.ok()) {
        (void)(*f)->Close();
        return errs::wrap("write private file " + errs::outside(path) + ": " + errs::text_parts(st.error()),
                          st.error());
    }
    if (auto st = (*f)->Sync(); !st.ok()) {
        (void)(*f)->Close();
        return errs::wrap("sync private file " + errs::outside(path) + ": " + errs::text_parts(st.error()), st.error());
    }
    // A close error is reported too, since it can carry a failed write of buffered data.
    if (auto st = (*f)->Close(); !st.ok()) {
        return errs::wrap("close private file " + errs::outside(path) + ": " + errs::text_parts(st.error()),
                          st.error());
    }
    return errs::ok();
}

errs::Status writePrivateAtomic(ports::PrivateFiles& fs, const std::string& path, std::string_view data, mode_t mode,
                                const std::function<errs::Status(const std::string&)>& syncDirectory) {
    const std::string parent = paths::dir(path);
    VX_RETURN_IF_ERROR(fs.MkdirAll(parent, 0700));
    // The temporary is created in path's own parent, so the rename below moves a name within one
    // directory.
    VX_ASSIGN_OR_RETURN(auto temp, fs.CreateTemp(parent, ".selection-"));
    // Named references, not a structured binding: the lambda below captures
    // them, which the fuzz build's clang does not allow for bindings.
    auto& file = temp.first;
    const std::string& temp_path = temp.second;
    // open is cleared just before Close, so a Close that fails is not attempted a second time
    // below.
    bool open = true;
    errs::Status result = [&]() -> errs::Status {
        // The mode is set on the handle before any data is written, so the content never sits in a
        // file of another mode; the sync before the rename makes the data durable before the name
        // points at it.
        VX_RETURN_IF_ERROR(file->Chmod(mode));
        VX_RETURN_IF_ERROR(file->Write(data));
        VX_RETURN_IF_ERROR(file->Sync());
        open = false;
        VX_RETURN_IF_ERROR(file->Close());
        VX_RETURN_IF_ERROR(fs.Rename(temp_path, path));
        // syncDirectory is handed the parent after the rename, so the caller decides how the
        // renamed entry is made durable.
        return syncDirectory(parent);
    }();
    if (open) (void)file->Close();
    // The removal always runs: after a successful rename the temporary name is gone and not-exist
    // is expected; after a failure it removes the leftover temporary.
    auto removed = fs.Remove(temp_path);
    // A removal failure is reported only when everything else succeeded; otherwise the earlier
    // failure wins.
    if (result.ok() && !removed.ok() && !errs::is_not_exist(removed.error())) return removed;
    return result;
}

errs::Result<std::vector<WalkedPath>> walkTree(ports::PrivateFiles& fs, const std::string& root) {
    std::vector<WalkedPath> out;
    // The root comes first in the result; a root that is not a directory yields just itself.
    VX_ASSIGN_OR_RETURN(ports::FileInfo info, fs.Lstat(root));
    out.push_back({root, info});
    // Depth first, each directory's entries in name order.
    std::function<errs::Status(const std::string&)> visit = [&](const std::string& dir) -> errs::Status {
        VX_ASSIGN_OR_RETURN(std::vector<ports::DirEntry> entries, fs.ReadDir(dir));
        for (const auto& e : entries) {
            const std::string p = paths::join(dir, e.name);
            VX_ASSIGN_OR_RETURN(ports::FileInfo i, fs.Lstat(p));
            out.push_back({p, i});
            // Descent follows the lstat result, so a link to a directory is listed but never
            // entered; any failure abandons the whole walk.
            if (is_dir(i)) VX_RETURN_IF_ERROR(visit(p));
        }
        return errs::ok();
    };
    if (is_dir(info)) VX_RETURN_IF_ERROR(visit(root));
    return out;
}

errs::Status freezeToolchainTree(ports::PrivateFiles& fs, const std::string& root) {
    VX_ASSIGN_OR_RETURN(std::vector<WalkedPath> walked, walkTree(fs, root));
    // Walking in reverse handles children before their parents, so each directory's own mode
    // changes only after everything under it.
    for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
        // The type is read again at the time of the change instead of trusting the walk's earlier
        // lstat.
        VX_ASSIGN_OR_RETURN(ports::FileInfo info, fs.Lstat(it->path));
        // Links are skipped because chmod would change their target, which may lie outside the
        // tree.
        if (is_link(info)) continue;
        // Directories and files with the owner-execute bit become 0500, every other file 0400: a
        // 0755 file ends 0500 and a 0644 file 0400.
        const mode_t m = (is_dir(info) || (info.mode & 0100) != 0) ? 0500 : 0400;
        if (auto st = fs.Chmod(it->path, m); !st.ok()) {
            return errs::wrap("freeze managed Build toolchain path " + it->path + ": " + errs::text(st.error()),
                              st.error());
        }
    }
    return errs::ok();
}

errs::Status removeToolchainTree(ports::PrivateFiles& fs, const std::string& root) {
    // Every failure inside is ignored; RemoveAll below reports what still cannot be removed.
    std::function<void(const std::string&)> open_up = [&](const std::string& p) {
        auto info = fs.Lstat(p);
        if (!info.ok() || is_link(*info)) return;
        (void)fs.Chmod(p, 0700);
        if (!is_dir(*info)) return;
        auto entries = fs.ReadDir(p);
        if (!entries.ok()) return;
        for (const auto& e : *entries) open_up(paths::join(p, e.name));
    };
    open_up(root);
    // The test shows that removing an absent tree gives success.
    return fs.RemoveAll(root);
}

errs::Status syncToolchainDirectory(ports::PrivateFiles& fs, const std::string& directory) {
    auto d = fs.OpenDirectoryForSync(directory);
    if (!d.ok()) {
        return errs::wrap("open managed Build toolchain directory for sync: " + errs::text_parts(d.error()), d.error());
    }
    // The sync result is what is reported; the close after it ignores its own error on both paths.
    if (auto st = (*d)->Sync(); !st.ok()) {
        (void)(*d)->Close();
        return errs::wrap("sync managed Build toolchain directory: " + errs::text_parts(st.error()), st.error());
    }
    (void)(*d)->Close();
    return errs::ok();
}

}  // namespace vexamoor::release
