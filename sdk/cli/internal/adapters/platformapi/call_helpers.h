// Small helpers of the gateway's area files: the ports page and list of a
// typed answer's mapped items, and the pieces of hand-decoded answers.
#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "json/value.h"
#include "ports/records_data.h"
#include "ports/records_identity.h"

namespace vexamoor::platformapi {

// The page {items,page,pages,size,total} of a typed answer, each item mapped
// by map; a missing item list is an empty page.
template <class WirePage, class F>
auto page_of(const WirePage& w, F&& map) {
    using Item = std::decay_t<decltype(map(w.Items->front()))>;
    ports::PageOf<Item> out;
    if (w.Items) {
        for (const auto& x : *w.Items) out.Items.push_back(map(x));
    }
    out.Page = w.Page;
    out.Pages = w.Pages;
    out.Size = w.Size;
    out.Total = w.Total;
    return out;
}

// Each item of a typed list answer mapped by map, in order.
template <class Wire, class F>
auto list_of(const std::vector<Wire>& items, F&& map) {
    std::vector<std::decay_t<decltype(map(items.front()))>> out;
    out.reserve(items.size());
    for (const auto& x : items) out.push_back(map(x));
    return out;
}

// Whether an answer's member key is want (lower case), ignoring ASCII case,
// as the typed decoding matches members.
inline bool key_is(std::string_view key, std::string_view want) {
    if (key.size() != want.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char a = key[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != want[i]) return false;
    }
    return true;
}

// Result rows of a hand-decoded answer: null is no rows, a null row is an
// empty one; anything else that is not an array of arrays is refused (false,
// out untouched).
bool read_rows(const json::Value& v, ports::JSONRows& out);

}  // namespace vexamoor::platformapi
