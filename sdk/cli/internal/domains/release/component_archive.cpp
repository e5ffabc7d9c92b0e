// Component sources, component archives and runtime trees of the managed
// Build toolchain.
#include "domains/release/component_archive.h"

#include <memory>
#include <set>
#include <vector>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "domains/release/private_cache.h"
#include "domains/release/tar.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

namespace paths = filesystem::paths;

// Shared copy and hash buffer of 256 KiB, used both for extraction and for re-hashing runtime
// files.
constexpr size_t kCopyBuffer = 256 << 10;
constexpr size_t kMaxComponentPath = 16384;

// Rejects empty text, text over 16384 bytes, NUL, backslash and any leading '/'. It runs on the
// raw text, before paths::clean could hide these.
bool unsafeText(std::string_view s) {
    return s.empty() || s.size() > kMaxComponentPath || s.find('\0') != std::string_view::npos ||
           s.find('\\') != std::string_view::npos || s[0] == '/';
}

// The same message covers two checks: the raw header count, and the map size once implied parent
// directories are counted.
std::string countLimit() { return "component archive exceeds " + std::to_string(kToolchainEntryLimit) + " entries"; }

// Where an archive is written: a handle on the destination directory, every
// path relative to it. Without a destination nothing is written.
class treeWriter {
public:
    // An empty destination gives an inactive writer with no handle. mkdirs and close then do
    // nothing, so archives can be listed without touching the filesystem.
    static errs::Result<treeWriter> open(ports::PrivateFiles* fs, const std::string& destination) {
        treeWriter w;
        if (destination.empty()) return w;
        VX_ASSIGN_OR_RETURN(w.dir_, fs->OpenDirectory(destination));
        return w;
    }
    bool active() const { return dir_ != nullptr; }
    // Dereferences dir_ unchecked, so callers must test active() first.
    ports::DirectoryHandle& dir() { return *dir_; }
    // Creates each directory of the chain that is not known to exist yet.
    errs::Status mkdirs(const std::string& path) {
        // Recursion creates ancestors first: mkdirs("a/b/c") reaches "a", then makes "a", "a/b"
        // and "a/b/c" in that order. Stopping at "." ends the walk for relative paths.
        if (!dir_ || path.empty() || path == ".") return {};
        // made_ remembers each created directory, so an explicit directory entry after its implied
        // creation is not made twice.
        if (made_.count(path)) return {};
        VX_RETURN_IF_ERROR(mkdirs(paths::dir(path)));
        VX_RETURN_IF_ERROR(dir_->MkdirAt(path, 0700));
        made_.insert(path);
        return {};
    }
    errs::Status close() { return dir_ ? dir_->Close() : errs::ok(); }

private:
    std::unique_ptr<ports::DirectoryHandle> dir_;
    std::set<std::string> made_;
};

// Copies exactly size bytes of the current entry into the digest and, when
// given, the file, and closes the file. False on any failure or a short copy.
bool copyEntry(TarReader& tar, int64_t size, digest::Sha256& h, ports::PrivateFile* file, std::string& buf) {
    // Failure does not stop the close below, so the handle is always released. The caller still
    // rejects the entry.
    bool ok = true;
    int64_t left = size;
    while (left > 0) {
        // Each read is capped at the buffer size, so a 600 KiB entry takes reads of 256, 256 and
        // 88 KiB.
        auto n = tar.Read(buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))));
        // A zero-byte read before size bytes have arrived means the archive is truncated.
        if (!n.ok() || *n == 0) {
            ok = false;
            break;
        }
        const std::string_view chunk(buf.data(), *n);
        h.update(chunk);
        if (file && !file->Write(chunk).ok()) {
            ok = false;
            break;
        }
        left -= int64_t(*n);
    }
    if (file && !file->Close().ok()) ok = false;
    return ok;
}

// Registers each missing ancestor of path as a directory, walking upward from the immediate
// parent. For example, "a/b/c" with "a" already known adds only "a/b".
errs::Status addRuntimeParents(componentRuntimeEntries& entries, treeWriter& writer, const std::string& path) {
    std::vector<std::string> added;
    for (std::string dir = paths::dir(path); dir != "."; dir = paths::dir(dir)) {
        auto it = entries.find(dir);
        if (it != entries.end()) {
            // A file at "a" followed by an entry "a/b" fails here instead of treating the file as
            // a directory.
            if (it->second.kind != componentEntryKind::directory) {
                return errs::make("component archive parent " + errs::outside(dir) + " is not a directory");
            }
            break;  // its own parents were registered with it
        }
        componentRuntimeEntry d;
        d.kind = componentEntryKind::directory;
        entries.emplace(dir, d);
        added.push_back(dir);
    }
    // added.front() is the deepest new ancestor, so one recursive mkdirs creates the whole new
    // chain.
    if (!added.empty()) VX_RETURN_IF_ERROR(writer.mkdirs(added.front()));
    return {};
}

// Resolves the pending hard link at start, and every pending link it leads
// to, without recursion: the chain is followed to its end, then each link
// becomes a copy of the regular file that ends it, deepest first.
errs::Status resolveHardlink(componentRuntimeEntries& entries, std::map<std::string, int>& state,
                             const std::set<std::string>& pending, treeWriter& writer, const std::string& start) {
    // state is shared across calls for one archive. A chain that reaches a link resolved earlier
    // stops at it as done.
    enum { unvisited = 0, inProgress = 1, done = 2 };
    std::vector<std::string> chain;
    std::string at = start;
    for (;;) {
        int& s = state[at];
        // Meeting a link still inProgress means the walk came back to itself, as with a->b, b->a.
        if (s == inProgress) return errs::make("component archive contains a hardlink cycle");
        if (s == done) break;
        s = inProgress;
        chain.push_back(at);
        const std::string target = entries.at(at).hardlink;
        auto it = entries.find(target);
        if (it == entries.end()) {
            return errs::make("component archive contains unresolved hardlink " + errs::outside(text::quote(target)));
        }
        // The walk ends at the first target that is not a pending link. Any kind is accepted here
        // and checked below.
        if (it->second.kind != componentEntryKind::pendingHardlink) break;
        if (!pending.count(target)) {
            return errs::make("component archive contains unresolved hardlink " + errs::outside(text::quote(target)));
        }
        at = target;
    }
    // Deepest first: for c->b->a with a regular file, the chain is [c, b]. b becomes a copy of a
    // first, so c then finds b regular.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        const std::string target = entries.at(*link).hardlink;
        const componentRuntimeEntry& t = entries.at(target);
        // A chain ending at a symlink or directory is rejected.
        if (t.kind != componentEntryKind::regular) {
            return errs::make("component archive hardlink " + errs::outside(text::quote(target)) +
                              " does not target a regular file");
        }
        // The copy keeps the target's size, digest and mode. It records the target in hardlink,
        // which validateRuntimeTree later uses to demand the same device and inode.
        componentRuntimeEntry copy = t;
        copy.hardlink = target;
        if (writer.active()) {
            VX_RETURN_IF_ERROR(writer.mkdirs(paths::dir(*link)));
            VX_RETURN_IF_ERROR(writer.dir().LinkAt(target, *link));
        }
        entries[*link] = std::move(copy);
        state[*link] = done;
    }
    return {};
}

// The size is compared first, so the digest is computed only for data of the signed length.
bool digestMatches(std::string_view data, int64_t size, const std::string& sha256) {
    return int64_t(data.size()) == size && digestHex(data) == sha256;
}

// The entries of the archive that tar reads; written below destination when
// it is not empty.
errs::Result<componentRuntimeEntries> readComponentEntries(ports::PrivateFiles* fs, TarReader& tar,
                                                           const std::string& destination);

}  // namespace

// One mapping serves the cached reader and the layout check, so both expect the same file names;
// pnpm is kept as a bare file, not a tarball.
errs::Result<std::string> buildToolchainSourceFileName(std::string_view component) {
    if (component == "node") return std::string("node.tar.gz");
    if (component == "pnpm") return std::string("pnpm");
    if (component == "python") return std::string("python.tar.gz");
    if (component == "uv") return std::string("uv.tar.gz");
    return errs::make("unsupported Build toolchain component " + errs::outside(text::quote(component)));
}

// Reads the bundle in one pass. Signed components and the schema runtime are kept in memory with
// their signed digests. The wheelhouse is verified and dropped, and any other entry is drained and
// ignored.
errs::Result<componentSources> readManagedBuildToolchainSources(std::string_view bundle,
                                                                const buildToolchainManifestTarget& target) {
    std::map<std::string, const buildToolchainTargetComponent*> by_path;
    for (const auto& c : target.Components) by_path[c.BundlePath] = &c;
    const auto& runtime = target.FunctionSchemaRuntime;
    TarReader tar(bundle);
    if (auto st = tar.Open(); !st.ok()) return errs::wrap_prefix("open managed Build toolchain bundle", st.error());
    componentSources out;
    std::set<std::string> seen;
    bool wheelhouse = false;
    for (;;) {
        auto next = tar.Next();
        if (!next.ok()) return errs::wrap_prefix("read managed Build toolchain bundle", next.error());
        if (!*next) break;
        const TarEntry& e = **next;
        // Every entry, even one that is later ignored, must be a regular file with a safe, unique
        // name and a size from 1 up to the artifact limit.
        if (e.Type != '0' || !safeBuildToolchainArchiveEntry(e.Name) || seen.count(e.Name) || e.Size < 1 ||
            e.Size > kToolchainArtifactLimit) {
            return errs::make("managed Build toolchain bundle contains unsafe or duplicate entry " +
                              errs::outside(text::quote(e.Name)));
        }
        seen.insert(e.Name);
        if (e.Name == runtime.BundlePath) {
            auto data = tar.ReadAll(e.Size);
            // Comparing the data with the header size catches short reads, and digestMatches then
            // checks the signed size and SHA-256.
            if (!data.ok() || int64_t(data->size()) != e.Size || !digestMatches(*data, runtime.Size, runtime.SHA256)) {
                return errs::make("managed Function schema runtime differs from its signed identity");
            }
            // Recording the signed digest lets componentSources::matches skip re-hashing these
            // bytes.
            out.digests[std::string(kFunctionSchemaRuntimeSourceName)] = runtime.SHA256;
            out[std::string(kFunctionSchemaRuntimeSourceName)] = std::move(*data);
        } else if (e.Name == runtime.Wheelhouse.BundlePath) {
            auto data = tar.ReadAll(e.Size);
            if (!data.ok() || int64_t(data->size()) != e.Size) {
                return errs::make("read managed Function schema runtime wheelhouse");
            }
            VX_RETURN_IF_ERROR(verifyFunctionSchemaRuntimeWheelhouse(*data, target.OS, target.Arch, runtime.Wheelhouse));
            wheelhouse = true;
        } else if (auto it = by_path.find(e.Name); it != by_path.end()) {
            const buildToolchainTargetComponent& c = *it->second;
            auto data = tar.ReadAll(e.Size);
            if (!data.ok() || int64_t(data->size()) != e.Size || !digestMatches(*data, c.Size, c.SHA256)) {
                return errs::make("managed Build toolchain component " + errs::outside(c.Name) +
                                  " differs from its signed identity");
            }
            out.digests[c.Name] = c.SHA256;
            out[c.Name] = std::move(*data);
        } else {
            // Unknown entries are read to their end in 16 KiB chunks so that Next starts at the
            // following header.
            char buf[16 << 10];
            for (;;) {
                auto n = tar.Read(buf, sizeof buf);
                if (!n.ok()) {
                    return errs::wrap_prefix("read managed Build toolchain bundle entry " + errs::outside(e.Name),
                                             n.error());
                }
                if (*n == 0) break;
            }
        }
    }
    // Completeness needs the wheelhouse plus exactly one entry per component and the runtime. With
    // three components that is four entries. Two components sharing a Name leave out.size() short
    // and fail.
    bool complete = wheelhouse && out.count(std::string(kFunctionSchemaRuntimeSourceName)) &&
                    out.size() == target.Components.size() + 1;
    for (const auto& c : target.Components) complete = complete && out.count(c.Name);
    if (!complete) return errs::make("managed Build toolchain bundle omits one or more signed components");
    return out;
}

// Unlike the bundle reader, this keeps no bytes in memory. It records each file's path and size
// with the digest it was found to match, and any mismatch fails the whole read.
errs::Result<componentSources> readCachedBuildToolchainSources(ports::PrivateFiles& fs, const std::string& root,
                                                               const buildToolchainManifestTarget& target) {
    componentSources out;
    const std::string sources = paths::join(root, "sources");
    // Each source is hashed in fixed blocks and left in its file.
    auto leave = [&](const std::string& name, const std::string& path, int64_t size,
                     const std::string& sha256) -> errs::Result<bool> {
        // Read errors, including files over the artifact limit, are wrapped. A size or digest
        // mismatch returns false instead, so the caller can report it separately.
        VX_ASSIGN_OR_RETURN(privateFileSum sum, privateFileDigest(fs, path, kToolchainArtifactLimit));
        if (sum.size != size || sum.sha256 != sha256) return false;
        out.digests[name] = sum.sha256;
        out.files[name] = {path, size};
        return true;
    };
    for (const auto& c : target.Components) {
        VX_ASSIGN_OR_RETURN(std::string file, buildToolchainSourceFileName(c.Name));
        auto same = leave(c.Name, paths::join(sources, file), c.Size, c.SHA256);
        if (!same.ok()) return errs::wrap_prefix("read cached Build toolchain component " + errs::outside(c.Name), same.error());
        if (!*same) return errs::make("cached Build toolchain component " + errs::outside(c.Name) + " differs from its signed identity");
    }
    const auto& runtime = target.FunctionSchemaRuntime;
    auto same = leave(std::string(kFunctionSchemaRuntimeSourceName),
                      paths::join(sources, std::string(kFunctionSchemaRuntimeSourceFile)), runtime.Size, runtime.SHA256);
    if (!same.ok()) return errs::wrap_prefix("read cached Function schema runtime", same.error());
    if (!*same) return errs::make("cached Function schema runtime differs from its signed identity");
    return out;
}

// A file-backed source is judged only by its recorded size and digest, because its bytes are not
// held. An in-memory source is hashed only when no digest was recorded.
bool componentSources::matches(const std::string& name, int64_t size, const std::string& sha256) const {
    const auto known = digests.find(name);
    if (const auto f = files.find(name); f != files.end()) {
        return f->second.size == size && known != digests.end() && known->second == sha256;
    }
    const auto bytes = find(name);
    return bytes != end() && int64_t(bytes->second.size()) == size &&
           (known != digests.end() ? known->second : digestHex(bytes->second)) == sha256;
}

// Lists entries without writing anything, using a null fs and an empty destination. For a
// file-backed source, the archive is parsed through a hashing reader, so a single pass both lists
// and verifies the file.
errs::Result<componentRuntimeEntries> listComponentSource(ports::PrivateFiles& fs, const componentSources& sources,
                                                          const std::string& name) {
    const auto f = sources.files.find(name);
    if (f == sources.files.end()) {
        const auto bytes = sources.find(name);
        if (bytes == sources.end()) return errs::make("component " + errs::outside(name) + " differs from its signed identity");
        return readComponentArchive(nullptr, bytes->second, "");
    }
    const auto known = sources.digests.find(name);
    VX_ASSIGN_OR_RETURN(privateFileReader reader, privateFileReader::open(fs, f->second.path, kToolchainArtifactLimit));
    digest::Sha256 h;
    const ByteSource source = [&](char* buf, size_t n) -> errs::Result<size_t> {
        VX_ASSIGN_OR_RETURN(size_t got, reader.read(buf, n));
        h.update(std::string_view(buf, got));
        return got;
    };
    TarReader tar(source);
    VX_ASSIGN_OR_RETURN(componentRuntimeEntries entries, readComponentEntries(nullptr, tar, ""));
    // What follows the archive's end counts towards the digest too.
    char rest[4096];
    for (;;) {
        VX_ASSIGN_OR_RETURN(size_t n, source(rest, sizeof rest));
        if (n == 0) break;
    }
    // The check runs only after parsing, so the entries of a file that fails it are discarded and
    // never returned.
    if (reader.size() != f->second.size || known == sources.digests.end() || h.finish_hex() != known->second) {
        return errs::make("component " + errs::outside(name) + " differs from its signed identity");
    }
    return entries;
}

// Accepts only a relative path already in clean form, allowing one trailing slash as directory
// entries carry. "a/b/" gives "a/b", while "a//b", "a/./b", "../x" and "." are rejected.
errs::Result<std::string> safeComponentPath(std::string_view name) {
    const errs::Error unsafe = errs::make("unsafe component path");
    if (unsafeText(name)) return unsafe;
    const std::string cleaned = paths::clean(name);
    if (cleaned == "." || cleaned == ".." || cleaned.rfind("../", 0) == 0) return unsafe;
    std::string_view bare = name;
    if (bare.size() > 1 && bare.back() == '/') bare.remove_suffix(1);
    if (cleaned != bare) return unsafe;
    return cleaned;
}

// The target is resolved against the link's own directory. "bin/node" -> "../lib/x" resolves to
// "lib/x" and is accepted, while "node" -> ".." resolves to ".." and is rejected.
errs::Result<std::string> safeComponentLink(std::string_view path, std::string_view link) {
    if (unsafeText(link)) {
        return errs::make("component archive contains unsafe symlink " + errs::outside(text::quote(link)));
    }
    const std::string cleaned = paths::clean(link);
    const std::string resolved = paths::clean(paths::dir(path) + "/" + cleaned);
    if (resolved == ".." || resolved.rfind("../", 0) == 0) {
        return errs::make("component archive symlink escapes its root");
    }
    // The cleaned target is returned, not the resolved one, so the symlink stays relative.
    return cleaned;
}

errs::Result<componentRuntimeEntries> readComponentArchive(ports::PrivateFiles* fs, std::string_view archive,
                                                           const std::string& destination) {
    TarReader tar(archive);
    return readComponentEntries(fs, tar, destination);
}

namespace {

// Validates each header, registers implied parents, and writes or hashes the content. Hardlinks
// are kept pending until every entry is known, because a link's target may come later in the
// archive.
errs::Result<componentRuntimeEntries> readComponentEntries(ports::PrivateFiles* fs, TarReader& tar,
                                                           const std::string& destination) {
    VX_ASSIGN_OR_RETURN(treeWriter writer, treeWriter::open(fs, destination));
    VX_RETURN_IF_ERROR(tar.Open());
    componentRuntimeEntries entries;
    std::set<std::string> seen;
    std::vector<std::string> hardlinks;
    std::set<std::string> pending;
    int64_t read = 0;
    int64_t total = 0;
    std::string buf(kCopyBuffer, '\0');
    for (;;) {
        VX_ASSIGN_OR_RETURN(std::optional<TarEntry> next, tar.Next());
        if (!next) break;
        const TarEntry& e = *next;
        // Tested before the increment, so a limit of L accepts exactly L headers and rejects
        // header L+1.
        if (read >= kToolchainEntryLimit) return errs::make(errs::Message::own(countLimit()));
        ++read;
        auto cleaned = safeComponentPath(e.Name);
        // Duplicates are compared after cleaning, so "a/" and "a" collide.
        if (!cleaned.ok() || seen.count(*cleaned)) {
            return errs::make("component archive contains unsafe or duplicate entry " +
                              errs::outside(text::quote(e.Name)));
        }
        const std::string path = *cleaned;
        seen.insert(path);
        const char type = e.Type;
        // A directory first registered as an implied parent may be declared explicitly later. Any
        // other kind taking that path would sit under entries already placed beneath it.
        if (auto it = entries.find(path);
            it != entries.end() && it->second.kind == componentEntryKind::directory && type != '5') {
            return errs::make("component archive entry " + errs::outside(text::quote(e.Name)) +
                              " replaces a required directory");
        }
        VX_RETURN_IF_ERROR(addRuntimeParents(entries, writer, path));
        // Implied parents count as well, so the limit bounds the whole map and not only the
        // headers.
        if (int64_t(entries.size()) > kToolchainEntryLimit) return errs::make(errs::Message::own(countLimit()));
        componentRuntimeEntry entry;
        switch (type) {
            case '0': {
                // Written as Size > limit - total so that adding can never overflow. total
                // accumulates over every regular file in the archive.
                if (e.Size < 0 || e.Size > kToolchainExpandedLimit - total) {
                    return errs::make("component archive exceeds the " +
                                      errs::Message::own(std::to_string(kToolchainExpandedLimit)) +
                                      "-byte expanded limit");
                }
                total += e.Size;
                // Any execute bit makes the file executable. On disk it gets owner-only 0700, or
                // 0600 otherwise.
                const bool executable = (e.Mode & 0111) != 0;
                std::unique_ptr<ports::PrivateFile> file;
                if (writer.active()) {
                    VX_ASSIGN_OR_RETURN(file, writer.dir().CreateAt(path, executable ? 0700 : 0600));
                }
                digest::Sha256 h;
                if (!copyEntry(tar, e.Size, h, file.get(), buf)) {
                    return errs::make("read component archive entry " + errs::outside(path));
                }
                entry.kind = componentEntryKind::regular;
                entry.sha256 = h.finish_hex();
                entry.size = e.Size;
                entry.executable = executable;
                break;
            }
            case '1': {
                // Only the link text is checked here; whether its target exists and is a regular
                // file is settled after the loop.
                auto target = safeComponentPath(e.Linkname);
                if (!target.ok()) {
                    return errs::make("component archive contains unsafe hardlink " +
                                      errs::outside(text::quote(e.Linkname)));
                }
                entry.kind = componentEntryKind::pendingHardlink;
                entry.hardlink = *target;
                hardlinks.push_back(path);
                pending.insert(path);
                break;
            }
            case '2': {
                VX_ASSIGN_OR_RETURN(std::string link, safeComponentLink(path, e.Linkname));
                // The symlink is created with the cleaned, relative target that safeComponentLink
                // returned.
                if (writer.active()) VX_RETURN_IF_ERROR(writer.dir().SymlinkAt(link, path));
                entry.kind = componentEntryKind::symlink;
                entry.link = std::move(link);
                break;
            }
            case '5':
                entry.kind = componentEntryKind::directory;
                VX_RETURN_IF_ERROR(writer.mkdirs(path));
                break;
            default:
                return errs::make("component archive contains unsupported entry " + errs::outside(text::quote(e.Name)));
        }
        // A '5' entry replaces its implied directory record. Other kinds only reach here for paths
        // not yet in the map.
        entries[path] = std::move(entry);
    }
    std::map<std::string, int> state;
    // Each pending link is resolved in archive order. Links already resolved through an earlier
    // chain are skipped via state.
    for (const auto& link : hardlinks) VX_RETURN_IF_ERROR(resolveHardlink(entries, state, pending, writer, link));
    VX_RETURN_IF_ERROR(writer.close());
    // Checked after close, so an empty archive still releases the destination handle before
    // failing.
    if (entries.empty()) return errs::make("component archive is empty");
    return entries;
}

}  // namespace

// The root must be an exact 0500 directory. Every walked path must appear in expected, and the
// final count must equal expected.size(), so the tree matches the signed listing one to one.
errs::Status validateRuntimeTree(ports::PrivateFiles& fs, const std::string& root,
                                 const componentRuntimeEntries& expected) {
    VX_RETURN_IF_ERROR(requireExactCacheEntry(fs, root, true, 0500));
    VX_ASSIGN_OR_RETURN(std::vector<WalkedPath> walked, walkTree(fs, root));
    size_t found = 0;
    std::string buf(kCopyBuffer, '\0');
    for (const auto& w : walked) {
        if (w.path == root) continue;
        VX_ASSIGN_OR_RETURN(std::string relative, paths::rel(root, w.path));
        auto it = expected.find(relative);
        if (it == expected.end()) return errs::make("runtime contains unexpected entry " + errs::outside(relative));
        ++found;
        const componentRuntimeEntry& want = it->second;
        const ports::FileInfo& info = w.info;
        switch (want.kind) {
            case componentEntryKind::symlink: {
                if (!info.is_symlink()) {
                    return errs::make("runtime symlink " + errs::outside(relative) + " has the wrong type");
                }
                auto link = fs.ReadLink(w.path);
                if (!link.ok() || *link != want.link) {
                    return errs::make("runtime symlink " + errs::outside(relative) + " differs from its signed source");
                }
                break;
            }
            case componentEntryKind::directory:
                // Directories must be 0500 and files 0500 or 0400 by their executable flag, which
                // leaves the whole tree read-only.
                if (!info.is_dir() || info.perm() != 0500) {
                    return errs::make("runtime directory " + errs::outside(relative) +
                                      " has the wrong type or permissions");
                }
                break;
            default: {
                if (!info.is_regular() || info.size != want.size || info.perm() != (want.executable ? 0500u : 0400u)) {
                    return errs::make("runtime file " + errs::outside(relative) +
                                      " has the wrong type, size, or permissions");
                }
                VX_ASSIGN_OR_RETURN(std::unique_ptr<ports::PrivateFile> f,
                                    fs.Open(w.path, ports::PrivateOpen::ReadOnly, 0));
                digest::Sha256 h;
                bool ok = true;
                for (;;) {
                    // Content is re-hashed in full. A read or close failure counts as a mismatch.
                    auto n = f->Read(buf.data(), buf.size());
                    if (!n.ok()) {
                        ok = false;
                        break;
                    }
                    if (*n == 0) break;
                    h.update(std::string_view(buf.data(), *n));
                }
                if (!f->Close().ok()) ok = false;
                if (!ok || h.finish_hex() != want.sha256) {
                    return errs::make("runtime file " + errs::outside(relative) + " differs from its signed source");
                }
                // A hardlink copy must share device and inode with its target, so an independent
                // file with the same bytes fails.
                if (!want.hardlink.empty()) {
                    auto other = fs.Lstat(paths::join(root, want.hardlink));
                    if (!other.ok() || other->dev != info.dev || other->ino != info.ino) {
                        return errs::make("runtime hardlink " + errs::outside(relative) +
                                          " differs from its signed source");
                    }
                }
            }
        }
    }
    if (found != expected.size()) {
        return errs::make("runtime is incomplete: found " + errs::Message::own(std::to_string(found)) +
                          " entries, want " + errs::Message::own(std::to_string(expected.size())));
    }
    return {};
}

// Requires exactly one symlink or executable regular file. For uv it is found by base name "uv";
// for node and python by the suffix "/bin/node" or "/bin/python3" with something before it, so a
// top-level "bin/node" does not match.
errs::Result<std::string> componentExecutable(std::string_view name, const std::string& root,
                                              const componentRuntimeEntries& entries) {
    std::string suffix;
    if (name == "node") suffix = "/bin/node";
    if (name == "python") suffix = "/bin/python3";
    // Any other name leaves suffix empty, which finds zero candidates and fails below.
    std::vector<const std::string*> found;
    for (const auto& [path, e] : entries) {
        const bool candidate = e.kind == componentEntryKind::symlink ||
                               (e.kind == componentEntryKind::regular && e.executable);
        if (!candidate) continue;
        const bool matches = name == "uv" ? paths::base(path) == "uv"
                                          : !suffix.empty() && path.size() > suffix.size() && path.ends_with(suffix);
        if (matches) found.push_back(&path);
    }
    if (found.size() != 1) {
        return errs::make("managed " + errs::outside(std::string(name)) + " component exposes " +
                          errs::Message::own(std::to_string(found.size())) + " candidate executables, want 1");
    }
    return paths::join(root, *found.front());
}

// Each level must list exactly the named entries: four at the root, one source file per component
// plus the runtime source, one runtime directory per component plus the schema runtime, and only
// an executable pnpm in runtime/pnpm. Contents are left to validateRuntimeTree.
errs::Status validateToolchainLayout(ports::PrivateFiles& fs, const std::string& root,
                                     const buildToolchainManifestTarget& target) {
    const cacheEntryExpectation dir{true, 0500};
    const cacheEntryExpectation file{false, 0400};
    VX_RETURN_IF_ERROR(validateExactCacheDirectory(
        fs, root, 0500,
        {{"manifest.json", file}, {"manifest.json.sig", file}, {"sources", dir}, {"runtime", dir}}));
    std::map<std::string, cacheEntryExpectation> sources = {{std::string(kFunctionSchemaRuntimeSourceFile), file}};
    std::map<std::string, cacheEntryExpectation> runtime = {{std::string(kFunctionSchemaRuntimeName), dir}};
    for (const auto& c : target.Components) {
        VX_ASSIGN_OR_RETURN(std::string source, buildToolchainSourceFileName(c.Name));
        sources[source] = file;
        runtime[c.Name] = dir;
    }
    if (auto st = validateExactCacheDirectory(fs, paths::join(root, "sources"), 0500, sources); !st.ok()) {
        return errs::wrap_prefix("invalid managed Build toolchain sources", st.error());
    }
    if (auto st = validateExactCacheDirectory(fs, paths::join(root, "runtime"), 0500, runtime); !st.ok()) {
        return errs::wrap_prefix("invalid managed Build toolchain runtime", st.error());
    }
    if (auto st = validateExactCacheDirectory(fs, paths::join(root, "runtime/pnpm"), 0500, {{"pnpm", {false, 0500}}});
        !st.ok()) {
        return errs::wrap_prefix("invalid managed pnpm runtime", st.error());
    }
    return {};
}

}  // namespace vexamoor::release
