// Fuzz target for captured OpenAPI documents: nothing may crash, and the
// canonical form of an accepted document is accepted again unchanged.
// fuzz-sources: toolchain/workspace-build/functionbuild/openapi.cpp sdk/cli/internal/json/value.cpp sdk/cli/internal/json/record.cpp sdk/cli/internal/timeutil/time.cpp sdk/cli/internal/text/text.cpp sdk/cli/internal/urlx/url.cpp sdk/cli/internal/errs/error.cpp
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace-build/functionbuild/openapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexamoor::functionbuild;
    auto first = canonicalOpenAPI(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first.ok()) return 0;
    auto again = canonicalOpenAPI(first->bytes);
    if (!again.ok() || again->bytes != first->bytes) std::abort();
    return 0;
}
