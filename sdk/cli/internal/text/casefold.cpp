// Unicode lower case and simple case folding for names compared without
// regard to letter case: Latin (with Latin-1, Extended-A and Extended
// Additional), Greek, Cyrillic, Armenian and the fullwidth Latin letters.
// Other characters are kept as they are; invalid UTF-8 bytes are kept too.
#include "text/text.h"

namespace vexamoor::text {
namespace {

char32_t lower_rune(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        if ((c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
        return c;
    }
    if (c >= 0x386 && c <= 0x3AB) {
        if (c == 0x386) return 0x3AC;
        if (c >= 0x388 && c <= 0x38A) return c + 37;
        if (c == 0x38C) return 0x3CC;
        if (c == 0x38E || c == 0x38F) return c + 63;
        if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
        return c;
    }
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c % 2 == 0) ? c + 1 : c;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return (c % 2 == 0) ? c + 1 : c;
    if (c == 0x1E9E) return 0xDF;
    if (c == 0x2126) return 0x3C9;  // ohm sign
    if (c == 0x212A) return 'k';    // kelvin sign
    if (c == 0x212B) return 0xE5;   // angstrom sign
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

// Characters whose simple case folding differs from their lower case.
char32_t fold_rune(char32_t c) {
    switch (c) {
        case 0xB5: return 0x3BC;   // micro sign
        case 0x17F: return 's';    // long s
        case 0x3C2: return 0x3C3;  // final sigma
        case 0x3D0: return 0x3B2;
        case 0x3D1: return 0x3B8;
        case 0x3D5: return 0x3C6;
        case 0x3D6: return 0x3C0;
        case 0x3F0: return 0x3BA;
        case 0x3F1: return 0x3C1;
        case 0x3F5: return 0x3B5;
        case 0x1E9B: return 0x1E61;
        default: return lower_rune(c);
    }
}

template <char32_t (*Map)(char32_t)>
std::string map_runes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Rune r = decode_rune(s, i);
        if (!r.valid) {
            out.push_back(s[i]);  // an invalid byte stays as it was
        } else {
            append_utf8(out, Map(r.cp));
        }
        i += r.len;
    }
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) { return map_runes<lower_rune>(s); }

std::string fold_case(std::string_view s) { return map_runes<fold_rune>(s); }

bool equal_fold(std::string_view a, std::string_view b) { return fold_case(a) == fold_case(b); }

}  // namespace vexamoor::text
