/*
 * Turns a time into the App record's text form and checks whether a file change can travel in a
 * commit. AppTimeText swaps rfc3339's zone suffix for a numeric offset and puts the microseconds
 * in front of it. UncommittableChange tests the path first, then the content.
 */
#include "ports/records_identity.h"

#include <cstdio>

#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/text.h"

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
    // Division truncates: 123999 ns gives micros 123 and ".000123", while 999 ns gives 0, so no
    // fraction is written.
    const int micros = t.nanoseconds() / 1000;
    if (micros != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06d", micros);
        s += frac;
    }
    return s + zone;
}

errs::Error UncommittableChange(const WorkspaceFileChange& ch) {
    if (!text::valid_utf8(ch.Path)) {
        return NewFailure(clierr::kInvalidArgument, "file path " + text::quote(ch.Path) + " is not valid UTF-8 text");
    }
    if (!text::valid_utf8(ch.Content)) {
        return NewFailure(clierr::kInvalidArgument,
                          "file " + text::quote(ch.Path) + " is not valid UTF-8 text and cannot be committed as a source file");
    }
    return nullptr;
}

}  // namespace vexamoor::ports
