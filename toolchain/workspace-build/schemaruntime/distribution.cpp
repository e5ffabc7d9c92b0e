// Normalised Python distribution names.
#include "workspace-build/schemaruntime/distribution.h"

#include "text/casefold.h"

namespace vexamoor::schemaruntime {

std::string NormalizePythonDistribution(std::string_view name) {
    std::string out;
    bool separator = false;
    for (const char c : text::lower(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // A run of separators becomes one dash, added only before the next kept character and
            // never at the start. "-a_.b." gives "a-b": the leading and trailing separators never
            // emit.
            if (separator && !out.empty()) out += '-';
            separator = false;
            out += c;
        } else if (c == '-' || c == '_' || c == '.') {
            separator = true;
        } else {
            // Any other byte, including a non-ASCII one left after lower-casing, rejects the whole
            // name.
            return "";
        }
    }
    return out;
}

}  // namespace vexamoor::schemaruntime
