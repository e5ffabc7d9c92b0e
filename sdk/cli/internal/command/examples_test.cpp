// Help examples derived from the tree (shell quoting, value rules, nouns and
// fixed routes), the grammar's replacement spellings, and the pagination
// descriptions and notes of route texts.
#include "command/examples.h"

#include <gtest/gtest.h>

#include "command/grammar.h"
#include "command/route_text.h"
#include "command/tree.h"

namespace vexamoor::command {
namespace {

// Renders each example of a shape to its shell line, in the order examples_for returns them.
std::vector<std::string> lines(const ExampleShape& s) {
    std::vector<std::string> out;
    for (const auto& e : examples_for(s)) out.push_back(e.shell());
    return out;
}

using P = ExampleShape::Param;

TEST(Examples, ShellQuoting) {
    // Covers a space, a '$', an apostrophe, a word made only of safe punctuation, and the empty
    // word.
    EXPECT_EQ((CommandExample{"", {"query", "SELECT 1", "--query=$top=1", "it's", "a/b:c@d=e+f_g.h-i", ""}, ""}).shell(),
              "vexamoor query 'SELECT 1' '--query=$top=1' 'it'\"'\"'s' a/b:c@d=e+f_g.h-i ''");
    EXPECT_EQ((CommandExample{"", {"secret", "create"}, "private-secret.json"}).shell(),
              "vexamoor secret create < private-secret.json");
}

TEST(Examples, ValueRules) {
    // Each case exercises one rule of example_value: the first enum, the "-id" suffix, a listed
    // name, the route-dependent user, a table value and the fallback.
    EXPECT_EQ(example_value("access-level", "workspace member add", "viewer,member,owner"), "viewer");
    EXPECT_EQ(example_value("execution-id", "execution show", ""), std::string(kExampleUUID));
    EXPECT_EQ(example_value("manifest", "publication rollback", ""), std::string(kExampleUUID));
    EXPECT_EQ(example_value("user", "role assign", ""), std::string(kExampleUUID));
    EXPECT_EQ(example_value("user", "workspace member add", ""), std::string(kExampleEmail));
    EXPECT_EQ(example_value("table", "table read", ""), "public.customers");
    EXPECT_EQ(example_value("mystery", "x", ""), "example");
}

TEST(Examples, DerivedFromTheTree) {
    // Positional shape fields: route, noun, required_args, required_flags, has_yes, has_all, then
    // scope, which defaults to 0.
    EXPECT_EQ(lines({"lakehouse show", false, {P{"lakehouse", ""}}, {}, false, false}),
              (std::vector<std::string>{"vexamoor lakehouse show finance",
                                        "vexamoor --output=json --no-input lakehouse show finance"}));
    // A typed-result route with has_yes gets both schema flags in front and --yes at the end.
    EXPECT_EQ(lines({"workspace delete", false, {P{"workspace", ""}}, {}, true, false}),
              (std::vector<std::string>{"vexamoor workspace delete finance",
                                        "vexamoor --result-schema=v1 --output=json --no-input workspace delete finance --yes"}));
    EXPECT_EQ(lines({"file download", false, {P{"lakehouse", ""}, P{"file-id", ""}}, {}, false, false, kDownloadDestination})[0],
              "vexamoor file download finance 11111111-1111-4111-8111-111111111111 --output-file=report.csv");
    EXPECT_EQ(lines({"secret create", false, {P{"name", ""}}, {}, false, false, kWorkspaceRequired})[0],
              "vexamoor secret create service-key --values-from=- --values-policy=strict --workspace=finance < private-secret.json");
    // Outside the role routes the user value is the example email.
    EXPECT_EQ(lines({"workspace member add", false, {P{"user", ""}}, {}, false, false, kWorkspaceRequired})[0],
              "vexamoor workspace member add ada@example.com --workspace=finance");
    EXPECT_EQ(lines({"secret list", false, {}, {}, false, false})[0], "vexamoor secret list");
    // has_all appends --all only to the scripted form.
    EXPECT_EQ(lines({"lakehouse list", false, {}, {}, false, true}),
              (std::vector<std::string>{"vexamoor lakehouse list", "vexamoor --output=json --no-input lakehouse list --all"}));
    EXPECT_EQ(lines({"query", false, {P{"sql", ""}}, {P{"lakehouse", ""}}, false, false}),
              (std::vector<std::string>{"vexamoor query 'SELECT 1' --lakehouse=finance",
                                        "vexamoor --result-schema=v1 --output=json --no-input query 'SELECT 1' --lakehouse=finance"}));
    EXPECT_EQ(lines({"shortcut add", false, {P{"lakehouse", ""}},
                     {P{"source-lakehouse", ""}, P{"source-schema", ""}, P{"source-table", ""}, P{"alias", ""}}, false, false})[0],
              "vexamoor shortcut add finance --source-lakehouse=sales --source-schema=public --source-table=customers --alias=sales_customers");
    // Only auth login adds --no-wait and --output=json after its words.
    EXPECT_EQ(lines({"auth login", false, {}, {}, false, false})[1],
              "vexamoor --no-input auth login --host=vexamoor.example.com --profile=work --no-wait --output=json");
    // The query flag holds '$' and is quoted as a whole word.
    EXPECT_EQ(lines({"connection call", false, {}, {}, false, false})[0],
              "vexamoor connection call graph --workspace=finance --method=GET --path=/users '--query=$top=1' --fail");
    // An update route with no table entry shows only its derived argument.
    EXPECT_EQ(lines({"workspace update", false, {P{"workspace", ""}}, {}, false, false})[0], "vexamoor workspace update finance");
    EXPECT_EQ(lines({"workspace settings", false, {P{"workspace", ""}}, {}, false, false})[0],
              "vexamoor workspace settings finance --display-name=Finance");
}

TEST(Examples, NounsAndFixedRoutes) {
    // An empty route as a noun yields the root help lines.
    EXPECT_EQ(lines({"", true, {}, {}, false, false}),
              (std::vector<std::string>{"vexamoor --help", "vexamoor --no-input --help"}));
    EXPECT_EQ(lines({"workspace member", true, {}, {}, false, false})[1], "vexamoor --no-input workspace member --help");
    // user invite has four fixed examples instead of the usual two.
    EXPECT_EQ(examples_for({"user invite", false, {}, {}, false, false}).size(), 4u);
    EXPECT_EQ(lines({"workspace clone", false, {}, {}, false, false})[1],
              "vexamoor --no-input --output=json workspace clone finance /tmp/finance-checkout --no-link");
}

TEST(Grammar, Replacements) {
    struct Case {
        const char* typed;
        const char* want;
    };
    for (const Case& c : {Case{"sql", "query"}, Case{"run view", "execution show"}, Case{"run logs", "execution logs"},
                          Case{"runtime serve", "function serve"}, Case{"run", "execution"},
                          Case{"lake query", "query"}, Case{"lake file get", "file download"},
                          Case{"lake", "query, table, or file"}, Case{"lake table ls", "table list"},
                          Case{"credential revoke", "--grammar canonical credential grant delete CREDENTIAL WORKSPACE"},
                          Case{"workspace list", ""}, Case{"runner", ""}, Case{"member", "workspace member"}}) {
        // An empty result means the spelling needs no replacement.
        EXPECT_EQ(grammar_replacement(c.typed), c.want) << c.typed;
    }
    EXPECT_EQ(deprecated_spelling_notice("sql", "query"),
              "Deprecated spelling sql; use query. Legacy remains available for two subsequent stable releases and at "
              "least 30 days; removal requires an announced breaking release.\n");
    // The boolean argument changes the answer for "credential grant", and the plural spelling is
    // not accepted.
    EXPECT_TRUE(canonical_syntax_route("billing plan show", false));
    EXPECT_TRUE(canonical_syntax_route("credential grant", true));
    EXPECT_FALSE(canonical_syntax_route("credential grant", false));
    EXPECT_FALSE(canonical_syntax_route("credential grants", false));
}

TEST(RouteText, PaginationAndNotes) {
    EXPECT_EQ(pagination_description("tenant list"),
              "One API collection with no additional CLI paging options. Its API-defined scope and limits still apply.");
    EXPECT_EQ(pagination_description("file ls").substr(0, 20), "Default: the first 1");
    EXPECT_TRUE(pagination_description("lakehouse show").empty());
    // An empty route and "version" share the opening of their note, while lakehouse list has none.
    EXPECT_EQ(route_note("").substr(0, 30), route_note("version").substr(0, 30));
    EXPECT_FALSE(route_note("").empty());
    EXPECT_TRUE(route_note("lakehouse list").empty());
}

}  // namespace
}  // namespace vexamoor::command
