#include "ports/records_identity.h"

#include <cstdio>

namespace vexamoor::ports {

std::string AppTimeText(const timeutil::Time& t) {
    // rfc3339() ends in "Z" for a zero offset, otherwise in "+hh:mm"/"-hh:mm".
    std::string s = t.rfc3339();
    std::string zone;
    if (!s.empty() && s.back() == 'Z') {
        s.pop_back();
        zone = "+00:00";
    } else if (s.size() >= 6) {
        zone = s.substr(s.size() - 6);
        s.resize(s.size() - 6);
    }
    const int micros = t.nanoseconds() / 1000;
    if (micros != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06d", micros);
        s += frac;
    }
    return s + zone;
}

}  // namespace vexamoor::ports
