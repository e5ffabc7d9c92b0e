/*
 * Converts bytes to and from standard base64. Encoding packs each group of up to three bytes into
 * a 24-bit number and emits four 6-bit alphabet indices, writing "=" for slots a short final group
 * cannot fill. Decoding reads four symbols per group, skipping line breaks, and treats the first
 * "=" as the end, which only further line breaks may follow.
 */
#include "encoding/base64.h"

#include <string>

namespace vexamoor::encoding {

std::string EncodeBase64(std::string_view s) {
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters per three bytes, rounded up: 4 bytes need 8 characters.
    out.reserve((s.size() + 2) / 3 * 4);
    for (size_t i = 0; i < s.size(); i += 3) {
        // Casting to unsigned char first keeps bytes of 0x80 and above from sign-extending; "f"
        // (0x66) gives n = 0x660000, indices 25 and 32, so "Zg" and then "==".
        unsigned n = unsigned(static_cast<unsigned char>(s[i])) << 16;
        if (i + 1 < s.size()) n |= unsigned(static_cast<unsigned char>(s[i + 1])) << 8;
        if (i + 2 < s.size()) n |= unsigned(static_cast<unsigned char>(s[i + 2]));
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        // The third character exists only if a second byte does, the fourth only if a third does.
        out += i + 1 < s.size() ? kB64[(n >> 6) & 63] : '=';
        out += i + 2 < s.size() ? kB64[n & 63] : '=';
    }
    return out;
}

errs::Result<std::string> DecodeBase64(std::string_view src) {
    // Maps a symbol to its 6-bit value, or -1 for anything outside the alphabet.
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    auto corrupt = [](size_t at) {
        return errs::make("illegal base64 data at input byte " + errs::Message::own(std::to_string(at)));
    };
    auto newline = [](char c) { return c == '\n' || c == '\r'; };
    std::string out;
    size_t si = 0;
    while (true) {
        // Zeroed so that padded slots add no bits to the combined value.
        int dbuf[4] = {0, 0, 0, 0};
        int dlen = 4;
        bool end = false;
        for (int j = 0; j < 4; ++j) {
            if (si == src.size()) {
                // Running out at a group boundary ends cleanly; running out mid-group is an error
                // at si - j, for "aGVsbG8" byte 4.
                if (j == 0) return out;
                return corrupt(si - size_t(j));
            }
            const unsigned char in = static_cast<unsigned char>(src[si++]);
            const int v = value(in);
            if (v >= 0) {
                dbuf[j] = v;
                continue;
            }
            if (newline(char(in))) {
                // Undoing the increment keeps a line break from taking a slot.
                --j;
                continue;
            }
            if (in != '=') return corrupt(si - 1);
            // "=" in the first or second slot leaves fewer than eight data bits, as "a===" at byte
            // 1.
            if (j < 2) return corrupt(si - 1);
            // One "=" in the third slot must be followed, past any line breaks, by a second "=".
            if (j == 2) {
                while (si < src.size() && newline(src[si])) ++si;
                if (si == src.size()) return corrupt(src.size());
                if (src[si] != '=') return corrupt(si - 1);
                ++si;
            }
            while (si < src.size() && newline(src[si])) ++si;
            // Data after the padding is rejected at its position, as "aGVsbG8=AAAA" at byte 8.
            if (si < src.size()) return corrupt(si);
            // j symbols carry j - 1 bytes: two give 1 byte, three give 2.
            dlen = j;
            end = true;
            break;
        }
        const unsigned val = unsigned(dbuf[0]) << 18 | unsigned(dbuf[1]) << 12 | unsigned(dbuf[2]) << 6 |
                             unsigned(dbuf[3]);
        const char bytes[3] = {char(val >> 16), char(val >> 8), char(val)};
        // A full group (dlen 4) yields all three bytes.
        out.append(bytes, size_t(dlen - 1));
        if (end) return out;
    }
}

}  // namespace vexamoor::encoding
