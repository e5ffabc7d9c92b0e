// Rewriting JSON text without building its value: for large documents that
// are only checked and written out again.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"

namespace vexamoor::json {

// Appends to out the compact form of the one JSON value in text, byte for
// byte what write(parse(text, opts)) makes, without building the value (a
// large document costs no tree). Fails as parse fails; out then ends with
// part of the form.
errs::Status rewrite_compact(std::string& out, std::string_view text, const ParseOptions& opts = {});

}  // namespace vexamoor::json
