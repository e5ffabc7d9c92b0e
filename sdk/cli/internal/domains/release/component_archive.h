// A Build toolchain bundle turned into a cache entry and checked against it
// again: the verified component sources read from the bundle or from an
// entry, component archives read (and, given a destination, extracted) under
// strict rules for paths, links, types, counts and sizes, an extracted tree
// validated entry by entry and byte by byte, the executable each component
// exposes, the Function schema runtime's extraction and the layout of a
// finished entry. Every write goes through the private-files port, relative
// to the destination's directory handle.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "domains/release/toolchain_manifest.h"
#include "errs/result.h"
#include "ports/private_files.h"

namespace vexamoor::release {

// The name the Function schema runtime archive has among the sources.
inline constexpr std::string_view kFunctionSchemaRuntimeSourceName = "function-schema-runtime";
inline constexpr std::string_view kFunctionSchemaRuntimeSourceFile = "function-schema-runtime.tar.gz";

// Component name (and "function-schema-runtime") to the bytes of its source.
struct componentSources : std::map<std::string, std::string> {
    // The lower-case hexadecimal SHA-256 of a source's bytes, by name, as the
    // reader that checked them computed it: a later check of the same bytes
    // in the same validation compares this instead of hashing them again.
    // The bytes are never changed after they are read; a source without an
    // entry here is hashed when it is checked.
    std::map<std::string, std::string> digests;
    // Sources left in the files of a cache entry instead of memory (archives
    // run to hundreds of MiB): name to the file's path and size. Each was
    // read in fixed blocks and found to be of its signed size and digest
    // (kept in digests); whatever needs its bytes again reads the file again
    // the same way and checks its digest once more. Such a name is not among
    // the bytes of the map itself.
    struct file {
        std::string path;
        int64_t size = 0;
    };
    std::map<std::string, file> files;

    // Whether the named source is there with this size and digest: the digest
    // it was read with when that is known, its bytes hashed otherwise.
    bool matches(const std::string& name, int64_t size, const std::string& sha256) const;
};

enum class componentEntryKind { regular, directory, symlink, pendingHardlink };

// What one path of an extracted component tree must be.
struct componentRuntimeEntry {
    componentEntryKind kind = componentEntryKind::regular;
    std::string sha256;    // regular files
    int64_t size = 0;      // regular files
    bool executable = false;
    std::string link;      // symbolic links: the cleaned target
    std::string hardlink;  // a file that came from a hard link: the path it is linked to
    bool operator==(const componentRuntimeEntry&) const = default;
};

// Cleaned relative path to what it must be; never the component root itself.
using componentRuntimeEntries = std::map<std::string, componentRuntimeEntry>;

// The file name of a component's source in an entry's "sources" directory.
errs::Result<std::string> buildToolchainSourceFileName(std::string_view component);

errs::Result<componentSources> readManagedBuildToolchainSources(std::string_view bundle,
                                                                const buildToolchainManifestTarget& target);
errs::Result<componentSources> readCachedBuildToolchainSources(ports::PrivateFiles& fs, const std::string& root,
                                                               const buildToolchainManifestTarget& target);

// With a destination (an existing directory) the tree is also written there;
// with an empty one only the entry map is computed and fs is not used.
errs::Result<componentRuntimeEntries> readComponentArchive(ports::PrivateFiles* fs, std::string_view archive,
                                                           const std::string& destination);
// The entry map of the named source's archive: from its bytes, or from the
// file it was left in, read again in fixed blocks, whose digest must still
// be the one it was read with ("component %s differs from its signed
// identity" otherwise).
errs::Result<componentRuntimeEntries> listComponentSource(ports::PrivateFiles& fs, const componentSources& sources,
                                                          const std::string& name);
errs::Result<std::string> safeComponentPath(std::string_view name);
errs::Result<std::string> safeComponentLink(std::string_view path, std::string_view link);

errs::Status validateRuntimeTree(ports::PrivateFiles& fs, const std::string& root,
                                 const componentRuntimeEntries& expected);
errs::Result<std::string> componentExecutable(std::string_view name, const std::string& root,
                                              const componentRuntimeEntries& entries);
errs::Status validateToolchainLayout(ports::PrivateFiles& fs, const std::string& root,
                                     const buildToolchainManifestTarget& target);

// Writes the runtime archive below root (an entry's "runtime" directory), so
// the tree lands in root/function-schema-runtime with every directory 0500.
errs::Status extractFunctionSchemaRuntimeArchive(ports::PrivateFiles& fs, std::string_view archive,
                                                 const std::string& root);

}  // namespace vexamoor::release
