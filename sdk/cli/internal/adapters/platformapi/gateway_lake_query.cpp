// The lake query: a read-only SQL query sent over the gateway's query client,
// its answer decoded a second time with exact numbers and checked against the
// row bound and the column count before it is returned.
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

errs::Error query_failure(const char* message) { return ports::NewPublicFailure(clierr::kFailure, message); }

// The answer as read with exact numbers: members matched as the typed parse
// matches them (exact key, else ignoring ASCII case), the last one winning.
struct ExactAnswer {
    std::vector<std::string> columns;
    ports::JSONRows rows;
    int64_t row_count = 0;
};

std::optional<ExactAnswer> decode_exact(std::string_view body) {
    auto parsed = json::parse(body, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!parsed.ok()) return std::nullopt;
    ExactAnswer out;
    if (parsed->is_null()) return out;
    if (!parsed->is_object()) return std::nullopt;
    for (const auto& m : parsed->as_object()) {
        const json::Value& v = m.value;
        if (ascii_equal_fold(m.key, "columns")) {
            if (v.is_null()) {
                out.columns.clear();
                continue;
            }
            if (!v.is_array()) return std::nullopt;
            std::vector<std::string> cols;
            for (const auto& x : v.as_array()) {
                if (x.is_null()) {
                    cols.emplace_back();
                } else if (x.is_string()) {
                    cols.push_back(x.as_string());
                } else {
                    return std::nullopt;
                }
            }
            out.columns = std::move(cols);
        } else if (ascii_equal_fold(m.key, "rows")) {
            if (!read_rows(v, out.rows)) return std::nullopt;
        } else if (ascii_equal_fold(m.key, "row_count")) {
            if (v.is_null()) continue;
            if (!v.is_number()) return std::nullopt;
            auto n = v.to_int64();
            if (!n) return std::nullopt;
            out.row_count = *n;
        }
    }
    return out;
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
            return ports::NewFailure(clierr::kInvalidArgument,
                                     "query parameter " + text::quote(name) + " cannot be encoded as JSON");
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

    auto r = client.QueryLakeWithResponse(c, body, {bearer(token)});
    if (!r.ok()) {
        if (deadline_passed(c, r.error())) {
            return ports::NewFailure(clierr::kNetwork, "query client timed out after " + format_query_timeout(in.ClientTimeout) +
                                            "; server work may still be running");
        }
        return network_failure();
    }
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);

    auto exact = decode_exact(r->Body);
    if (!exact) return query_failure("the query response could not be decoded");
    if (exact->row_count != int64_t(exact->rows.size()) || exact->row_count > in.MaxRows) {
        return query_failure("the query response exceeded its declared row bound");
    }
    for (const auto& row : exact->rows) {
        if (row.size() != exact->columns.size()) {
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
