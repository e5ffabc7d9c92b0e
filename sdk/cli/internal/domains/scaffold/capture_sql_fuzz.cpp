// Fuzz target for query capture's SQL scanner: nothing may crash; masking
// keeps the length and every byte outside what it blanks; placeholders are
// identifiers; the introspection statement drops at most one semicolon; the
// described statement has no placeholder left and keeps every other byte;
// inference only ever names a supported type; typing succeeds exactly when
// every placeholder has a type, and lists them in order of first use.
// fuzz-sources: sdk/cli/internal/domains/scaffold/capture_sql.cpp sdk/cli/internal/json/value.cpp sdk/cli/internal/clierr/clierr.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/text/text.cpp sdk/cli/internal/ports/json_rows.cpp sdk/cli/internal/json/record.cpp sdk/cli/internal/timeutil/time.cpp
// fuzz-libs: -lre2
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "domains/scaffold/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace sc = vexamoor::scaffold;
    const std::string_view sql(reinterpret_cast<const char*>(data), size);

    const std::string masked = sc::maskSQLLiterals(sql);
    if (masked.size() != sql.size()) std::abort();
    for (size_t i = 0; i < sql.size(); ++i) {
        if (masked[i] != sql[i] && masked[i] != ' ') std::abort();
    }

    const std::vector<std::string> names = sc::sqlParameters(sql);
    for (const auto& n : names) {
        if (!sc::validIdentifier(n)) std::abort();
    }

    const std::string statement = sc::statementForIntrospection(sql);
    if (statement != sql) {
        // One semicolon outside literals and comments, with only blanks,
        // literals and comments after it.
        if (statement.size() + 1 != sql.size()) std::abort();
        size_t at = 0;
        while (at < statement.size() && statement[at] == sql[at]) ++at;
        if (sql[at] != ';' || masked[at] != ';' || sql.substr(at + 1) != std::string_view(statement).substr(at) ||
            masked.find_first_not_of(" \t\r\n", at + 1) != std::string::npos) {
            std::abort();
        }
    }

    // Each placeholder described with a type that names it: putting the
    // placeholders back must give the SQL again, byte for byte.
    if (sql.find('\x01') == std::string_view::npos) {
        std::vector<vexamoor::workspacemodel::QueryParameter> typed;
        for (size_t i = 0; i < names.size(); ++i) {
            typed.push_back({names[i], "varchar(\x01" + std::to_string(i) + "\x01)", true});
        }
        auto described = sc::describeSQL(sql, typed);
        if (!described.ok() || !sc::sqlParameters(*described).empty()) std::abort();
        const std::string_view d = *described;
        const std::string_view open = "CAST(NULL AS VARCHAR(\x01";
        std::string rebuilt;
        for (size_t at = 0; at < d.size();) {
            const size_t cast = d.find(open, at);
            rebuilt.append(d.substr(at, cast == std::string_view::npos ? std::string_view::npos : cast - at));
            if (cast == std::string_view::npos) break;
            const size_t digits = cast + open.size();
            const size_t close = d.find("\x01))", digits);
            if (close == std::string_view::npos) std::abort();
            const size_t index = std::stoul(std::string(d.substr(digits, close - digits)));
            if (index >= names.size()) std::abort();
            rebuilt += "$" + names[index];
            at = close + 3;
        }
        if (rebuilt != sql) std::abort();
    }

    // Inference is the costly part; a few names are enough.
    for (size_t i = 0; i < names.size() && i < 4; ++i) {
        const sc::inferredType t = sc::inferParameterType(masked, names[i]);
        if (!t.type.empty() && (!sc::validSQLType(t.type) || t.evidence.empty())) std::abort();
    }
    if (names.size() <= 4) {
        auto captured = sc::captureParameters(sql, {}, {});
        if (captured.ok()) {
            if (captured->parameters.size() != names.size() || captured->inferences.size() != names.size()) {
                std::abort();
            }
            for (size_t i = 0; i < names.size(); ++i) {
                const auto& p = captured->parameters[i];
                if (p.name != names[i] || !sc::validSQLType(p.type) || captured->inferences[i].name != p.name) {
                    std::abort();
                }
            }
        } else {
            bool unknown = false;
            for (const auto& n : names) unknown = unknown || sc::inferParameterType(masked, n).type.empty();
            if (!unknown) std::abort();
        }
    }
    return 0;
}
