// Helpers shared by the fake platform's area files: the JSON content type,
// query parameters of a raw request target, request bodies, page documents
// and the usual error answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/http_server.h"

namespace vexamoor::testsupport::fakeutil {

inline const HeaderList kJSON = {{"Content-Type", "application/json"}};

// The time stamp of what the fake creates, and the tenant user it names as the
// owner of agents, table shares and credential grants.
inline constexpr const char* kStamp = "2024-01-02T03:04:05Z";
inline constexpr const char* kOwner = "0d5e8c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";

// The raw (still percent-encoded) value of a query parameter, or "".
std::string query_param(const std::string& target, const std::string& name);
// A query parameter as an integer, or def when absent or not a number.
int64_t int_param(const std::string& target, const std::string& name, int64_t def);
void not_found(Exchange& ex);
void method_not_allowed(Exchange& ex);

// A form or query value with its percent escapes decoded; "+" is a space.
std::string percent_decode(std::string_view s);

// The string member key of o, or "" (also when o is no object or the member
// no string).
std::string str_member(const json::Value& o, std::string_view key);
// The request body as an object, or null when it is not one.
json::Value body_object(const RecordedRequest& req);
const FakeWorkspace* find_workspace(const std::vector<FakeWorkspace>& all, const std::string& id);

void respond_json(Exchange& ex, int status, const json::Value& v);
// {"detail": detail} with the status.
void detail_error(Exchange& ex, int status, const std::string& detail);
// 404 {"detail": "<what> not found"}.
void missing(Exchange& ex, const std::string& what);
// A 422 validation answer of one item located at ["body"], or at
// ["body", field] when a field is named.
void validation_error(Exchange& ex, const std::string& msg, const std::string& field = "");
// A 422 validation answer of one item located at ["body"].
inline void invalid(Exchange& ex, const std::string& msg) { validation_error(ex, msg); }

// The page document {items,page,pages,size,total} of page (from 1; 1 when not
// positive) of size items (50 when not positive), each written by to_json.
template <class T, class F>
json::Value page_json(const std::vector<T>& all, int64_t page, int64_t size, F&& to_json) {
    if (page <= 0) page = 1;
    if (size <= 0) size = 50;
    const int64_t total = int64_t(all.size());
    json::Value items = json::Value::array();
    for (int64_t i = (page - 1) * size; i < std::min(total, page * size); ++i) items.push_back(to_json(all[size_t(i)]));
    json::Value v;
    v.set("items", items);
    v.set("page", page);
    v.set("pages", total == 0 ? 0 : (total + size - 1) / size);
    v.set("size", size);
    v.set("total", total);
    return v;
}

}  // namespace vexamoor::testsupport::fakeutil
