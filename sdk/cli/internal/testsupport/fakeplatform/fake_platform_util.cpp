/*
 * Helpers the fake platform's route handlers use to read requests and write JSON answers. Query
 * values are picked out of the raw request target and bodies are parsed into JSON objects. Error
 * answers are built as JSON documents and sent through Exchange::respond with the kJSON content
 * type, so every answer from these helpers is labelled as JSON.
 */
#include "testsupport/fakeplatform/fake_platform_util.h"

namespace vexamoor::testsupport::fakeutil {

// Walks the name=value pairs after the first '?' split on '&', and the first pair whose name
// matches exactly wins. For "/x?a=1&b" the name "a" gives "1", "b" gives "" and "c" gives "".
std::string query_param(const std::string& target, const std::string& name) {
    const size_t q = target.find('?');
    if (q == std::string::npos) return {};
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        std::string_view kv = rest.substr(0, amp);
        const size_t eq = kv.find('=');
        // With no '=' the whole pair is compared as the name, and a match yields the empty value.
        if (kv.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(kv.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

// std::stoll skips leading spaces and stops at the first non-digit, so "12abc" gives 12. Only text
// with no leading number, or one out of range, throws and falls back to def.
int64_t int_param(const std::string& target, const std::string& name, int64_t def) {
    const std::string v = query_param(target, name);
    if (v.empty()) return def;
    try {
        return std::stoll(v);
    } catch (...) {
        return def;
    }
}

void not_found(Exchange& ex) { ex.respond(404, kJSON, R"({"detail":"Not Found"})"); }
void method_not_allowed(Exchange& ex) { ex.respond(405, kJSON, R"({"detail":"Method Not Allowed"})"); }

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A '%' is decoded only when two hex digits follow; otherwise it is copied as is. For example
// "a%2Fb+c" gives "a/b c", while a trailing "%4" stays "%4".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += char(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string str_member(const json::Value& o, std::string_view key) {
    const json::Value* x = o.find(key);
    return x && x->is_string() ? x->as_string() : std::string();
}

json::Value body_object(const RecordedRequest& req) {
    auto v = json::parse(req.body);
    // An unparseable body and a body that parses to a non-object both give a default-constructed
    // Value.
    if (!v.ok() || !v->is_object()) return json::Value();
    return *v;
}

const FakeWorkspace* find_workspace(const std::vector<FakeWorkspace>& all, const std::string& id) {
    for (const auto& w : all) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

void respond_json(Exchange& ex, int status, const json::Value& v) { ex.respond(status, kJSON, json::compact(v)); }

void detail_error(Exchange& ex, int status, const std::string& detail) {
    json::Value v;
    v.set("detail", detail);
    respond_json(ex, status, v);
}

void missing(Exchange& ex, const std::string& what) { detail_error(ex, 404, what + " not found"); }

// The answer has the shape {"detail":[{"loc":["body",field],"msg":msg,"type":"value_error"}]}, and
// the field entry is left out when field is empty.
void validation_error(Exchange& ex, const std::string& msg, const std::string& field) {
    json::Value loc = json::Value::array();
    loc.push_back("body");
    if (!field.empty()) loc.push_back(field);
    json::Value item;
    item.set("loc", loc);
    item.set("msg", msg);
    item.set("type", "value_error");
    json::Value list = json::Value::array();
    list.push_back(item);
    json::Value v;
    v.set("detail", list);
    respond_json(ex, 422, v);
}

}  // namespace vexamoor::testsupport::fakeutil
