// The digest over an artifact's sorted file list.
#include "workspace-build/functionbuild/artifact.h"

#include "digest/sha256.h"

namespace vexamoor::functionbuild {

std::string artifactDigest(const std::vector<ArtifactFile>& files) {
    digest::Sha256 h;
    for (const auto& f : files) {
        h.update(f.SHA256 + "  " + std::to_string(f.SizeBytes) + "  " + f.Path + "\n");
    }
    const auto d = h.finish();
    return "sha256:" + digest::Sha256::to_hex(d.data(), d.size());
}

}  // namespace vexamoor::functionbuild
