// The ask and app commands: command lines decoded into leaf records, and the
// ask answer rendered in each format from the service over a fake platform.
#include "command/ask_commands.h"

#include <gtest/gtest.h>

#include "command/app_commands.h"
#include "command/leaf_testing.h"
#include "domains/ask/ask.h"
#include "domains/workspace/api.h"
#include "json/value.h"

namespace vexamoor::command {
namespace {
namespace ask_commands {

using testing::describe;
using testing::LeafRun;

// A flag before the positional argument is accepted. A missing question, a non-integer --max-steps
// or a missing reference must fail to decode. Every leaf must also have a run function.
TEST(AskAndAppCommands, CommandLinesDecodeIntoRecords) {
    constexpr auto L = Grammar::kLegacy;
    const auto ask = &describe<kAskFields>;
    const auto list = &describe<kAppListFields>;
    const auto show = &describe<kAppShowFields>;
    const testing::DecodeCase cases[] = {
        {{"ask", "how many orders?"}, ask, R"(question="how many orders?" max-steps=6)", L},
        {{"ask", "q", "--max-steps", "0"}, ask, R"(question="q" max-steps=0)", L},
        {{"ask", "--max-steps=2", "q"}, ask, R"(question="q" max-steps=2)", L},
        {{"app", "list"}, list, "all=false page=1 size=50", L},
        {{"app", "list", "--all", "--size", "20"}, list, "all=true page=1 size=20", L},
        {{"app", "show", "apps/sales"}, show, R"(reference="apps/sales")", L},
        {{"ask"}, ask, "error", L},
        {{"ask", "q", "--max-steps", "many"}, ask, "error", L},
        {{"app", "show"}, show, "error", L},
    };
    testing::expect_decodes(cases);
    for (const Leaf* l : {&kAsk, &kAppList, &kAppShow}) EXPECT_NE(l->run, nullptr) << l->record;
}

// Returns the same session for any name, so the service always has a host and token to call with.
class Resolver final : public workspace::Resolver {
public:
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string&) override {
        auth::Session s;
        s.Host = "https://platform.test";
        s.Token = "tok";
        return s;
    }
};

// Answers with a body the test gives, decoded the way the gateway decodes it.
class BodyAPI final : public ask::API {
public:
    ports::AskAnswer answer;
    int calls = 0;
    errs::Result<ports::AskAnswer> Ask(const ctx::Context&, const std::string&, const std::string&,
                                       const ports::AskRequest&) override {
        ++calls;
        return answer;
    }
};

ports::AskAnswer answer(const std::string& kind, const std::string& text, const std::string& sql,
                        const std::string& chosen, const std::string& how, const std::string& body = "{}") {
    ports::AskAnswer a;
    a.Kind = kind;
    a.Text = text;
    a.SQL = sql;
    a.Workspace.Chosen = chosen;
    a.Workspace.How = how;
    a.Body = body;
    return a;
}

// The blank Text gives "Result:". The 30-digit number with .50 must come back exact under every
// format. YAML keeps the body's member order (kind, zeta, text, answer) and the number's trailing
// zero.
TEST(AskCommand, RendersTheAnswer) {
    const std::string body =
        R"({"kind":"table", "zeta":1,"text":"","answer":{"columns":["n","big"],"rows":[[1,123456789012345678901234567890.50]]}})";
    ports::AskAnswer table = answer("table", "  ", "select n,\n  big\nfrom t", "finance", "", body);
    table.Table.Columns = {"n", "big"};
    table.Table.Rows = {{json::Value(json::Number{"1"}), json::Value(json::Number{"123456789012345678901234567890.50"})}};
    // This body already ends in a newline, so JSON output must not gain a second one.
    ports::AskAnswer empty_table = answer("table", "", "", "", "", R"({"kind":"table"})" "\n");
    empty_table.Table.Columns = {"n"};
    struct Case {
        std::string name;
        ports::AskAnswer answer;
        std::string output;
        int exit;
        std::string out;
        int64_t steps = 6;
    };
    const std::vector<Case> cases = {
        {"json is the body as it came, plus one newline", table, "json", 0, body + "\n"},
        {"json adds no second newline", empty_table, "json", 0, "{\"kind\":\"table\"}\n"},
        {"yaml keeps exact numbers", table, "yaml", 0,
         "kind: table\nzeta: !!int 1\ntext: \"\"\nanswer:\n    columns:\n        - \"n\"\n        - big\n    rows:\n"
         "        -   - !!int 1\n            - !!float 123456789012345678901234567890.50\n"},
        {"table with SQL lines and a chosen Workspace without how", table, "table", 0,
         "Result:\nn  big\n1  123456789012345678901234567890.50\n\nSQL:\n  select n,\n    big\n  from t\n"
         "Workspace: finance\n"},
        {"a table without rows", empty_table, "table", 0, "Result:\nNo rows.\n"},
        {"no data with SQL", answer("no_data", "", "select 1", "", ""), "table", 0,
         "No data answered that question.\n\nSQL:\n  select 1\n"},
        {"an answer with how", answer("answer", " 42 \n", "", " finance ", " inferred "), "table", 0,
         "42\n\nWorkspace: finance (inferred)\n"},
        {"unsupported prints, then exits 9", answer("unsupported", "", "", "", ""), "table", 9,
         "That question is not supported.\n"},
        {"unsupported under json too", answer("unsupported", "", "", "", "", R"({"kind":"unsupported"})"), "json", 9,
         "{\"kind\":\"unsupported\"}\n"},
        {"an unreadable body under yaml", answer("answer", "", "", "", "", "{oops"), "yaml", 1, ""},
        {"no steps: refused before the platform", table, "json", 2, "", 0},
    };
    for (const auto& c : cases) {
        Resolver resolver;
        BodyAPI api;
        api.answer = c.answer;
        const ask::Service svc = ask::New(&resolver, &api, "", ask::kDefaultTimeout, nullptr);
        LeafRun run;
        run.flags.output = c.output;
        const int status = run.run([&](RuntimeContext& rt) {
            return run_ask(rt, svc, askCommand{.question = "how many?", .max_steps = c.steps});
        });
        EXPECT_EQ(status, c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        // The max_steps of 0 case is expected to fail with exit 2 while calls stays 0, so it is
        // refused before the platform is asked.
        EXPECT_EQ(api.calls, c.steps > 0 ? 1 : 0) << c.name;
    }
}

}  // namespace ask_commands
}  // namespace
}  // namespace vexamoor::command
