/*
 * Compares test output with a golden file, or overwrites the file when VX_UPDATE_GOLDEN is exactly
 * "1". On a mismatch it reports the first differing line from both texts.
 */
#include "testsupport/golden.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexamoor::testsupport {

bool UpdatingGoldens() {
    const char* u = std::getenv("VX_UPDATE_GOLDEN");
    return u && std::string_view(u) == "1";
}

std::string CheckGolden(const std::string& path, std::string_view got) {
    if (UpdatingGoldens()) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << got;
        return out.good() ? std::string() : "cannot write golden file " + path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "missing golden file " + path + " (VX_UPDATE_GOLDEN=1 writes it)";
    std::stringstream want;
    want << in.rdbuf();
    const std::string w = want.str();
    if (w == got) return {};
    // Walks the common prefix, counting its newlines, so that i ends at the first differing byte
    // and line is that byte's 1-based line number.
    size_t line = 1, i = 0;
    while (i < w.size() && i < got.size() && w[i] == got[i]) {
        if (w[i] == '\n') ++line;
        ++i;
    }
    // Extracts the whole line around offset at. The offset may sit at a text's end when one text
    // is a prefix of the other.
    auto line_at = [](std::string_view s, size_t at) {
        const size_t start = s.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t from = start == std::string_view::npos || at == 0 ? 0 : start + 1;
        return std::string(s.substr(from, s.find('\n', from) - from));
    };
    return "differs from golden file " + path + " at line " + std::to_string(line) + "\n  want: " + line_at(w, i) +
           "\n  got:  " + line_at(got, i);
}

}  // namespace vexamoor::testsupport
