// The session record of a running loop: a small JSON file under the checkout
// that lets other programs find the loop's server and its Studio token, and
// the ".vexamoor/.gitignore" that keeps it out of commits. Every path is
// walked from the checkout root one entry at a time without following a
// symbolic link, so a link committed into the checkout cannot send the
// record (and the token in it) anywhere else.
#pragma once

#include <cstdint>
#include <string>

#include "errs/result.h"
#include "ports/private_files.h"
#include "timeutil/time.h"

namespace vexamoor::dev {

// The directory of session records, relative to the checkout root.
inline constexpr const char* kSessionsDir = ".vexamoor/dev/sessions";
inline constexpr int kStudioProtocolVersion = 1;

struct studioMetadata {
    std::string url;    // the broker origin
    std::string token;  // the Studio token
    int protocolVersion = kStudioProtocolVersion;
    std::string studioInstanceID;
    int64_t pid = 0;
    timeutil::Time startedAt;
};

// The record's path relative to the root: the sessions directory, then the
// instance id and ".json".
std::string sessionRecordPath(const std::string& instanceID);

// The record as written: two-space indentation, keys in their fixed order,
// no final newline.
std::string encodeStudioMetadata(const studioMetadata& m);

// Creates the sessions directory (mode 0700), makes sure of the ignore
// file, and writes the record with mode 0600 through a temporary file that
// is renamed into place.
errs::Status writeStudioMetadata(ports::PrivateFiles& files, const std::string& root, const studioMetadata& m);

// Deletes the record; errors are ignored.
void removeStudioMetadata(ports::PrivateFiles& files, const std::string& root, const std::string& instanceID);

// Writes ".vexamoor/.gitignore" holding "*" when no entry of that name
// exists; whatever is there (a link included) is left alone. The
// ".vexamoor" directory must exist.
errs::Status ensureVexaMoorIgnored(ports::PrivateFiles& files, const std::string& root);

}  // namespace vexamoor::dev
