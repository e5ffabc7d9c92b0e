#include "testsupport/fakeplatform/fake_platform_util.h"

namespace vexamoor::testsupport::fakeutil {

std::string query_param(const std::string& target, const std::string& name) {
    const size_t q = target.find('?');
    if (q == std::string::npos) return {};
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        std::string_view kv = rest.substr(0, amp);
        const size_t eq = kv.find('=');
        if (kv.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(kv.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

int64_t int_param(const std::string& target, const std::string& name, int64_t def) {
    const std::string v = query_param(target, name);
    if (v.empty()) return def;
    try {
        return std::stoll(v);
    } catch (...) {
        return def;
    }
}

void not_found(Exchange& ex) { ex.respond(404, kJSON, R"({"detail":"Not Found"})"); }

}  // namespace vexamoor::testsupport::fakeutil
