// Small helpers of the gateway's area files: the usual ending of an
// operation, the ports page and list of a typed answer's mapped items and pieces
// of hand-decoded answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapters/platformapi/gateway.h"
#include "errs/result.h"
#include "json/value.h"
#include "ports/records_data.h"
#include "ports/records_identity.h"

namespace vexamoor::platformapi {

// The usual ending of an operation: the expected body of the answer mapped by
// map, or, when the platform answered anything else, its failure (api_error).
// Answers with their own 404, 401 or 202 handling spell those out first.
template <class Answer, class Body, class F>
auto mapped(const Answer& answer, const std::optional<Body>& body, F&& map)
    -> errs::Result<std::decay_t<std::invoke_result_t<F&, const Body&>>> {
    if (!body) return api_error(answer.StatusCode(), answer.Body);
    return map(*body);
}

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


// A raw answer body as a JSON object; none when it is empty, does not parse
// or is not an object.
std::optional<json::Value> body_object(std::string_view body);

// Result rows of a hand-decoded answer: null is no rows, a null row is an
// empty one; anything else that is not an array of arrays is refused (false,
// out untouched).
bool read_rows(const json::Value& v, ports::JSONRows& out);

}  // namespace vexamoor::platformapi
