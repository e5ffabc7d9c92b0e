// The App side of query capture without a checkout: the capability edit in
// every array shape (and the refusals), the TypeScript tokens, the client
// imports and calls that count, method names, and query test's values.
#include <gtest/gtest.h>

#include <cmath>

#include "domains/scaffold/capture.h"

namespace vexamoor::scaffold {
namespace {

// Folds success and failure into one string so each case compares a single value. Failures read
// `error: ` followed by the message, and the slug defaults to `b`.
std::string edited(const std::string& text, const std::string& slug = "b") {
    auto r = appendTOMLQueryCapability(text, slug);
    return r.ok() ? *r : "error: " + errs::text(r.error());
}

TEST(CapabilityEdit, ArrayShapes) {
    const struct {
        std::string label, in, want;
    } cases[] = {
        {"one entry", "[capabilities]\nqueries = [\"a\"]\n", "[capabilities]\nqueries = [\"a\", \"b\"]\n"},
        {"empty", "[capabilities]\nqueries = []\n", "[capabilities]\nqueries = [\"b\"]\n"},
        {"empty, several lines", "[capabilities]\nqueries = [\n]\n", "[capabilities]\nqueries = [\n  \"b\",\n]\n"},
        {"one line, trailing comma", "[capabilities]\nqueries = ['a', ]\n",
         "[capabilities]\nqueries = ['a', \"b\", ]\n"},
        {"several lines", "[capabilities]\nqueries = [\n    \"a\"\n]\n",
         "[capabilities]\nqueries = [\n    \"a\",\n    \"b\"\n]\n"},
        {"several lines, trailing comma, comments kept",
         "[capabilities]\nqueries = [\n\t\"a\", # first\n\t\"c\",  # last\n]\n",
         "[capabilities]\nqueries = [\n\t\"a\", # first\n\t\"c\",\n\t\"b\",  # last\n]\n"},
        {"already listed (escaped)", "[capabilities]\nqueries = [\"\\u0062\"]\n",
         "[capabilities]\nqueries = [\"\\u0062\"]\n"},
        {"no queries line: before the next header, after a blank line",
         "[app]\nid = \"x\"\n[capabilities]\nfunctions = []\n\n[other]\nx = 1\n",
         "[app]\nid = \"x\"\n[capabilities]\nfunctions = []\n\nqueries = [\"b\"]\n[other]\nx = 1\n"},
        {"table last without a final line feed", "[capabilities]\nfunctions = []",
         "[capabilities]\nfunctions = []\nqueries = [\"b\"]\n"},
        {"header with a comment", "[ capabilities ] # ceiling\n", "[ capabilities ] # ceiling\nqueries = [\"b\"]\n"},
        {"an array of tables does not count", "[[capabilities]]\nqueries = []\n",
         "error: no [capabilities] table"},
        {"twice", "[capabilities]\nqueries = []\n  queries = []\n", "error: multiple queries capability assignments"},
        {"a string", "[capabilities]\nqueries = \"a\"\n", "error: queries capability is not an array"},
        {"a number", "[capabilities]\nqueries = [1]\n", "error: queries capability contains unsupported TOML syntax"},
        {"an inline table", "[capabilities]\nqueries = [{a = 1}]\n",
         "error: queries capability contains unsupported TOML syntax"},
        {"not closed", "[capabilities]\nqueries = [\"a\"\n[x]\n", "error: queries capability array is not closed"},
        {"bad escape", "[capabilities]\nqueries = [\"\\q\"]\n", "error: invalid syntax"},
        {"open string at the end", "[capabilities]\nqueries = [\"a", "error: invalid syntax"},
        {"backslash at the end", "[capabilities]\nqueries = ['a\\", "error: unterminated capability string"},
        {"the queries of another table stay", "[capabilities]\n[x]\nqueries = []\n",
         "[capabilities]\nqueries = [\"b\"]\n[x]\nqueries = []\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(edited(c.in), c.want) << c.label;
    // A slug containing a quote is written escaped inside the new array.
    EXPECT_EQ(edited("[capabilities]\nqueries = []\n", "a\"b"), "[capabilities]\nqueries = [\"a\\\"b\"]\n");
}

// Renders each token as its kind's first letter, a colon and its value, such as `i:import`,
// `s:@/x` or `p:;`.
std::vector<std::string> tokens(const std::string& src) {
    std::vector<std::string> out;
    for (const auto& t : typescriptTokens(src)) out.push_back(t.kind[0] + std::string(":") + t.value);
    return out;
}

TEST(TypeScriptTokens, Kinds) {
    // Both comments and the template literal with its `${q.d}` yield nothing. `+` and `1` are
    // dropped, and `$e` yields the identifier `e`.
    EXPECT_EQ(tokens("import { queries as q } from '@/x'; // q.a\n/* q.b */ q[\"c\"] = `${q.d}` + $e 1"),
              (std::vector<std::string>{"i:import", "p:{", "i:queries", "i:as", "i:q", "p:}", "i:from", "s:@/x",
                                        "p:;", "i:q", "p:[", "s:c", "p:]", "p:=", "i:e"}));
    // Escapes stay raw in the token value, and an unclosed string runs to the end of the text.
    EXPECT_EQ(tokens("'a\\'b' \"open"), (std::vector<std::string>{"s:a\\'b", "s:open"}));
    // A lone quote as the last byte yields no token at all.
    EXPECT_EQ(tokens("x '"), (std::vector<std::string>{"i:x"}));
}

// Every case searches for `top-customers`, that is the method `topCustomers`, with src fixed at
// `/w/apps/web/src`. Relative imports are resolved from each case's own file, so the same
// specifier can match from `pages/` and miss from src itself.
TEST(TypeScriptTokens, GeneratedQueryCalls) {
    const std::string src = "/w/apps/web/src";
    const struct {
        std::string label, file, source;
        bool want;
    } cases[] = {
        {"named import", "/w/apps/web/src/App.tsx",
         "import { queries } from \"@/generated/vexamoor\";\nqueries.topCustomers();", true},
        {"call in a comment", "/w/apps/web/src/App.tsx",
         "import { queries } from \"@/generated/vexamoor\";\n// queries.topCustomers()\n", false},
        {"call in a string and a template", "/w/apps/web/src/App.tsx",
         "import { queries } from \"@/generated/vexamoor\";\nconst a = 'queries.topCustomers'; `${queries.topCustomers}`",
         false},
        {"alias indexed by a string", "/w/apps/web/src/App.tsx",
         "import { type X, queries as q } from '/src/generated/vexamoor'\nq['topCustomers']", true},
        {"the alias hides the export's own name", "/w/apps/web/src/App.tsx",
         "import { queries as q } from '@/generated/vexamoor'\nqueries.topCustomers", false},
        {"namespace import from a page", "/w/apps/web/src/pages/Home.tsx",
         "import * as client from '../generated/vexamoor';\nclient.queries.topCustomers()", true},
        {"namespace with .ts and index", "/w/apps/web/src/pages/Home.tsx",
         "import * as client from '../generated/vexamoor.ts';\nclient.queries[\"topCustomers\"]", true},
        {"the same relative import directly in src", "/w/apps/web/src/Home.tsx",
         "import * as client from '../generated/vexamoor';\nclient.queries.topCustomers()", false},
        {"another module", "/w/apps/web/src/App.tsx",
         "import { queries } from './api';\nqueries.topCustomers()", false},
        {"another method", "/w/apps/web/src/App.tsx",
         "import { queries } from '@/generated/vexamoor';\nqueries.topCustomersAll()", false},
        {"an import ended by a semicolon binds nothing", "/w/apps/web/src/App.tsx",
         "import './styles.css'; import { queries } from '@/generated/vexamoor'; queries.topCustomers", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourceUsesGeneratedQuery(typescriptTokens(c.source), c.file, src, "top-customers"), c.want)
            << c.label;
    }
}

TEST(TypeScriptTokens, SourceFilesAndMethodNames) {
    // Only the extension of the name after the last slash matters, in any letter case; `.mts` and
    // `.vue` are not source files.
    for (const char* p : {"a.ts", "b/A.TSX", "c.js", "d.jsx"}) EXPECT_TRUE(isAppSourceFile(p)) << p;
    for (const char* p : {"a.mts", "a.vue", "ts", "a.d", "dir.ts/x"}) EXPECT_FALSE(isAppSourceFile(p)) << p;
    // Later dash-separated parts are capitalised, digits stay as they are, and empty parts vanish.
    EXPECT_EQ(queryMethodName("top-customers"), "topCustomers");
    EXPECT_EQ(queryMethodName("orders-2024"), "orders2024");
    EXPECT_EQ(queryMethodName("a--b"), "aB");
    EXPECT_EQ(queryMethodName("daily"), "daily");
}

// Reduces typedParameterValue's result to one string. Strings are prefixed `string ` so they stay
// apart from JSON output, other values are written as JSON, and errors are prefixed `error: `.
std::string typed(const std::string& type, const std::string& raw) {
    auto r = typedParameterValue(type, raw);
    if (!r.ok()) return "error: " + errs::text(r.error());
    if (r->is_string()) return "string " + r->as_string();
    return json::write(*r);
}

// The cases expect blanks trimmed for numbers and booleans but kept for DATE and VARCHAR text.
// `integer` accepts the smallest 64-bit value, while SMALLINT refuses 9223372036854775808.
// Floating types accept `0x1p-2`, `.5` and `5.` but not `0x10`, `1_000` or an out-of-range
// `1e400`. `True` and `0` are booleans. Errors repeat the raw value and the type as given.
TEST(QueryTestValues, Typing) {
    const struct {
        std::string type, raw, want;
    } cases[] = {
        {"BIGINT", " 20 ", "20"},
        {"integer", "-9223372036854775808", "-9223372036854775808"},
        {"SMALLINT", "9223372036854775808", "error: \"9223372036854775808\" is not a SMALLINT"},
        {"BIGINT", "20.5", "error: \"20.5\" is not a BIGINT"},
        {"BIGINT", "0x10", "error: \"0x10\" is not a BIGINT"},
        {"BIGINT", "+7", "7"},
        {"DECIMAL(10,2)", "1e3", "1000"},
        {"double", "0x1p-2", "0.25"},
        {"REAL", ".5", "0.5"},
        {"FLOAT", "5.", "5"},
        {"NUMERIC", "abc", "error: \"abc\" is not a NUMERIC"},
        {"DOUBLE", "0x10", "error: \"0x10\" is not a DOUBLE"},
        {"DOUBLE", "1e400", "error: \"1e400\" is not a DOUBLE"},
        {"DOUBLE", "1_000", "error: \"1_000\" is not a DOUBLE"},
        {"BOOLEAN", "True", "true"},
        {"bool", " 0", "false"},
        {"BOOLEAN", "yes", "error: \"yes\" is not a BOOLEAN"},
        {"DATE", " any text ", "string  any text "},
        {"VARCHAR(255)", "", "string "},
    };
    for (const auto& c : cases) EXPECT_EQ(typed(c.type, c.raw), c.want) << c.type << " " << c.raw;
    // Infinity and NaN spellings are only checked for acceptance. This is unlike `1e400`, which
    // overflows and is refused.
    for (const char* s : {"inf", "-Infinity", "NaN", "+INF"}) {
        auto r = typedParameterValue("DOUBLE", s);
        EXPECT_TRUE(r.ok()) << s;
    }
}

}  // namespace
}  // namespace vexamoor::scaffold
