// Exact numbers in YAML output. Query rows, ask answers and proxied call
// bodies keep every JSON number as the decimal literal the platform wrote;
// JSON output writes the literal unchanged, and YAML output writes it through
// yaml_number_value, so a reader sees every digit and the number's kind.
#pragma once

#include "json/value.h"

namespace vexamoor::presentation {

// A copy of v in which every number, however deeply nested in lists and
// maps, is written to YAML as its literal with the tag !!int (no ".", "e" or
// "E" in it) or !!float; every other value is unchanged.
json::Value yaml_number_value(const json::Value& v);

}  // namespace vexamoor::presentation
