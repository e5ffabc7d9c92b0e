// Unicode case mapping of single code points (the simple mappings, full
// Unicode range): lower-casing a text and comparing two texts under simple
// case folding. Bytes that are not UTF-8 are kept and compared as they are.
#pragma once

#include <string>
#include <string_view>

namespace vexamoor::text {

// The simple case folding of cp (cp itself when it has none).
char32_t simple_fold(char32_t cp);
// The simple lower-case mapping of cp (cp itself when it has none).
char32_t simple_lower(char32_t cp);

// s with every code point replaced by its simple lower-case mapping.
std::string lower(std::string_view s);

// Whether a and b are equal under simple case folding ("Straße" and
// "STRASSE" are not: that needs full folding).
bool equal_fold(std::string_view a, std::string_view b);

}  // namespace vexamoor::text
