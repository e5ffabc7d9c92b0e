/*
 * Implements the helpers declared in text.h. UTF-8 decoding (decode_rune, whose multi-byte half
 * lives here) drives every routine that walks a text. quote and escape_controls share one escaping
 * loop that differs only in which code points it escapes and whether quotes and backslashes get a
 * backslash. is_printable, is_format and display_width classify code points by binary search over
 * sorted range tables. Durations go to and from signed nanosecond counts whose magnitudes are
 * handled as unsigned values, so the most negative count can be both formatted and parsed. The
 * path helpers work on the strings alone, and no function keeps state between calls.
 */
#include "text/text.h"

#include <vector>

#include <algorithm>
#include <array>
#include <limits>

namespace vexamoor::text {

// Each pass takes the piece up to the next separator. When none is left, the rest of s (possibly
// empty) closes the list, which is how ",a,," ends with an empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Lead bytes outside C2 to F4 are rejected at once. C0 and C1 could only start overlong two-byte
// forms, and F5 and above would exceed 0x10FFFF. The min values reject overlong three- and
// four-byte forms. For E2 80 8B, cp goes 0x2, then 0x80, then 0x200B, which is at least 0x800, so
// the result is valid with length 3.
Rune decode_multibyte_rune(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    const Rune bad{0xFFFD, 1, false};
    int len;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return bad;
    }
    // A sequence cut off by the end of s is invalid.
    if (i + len > s.size()) return bad;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Each continuation byte must be 10xxxxxx. Because a bad result has length 1, the next
        // step decodes the offending byte on its own.
        if ((b & 0xC0) != 0x80) return bad;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates and values above 0x10FFFF (possible from F4 leads) are invalid even when the
    // bytes are well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
    return {cp, len, true};
}

// Surrogates and values above 0x10FFFF are written as U+FFFD, so the output is always valid UTF-8.
// For example, 0xE9 becomes 0xC0|0x03 = C3 followed by 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// An empty text is valid, and the first bad sequence ends the scan.
bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto r = decode_rune(s, i);
        if (!r.valid) return false;
        i += r.len;
    }
    return true;
}

namespace {

struct Range {
    char32_t lo, hi;
};

// The table must be sorted by lo and free of overlaps. The range just before the first one
// starting above cp is the only candidate. An empty table, or a cp below the first lo, gives
// false.
bool in(const Range* r, size_t n, char32_t cp) {
    const Range* end = r + n;
    const Range* it = std::upper_bound(r, end, cp, [](char32_t v, const Range& x) { return v < x.lo; });
    return it != r && cp <= (it - 1)->hi;
}

// Invisible characters beyond the control ranges: non-ASCII spaces, line and
// paragraph separators, format characters, private use and non-characters.
constexpr Range kNotPrintable[] = {
    {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x110BD, 0x110BD}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// Characters a terminal draws two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Combining marks and other characters that take no column.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

#include "text/format_table.inc"

}  // namespace

// kFormat comes from format_table.inc and is searched like the other tables.
bool is_format(char32_t cp) { return in(kFormat, std::size(kFormat), cp); }

// The separator goes before every part after the first, so an empty vector gives "" and empty
// parts still get their separators.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Inside single quotes a POSIX shell treats nothing specially except the quote itself. Each quote
// therefore closes the quoting, adds an escaped quote and reopens it.
std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

// C0 controls, DEL and C1 controls are rejected by arithmetic before the table search. The ASCII
// space 0x20 passes both checks.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;
    return !in(kNotPrintable, std::size(kNotPrintable), cp);
}

size_t display_width(std::string_view s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // ASCII controls and DEL take no column.
        if (b < 0x80) {  // ASCII: printable characters are one column wide
            w += b >= 0x20 && b != 0x7F;
            ++i;
            continue;
        }
        auto r = decode_rune(s, i);
        // An invalid byte decodes as U+FFFD with length 1 and so counts one column, as the "\xff"
        // test expects.
        i += r.len;
        if (r.cp < 0x20 || (r.cp >= 0x7F && r.cp < 0xA0)) continue;
        if (in(kZeroWidth, std::size(kZeroWidth), r.cp)) continue;
        // CJK ideographs fall in a wide range, so "日本" counts 2 + 2 = 4.
        w += in(kWide, std::size(kWide), r.cp) ? 2 : 1;
    }
    return w;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Always two lower-case hex digits, for example 0x1b gives \x1b.
void append_hex_byte(std::string& out, unsigned b) {
    out += "\\x";
    out += kHex[(b >> 4) & 15];
    out += kHex[b & 15];
}

// The escaped form of one character that is not shown as it is: the short
// escapes of C, else \xNN below U+0080 (C0 controls and DEL), \uNNNN or
// \UNNNNNNNN above.
void append_escaped(std::string& out, char32_t c) {
    // The short C escapes are tried first, so a newline is written as \n and never as \x0a.
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (c < 0x80) {
        append_hex_byte(out, unsigned(c));
    } else if (c < 0x10000) {
        out += "\\u";
        for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(c >> sh) & 15];
    } else {
        out += "\\U";
        for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(c >> sh) & 15];
    }
}

// C0 controls, DEL and C1 controls: what escape_controls escapes.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
// quote escapes everything that is not printable, which covers the controls and the invisible
// table ranges.
bool is_hidden(char32_t c) { return !is_printable(c); }

// Appends s with bytes that are not UTF-8 as \xNN and the characters that
// `escaped` selects in their escaped forms; with `quote_marks`, a backslash
// and a double quote are preceded by a backslash.
void append_escaping(std::string& out, std::string_view s, bool (*escaped)(char32_t), bool quote_marks) {
    // An invalid byte is escaped on its own and the walk resumes at the next byte, so "\xff\xC3"
    // gives two \x escapes. Characters that are not escaped are copied as their original bytes,
    // not re-encoded.
    for (size_t i = 0; i < s.size();) {
        auto r = decode_rune(s, i);
        if (!r.valid) {
            append_hex_byte(out, static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        // This check comes before the escaped test, so backslash and double quote always get the
        // backslash form when quote_marks is set.
        if (quote_marks && (r.cp == '\\' || r.cp == '"')) {
            out += '\\';
            out += char(r.cp);
        } else if (escaped(r.cp)) {
            append_escaped(out, r.cp);
        } else {
            out.append(s.substr(i, size_t(r.len)));
        }
        i += size_t(r.len);
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    // Reserves for the common case with no escapes: the text plus the two quotes.
    out.reserve(s.size() + 2);
    out += '"';
    append_escaping(out, s, is_hidden, true);
    out += '"';
    return out;
}

// Works byte by byte and changes only bytes below 32 and 127, so the length is kept and multi-byte
// characters (C1 controls included) are left alone.
std::string blank_controls(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    return out;
}

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // quote_marks is false, so backslashes and double quotes pass through unchanged.
    append_escaping(out, s, is_control, false);
    return out;
}

namespace {

// Writes v/10^prec with trailing fractional zeros removed.
std::string fmt_frac(uint64_t v, int prec) {
    // Zeros are padded to prec + 1 digits so there is always a whole digit. fmt_frac(1100, 3)
    // gives "1" and "100", which becomes "1.1". fmt_frac(5, 3) pads to "0005", giving "0.005".
    // fmt_frac(0, 9) gives "0".
    std::string digits = std::to_string(v);
    if (prec == 0) return digits;
    if (digits.size() <= size_t(prec)) digits.insert(0, size_t(prec) + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - prec);
    std::string frac = digits.substr(digits.size() - prec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

// Below one second a single unit is used. From one second up the form is seconds with a fraction,
// preceded by minutes and hours. Minutes appear whenever hours do, and seconds whenever minutes
// do, which yields "1h0m0s".
std::string format_duration(Duration d) {
    int64_t n = d.count();
    if (n == 0) return "0s";
    const bool neg = n < 0;
    // The magnitude of the most negative value still fits an unsigned 64-bit.
    uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    std::string out;
    if (u < 1000000000ULL) {
        // Below one second: the largest of ns, µs, ms that keeps a whole part.
        if (u < 1000ULL) {
            out = std::to_string(u) + "ns";
        } else if (u < 1000000ULL) {
            out = fmt_frac(u, 3) + "\xC2\xB5s";
        } else {
            out = fmt_frac(u, 6) + "ms";
        }
    } else {
        // Example: 3723500000000 gives mins 62 and secs_ns 3500000000, which is "3.5s". Then hours
        // is 1 and mins is 2, which gives "1h2m3.5s".
        const uint64_t secs_ns = u % 60000000000ULL;
        uint64_t mins = u / 60000000000ULL;
        out = fmt_frac(secs_ns, 9) + "s";
        if (mins > 0) {
            const uint64_t hours = mins / 60;
            mins %= 60;
            out = std::to_string(mins) + "m" + out;
            if (hours > 0) out = std::to_string(hours) + "h" + out;
        }
    }
    // The sign is added last, after the magnitude has chosen its units.
    return neg ? "-" + out : out;
}

// After an optional sign the text is a series of number-and-unit groups. Each group is checked
// against limit and added to total, and the sign is applied only at the end.
errs::Result<Duration> parse_duration(std::string_view orig) {
    auto invalid = [&] { return errs::make("time: invalid duration " + errs::outside(quote(orig))); };
    std::string_view s = orig;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // "0" needs no unit. Because the sign was already stripped, "-0" and "+0" are accepted too.
    if (s == "0") return Duration(0);
    // An empty text, or a sign alone such as "-", is invalid.
    if (s.empty()) return invalid();
    // Accumulated in nanoseconds as an unsigned value; the bound is the
    // magnitude of the most negative duration for negative inputs.
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t total = 0;
    while (!s.empty()) {
        // Each group must start with a digit or a dot. "abc" fails here.
        if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
        // Whole part.
        uint64_t whole = 0;
        size_t i = 0;
        bool overflow = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Overflow only sets a flag. The remaining digits are still consumed, then the whole
            // group is reported as invalid.
            if (whole > (uint64_t(1) << 63) / 10) overflow = true;
            whole = whole * 10 + uint64_t(s[i] - '0');
            if (whole > (uint64_t(1) << 63)) overflow = true;
            ++i;
        }
        if (overflow) return invalid();
        const bool had_whole = i > 0;
        s.remove_prefix(i);
        // Fraction: kept as digits scaled later, extra precision dropped.
        uint64_t frac = 0;
        double scale = 1;
        bool had_frac = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            i = 0;
            bool dropping = false;
            // Digits are accumulated, with scale = 10^count, until one more would pass 2^62 / 10.
            // Digits after that are skipped, which drops precision but not validity.
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (!dropping) {
                    if (frac > (uint64_t(1) << 62) / 10) {
                        dropping = true;
                    } else {
                        frac = frac * 10 + uint64_t(s[i] - '0');
                        scale *= 10;
                    }
                }
                ++i;
            }
            had_frac = i > 0;
            s.remove_prefix(i);
        }
        // A dot with no digits on either side, as in ".s", is invalid. "1.s" and ".5s" are
        // accepted.
        if (!had_whole && !had_frac) return invalid();
        // Unit.
        i = 0;
        while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
        if (i == 0) return errs::make("time: missing unit in duration " + errs::outside(quote(orig)));
        const std::string_view unit = s.substr(0, i);
        s.remove_prefix(i);
        uint64_t mult;
        if (unit == "ns") mult = 1;
        else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1000;
        else if (unit == "ms") mult = 1000000;
        else if (unit == "s") mult = 1000000000;
        else if (unit == "m") mult = 60000000000ULL;
        else if (unit == "h") mult = 3600000000000ULL;
        else
            return errs::make("time: unknown unit " + errs::outside(quote(unit)) + " in duration " +
                              errs::outside(quote(orig)));
        // The whole part times the unit must fit under limit. "9999999999h" fails here.
        if (whole > limit / mult) return invalid();
        uint64_t v = whole * mult;
        if (frac > 0) {
            // The fraction adds frac * mult / scale, computed in double and truncated. For "1.5s",
            // frac 5 and scale 10 add 5e8 to 1e9, giving 1500000000.
            const double f = double(frac) * (double(mult) / scale);
            v += uint64_t(f);
            if (v > limit) return invalid();
        }
        // Written as a subtraction so that total + v cannot overflow.
        if (v > limit - total) return invalid();
        total += v;
    }
    // Unsigned negation followed by the conversion to int64_t yields the two's-complement value. A
    // total of 2^63, allowed only when negative, becomes the most negative duration.
    if (neg) return Duration(int64_t(0 - total));
    return Duration(int64_t(total));
}

// Only bytes A to Z change; bytes 0x80 and above are left as they are, unlike text::lower.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string trim_space(std::string_view s) {
    // Only these six ASCII bytes count, so a no-break space at either end is kept.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The loop runs while i <= size, so the piece after the last slash is handled too; it is empty
// after a trailing slash and is dropped. ".." removes a real element, is kept at the front of a
// relative path and is dropped at the root. "/a/b/../c/" gives a and b, then ".." removes b, then
// c is added, giving "/a/c".
std::string clean_path(std::string_view p) {
    const bool abs = !p.empty() && p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        const std::string_view part = p.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!abs) {
                parts.push_back("..");
            }
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = abs ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // A relative path that cancels out entirely, such as "a/..", is ".".
    if (out.empty()) return ".";
    return out;
}

// Nothing is cleaned, so an empty rel leaves a trailing slash ("/w/").
std::string join_path(std::string_view dir, std::string_view rel) {
    if (!rel.empty() && rel[0] == '/') return std::string(rel);
    std::string out(dir);
    out += '/';
    out += rel;
    return out;
}

// Nothing is cleaned: "a/.." gives "a" and "../a/./b//" gives "../a/./b/".
std::string parent_path(std::string_view p) {
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(p.substr(0, slash));
}

}  // namespace vexamoor::text
