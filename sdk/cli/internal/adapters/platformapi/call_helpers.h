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
#include "errs/error.h"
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

// A success answer that names nothing to act on: a record answer that is JSON
// null, or a record without its id (which would show as the all-zero UUID).
// Public, code 6: the platform misbehaved, not the request.
errs::Error malformed_answer();
// Whether an answer body is the JSON null, white space around it allowed.
bool null_answer(std::string_view body);
// Whether a typed record, or any item of a typed page, lacks its id.
template <class WireRecord>
bool lacks_id(const WireRecord& r) {
    return r.Id == decltype(r.Id){};
}
template <class WirePage>
bool page_lacks_id(const WirePage& w) {
    if (!w.Items) return false;
    for (const auto& x : *w.Items) {
        if (lacks_id(x)) return true;
    }
    return false;
}

// mapped, for answers that must name what they hold: a record (or a page of
// records) whose body is null or lacks an id is a malformed answer.
template <class Answer, class Body, class F>
auto mapped_record(const Answer& answer, const std::optional<Body>& body, F&& map)
    -> errs::Result<std::decay_t<std::invoke_result_t<F&, const Body&>>> {
    if (!body) return api_error(answer.StatusCode(), answer.Body);
    if (null_answer(answer.Body) || lacks_id(*body)) return malformed_answer();
    return map(*body);
}
template <class Answer, class Body, class F>
auto mapped_page(const Answer& answer, const std::optional<Body>& body, F&& map)
    -> errs::Result<decltype(page_of(*body, map))> {
    if (!body) return api_error(answer.StatusCode(), answer.Body);
    if (null_answer(answer.Body) || page_lacks_id(*body)) return malformed_answer();
    return page_of(*body, map);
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
// The same, moving the rows out of a document the caller gives up.
bool read_rows(json::Value&& v, ports::JSONRows& out);

}  // namespace vexamoor::platformapi
