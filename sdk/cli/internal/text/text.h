// Text helpers that messages depend on: double-quoted strings with backslash
// escapes (the "%q" of message formats), durations in the "1h2m3.5s" form,
// UTF-8 decoding and terminal display width, trimming, and lexical paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"

namespace vexamoor::text {

// The pieces of s between each sep: n separators give n + 1 pieces, empty
// ones included ("" gives one empty piece). The pieces view s.
std::vector<std::string_view> split(std::string_view s, char sep);

// A double-quoted, escaped form of s: printable characters as they are,
// \a \b \f \n \r \t \v \\ \", other control or invisible characters as \xNN,
// \uNNNN or \UNNNNNNNN, and bytes that are not UTF-8 as \xNN.
std::string quote(std::string_view s);

// s with the characters a terminal would act on made visible: C0 and C1
// controls and DEL in quote's escaped forms (\n, \x1b, \u009b), bytes that are
// not UTF-8 as \xNN; everything else, backslashes included, as it is.
std::string escape_controls(std::string_view s);

// s with every C0 control and DEL replaced by a space (for one-line texts
// that mix platform values into our own sentences).
std::string blank_controls(std::string_view s);

// One UTF-8 decoding step: the code point at s[i] and its length in bytes.
// An invalid or truncated sequence decodes as U+FFFD with length 1.
struct Rune {
    char32_t cp;
    int len;
    bool valid;
};
Rune decode_multibyte_rune(std::string_view s, size_t i);
// (ASCII is decoded in place: callers walk large texts byte by byte.)
inline Rune decode_rune(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    return decode_multibyte_rune(s, i);
}
void append_utf8(std::string& out, char32_t cp);
bool valid_utf8(std::string_view s);

// Whether the code point is printable (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool is_printable(char32_t cp);

// Whether cp is a format character (Unicode general category Cf: the soft
// hyphen, zero-width and bidirectional controls, the byte order mark...).
bool is_format(char32_t cp);

// s between single quotes for a POSIX shell, each single quote inside
// written as '\''.
std::string shell_quote(std::string_view s);

// Columns a string takes on a terminal: wide East Asian characters count two,
// combining marks and zero-width characters none, everything else one.
size_t display_width(std::string_view s);

using Duration = std::chrono::nanoseconds;

// "0s", "1.5s", "3m0s", "1h0m0s", "250ms", "1µs", "-2s".
std::string format_duration(Duration d);

// A sequence of decimal numbers with optional fractions and units (ns, us, µs,
// ms, s, m, h), with an optional sign: "300ms", "1.5h", "2h45m". "0" alone is
// accepted. Errors read `time: invalid duration "x"` and the like.
errs::Result<Duration> parse_duration(std::string_view s);

// The parts with sep between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Lower-case ASCII copy.
std::string ascii_lower(std::string_view s);

// s without leading and trailing ASCII white space (space, \t, \n, \r, \v, \f).
std::string trim_space(std::string_view s);

// Lexical paths ("/" separated; nothing is looked up on disk):
// clean_path drops "." elements, resolves "..", removes doubled and trailing
// separators ("" and "a/.." become "."; "/.." stays "/");
std::string clean_path(std::string_view p);
// join_path is rel when it is absolute, else dir + "/" + rel (not cleaned);
std::string join_path(std::string_view dir, std::string_view rel);
// parent_path is everything before the last separator ("/" for "/a", "." for
// a path without one).
std::string parent_path(std::string_view p);

}  // namespace vexamoor::text
