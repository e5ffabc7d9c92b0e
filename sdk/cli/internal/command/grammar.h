// The migration of retired command spellings to the noun-then-verb grammar:
// the replacement of each retired spelling and the notice printed when one
// is used.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::command {

// The current spelling of a retired one (command words as typed, joined by
// single blanks); empty when the spelling is current.
std::string grammar_replacement(std::string_view typed);

// The deprecation line (with its newline) for a spelling and its replacement.
std::string deprecated_spelling_notice(std::string_view spelling, std::string_view replacement);

// Writes the notice to errors when typed is a retired spelling; fails only
// when the write fails.
errs::Status warn_legacy_grammar(iox::Writer& errors, std::string_view typed);

// Whether a canonical route belongs to the explicit-verb form of one of the
// four grammar-switchable nouns: a verb beneath one, or the noun itself when
// it has children.
bool canonical_syntax_route(std::string_view route, bool has_children);

}  // namespace vexamoor::command
