// Helpers of the lake query operation, visible to its tests: the encoding of
// named query parameters and the text of the query client's time-out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errs/result.h"
#include "json/value.h"
#include "ports/records_data.h"

namespace vexamoor::platformapi {

// Each parameter's compact JSON text by name (in ascending name order), or no
// map when there are none; a value that is not valid JSON is a code-2 failure
// naming the parameter.
errs::Result<std::optional<std::map<std::string, std::string>>> lake_query_param_texts(
    const std::map<std::string, json::Value>& params);

// A query answer as the typed parse and the exact reading see it.
struct LakeAnswer {
    std::vector<std::string> columns;
    ports::JSONRows rows;  // numbers as their literal text
    int64_t row_count = 0;
};
struct LakeAnswerReading {
    // The typed parse's refusal: a body that is no JSON document, or one
    // whose members do not have the answer's types; the caller treats it as
    // a failed exchange.
    errs::Error typed;
    // The answer with exact numbers; none when its members cannot be read so.
    std::optional<LakeAnswer> exact;
};
// Reads the text of a 200 answer. A large answer is walked row by row, and the
// text already read is given back as the rows are built, so the text and its
// rows are never held whole together.
LakeAnswerReading read_lake_answer(std::string body);

// A client time-out as the time-out message writes it: whole seconds as "135s",
// anything else in the conventional duration form ("1.5s", "1m30.25s").
std::string format_query_timeout(std::chrono::nanoseconds d);

}  // namespace vexamoor::platformapi
