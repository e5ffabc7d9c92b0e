// Query capture's SQL side: the placeholder scan, masking, the inference
// stages with their evidence texts, parameter typing from the schema and
// the flags, the introspection statement, the described columns and the
// schema file.
#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/scaffold/capture.h"

namespace vexamoor::scaffold {
namespace {
namespace capture_sql {

namespace wm = workspacemodel;

// Checks that sqlParameters returns each distinct placeholder once, in first-use order, and skips
// text inside string literals, quoted identifiers, line comments, nested block comments and dollar
// quotes. Names are case-sensitive, so $Name and $name both count. A name must start with a letter
// or underscore, so $1, $2x and a bare $ are not placeholders. A literal, comment or dollar quote
// that never closes hides everything after it.
TEST(SqlScan, PlaceholdersOutsideLiteralsAndComments) {
    const struct {
        std::string sql;
        std::vector<std::string> want;
    } cases[] = {
        {"SELECT * FROM t WHERE a = $a AND b = '$b'", {"a"}},
        {"SELECT $a -- $b\n, $c", {"a", "c"}},
        {"SELECT /* /* $b */ $c */ $a", {"a"}},
        {"SELECT $$ $b $$, $a", {"a"}},
        {"SELECT $tag$ $b $tag$, $a", {"a"}},
        {"SELECT $tag$ $b $other$ $c", {}},  // never closed: runs to the end
        {"SELECT \"$b\"\"$c\", $a", {"a"}},
        {"SELECT 'it''s $b', $a", {"a"}},
        {"SELECT $a, $a, $Name, $name, $_x1", {"a", "Name", "name", "_x1"}},
        {"SELECT $1, $$, $2x, $", {}},
        {"SELECT $a$ $b", {}},  // a placeholder followed by $ opens a dollar quote
        {"SELECT 'open $b", {}},
        {"SELECT /* open $b", {}},
        {"SELECT $a-", {"a"}},
        {"x $ab_9z+1", {"ab_9z"}},
    };
    // The SQL is streamed into the failure message so a broken case can be identified among the
    // table rows.
    for (const auto& c : cases) EXPECT_EQ(sqlParameters(c.sql), c.want) << c.sql;
}

// dollarQuoteEnd returns the offset just past the closing delimiter, or 0 when the text at the
// position does not open a dollar quote. For "$$ x $$ y" the closing $$ sits at 5..6, so the
// result is 7. The tag "1" in "$1$ x" still opens a quote, and an unclosed quote ends at the
// string length (5). A space inside the would-be tag ("$a b$") means no quote opens.
TEST(SqlScan, DollarQuoteEnd) {
    EXPECT_EQ(dollarQuoteEnd("$$ x $$ y", 0), 7u);
    EXPECT_EQ(dollarQuoteEnd("$t$ x $t$", 0), 9u);
    EXPECT_EQ(dollarQuoteEnd("$1$ x", 0), 5u);  // opens, never closes
    EXPECT_EQ(dollarQuoteEnd("$a", 0), 0u);
    EXPECT_EQ(dollarQuoteEnd("$", 0), 0u);
    EXPECT_EQ(dollarQuoteEnd("$a b$", 0), 0u);
}

TEST(SqlScan, Masking) {
    const struct {
        std::string sql, want;
    } cases[] = {
        {"a = 'x''y' AND $b", "a = '      AND $b"},
        {"date '2024-01-01'", "date '           "},
        {"x -- c $a\ny", "x        \ny"},
        {"x /* a /* b */ c */ y", "x                   y"},
        {"x /*/ */ y", "x        y"},  // the pair at every position counts
        {"$$a$$ $t$b$t$ z", "              z"},
        {"SELECT 1; /* done */", "SELECT 1;           "},
        {"'open", "'    "},
    };
    for (const auto& c : cases) {
        const std::string masked = maskSQLLiterals(c.sql);
        EXPECT_EQ(masked, c.want) << c.sql;
        // Length preservation is what lets callers map a match position in the masked text back
        // into the unmasked SQL.
        EXPECT_EQ(masked.size(), c.sql.size());
    }
}

// validSQLType ignores case and surrounding whitespace, and accepts parameterised DECIMAL and
// VARCHAR as well as the spelled-out time-zone forms. Per these cases "NUMERIC(" is accepted while
// "DATEx(" is not.
TEST(SqlTypes, ValidAndNormalized) {
    for (const char* t : {"VARCHAR", "text", " bigint ", "DECIMAL(10,2)", "VARCHAR(255)", "TIME WITH TIME ZONE",
                          "timestamp with time zone", "TIMESTAMPTZ", "bool", "NUMERIC(", "DATEx(" /* no */}) {
        // DATEx( is the only entry of the list expected to be rejected.
        const bool want = std::string(t) != "DATEx(";
        EXPECT_EQ(validSQLType(t), want) << t;
    }
    // Aliases such as INT, INT4 and FLOAT8 are rejected, as are DOUBLE PRECISION, array types,
    // UUID and the empty string, so callers must spell types in the supported vocabulary.
    for (const char* t : {"INT", "INT4", "FLOAT8", "DOUBLE PRECISION", "VARCHAR[]", "", "UUID"}) {
        EXPECT_FALSE(validSQLType(t)) << t;
    }
    // normalizeSQLType trims and upper-cases. The timestamp form collapses to TIMESTAMPTZ, while
    // the time form stays spelled out.
    EXPECT_EQ(normalizeSQLType(" timestamp with time zone "), "TIMESTAMPTZ");
    EXPECT_EQ(normalizeSQLType("decimal(18,3)"), "DECIMAL(18,3)");
    EXPECT_EQ(normalizeSQLType("time with time zone"), "TIME WITH TIME ZONE");
    // An identifier must start with a letter or underscore and continue with letters, digits or
    // underscores. The empty string is rejected.
    EXPECT_TRUE(validIdentifier("_a1"));
    EXPECT_FALSE(validIdentifier("1x"));
    EXPECT_FALSE(validIdentifier(""));
    EXPECT_FALSE(validIdentifier("a-b"));
}

// inferParameterType walks stages A to F in order, and the first stage yielding a supported type
// wins, together with its evidence text. A cast to an unsupported type such as int yields nothing
// and leaves the later stages to decide. Text patterns match case-insensitively, so $Q is found
// for name q. A comparison only counts against a literal, not a column such as price or x5. LEFT
// counts only its first argument. A nested parenthesis before the placeholder stops the scan for
// an enclosing text function. The AND of a BETWEEN is not a condition.
TEST(SqlInference, StagesAndEvidence) {
    const struct {
        std::string sql, name, type, evidence;
    } cases[] = {
        // A: casts, an unsupported type passes on to the next stages.
        {"WHERE x = CAST($since AS timestamp)", "since", "TIMESTAMP", "CAST($since AS TIMESTAMP)"},
        {"WHERE x = try_cast( $x as integer )", "x", "INTEGER", "CAST($x AS INTEGER)"},
        {"WHERE x = CAST($x AS int)", "x", "", ""},
        {"WHERE x = CAST($x AS int) AND $x > 1", "x", "BIGINT", "compared with an integer literal"},
        {"WHERE y = $limit::bigint", "limit", "BIGINT", "$limit::BIGINT"},
        {"WHERE y = $t::timestamp with time zone", "t", "TIMESTAMPTZ", "$t::TIMESTAMPTZ"},
        {"WHERE y = $p::decimal(10, 2)", "p", "DECIMAL(10, 2)", "$p::DECIMAL(10, 2)"},
        // B: limits win over names.
        {"SELECT 1 limit $n", "n", "BIGINT", "LIMIT $n"},
        {"SELECT 1 OFFSET\n$skip", "skip", "BIGINT", "OFFSET $skip"},
        {"SELECT 1 LIMIT $is_x", "is_x", "BIGINT", "LIMIT $is_x"},
        // C: text context.
        {"WHERE name NOT  ILIKE $q", "q", "VARCHAR", "ILIKE $q"},
        {"WHERE $q not ilike name", "q", "VARCHAR", "$q ILIKE"},
        {"WHERE name ILIKE $Q", "q", "VARCHAR", "ILIKE $q"},  // the patterns ignore case
        {"WHERE name similar\n to $q", "q", "VARCHAR", "SIMILAR TO $q"},
        {"WHERE $q glob x", "q", "VARCHAR", "$q GLOB"},
        {"SELECT 'a' || $q", "q", "VARCHAR", "|| $q"},
        {"SELECT $q|| 'a'", "q", "VARCHAR", "$q ||"},
        {"WHERE lower($q) = x", "q", "VARCHAR", "LOWER(... $q ...)"},
        {"WHERE Concat(a, b, $q) = x", "q", "VARCHAR", "CONCAT(... $q ...)"},
        {"WHERE lower(f(a), $v) = x", "v", "", ""},  // past a nested parenthesis
        {"WHERE left($q, 3) = x", "q", "VARCHAR", "LEFT($q, ...)"},
        {"WHERE left(x, $v) = x", "v", "", ""},
        // D: comparisons with literals.
        {"WHERE price = $price", "price", "", ""},
        {"WHERE $price > 10", "price", "BIGINT", "compared with an integer literal"},
        {"WHERE $price > 10.5", "price", "DOUBLE", "compared with a decimal literal"},
        {"WHERE $price > 1e3", "price", "DOUBLE", "compared with a decimal literal"},
        {"WHERE $d >= date '2024-01-01'", "d", "DATE", "compared with a DATE literal"},
        {"WHERE $d < TIMESTAMP '2024-01-01 00:00'", "d", "TIMESTAMP", "compared with a TIMESTAMP literal"},
        {"WHERE $s = 'x'", "s", "VARCHAR", "compared with a string literal"},
        {"WHERE $b <> TRUE", "b", "BOOLEAN", "compared with a boolean literal"},
        {"WHERE 5 <= $v", "v", "BIGINT", "compared with an integer literal"},
        {"WHERE x5 <= $v", "v", "", ""},
        {"WHERE $v between -1.5 and 2", "v", "DOUBLE", "compared with a decimal literal"},
        {"WHERE $v not in ( 'a', 'b')", "v", "VARCHAR", "compared with a string literal"},
        {"SELECT coalesce($v, 0)", "v", "BIGINT", "compared with an integer literal"},
        {"WHERE $v = '$w'", "v", "VARCHAR", "compared with a string literal"},
        // E: conditions, but not a BETWEEN's upper bound.
        {"WHERE $flag AND x > 1", "flag", "BOOLEAN", "$flag is used as a condition"},
        {"WHERE x OR $flag", "flag", "BOOLEAN", "$flag is used as a condition"},
        {"WHERE (a) AND $flag)", "flag", "BOOLEAN", "$flag is used as a condition"},
        {"CASE WHEN $flag THEN 1 END", "flag", "BOOLEAN", "$flag is used as a condition"},
        {"WHERE x BETWEEN 1 AND $hi", "hi", "", ""},
        // Literals and comments never count.
        {"WHERE x = '$v > 1' -- $v > 2\n AND y = $v", "v", "", ""},
        {"WHERE x = 1 /* limit $n */ AND $n", "n", "BOOLEAN", "$n is used as a condition"},
        // F: names alone.
        {"SELECT $page_size", "page_size", "BIGINT", "naming convention for $page_size"},
        {"SELECT $user_count", "user_count", "BIGINT", "naming convention for $user_count"},
        {"SELECT $Is_Active", "Is_Active", "BOOLEAN", "naming convention for $Is_Active"},
        {"SELECT $start_date", "start_date", "DATE", "naming convention for $start_date"},
        {"SELECT $created_at", "created_at", "TIMESTAMP", "naming convention for $created_at"},
        {"SELECT $customer_id", "customer_id", "VARCHAR", "naming convention for $customer_id"},
        {"SELECT $q", "q", "VARCHAR", "naming convention for $q"},
        {"SELECT $foo", "foo", "", ""},
    };
    for (const auto& c : cases) {
        // The input is masked first, as production callers must do, so placeholders inside
        // literals and comments are blanks and cannot supply evidence.
        const inferredType got = inferParameterType(maskSQLLiterals(c.sql), c.name);
        EXPECT_EQ(got.type, c.type) << c.sql;
        EXPECT_EQ(got.evidence, c.evidence) << c.sql;
    }
}

// Renders a result as "ok" or as "<exit code> <message>", so a single string comparison checks
// both the code and the text.
std::string failure(const errs::Result<capturedParameters>& r) {
    if (r.ok()) return "ok";
    return std::to_string(clierr::ExitCode(r.error())) + " " + errs::text(r.error());
}

// The committed entry "gone" is absent from the SQL and is dropped. "limit" is retyped by its flag
// to DECIMAL(10,2) and keeps required=false. "bad" has the unsupported committed type INT, so it
// is re-inferred as BIGINT from "$bad > 1" and stays required. "since" keeps its committed DATE
// even though the SQL only compares it with a column. "q" is new, takes its flagged TEXT and
// becomes required. The order is limit, bad, since, then q, even though $since appears first in
// the SQL.
TEST(CaptureParameters, FlagsSchemaAndInference) {
    const std::vector<wm::QueryParameter> committed = {
        {"gone", "BIGINT", false}, {"limit", "bigint", false}, {"bad", "INT", true}, {"since", "DATE", true}};
    const std::string sql = "SELECT * FROM t WHERE created > $since AND name ILIKE $q AND $bad > 1 LIMIT $limit";
    auto r = captureParameters(sql, {"limit=decimal(10,2)", "q=TEXT"}, committed);
    ASSERT_TRUE(r.ok()) << failure(r);
    std::vector<std::string> got;
    // The parameters and inferences vectors run in parallel by index, so the test asserts that
    // each pair agrees on name and type.
    for (size_t i = 0; i < r->parameters.size(); ++i) {
        const auto& p = r->parameters[i];
        const auto& e = r->inferences[i];
        ASSERT_EQ(p.name, e.name);
        ASSERT_EQ(p.type, e.type);
        got.push_back(p.name + " " + p.type + " " + (p.required ? "required" : "optional") + " " + e.evidence);
    }
    // Committed order first (a committed entry gone from the SQL dropped),
    // a retyped committed entry keeps its flag; the rest by first use.
    EXPECT_EQ(got, (std::vector<std::string>{"limit DECIMAL(10,2) optional --param", "bad BIGINT required "
                                             "compared with an integer literal",
                                             "since DATE required committed schema", "q TEXT required --param"}));
}

// Every uninferable name is reported in one error, in first-use order, with a --param hint for
// each; $q is inferable and left out. A flag without "=", with an invalid name or with a blank
// type fails the shape check. The paired cases show the order of checks: flag types are checked
// before inference, and inference before flags naming no placeholder. A statement without
// placeholders succeeds.
TEST(CaptureParameters, Failures) {
    const struct {
        std::string sql;
        std::vector<std::string> params;
        std::string want;
    } cases[] = {
        {"SELECT $foo, $bar, $q", {}, "2 cannot infer a safe type for $foo, $bar; pass --param foo=TYPE --param bar=TYPE"},
        {"SELECT $x", {"x"}, "2 --param must be name=TYPE"},
        {"SELECT $x", {"1x=TEXT"}, "2 --param must be name=TYPE"},
        {"SELECT $x", {"x= "}, "2 --param must be name=TYPE"},
        {"SELECT $x", {"x=INT"}, "2 --param TYPE must be a supported SQL scalar type"},
        {"SELECT $q", {"y=TEXT"}, "2 --param y does not occur as a SQL placeholder"},
        // Flags are checked before inference, inference before unused flags.
        {"SELECT $foo", {"y=TEXT", "z=INT"}, "2 --param TYPE must be a supported SQL scalar type"},
        {"SELECT $foo", {"y=TEXT"}, "2 cannot infer a safe type for $foo; pass --param foo=TYPE"},
        {"SELECT 1", {}, "ok"},
    };
    // An empty committed list means only the flags and inference decide the types.
    for (const auto& c : cases) EXPECT_EQ(failure(captureParameters(c.sql, c.params, {})), c.want) << c.sql;
}

// A flag beats even the LIMIT rule. The evidence becomes "--param", and the newly captured
// parameter is marked required.
TEST(CaptureParameters, FlagOverridesInference) {
    auto r = captureParameters("SELECT 1 LIMIT $limit", {"limit=varchar"}, {});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->inferences.size(), 1u);
    EXPECT_EQ(r->inferences[0].type, "VARCHAR");
    EXPECT_EQ(r->inferences[0].evidence, "--param");
    EXPECT_TRUE(r->parameters[0].required);
}

// statementForIntrospection removes only the last semicolon found outside literals and comments.
// Trailing comments and whitespace are kept, so "SELECT 1;;\n" keeps one semicolon, and a
// semicolon inside a string survives. Empty input stays empty.
TEST(Introspection, StatementAndDescribe) {
    EXPECT_EQ(statementForIntrospection("SELECT 1;"), "SELECT 1");
    EXPECT_EQ(statementForIntrospection("SELECT 1; -- done\n"), "SELECT 1 -- done\n");
    EXPECT_EQ(statementForIntrospection("SELECT 1; /* done */ "), "SELECT 1 /* done */ ");
    EXPECT_EQ(statementForIntrospection("SELECT ';'"), "SELECT ';'");
    EXPECT_EQ(statementForIntrospection("SELECT 1;;\n"), "SELECT 1;\n");
    EXPECT_EQ(statementForIntrospection(""), "");

    // describeSQL swaps each placeholder outside literals and comments for CAST(NULL AS
    // <normalized type>). The positional $1 is not a named placeholder and is left alone.
    auto d = describeSQL("SELECT id FROM orders WHERE id = $id AND x = '$id' AND y = $1 -- $id\n",
                         {{"id", "bigint", true}});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, "SELECT id FROM orders WHERE id = CAST(NULL AS BIGINT) AND x = '$id' AND y = $1 -- $id\n");
    // A placeholder with no captured type fails with its name. A captured type outside the
    // supported set fails with both the name and the type quoted.
    auto missing = describeSQL("SELECT $a, $b", {{"a", "TEXT", true}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(errs::text(missing.error()), "Query parameter $b has no captured type");
    auto bad = describeSQL("SELECT $a", {{"a", "INT", true}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(errs::text(bad.error()), "Query parameter \"a\" has unsupported type \"INT\"");
}

// Builds a fake introspection answer from headers and rows, moving the rows in.
ports::LakeQueryResult answer(std::vector<std::string> columns, std::vector<std::vector<json::Value>> rows) {
    ports::LakeQueryResult r;
    r.Columns = std::move(columns);
    for (auto& row : rows) r.Rows.push_back(std::move(row));
    return r;
}

// captureColumns recognises headers case-insensitively and ignores others such as "null" and
// "kind". When two headers fit the same role, the right-most one wins, so the answer is "b TEXT".
// Names keep their case and duplicates are compared exactly, so "a" and "A" are both kept. Each
// row needs two non-empty string cells of a supported type. Every failure, including an answer
// with no rows, exits with code 2.
TEST(Introspection, Columns) {
    using V = json::Value;
    const struct {
        std::string label;
        ports::LakeQueryResult in;
        std::string want;
    } cases[] = {
        {"upper-case headers, types normalised",
         answer({"COLUMN_NAME", "COLUMN_TYPE", "null"},
                {{V("a"), V("timestamp with time zone"), V()}, {V("A"), V("decimal(18,3)"), V()}}),
         "a TIMESTAMPTZ, A DECIMAL(18,3)"},
        {"the right-most matching header wins",
         answer({"name", "type", "column_name", "data_type"}, {{V("x"), V("x"), V("b"), V("TEXT")}}), "b TEXT"},
        {"missing type column", answer({"name", "kind"}, {}),
         "2 Query introspection did not return column_name and column_type"},
        {"short row", answer({"name", "type"}, {{V("a")}}), "2 Query introspection returned an incomplete column row"},
        {"non-string cell", answer({"name", "type"}, {{V("a"), V(1)}}),
         "2 Query introspection must return string column_name and column_type values"},
        {"empty cell", answer({"name", "type"}, {{V(""), V("TEXT")}}),
         "2 Query introspection returned an empty column name or type"},
        {"unsupported", answer({"name", "type"}, {{V("a"), V("INT")}}),
         "2 Query introspection returned unsupported column type \"INT\""},
        {"duplicate", answer({"name", "type"}, {{V("a"), V("TEXT")}, {V("a"), V("DATE")}}),
         "2 Query introspection returned duplicate column \"a\""},
        {"no rows", answer({"name", "type"}, {}), "2 Query introspection returned no result columns"},
    };
    for (const auto& c : cases) {
        auto got = captureColumns(c.in);
        std::string text;
        if (!got.ok()) {
            text = std::to_string(clierr::ExitCode(got.error())) + " " + errs::text(got.error());
        } else {
            std::vector<std::string> parts;
            for (const auto& col : *got) parts.push_back(col.name + " " + col.type);
            // Joins the captured columns as "name TYPE" with ", ", so an empty success would show
            // as "".
            text = parts.empty() ? "" : parts[0];
            for (size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
        }
        EXPECT_EQ(text, c.want) << c.label;
    }
}

TEST(Introspection, SchemaFile) {
    auto s = captureSchema("top<&>", {{"q", "VARCHAR", true}}, {{"a<b>", "TEXT"}});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, R"({
  "schemaVersion": 1,
  "generatedBy": "authorized introspection",
  "query": "top\u003c\u0026\u003e",
  "parameters": [
    {
      "name": "q",
      "type": "VARCHAR",
      "required": true
    }
  ],
  "result": {
    "columns": [
      {
        "name": "a\u003cb\u003e",
        "type": "TEXT"
      }
    ]
  }
}
)");
    // An empty parameter list is written inline as [] rather than as an opened and closed block.
    auto empty = captureSchema("x", {}, {{"a", "TEXT"}});
    ASSERT_TRUE(empty.ok());
    EXPECT_NE(empty->find("\"parameters\": [],\n"), std::string::npos) << *empty;
}

}  // namespace capture_sql
}  // namespace
}  // namespace vexamoor::scaffold
