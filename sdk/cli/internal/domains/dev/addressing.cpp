// The development loop's addressing rules.
#include "domains/dev/addressing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::dev {

namespace {

// An IP address literal: 16 bytes, IPv4 held as IPv4-mapped IPv6.
struct IP {
    // Bytes in network order. An IPv4 address sits in the last four bytes, after ten zero bytes
    // and two 0xff bytes, so IPv4 and its IPv4-mapped IPv6 spelling are held, tested and printed
    // the same way.
    std::array<uint8_t, 16> b{};
    // True only for the ::ffff:0:0/96 prefix: bytes 0 to 9 are zero and bytes 10 and 11 are both
    // 0xff.
    bool is_v4() const {
        for (int i = 0; i < 10; ++i) {
            if (b[i] != 0) return false;
        }
        return b[10] == 0xff && b[11] == 0xff;
    }
};

bool parse_v4(std::string_view s, uint8_t out[4]) {
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        const size_t start = i;
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            // Checked after each digit, so a long run such as "99999999999" stops before int can
            // overflow.
            if (v > 255) return false;
            ++i;
        }
        if (i - start > 1 && s[start] == '0') return false;  // no octal-looking parts
        out[part++] = static_cast<uint8_t>(v);
        if (part < 4) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    return i == s.size();
}

// The older numeric forms of IPv4 that the system resolver and browsers
// still read as an address: one to four parts, each decimal, octal after a
// leading "0" or hexadecimal after "0x"; the last part fills the bytes the
// others leave ("127.1" is 127.0.0.1, "0" is 0.0.0.0).
bool parse_v4_numbers(std::string_view s, uint8_t out[4]) {
    uint64_t parts[4];
    int count = 0;
    size_t i = 0;
    for (;;) {
        // Refuses a fifth part and any empty part, so "1..2" fails, and so does a trailing "1.2."
        // because nothing follows the dot.
        if (count == 4 || i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        int base = 10;
        if (s[i] == '0') {
            ++i;
            base = 8;
            if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) base = 16, ++i;
        }
        uint64_t v = 0;
        const size_t first = i;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) d = (c | 0x20) - 'a' + 10;
            if (d < 0) break;
            if (d >= base) return false;  // 8 or 9 in an octal part
            v = v * uint64_t(base) + uint64_t(d);
            // Caps each part at 32 bits, so the uint64 never overflows and "4294967296" fails as a
            // number.
            if (v > 0xffffffffu) return false;
        }
        if (base == 16 && i == first) return false;  // "0x" needs a digit
        parts[count++] = v;
        if (i == s.size()) break;
        if (s[i] != '.') return false;
        ++i;
    }
    // The last part fills whatever bytes the earlier parts leave: 32 bits for one part, 24 for
    // two, 16 for three, 8 for four. Example "010.1.0x203" gives parts 8, 1 and 515; 515 fits in
    // 0xffff, so the bytes are 8.1.2.3.
    const uint64_t last_max = count == 1 ? 0xffffffffu : count == 2 ? 0xffffffu : count == 3 ? 0xffffu : 0xffu;
    if (parts[count - 1] > last_max) return false;
    uint32_t v = 0;
    for (int k = 0; k < count - 1; ++k) {
        if (parts[k] > 0xff) return false;
        // Each earlier part takes one byte from the top: part 0 goes to bits 24 to 31, part 1 to
        // 16 to 23, part 2 to 8 to 15.
        v |= uint32_t(parts[k]) << (24 - 8 * k);
    }
    v |= uint32_t(parts[count - 1]);
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(v >> (24 - 8 * k));
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_v6(std::string_view s, IP& ip) {
    std::array<uint8_t, 16>& b = ip.b;
    int ellipsis = -1;  // byte index where "::" stands
    size_t i = 0;
    int n = 0;  // bytes filled
    // A leading "::" records the gap at byte 0. "::" on its own stays all zero and is accepted.
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        ellipsis = 0;
        i = 2;
        if (i == s.size()) return true;
    }
    while (n < 16) {
        // An embedded IPv4 tail.
        const size_t next_colon = s.find(':', i);
        const std::string_view rest = s.substr(i, next_colon == std::string_view::npos ? std::string_view::npos
                                                                                       : next_colon - i);
        // A group containing '.' is an IPv4 tail. It must be the last group and leave room for
        // four bytes, and it goes through the strict dotted-quad parser, so the looser numeric
        // forms are refused here.
        if (rest.find('.') != std::string_view::npos) {
            if (next_colon != std::string_view::npos || n > 12) return false;
            uint8_t v4[4];
            if (!parse_v4(rest, v4)) return false;
            for (int k = 0; k < 4; ++k) b[n++] = v4[k];
            i = s.size();
            break;
        }
        int v = 0, digits = 0;
        while (i < s.size() && hex_digit(s[i]) >= 0) {
            v = v * 16 + hex_digit(s[i]);
            // At most four hex digits per group, so v always fits in 16 bits.
            if (++digits > 4) return false;
            ++i;
        }
        if (digits == 0) return false;
        b[n++] = static_cast<uint8_t>(v >> 8);
        b[n++] = static_cast<uint8_t>(v & 0xff);
        if (i == s.size()) break;
        // Refuses a trailing single ':'. This check also guarantees that s[i] exists after the
        // increment on the next line.
        if (s[i] != ':' || i + 1 == s.size()) return false;
        ++i;
        if (s[i] == ':') {
            // Only one "::" is allowed per address.
            if (ellipsis >= 0) return false;
            ellipsis = n;
            ++i;
            if (i == s.size()) break;
        }
    }
    if (i != s.size()) return false;
    // Fewer than 16 bytes requires a "::": the bytes from the gap onward move to the end and the
    // gap is zero-filled. Example "fe80::1": n is 4 and ellipsis is 2, so shift is 12; bytes 2 and
    // 3 move to 14 and 15, and bytes 2 to 13 become zero.
    if (n < 16) {
        if (ellipsis < 0) return false;
        const int shift = 16 - n;
        // Copies from the top down, so bytes whose source and target overlap are moved before they
        // are overwritten.
        for (int k = n - 1; k >= ellipsis; --k) b[k + shift] = b[k];
        for (int k = ellipsis; k < ellipsis + shift; ++k) b[k] = 0;
    } else if (ellipsis >= 0) {
        return false;  // "::" must stand for at least one group, also after eight
    }
    return true;
}

// An IPv4 address in one of the older numeric forms.
std::optional<IP> parse_ip_numbers(std::string_view s) {
    uint8_t v4[4];
    if (!parse_v4_numbers(s, v4)) return std::nullopt;
    IP ip;
    ip.b[10] = ip.b[11] = 0xff;
    for (int k = 0; k < 4; ++k) ip.b[12 + k] = v4[k];
    return ip;
}

// An IP literal without brackets or zone.
std::optional<IP> parse_ip(std::string_view s) {
    IP ip;
    // Input without ':' can only be strict dotted IPv4. Everything else goes to the IPv6 parser,
    // where brackets and zones fail.
    if (s.find(':') == std::string_view::npos) {
        uint8_t v4[4];
        if (!parse_v4(s, v4)) return std::nullopt;
        ip.b[10] = ip.b[11] = 0xff;
        for (int k = 0; k < 4; ++k) ip.b[12 + k] = v4[k];
        return ip;
    }
    if (!parse_v6(s, ip)) return std::nullopt;
    return ip;
}

// Dotted IPv4 for IPv4 and IPv4-mapped addresses; otherwise the shortest
// IPv6 form (the longest run of two or more zero groups, the first of equals,
// becomes "::").
std::string ip_text(const IP& ip) {
    if (ip.is_v4()) {
        return std::to_string(ip.b[12]) + "." + std::to_string(ip.b[13]) + "." + std::to_string(ip.b[14]) + "." +
               std::to_string(ip.b[15]);
    }
    uint16_t g[8];
    for (int k = 0; k < 8; ++k) g[k] = static_cast<uint16_t>(ip.b[2 * k] << 8 | ip.b[2 * k + 1]);
    int best = -1, best_len = 0;
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            ++k;
            continue;
        }
        int j = k;
        while (j < 8 && g[j] == 0) ++j;
        // The strict '>' keeps the first run among runs of equal length, and a single zero group
        // is never compressed. Example 2001:db8:0:0:1:0:0:1 has two runs of two and becomes
        // "2001:db8::1:0:0:1".
        if (j - k > best_len && j - k >= 2) best = k, best_len = j - k;
        k = j;
    }
    static const char* hex = "0123456789abcdef";
    auto group = [&](uint16_t v) {
        std::string s;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int d = (v >> shift) & 0xf;
            // Drops leading zero nibbles but always prints the last one, so 0 prints as "0" and
            // 0x0db8 as "db8".
            if (d != 0 || started || shift == 0) s += hex[d], started = true;
        }
        return s;
    };
    std::string out;
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            out += "::";
            k += best_len - 1;
            continue;
        }
        // Adds a separator only when the output does not already end in ':'. The group after "::"
        // therefore follows it directly, and runs at either end give "::1" or "fe80:0:0:1::".
        if (!out.empty() && out.back() != ':') out += ':';
        out += group(g[k]);
    }
    return out;
}

bool is_unspecified(const IP& ip) {
    if (ip.is_v4()) return ip.b[12] == 0 && ip.b[13] == 0 && ip.b[14] == 0 && ip.b[15] == 0;
    return std::all_of(ip.b.begin(), ip.b.end(), [](uint8_t v) { return v == 0; });
}

bool is_loopback(const IP& ip) {
    if (ip.is_v4()) return ip.b[12] == 127;
    for (int k = 0; k < 15; ++k) {
        if (ip.b[k] != 0) return false;
    }
    return ip.b[15] == 1;
}

// Public failures with exit code 2: their message is also the safe message.
errs::Error usage(errs::Message message) { return ports::NewPublicFailure(2, std::move(message)); }

std::string without_trailing_dot(std::string_view s) {
    // Removes only one trailing dot, so "a.." keeps one of its dots.
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

errs::Result<Options> normalizeAddressOptions(const Options& options) {
    Options out = options;
    std::string host = text::trim_space(options.Host);
    // The host is trimmed first, and an empty host becomes the default before any check runs.
    if (host.empty()) host = kDefaultDevHost;
    if (host.find("://") != std::string::npos || host.find_first_of("/?#") != std::string::npos) {
        return usage("--host names one interface address or hostname without a scheme, port, or path");
    }
    // Wildcard refusals use NewFailure rather than usage, so they carry exit code 2 but no public
    // message. Their text quotes the host as given, after trimming.
    const auto wildcard = [&] {
        return ports::NewFailure(2, "--host must name a specific interface; wildcard addresses such as " +
                                        errs::outside(host) +
                                        " expose the dev loop beyond the intended trusted network");
    };
    if (auto ip = parse_ip(host)) {
        if (is_unspecified(*ip)) return wildcard();
        host = ip_text(*ip);
    } else {
        // Any input with ':' that failed as IPv6 ends here: brackets, host:port, or malformed
        // groups.
        if (host == "*" || host.find(':') != std::string::npos) {
            return usage("--host must name a specific interface; wildcard addresses and host:port values are not accepted");
        }
        std::string name = text::ascii_lower(without_trailing_dot(host));
        // "." becomes empty once its dot is removed.
        if (name.empty()) return usage("--host must name a specific interface address or hostname");
        // A name the resolver reads as an address is that address: "0",
        // "0x0" or "0.0.0.0." must not bind every interface as a name.
        if (auto named = parse_ip_numbers(name)) {
            if (is_unspecified(*named)) return wildcard();
            name = ip_text(*named);
        }
        host = std::move(name);
        // The ASCII check runs on the name after lower-casing and numeric canonicalisation.
        for (const char c : host) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return usage(
                    "--host DNS names must use their ASCII IDNA (punycode) form so browser Host and Origin values match");
            }
        }
    }
    // Port limits are checked only after the host passes, so a bad host hides a bad port.
    if (options.Port < 0 || options.Port > 65535) return usage("--port must be between 0 and 65535");
    if (options.AppPortBase == 0 && !isLoopbackDevHost(host)) out.AppPortBase = kRemoteAppPortBase;
    if (out.AppPortBase < 0 || out.AppPortBase > 65535) return usage("--app-port-base must be between 0 and 65535");
    out.Host = host;
    return out;
}

errs::Result<std::map<std::string, int>> stableAppPorts(std::vector<std::string> slugs, int base) {
    // std::string ordering is byte order, so each slug keeps its port whatever order the caller
    // passes.
    std::sort(slugs.begin(), slugs.end());
    std::map<std::string, int> ports;
    // An empty list returns an empty map before the range check, so any base passes.
    if (slugs.empty()) return ports;
    // A 64-bit sum keeps large bases from overflowing int. Base 65535 with two slugs gives last
    // 65536 and fails; with one slug it gives 65535 and passes.
    const int64_t last = static_cast<int64_t>(base) + static_cast<int64_t>(slugs.size()) - 1;
    if (last > 65535) {
        return errs::make("App port range " + errs::Message::own(std::to_string(base)) + "-" +
                          errs::Message::own(std::to_string(last)) + " exceeds 65535");
    }
    // A repeated slug is assigned twice and keeps the later port: {"a","a"} at 5000 maps a to
    // 5001.
    for (size_t i = 0; i < slugs.size(); ++i) ports[slugs[i]] = base + static_cast<int>(i);
    return ports;
}

std::string hostPort(std::string_view host, int port) {
    std::string h(host);
    // Any ':' marks IPv6 and adds brackets; hosts from normalizeAddressOptions contain ':' only as
    // IPv6 literals.
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

std::string devOrigin(std::string_view host, int port) { return "http://" + hostPort(host, port); }

std::string devURL(std::string_view host, int port, std::string_view path) {
    std::string p(path);
    // Adds "/" when it is missing, so "" gives "/" and "api/x" gives "/api/x".
    if (p.empty() || p.front() != '/') p = "/" + p;
    return devOrigin(host, port) + p;
}

bool isLoopbackDevHost(std::string_view host) {
    // Only "localhost" ignores case; "localhost." matches nothing here and is not an IP, so it is
    // not loopback.
    if (text::ascii_lower(host) == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    // parse_ip is strict, so "127.1" is not loopback here even though normalizeAddressOptions
    // turns it into 127.0.0.1.
    const auto ip = parse_ip(host);
    return ip && is_loopback(*ip);
}

std::string devHost(const Options& options) { return options.Host.empty() ? kDefaultDevHost : options.Host; }

std::string riskNote(const Options& options) {
    if (options.Managed) return "";
    const std::string local =
        "vexamoor dev runs this Workspace's code (Vite, Functions, dependencies) directly as your local user.";
    const std::string host = devHost(options);
    if (isLoopbackDevHost(host)) return local;
    return local + " Remote access is enabled on " + host +
           ": every network peer that can reach this trusted interface can reach App previews and imitate Local "
           "Studio browser metadata; App capabilities still require exact-origin dev sessions.";
}

bool allowedAppHostname(const Options& options, std::string_view hostname) {
    const std::string host = devHost(options);
    const std::string name = text::ascii_lower(hostname);
    if (isLoopbackDevHost(host)) {
        if (name == text::ascii_lower(host)) return true;
        const std::string configured = text::ascii_lower(host);
        if (configured == "127.0.0.1" || configured == "localhost") return name == "127.0.0.1" || name == "localhost";
        return false;
    }
    // Other hosts compare without case and with one trailing dot ignored on each side: "DEV.test."
    // matches "dev.test".
    return text::ascii_lower(without_trailing_dot(name)) == text::ascii_lower(without_trailing_dot(host));
}

std::optional<urlx::URL> plainDevOrigin(std::string_view origin) {
    auto u = urlx::parse(origin);
    if (!u.ok()) return std::nullopt;
    if (u->scheme != "http" || !u->has_authority || u->hostname().empty() || u->has_user || !u->path.empty() ||
        u->has_query || u->has_fragment) {
        return std::nullopt;
    }
    return *u;
}

}  // namespace vexamoor::dev
