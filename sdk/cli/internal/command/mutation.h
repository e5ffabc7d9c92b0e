// Reporting what a changing command did: a typed result document under
// --result-schema v1 with JSON or YAML output, otherwise one line of text
// (with a deprecation notice when a machine format asked for the legacy form).
#pragma once

#include <map>
#include <string>

#include "domains/valueinput/valueinput.h"
#include "errs/result.h"
#include "iox/io.h"
#include "json/record.h"

namespace vexamoor::command {

struct MutationResult {
    int SchemaVersion = 1;
    std::string Action;
    std::map<std::string, json::Any> Result;
    VX_FIELDS(MutationResult, VX_F(SchemaVersion, "schema_version"), VX_F(Action, "action"),
              VX_F(Result, "result"))
};

inline constexpr const char* kLegacyResultNotice =
    "Deprecated: legacy result output remains available for two subsequent stable releases and at least 30 "
    "days, until an announced breaking release. Select --result-schema v1 for the typed result contract.\n";

// Writes the outcome of `action`: the v1 document when schema is "v1" and the
// format is not a table; else `text_line` (which ends with a line break) on
// standard output, preceded by the legacy notice on standard error when the
// format is not a table and the schema is the legacy one.
errs::Status WriteMutation(iox::Writer& out, iox::Writer& err, const std::string& format,
                           const std::string& result_schema, const std::string& action,
                           std::map<std::string, json::Any> result, const std::string& text_line);

inline constexpr const char* kLegacyValuesNotice =
    "Deprecated values input: legacy decoding and last-value precedence were used. Supply unique string fields "
    "and --values-policy strict. Legacy remains available for two subsequent stable releases and at least 30 "
    "days; removal requires an announced breaking release.\n";

// The values of --values-from and --field under the command's --values-policy:
// "strict" merges strictly; anything else merges leniently and, when leniency
// was needed, writes the deprecation notice to `errors` (a notice that cannot
// be written fails the input).
errs::Result<valueinput::Values> MutationValues(iox::Reader& input, iox::Writer& errors,
                                                const std::string& values_from,
                                                const std::vector<std::string>& fields,
                                                const valueinput::FileReader& read_file, const std::string& policy);

}  // namespace vexamoor::command
