// The catalogue of source and push rejection codes with their kinds. The
// platform answers a refused push or source change with one of these codes; a
// server rejection is trusted only when its code is here and its kind matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexamoor::rejection {

struct Rejection {
    std::string Kind;
    std::string Code;
};

// The 74 codes in ascending byte order.
std::vector<std::string> Codes();

// The record for a catalogue code; nothing for a code outside the catalogue.
std::optional<Rejection> Explain(std::string_view code);

}  // namespace vexamoor::rejection
