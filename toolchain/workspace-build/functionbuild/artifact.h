// Build artifacts: the files of one artifact with their sizes, digests and
// content types, and the one digest over the sorted file list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"

namespace vexamoor::functionbuild {

struct ArtifactFile {
    std::string Path;  // relative, with "/"
    int64_t SizeBytes = 0;
    std::string SHA256;       // 64 lower-case hex digits
    std::string ContentType;  // left out when empty
    VX_FIELDS(ArtifactFile, VX_F(Path, "path"), VX_F(SizeBytes, "size_bytes"), VX_F(SHA256, "sha256"),
              VX_F(ContentType, "content_type", json::kOmitEmpty))
};

struct Artifact {
    std::string Digest;  // "sha256:" and 64 lower-case hex digits
    int64_t TotalSizeBytes = 0;
    std::vector<ArtifactFile> Files;  // sorted by path in byte order
    VX_FIELDS(Artifact, VX_F(Digest, "digest"), VX_F(TotalSizeBytes, "total_size_bytes"), VX_F(Files, "files"))
};

// "sha256:" and the SHA-256 of one line per file, in the given order:
// "<file sha256>  <size>  <path>\n". Content types take no part.
std::string artifactDigest(const std::vector<ArtifactFile>& files);

}  // namespace vexamoor::functionbuild
