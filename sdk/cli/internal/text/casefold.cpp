// Simple case folding and lower-casing over the generated range tables.
#include "text/casefold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/text.h"

namespace vexamoor::text {
namespace {

// A row maps each code point c with lo <= c <= hi and (c - lo) % stride == 0 to c + delta. For
// example, a row {0x41, 0x5A, 32, 1} would map 0x41 to 0x61.
struct CaseRange {
    uint32_t lo, hi;
    int32_t delta;
    uint32_t stride;
};

#include "text/casefold_table.inc"

template <size_t N>
char32_t apply(const CaseRange (&table)[N], char32_t cp) {
    const uint32_t c = uint32_t(cp);
    // No code point below 0x41 has a mapping here, so these return without a search.
    if (c < 0x41) return cp;
    // The rows must be sorted by lo and must not overlap. upper_bound finds the first row that
    // starts after c, so the row before it is the only one that can hold c.
    auto it = std::upper_bound(std::begin(table), std::end(table), c,
                               [](uint32_t v, const CaseRange& r) { return v < r.lo; });
    if (it == std::begin(table)) return cp;
    const CaseRange& r = *std::prev(it);
    if (c > r.hi || (c - r.lo) % r.stride != 0) return cp;
    // The sum is done in int64_t so that a negative delta cannot wrap in unsigned arithmetic.
    return char32_t(int64_t(c) + r.delta);
}

}  // namespace

char32_t simple_fold(char32_t cp) { return apply(kSimpleFold, cp); }
char32_t simple_lower(char32_t cp) { return apply(kSimpleLower, cp); }

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // ASCII fast path: only A to Z change, by +32.
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? char(b + 32) : char(b));
            ++i;
            continue;
        }
        Rune r = decode_rune(s, i);
        if (!r.valid) {
            // An invalid byte (length 1) is copied as it is, so the output stays byte-for-byte
            // faithful outside valid UTF-8.
            out.append(s.substr(i, size_t(r.len)));
        } else {
            append_utf8(out, simple_lower(r.cp));
        }
        i += size_t(r.len);
    }
    return out;
}

bool equal_fold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        Rune ra = decode_rune(a, i), rb = decode_rune(b, j);
        // An invalid sequence decodes with length 1, so comparing the single bytes a[i] and b[j]
        // decides it. It matches only an invalid byte of the same value, never a valid character.
        if (!ra.valid || !rb.valid) {
            if (ra.valid != rb.valid || a[i] != b[j]) return false;
        } else if (ra.cp != rb.cp && simple_fold(ra.cp) != simple_fold(rb.cp)) {
            return false;
        }
        i += size_t(ra.len);
        j += size_t(rb.len);
    }
    // The loop stops when either side runs out, so texts are equal only if both were consumed to
    // the end.
    return i == a.size() && j == b.size();
}

}  // namespace vexamoor::text
