// Golden files for tests and test tools: compare produced text with the
// committed file, or rewrite the file under VX_UPDATE_GOLDEN=1 after a
// deliberate change.
#pragma once

#include <string>
#include <string_view>

namespace vexamoor::testsupport {

// Whether VX_UPDATE_GOLDEN=1 asks for golden files to be rewritten.
bool UpdatingGoldens();

// Empty when got equals the golden file at path (or the file was rewritten);
// otherwise what differs, naming the file and the first differing line.
std::string CheckGolden(const std::string& path, std::string_view got);

}  // namespace vexamoor::testsupport
