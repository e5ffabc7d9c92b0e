// Helpers of the lake query operation, visible to its tests: the encoding of
// named query parameters and the text of the query client's time-out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "errs/result.h"
#include "json/value.h"

namespace vexamoor::platformapi {

// Each parameter's compact JSON text by name (in ascending name order), or no
// map when there are none; a value that is not valid JSON is a code-2 failure
// naming the parameter.
errs::Result<std::optional<std::map<std::string, std::string>>> lake_query_param_texts(
    const std::map<std::string, json::Value>& params);

// A client time-out as the time-out message writes it: whole seconds as "135s",
// anything else in the conventional duration form ("1.5s", "1m30.25s").
std::string format_query_timeout(std::chrono::nanoseconds d);

}  // namespace vexamoor::platformapi
