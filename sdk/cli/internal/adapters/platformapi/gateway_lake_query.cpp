// The lake query: a read-only SQL query sent over the gateway's query client.
// Its answer is parsed once; the document is checked as the typed answer
// would read it, then its rows are taken with exact numbers and checked
// against the row bound and the column count before they are returned.
#include "adapters/platformapi/lake_query.h"

#include <algorithm>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::platformapi {
namespace {

// Objects are written with their keys in ascending byte order, as the
// standard encoding of a map does; arrays keep their order.
json::Value sorted_keys(const json::Value& v) {
    if (v.is_array()) {
        json::Array a;
        for (const auto& x : v.as_array()) a.push_back(sorted_keys(x));
        return json::Value(std::move(a));
    }
    if (!v.is_object()) return v;
    json::Object o;
    for (const auto& m : v.as_object()) o.push_back(json::Member{m.key, sorted_keys(m.value)});
    std::stable_sort(o.begin(), o.end(), [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    return json::Value(std::move(o));
}

errs::Error query_failure(errs::Message message) {
    return ports::NewPublicFailure(clierr::kFailure, std::move(message));
}

bool deadline_passed(const ctx::Context& c, const errs::Error& err) {
    if (errs::is(err, ctx::DeadlineExceeded())) return true;
    if (errs::is(c.err(), ctx::DeadlineExceeded())) return true;
    auto d = c.deadline();
    return d && ctx::Clock::now() >= *d;
}

}  // namespace

errs::Result<std::optional<std::map<std::string, std::string>>> lake_query_param_texts(
    const std::map<std::string, json::Value>& params) {
    std::optional<std::map<std::string, std::string>> out;
    if (params.empty()) return out;
    out.emplace();
    for (const auto& [name, value] : params) {
        std::string text = json::compact(sorted_keys(value));
        // A number held with text that is not a JSON number (an infinity, say)
        // cannot be written; the check reads the text back.
        if (!json::parse(text, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false}).ok()) {
            return ports::NewFailure(clierr::kInvalidArgument, "query parameter " + errs::outside(text::quote(name)) +
                                                                   " cannot be encoded as JSON");
        }
        (*out)[name] = std::move(text);
    }
    return out;
}

std::string format_query_timeout(std::chrono::nanoseconds d) {
    constexpr int64_t kSecond = 1'000'000'000;
    if (d.count() > 0 && d.count() % kSecond == 0) return std::to_string(d.count() / kSecond) + "s";
    return text::format_duration(d);
}

errs::Result<ports::LakeQueryResult> Gateway::QueryLake(const ctx::Context& c, const std::string& origin,
                                                        const std::string& token,
                                                        const ports::LakeQueryRequest& in) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(in.WorkspaceID, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(query_http_, origin));
    VX_ASSIGN_OR_RETURN(auto texts, lake_query_param_texts(in.Params));

    platformapi::LakeQueryRequest body;
    if (!in.Lakehouses.empty()) body.Lakehouses = in.Lakehouses;
    body.MaxRows = in.MaxRows;
    if (texts) {
        body.Params.emplace();
        for (auto& [name, text] : *texts) {
            LakeQueryRequest_Params_AdditionalProperties p;
            p.raw = std::move(text);
            (*body.Params)[name] = std::move(p);
        }
    }
    body.Sql = in.SQL;
    body.WorkspaceId = workspace;

    auto transport_failure = [&](const errs::Error& err) -> errs::Error {
        // The command's own budget ran out first: reported as such.
        if (named_deadline_passed(c)) return network_failure(c);
        if (deadline_passed(c, err)) {
            return ports::NewFailure(clierr::kNetwork, errs::Message::own("query client timed out after " +
                                                                          format_query_timeout(in.ClientTimeout) +
                                                                          "; server work may still be running"));
        }
        return network_failure(c);
    };
    auto r = client.QueryLake(c, body, {bearer(token)});
    if (!r.ok()) return transport_failure(r.error());
    if (r->StatusCode != 200 || r->Header.get("Content-Type").find("json") == std::string::npos) {
        return api_error(r->StatusCode, r->Body);
    }
    // A success answer that the typed parse refuses is a failed exchange;
    // one that cannot be read with exact numbers is a malformed answer.
    LakeAnswerReading reading = read_lake_answer(std::move(r->Body));
    if (reading.typed) return transport_failure(reading.typed);
    auto& exact = reading.exact;
    if (!exact) return query_failure("the query response could not be decoded");
    if (exact->row_count != int64_t(exact->rows.size()) || exact->row_count > in.MaxRows) {
        return query_failure("the query response exceeded its declared row bound");
    }
    for (size_t i = 0; i < exact->rows.size(); ++i) {
        if (exact->rows.cells(i) != exact->columns.size()) {
            return query_failure("the query response row width did not match its columns");
        }
    }
    ports::LakeQueryResult out;
    out.Columns = std::move(exact->columns);
    out.Rows = std::move(exact->rows);
    out.RowCount = exact->row_count;
    out.MaxRows = in.MaxRows;
    out.LimitReached = exact->row_count >= in.MaxRows;
    return out;
}

}  // namespace vexamoor::platformapi
