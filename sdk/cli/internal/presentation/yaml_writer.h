// A small block-style YAML writer for output: one document, four-space
// indentation, non-ASCII text kept as it is, strings quoted only where a plain
// scalar would read back as something else.
#pragma once

#include <string>

#include "json/value.h"

namespace vexamoor::presentation {

// The value as one YAML document, ending with a newline.
std::string yaml_document(const json::Value& v);

}  // namespace vexamoor::presentation
