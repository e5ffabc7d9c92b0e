// Standard base64 (RFC 4648 alphabet with "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::encoding {

// The standard base64 form of data ("+" and "/", "=" padding).
std::string EncodeBase64(std::string_view data);

// Decodes standard base64 with "=" padding; carriage returns and line feeds
// are skipped. A failure names the zero-based position of the offending byte
// ("illegal base64 data at input byte N").
errs::Result<std::string> DecodeBase64(std::string_view src);

}  // namespace vexamoor::encoding
