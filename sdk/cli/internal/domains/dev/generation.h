// The generation digest of a stored Workspace Model: what a Studio compares
// to tell whether what it presented still matches the running loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexamoor::dev {

// "sha256:" and the hexadecimal SHA-256 of the Model's JSON,
// "|generation:<n>" and "|<path>" for each changed path in order.
std::string digest(const std::string& modelJSON, int64_t generation, const std::vector<std::string>& changedPaths);

}  // namespace vexamoor::dev
