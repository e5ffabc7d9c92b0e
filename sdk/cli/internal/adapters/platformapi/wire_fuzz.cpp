// Fuzzes the hand-written readers of the wire client: UUID and e-mail
// address parsing, the union merge, union discriminators and URL resolution.
// fuzz-sources: sdk/cli/internal/adapters/platformapi/wire.cpp sdk/cli/internal/adapters/platformapi/request.cpp sdk/cli/internal/json/value.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/text/text.cpp sdk/cli/internal/timeutil/time.cpp sdk/cli/internal/uuid/uuid.cpp sdk/cli/internal/ports/http.cpp
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/platformapi/wire.h"

namespace {

struct Probe : vexamoor::platformapi::detail::Union {
    auto disc() const { return discriminator("kind"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace pa = vexamoor::platformapi;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)pa::parse_uuid(in);
    (void)pa::parse_email(in);
    const size_t cut = in.find('\n');
    if (cut != std::string_view::npos) {
        (void)pa::merge_json(in.substr(0, cut), in.substr(cut + 1));
        (void)pa::detail::resolve(in.substr(0, cut), in.substr(cut + 1));
    }
    Probe p;
    p.raw = std::string(in);
    (void)p.disc();
    (void)pa::detail::escape_path_segment(in);
    (void)pa::detail::check_header("X-Test", in);
    return 0;
}
