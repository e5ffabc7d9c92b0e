// Test helpers for the shared records: decode a platform answer and render it
// as standard output would show it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "iox/io.h"
#include "json/record.h"
#include "ports/records_connections.h"
#include "ports/records_data.h"
#include "ports/records_functions.h"
#include "ports/records_identity.h"
#include "ports/static_update.h"
#include "presentation/renderer.h"

namespace vexamoor::ports::recordtest {

struct Rendered {
    std::string error;  // decode or render failure, empty on success
    std::string json, yaml, table;
};

template <class T>
std::string render(const T& v, std::string_view format, std::string& error) {
    iox::StringWriter w;
    presentation::Renderer r{w, std::string(format)};
    auto st = r.value(v);
    if (!st.ok()) error = errs::text(st.error());
    return w.str();
}

// Decodes a platform answer and writes it as standard output's JSON line.
template <class T>
Rendered through(std::string_view platform_json) {
    Rendered out;
    auto rec = json::decode_text<T>(platform_json);
    if (!rec.ok()) {
        out.error = errs::text(rec.error());
        return out;
    }
    out.json = render(*rec, "json", out.error);
    return out;
}

// As through, and also as YAML and as a table.
template <class T>
Rendered through_all(std::string_view platform_json) {
    Rendered out = through<T>(platform_json);
    if (!out.error.empty()) return out;
    auto rec = json::decode_text<T>(platform_json);
    out.yaml = render(*rec, "yaml", out.error);
    out.table = render(*rec, "table", out.error);
    return out;
}

struct Case {
    const char* name;
    std::function<Rendered(std::string_view)> run;
    std::string in;
    std::string json;  // expected compact JSON line; "=" means the input unchanged
};

inline std::string strip_newline(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

inline void run_cases(const Case* cases, size_t n) {
    for (const Case* p = cases; p != cases + n; ++p) {
        const Case& c = *p;
        SCOPED_TRACE(c.name);
        Rendered r = c.run(c.in);
        if (c.json.empty()) {
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(strip_newline(r.json), c.json == "=" ? c.in : c.json);
    }
}

}  // namespace vexamoor::ports::recordtest
