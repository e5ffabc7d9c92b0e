// Fuzz target for the development loop's readers of outside text: the --host
// value (IP literals and names) and the preview frame check's X-Frame-Options
// and Content-Security-Policy answers. Nothing may crash, and:
// - an IP literal is accepted exactly when the C library's inet_pton accepts
//   it, and its canonical text names the same address, is a fixed point, and
//   makes a dev origin that reads back as a plain origin of that host;
// - a normalised host that the system resolver reads as a number is that
//   address in canonical text, and never the unspecified one;
// - a normalised address or plain name is a fixed point; a normalised host reaches the loop itself, and counts
//   as loopback exactly when its address is in 127.0.0.0/8 or is ::1;
// - the header answers do not depend on letter case or on how directives and
//   tokens are spread over header lines; a "'none'" frame-ancestors directive
//   always refuses, "*" always admits, and so does the Studio's own origin.
//
// Input: a mode byte, then lines; mode 0 reads the first line as --host,
// mode 1 reads the Studio URL, the App origin and header values, one a line.
// fuzz-sources: sdk/cli/internal/domains/dev/addressing.cpp sdk/cli/internal/domains/dev/frame_check.cpp sdk/cli/internal/urlx/url.cpp sdk/cli/internal/ports/failure.cpp sdk/cli/internal/ports/http.cpp sdk/cli/internal/ctx/context.cpp sdk/cli/internal/clierr/clierr.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/text/text.cpp
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "domains/dev/addressing.h"
#include "domains/dev/frame_check.h"
#include "text/text.h"

// frame_check.cpp asks the loop for the Studio's URL when it fetches a
// preview, which this target never does.
namespace vexamoor::dev {
[[gnu::weak]] std::string localStudioURL(loop&) { std::abort(); }
}  // namespace vexamoor::dev

namespace {

namespace dev = vexamoor::dev;

// The address inet_pton reads, IPv4 as IPv4-mapped IPv6.
bool libcAddress(const std::string& s, std::array<uint8_t, 16>& out) {
    out.fill(0);
    if (s.find('\0') != std::string::npos) return false;
    if (s.find(':') != std::string::npos) return inet_pton(AF_INET6, s.c_str(), out.data()) == 1;
    out[10] = out[11] = 0xff;
    return inet_pton(AF_INET, s.c_str(), out.data() + 12) == 1;
}

// The address getaddrinfo reads a host as without any look-up, IPv4 as
// IPv4-mapped IPv6; false for a name.
bool resolverAddress(const std::string& s, std::array<uint8_t, 16>& out) {
    out.fill(0);
    if (s.find('\0') != std::string::npos) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(s.c_str(), nullptr, &hints, &found) != 0) return false;
    bool ok = true;
    if (found->ai_family == AF_INET) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    } else if (found->ai_family == AF_INET6) {
        std::memcpy(out.data(), &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
    } else {
        ok = false;
    }
    freeaddrinfo(found);
    return ok;
}

bool loopbackAddress(const std::array<uint8_t, 16>& b) {
    const std::array<uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped.begin(), mapped.end(), b.begin())) return b[12] == 127;
    for (int k = 0; k < 15; ++k) {
        if (b[k] != 0) return false;
    }
    return b[15] == 1;
}

bool unspecifiedAddress(const std::array<uint8_t, 16>& b) {
    for (int k = 0; k < 16; ++k) {
        if (b[k] != 0 && !(k >= 10 && k < 12)) return false;
    }
    return b[10] == b[11] && (b[10] == 0 || b[10] == 0xff);  // :: or 0.0.0.0
}

void checkHost(const std::string& raw) {
    dev::Options in;
    in.Host = raw;
    auto out = dev::normalizeAddressOptions(in);
    const std::string trimmed = vexamoor::text::trim_space(raw);
    const bool shaped = trimmed.find("://") == std::string::npos && trimmed.find_first_of("/?#") == std::string::npos;
    std::array<uint8_t, 16> want;
    const bool literal = shaped && !trimmed.empty() && libcAddress(trimmed, want);
    if (literal) {
        if (unspecifiedAddress(want)) {
            if (out.ok()) std::abort();
            return;
        }
        std::array<uint8_t, 16> got;
        if (!out.ok() || !libcAddress(out->Host, got) || got != want) std::abort();
        if (dev::isLoopbackDevHost(out->Host) != loopbackAddress(want)) std::abort();
        // The origin the loop writes for this host reads back as a plain one.
        const auto origin = dev::plainDevOrigin(dev::devOrigin(out->Host, 4301));
        if (!origin || origin->hostname() != out->Host) std::abort();
    } else if (shaped && trimmed.find(':') != std::string::npos && out.ok()) {
        std::abort();  // a name with ":" or an IPv6 literal the C library refuses
    }
    if (!out.ok()) return;
    if (!dev::allowedAppHostname(*out, out->Host)) std::abort();
    std::array<uint8_t, 16> resolved, canonical;
    if (resolverAddress(out->Host, resolved) &&
        (unspecifiedAddress(resolved) || !libcAddress(out->Host, canonical) || canonical != resolved)) {
        std::abort();
    }
    // Trimming comes before the one trailing dot goes, so only an address
    // or a name of letters, digits, hyphens and inner dots must come back
    // unchanged ("name.." keeps a dot, "name ." a space).
    const bool plainName = !out->Host.ends_with('.') && std::all_of(out->Host.begin(), out->Host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!literal && !plainName) return;
    auto again = dev::normalizeAddressOptions(*out);
    if (!again.ok() || again->Host != out->Host || again->AppPortBase != out->AppPortBase) std::abort();
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Each value split at sep into values of their own.
std::vector<std::string> spread(const std::vector<std::string>& values, char sep) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        size_t start = 0;
        for (size_t at; (at = v.find(sep, start)) != std::string::npos; start = at + 1) {
            out.push_back(v.substr(start, at - start));
        }
        out.push_back(v.substr(start));
    }
    return out;
}

void checkFrameAnswers(const std::vector<std::string>& in) {
    if (in.size() < 2) return;
    const std::string& studio = in[0];
    const std::string& app = in[1];
    std::vector<std::string> values(in.begin() + 2, in.end());
    std::vector<std::string> shouted;
    for (const auto& v : values) shouted.push_back(upper(v));

    const bool xfo = dev::xFrameOptionsDenies(values);
    if (dev::xFrameOptionsDenies(shouted) != xfo || dev::xFrameOptionsDenies(spread(values, ',')) != xfo) std::abort();

    const bool csp = dev::frameAncestorsDenies(values, studio, app);
    if (dev::frameAncestorsDenies(spread(values, ';'), studio, app) != csp) std::abort();

    std::vector<std::string> with = values;
    with.push_back("frame-ancestors 'none'");
    if (!dev::frameAncestorsDenies(with, studio, app)) std::abort();
    if (dev::frameAncestorsDenies({}, studio, app)) std::abort();

    for (const auto& v : values) {
        const bool allows = dev::frameAncestorAllows(v, studio, app);
        if (dev::frameAncestorAllows(" \t" + v + " ", studio, app) != allows) std::abort();
    }
    auto parsed = vexamoor::urlx::parse(studio);
    if (parsed.ok() && !parsed->scheme.empty() && !parsed->host.empty()) {
        const std::string own = parsed->scheme + "://" + parsed->host;
        if (!dev::frameAncestorAllows(own, studio, app)) std::abort();
        if (!dev::frameAncestorAllows("*", studio, app) || dev::frameAncestorAllows("'none'", studio, app)) std::abort();
        with.back() = "Frame-Ancestors *";
        if (dev::frameAncestorsDenies(with, studio, app) != csp) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto pieces = vexamoor::text::split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), '\n');
    const std::vector<std::string> in(pieces.begin(), pieces.end());
    if (data[0] & 1) {
        checkFrameAnswers(in);
    } else {
        checkHost(in[0]);
    }
    return 0;
}
