// Values for commands that create records with secret or structured fields:
// one JSON object of strings from --values-from ("-" for standard input,
// "@path" for a file) merged with repeated --field key=value, under the strict
// or the legacy policy; and the bounded file read behind "@path".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "iox/io.h"
#include "ports/files.h"

namespace vexamoor::valueinput {

inline constexpr int64_t kMaxValuesBytes = 1048576;

using Values = std::map<std::string, std::string>;
// (path, byte limit) -> bytes
using FileReader = std::function<errs::Result<std::string>(const std::string& path, int64_t limit)>;

// Reads a file named on the command line, refusing more than limit bytes.
// `kind` is the word for the file ("values", "input"), `flag` the option that
// named it. All failures are class 2 without a safe message, and never carry
// the operating system's own text; only the end of the context (a named pipe
// nobody writes to, then Ctrl-C) comes back as the context's own error.
errs::Result<std::string> ReadFile(const ctx::Context& c, ports::FileOpener* opener, const std::string& path,
                                   int64_t limit, const std::string& kind, const std::string& flag);

// Whether err is the end of a context (cancelled or past its deadline), which
// readers pass on as it is rather than as a failure of their input.
bool ContextEnded(const errs::Error& err);

struct Merged {
    Values values;
    bool legacy_used = false;
};

// The strict merge: duplicate keys and non-conforming documents fail.
errs::Result<Merged> Read(iox::Reader& in, const std::string& values_from, const std::vector<std::string>& fields,
                          const FileReader& read_file);
// The legacy merge: lenient decoding, later values win; legacy_used says whether
// either leniency was needed.
errs::Result<Merged> ReadLegacy(iox::Reader& in, const std::string& values_from,
                                const std::vector<std::string>& fields, const FileReader& read_file);

// Strictly decodes one JSON object of string values with non-blank, unique keys
// without surrounding white space.
errs::Result<Values> DecodeObject(std::string_view data);

}  // namespace vexamoor::valueinput
