/*
 * Folds a Model's JSON, its generation number and its changed paths, in their given order, into
 * one "sha256:"-tagged hex digest, so the same paths in another order give another value.
 */
#include "domains/dev/generation.h"

#include "digest/sha256.h"

namespace vexamoor::dev {

std::string digest(const std::string& modelJSON, int64_t generation, const std::vector<std::string>& changedPaths) {
    digest::Sha256 h;
    h.update(modelJSON);
    h.update("|generation:" + std::to_string(generation));
    for (const auto& p : changedPaths) h.update("|" + p);
    const auto sum = h.finish();
    return "sha256:" + digest::Sha256::to_hex(sum.data(), sum.size());
}

}  // namespace vexamoor::dev
