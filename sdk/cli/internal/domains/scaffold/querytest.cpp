// query test's preparation: a captured Query's SQL and a value per schema
// parameter, each --param name=VALUE typed by the reviewed schema. Nothing is
// written and nothing is sent.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "clierr/clierr.h"
#include "domains/dev/discovery.h"
#include "domains/scaffold/capture.h"
#include "json/record.h"
#include "text/text.h"

namespace vexamoor::scaffold {

namespace wm = workspacemodel;

namespace {

// Requires at least one character, so a bare sign or an empty exponent is rejected. With hex, the
// letters a-f and A-F also count.
bool digits(std::string_view s, bool hex) {
    if (s.empty()) return false;
    for (char ch : s) {
        const bool d = ch >= '0' && ch <= '9';
        const bool h = (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (!d && !(hex && h)) return false;
    }
    return true;
}

// Accepts an optional sign and ASCII decimal digits only; spaces inside, underscores and 0x
// prefixes are rejected. Example: "9223372036854775808" accumulates to INT64_MIN and is refused as
// positive, while "-9223372036854775808" returns INT64_MIN.
std::optional<int64_t> parseInteger(std::string_view v) {
    std::string_view body = v;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (!digits(body, false)) return std::nullopt;
    // Accumulate negatively so INT64_MIN fits.
    int64_t n = 0;
    for (char ch : body) {
        const int d = ch - '0';
        // The next step must keep n*10 - d at or above INT64_MIN. C++ division truncates toward
        // zero, which for this negative bound is the ceiling, so the test is exact.
        if (n < (INT64_MIN + d) / 10) return std::nullopt;
        n = n * 10 - d;
    }
    if (!negative) {
        // The magnitude 2^63 exists only as a negative value, so the positive form overflows.
        if (n == INT64_MIN) return std::nullopt;
        n = -n;
    }
    return n;
}

// Decimal or exponent notation, hexadecimal with a p exponent, inf,
// infinity or nan; optionally signed.
std::optional<double> parseFloat(std::string_view v) {
    // The shape is checked on a sign-stripped, lowercased copy before strtod sees anything. Forms
    // strtod would also take, such as "0x1A" without a p exponent, "nan(1)" or "1e", are refused
    // here.
    std::string_view body = v;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    const std::string lower = text::ascii_lower(body);
    if (lower == "inf" || lower == "infinity" || lower == "nan") {
        // strtod reads these the same way.
    } else if (lower.starts_with("0x")) {
        const std::string_view rest = std::string_view(lower).substr(2);
        const size_t p = rest.find('p');
        // Hexadecimal requires the p exponent; "0x1.8" alone is rejected.
        if (p == std::string_view::npos) return std::nullopt;
        std::string_view mantissa = rest.substr(0, p), exponent = rest.substr(p + 1);
        const size_t dot = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, dot);
        const std::string_view frac = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
        // At least one digit on either side of the point: "0x.p0" is refused, while "0x1.p3" is
        // accepted.
        if (whole.empty() && frac.empty()) return std::nullopt;
        if ((!whole.empty() && !digits(whole, true)) || (!frac.empty() && !digits(frac, true))) return std::nullopt;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
        if (!digits(exponent, false)) return std::nullopt;
    } else {
        // Example: "1.5e-3" splits into the mantissa "1.5" and the exponent "-3"; "1.5e" leaves an
        // empty exponent, which digits rejects.
        const size_t e = lower.find('e');
        std::string_view mantissa = std::string_view(lower).substr(0, e);
        const size_t dot = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, dot);
        const std::string_view frac = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
        if (whole.empty() && frac.empty()) return std::nullopt;
        if ((!whole.empty() && !digits(whole, false)) || (!frac.empty() && !digits(frac, false))) return std::nullopt;
        if (e != std::string::npos) {
            std::string_view exponent = std::string_view(lower).substr(e + 1);
            if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
            if (!digits(exponent, false)) return std::nullopt;
        }
    }
    // strtod needs a NUL-terminated string and reads the original text, with its sign and case.
    const std::string copy(v);
    // Resetting errno makes an ERANGE below come from this call only.
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(copy.c_str(), &end);
    // The whole text must be consumed; trailing characters make the value invalid.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Beyond the largest double is out of range; a value that underflows reads as it rounds.
    if (errno == ERANGE && (d > 1 || d < -1)) return std::nullopt;
    return d;
}

// A JSON value from a double would carry an infinity or NaN as null, another
// value than the one given. Such a number keeps the text an encoder names it
// by (+Inf, -Inf, NaN), which is no JSON number, so sending it is refused.
json::Value floatValue(double d) {
    // A finite value becomes an ordinary JSON number.
    if (std::isfinite(d)) return json::Value(d);
    return json::Value(json::Number{json::Codec<double>::cell(d)});
}

// Produces a message such as "\"abc\" is not a INTEGER", using the uppercased type name.
errs::Error notA(std::string_view raw, const std::string& type) {
    return errs::make(text::quote(raw) + " is not a " + type);
}

}  // namespace

// The type is trimmed and ASCII-uppercased, so " bigint " matches BIGINT; DECIMAL(10,2) and
// NUMERIC(…) match by prefix. The value is trimmed for parsing, but error messages quote it as
// given.
errs::Result<json::Value> typedParameterValue(std::string_view type, std::string_view raw) {
    std::string t = text::trim_space(type);
    for (char& ch : t) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    const std::string v = text::trim_space(raw);
    // All three integer types share the int64 range; a SMALLINT value is not narrowed.
    if (t == "BIGINT" || t == "INTEGER" || t == "SMALLINT") {
        if (auto n = parseInteger(v)) return json::Value(static_cast<long long>(*n));
        return notA(raw, t);
    }
    if (t == "DOUBLE" || t == "REAL" || t == "FLOAT" || t.starts_with("DECIMAL") || t.starts_with("NUMERIC")) {
        if (auto d = parseFloat(v)) return floatValue(*d);
        return notA(raw, t);
    }
    if (t == "BOOLEAN" || t == "BOOL") {
        // Only these exact spellings are accepted; "yes", "on" and "TRUE " with an inner space are
        // not.
        if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return json::Value(true);
        if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return json::Value(false);
        return errs::make(text::quote(raw) + " is not a BOOLEAN");
    }
    // Any other type (VARCHAR, DATE and so on) passes the raw text through, including surrounding
    // blanks.
    return json::Value(std::string(raw));
}

// Validates the slug, finds the root, resolves the Model and looks up the Query. A Query without a
// schema is "not ready" (code 2) when a diagnostic names its SQL or schema path, and "not found"
// (code 4) otherwise. The committed SQL is then read and each --param is typed by the schema.
errs::Result<NamedQuery> Service::PrepareNamedQuery(const ctx::Context& c, const std::string& directory,
                                                    const std::string& slug, const std::vector<std::string>& params) {
    if (!wm::ValidResourceSlug(slug)) return clierr::New(2, wm::ResourceSlugMessage("query", slug));
    VX_ASSIGN_OR_RETURN(const std::string start, startDirectory(directory));
    auto found = dev::FindWorkspaceRoot(system_, start);
    if (!found.ok()) {
        return clierr::NewPublic(4, "not inside a Workspace checkout; run `vexamoor workspace init` first");
    }
    const std::string root = *found;
    auto model = wm::Resolve(c, model_, root);
    if (!model.ok()) return errs::wrap_prefix("resolve Workspace before query test", model.error());

    const wm::Query* query = nullptr;
    for (const auto& q : model->queries) {
        // There is no break, so if several Queries share the slug, the last one wins.
        if (q.slug == slug) query = &q;
    }
    if (query == nullptr || !query->schema) {
        const std::string sqlPath = "queries/" + slug + ".sql";
        const std::string schemaPath = "queries/" + slug + ".schema.json";
        for (const auto& d : model->diagnostics) {
            // Only the first diagnostic on either path is reported.
            if (d.path == sqlPath || d.path == schemaPath) {
                return clierr::New(2, "named Query " + slug + " is not ready: " + d.code.value + " " + d.message +
                                          "; run `vexamoor query capture " + slug + "` first");
            }
        }
        return clierr::New(4, "no named Query " + slug + " in this Workspace (expected queries/" + slug + ".sql)");
    }
    auto sql = files_.ReadFile(text::join_path(root, query->path));
    if (!sql.ok()) return errs::wrap_prefix("read " + query->path, sql.error());

    std::map<std::string, std::string> given;
    for (const auto& raw : params) {
        // The split is at the first =, so the value may contain = itself: "where=a=b" gives the
        // name "where" and the value "a=b".
        const size_t eq = raw.find('=');
        if (eq == std::string::npos || !validIdentifier(std::string_view(raw).substr(0, eq))) {
            return clierr::NewPublic(2, "--param must be name=VALUE");
        }
        // A repeated name keeps its last value.
        given[raw.substr(0, eq)] = raw.substr(eq + 1);
    }
    NamedQuery out;
    std::vector<std::string> missing;
    // Schema order drives the checks: the first value that fails to type is reported before any
    // missing parameter is.
    for (const auto& p : query->schema->parameters) {
        auto it = given.find(p.name);
        if (it == given.end()) {
            missing.push_back("--param " + p.name + "=<" + p.type + ">");
            continue;
        }
        auto value = typedParameterValue(p.type, it->second);
        if (!value.ok()) return clierr::New(2, "--param " + p.name + ": " + errs::text(value.error()));
        out.Params[p.name] = std::move(*value);
        // Consumed names are erased, so whatever remains was not declared by the schema.
        given.erase(it);
    }
    if (!missing.empty()) {
        return clierr::New(2, "query test " + slug + " needs a value for every parameter; pass " +
                                  text::join(missing, " "));
    }
    if (!given.empty()) {
        // Only the alphabetically first unknown name is reported, because map keys are sorted.
        return clierr::New(2, "--param " + given.begin()->first + " is not a parameter of named Query " + slug);
    }
    out.Slug = slug;
    out.SQL = std::move(*sql);
    return out;
}

}  // namespace vexamoor::scaffold
