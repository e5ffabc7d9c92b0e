// A small block-style YAML writer for output: one document, four-space
// indentation, non-ASCII text kept as it is, strings quoted only where a plain
// scalar would read back as something else.
#pragma once

#include <string>

#include "json/value.h"

namespace vexamoor::presentation {

// The value as one YAML document, ending with a newline.
std::string yaml_document(const json::Value& v);

// One item of a block sequence whose "-" stands at column `indent`, ending
// with a newline: the items of a long sequence written one after the other
// read exactly as yaml_document of the whole sequence (at indent 0, or as a
// mapping's value at indent 4).
std::string yaml_sequence_item(const json::Value& item, int indent);

}  // namespace vexamoor::presentation
