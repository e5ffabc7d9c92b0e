// Fuzz target for the query schema checks over the first-value JSON reader:
// nothing may crash, and every file either yields a schema and no message,
// or a code and at least one message.
// fuzz-sources: toolchain/workspace-model/schema.cpp sdk/cli/internal/json/value.cpp sdk/cli/internal/text/text.cpp sdk/cli/internal/errs/error.cpp
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/value.h"
#include "workspace-model/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexamoor;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto first = json::parse_first(in, {.max_depth = 64, .reject_invalid_utf8 = false});
    if (!first.ok() || first->trailing || !first->value.is_object()) return 0;
    const workspacemodel::SchemaCheck check = workspacemodel::parseQuerySchema("sales", first->value);
    if (check.schema.has_value() != (check.code.empty() && check.messages.empty())) std::abort();
    if (!check.schema && (check.code.empty() || check.messages.empty())) std::abort();
    return 0;
}
