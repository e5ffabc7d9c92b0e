// Helpers shared by the fake platform's area files: the JSON content type,
// query parameters of a raw request target, and the 404 answer.
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/http_server.h"

namespace vexamoor::testsupport::fakeutil {

inline const HeaderList kJSON = {{"Content-Type", "application/json"}};

// The raw (still percent-encoded) value of a query parameter, or "".
std::string query_param(const std::string& target, const std::string& name);
// A query parameter as an integer, or def when absent or not a number.
int64_t int_param(const std::string& target, const std::string& name, int64_t def);
void not_found(Exchange& ex);

}  // namespace vexamoor::testsupport::fakeutil
