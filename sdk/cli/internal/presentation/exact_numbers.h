// Exact numbers in YAML output. Query rows, ask answers and proxied call
// bodies keep every JSON number as the decimal literal the platform wrote;
// JSON output writes the literal unchanged, and YAML output writes it through
// yaml_number_value, so that a YAML reader keeps every digit and the kind.
#pragma once

#include "json/value.h"

namespace vexamoor::presentation {

// For YAML output only: a copy of v in which every number, however deeply
// nested in lists and maps, becomes the bare scalar of its literal with the
// tag !!int (no ".", "e" or "E" in it) or !!float, such as "!!int
// 123456789012345678901234" (a number-kind value is written to YAML as its
// text, unquoted). Every other value is unchanged.
json::Value yaml_number_value(const json::Value& v);
// The same, made in place of a value that is no longer needed (a large answer
// is not copied).
json::Value yaml_number_value(json::Value&& v);

}  // namespace vexamoor::presentation
