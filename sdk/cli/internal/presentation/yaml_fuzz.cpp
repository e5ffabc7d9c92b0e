// Fuzz target for the YAML writer: any text (invalid UTF-8 read as U+FFFD, as
// the JSON reader takes it) written as a scalar must read back exactly with a
// YAML reader, wherever in a document it stands.
// fuzz-sources: sdk/cli/internal/presentation/yaml_writer.cpp sdk/cli/internal/json/value.cpp sdk/cli/internal/text/text.cpp sdk/cli/internal/errs/error.cpp
// fuzz-libs: -lre2 -lyaml-cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "presentation/yaml_roundtrip_testing.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexamoor;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string s;
    for (size_t i = 0; i < in.size();) {
        const auto r = text::decode_rune(in, i);
        text::append_utf8(s, r.valid ? r.cp : 0xFFFD);
        i += size_t(r.len);
    }
    if (auto failure = presentation::testing::yaml_round_trip_failure(s)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
