// Fuzz target for the JSON reader and writers: nothing may crash, every
// accepted document must read back to the same value after writing, and the
// compact rewrite and the walk without a tree must accept exactly the same
// (and the rewrite make the same text).
// fuzz-sources: sdk/cli/internal/json/value.cpp sdk/cli/internal/text/text.cpp sdk/cli/internal/errs/error.cpp
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/rewrite.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexamoor::json;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (bool strict_utf8 : {false, true}) {
        const ParseOptions po{.max_depth = 64, .reject_invalid_utf8 = strict_utf8};
        auto v = parse(in, po);
        std::string rewritten;
        const bool rewrite_ok = rewrite_compact(rewritten, in, po).ok();
        if (rewrite_ok != v.ok()) std::abort();
        std::string unused;
        if (compact_form(in, unused, po).ok() != v.ok()) std::abort();
        if (check(in, po).ok() != v.ok()) std::abort();
        if (!v.ok()) continue;
        if (rewritten != write(*v)) std::abort();
        std::string scratch;
        auto form = compact_form(in, scratch, po);
        if (!form.ok() || *form != rewritten) std::abort();
        for (const auto& opts : {WriteOptions{}, WriteOptions{.escape_html = true, .indent = {}},
                                 WriteOptions{.escape_html = false, .indent = "  "}}) {
            const std::string out = write(*v, opts);
            auto again = parse(out, {.max_depth = 64, .reject_invalid_utf8 = true});
            if (!again.ok() || !(*again == *v)) std::abort();
        }
    }
    return 0;
}
