#include "uuid/uuid.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexamoor::uuid {
namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse36(std::string_view s, UUID& out) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    size_t b = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            ++i;
            continue;
        }
        const int hi = hexval(s[i]), lo = hexval(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes[b++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return true;
}

bool parse32(std::string_view s, UUID& out) {
    if (s.size() != 32) return false;
    for (size_t b = 0; b < 16; ++b) {
        const int hi = hexval(s[2 * b]), lo = hexval(s[2 * b + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes[b] = uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace

std::string UUID::str() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[bytes[i] >> 4];
        s += hex[bytes[i] & 15];
    }
    return s;
}

errs::Result<UUID> parse(std::string_view s) {
    UUID u;
    bool ok = false;
    switch (s.size()) {
        case 36: ok = parse36(s, u); break;
        case 32: ok = parse32(s, u); break;
        case 38: ok = s.front() == '{' && s.back() == '}' && parse36(s.substr(1, 36), u); break;
        case 45: {
            std::string prefix(s.substr(0, 9));
            for (auto& c : prefix) c = char(std::tolower(static_cast<unsigned char>(c)));
            ok = prefix == "urn:uuid:" && parse36(s.substr(9), u);
            break;
        }
        default:
            return errs::make("invalid UUID length: " + errs::Message::own(std::to_string(s.size())));
    }
    if (!ok) return errs::make("invalid UUID format");
    return u;
}

bool is_canonical(std::string_view s) {
    UUID u;
    return parse36(s, u);
}

void random_bytes(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // the kernel's random source is not optional
        }
        got += size_t(n);
    }
}

UUID random() {
    UUID u;
    random_bytes(u.bytes.data(), u.bytes.size());
    u.bytes[6] = uint8_t((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = uint8_t((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::string random_string() { return random().str(); }

}  // namespace vexamoor::uuid
