// The scaffolding commands: argv -> record, the renderer's table, JSON and
// exit status, and the prompts of add off a terminal (a pseudo-terminal run
// is in the end-to-end tests).
#include "command/scaffold_commands.h"

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/filesystem/transaction_testutil.h"  // locks in a scratch cache
#include "command/leaf_testing.h"
#include "domains/generate/generate.h"
#include "domains/scaffold/scaffold.h"

namespace vexamoor::command {
namespace {

using testing::DecodeCase;
namespace fsutil = filesystem::testutil;

// Each case pairs an argv with the field array used to describe the decoded record, or "error"
// when the argv must be rejected: an unknown template, an extra positional, or --template on add
// function.
TEST(ScaffoldCommands, Decode) {
    const DecodeCase cases[] = {
        {{"workspace", "init"}, testing::describe<kWorkspaceInitFields>, R"(directory="" dry-run=false)"},
        {{"workspace", "init", "--directory", "x", "--dry-run"}, testing::describe<kWorkspaceInitFields>,
         R"(directory="x" dry-run=true)"},
        {{"workspace", "migrate", "--dry-run"}, testing::describe<kWorkspaceMigrateFields>,
         R"(directory="" dry-run=true)"},
        {{"add", "app"}, testing::describe<kAddAppFields>, R"(slug="" template="blank" directory="" dry-run=false)"},
        {{"add", "app", "web", "--template", "list", "--dry-run"}, testing::describe<kAddAppFields>,
         R"(slug="web" template="list" directory="" dry-run=true)"},
        {{"add", "app", "web", "--template", "fancy"}, testing::describe<kAddAppFields>, "error"},
        {{"add", "function", "mailer", "--directory", "sub"}, testing::describe<kAddResourceFields>,
         R"(slug="mailer" directory="sub" dry-run=false)"},
        {{"add", "query", "daily", "extra"}, testing::describe<kAddResourceFields>, "error"},
        {{"add", "function", "f", "--template", "list"}, testing::describe<kAddResourceFields>, "error"},
    };
    testing::expect_decodes(cases);
}

// What one renderScaffoldResult call produced: the exit status and both captured streams.
struct Outcome {
    int exit;
    std::string out, err;
};

// Runs the renderer under a LeafRun with only the output format set and returns the exit code with
// captured stdout and stderr.
Outcome render(const std::string& output, const scaffold::Result& result) {
    testing::LeafRun r;
    r.flags.output = output;
    const int exit = r.run([&](RuntimeContext& rt) { return renderScaffoldResult(rt, result); });
    return {exit, r.out.str(), r.err.str()};
}

TEST(ScaffoldCommands, Renders) {
    scaffold::Result problems;
    problems.root = "/ws";
    problems.kind = "query";
    problems.slug = "daily";
    problems.applied = true;
    // Changes are out of path order: the table cases expect them sorted, the JSON case in this
    // original order.
    problems.changes = {{"queries/daily.sql", "create"}, {"Apps.txt", "update"}, {"apps/x", "unchanged"}};
    problems.diagnostics = {{"error", "query_schema_invalid", "queries/daily.schema.json", "broken"}};
    problems.next_steps = {"Write the Query."};
    // dry, ready and captured are copies of problems that each change the fields the renderer
    // branches on: applied, ready, diagnostics, next steps and parameters.
    scaffold::Result dry = problems;
    dry.applied = false;
    dry.next_steps.clear();
    scaffold::Result ready = problems;
    ready.ready = true;
    ready.diagnostics.clear();
    ready.next_steps.clear();
    scaffold::Result captured = ready;
    // The second name is longer than the 18-column pad, so its line shows the columns joined by
    // single spaces instead of aligned.
    captured.parameters = {{"since", "TIMESTAMPTZ", "committed schema"},
                           {"a_rather_long_parameter", "DECIMAL(18,2)", "--param"}};

    // The changes as every table lists them: sorted by path.
    const std::string changes =
        "  update     Apps.txt\n"
        "  unchanged  apps/x\n"
        "  create     queries/daily.sql\n";

    struct Case {
        const char* name;
        std::string output;
        // A reference, so the cases must not outlive the Results declared above.
        const scaffold::Result& result;
        Outcome want;
    };
    // Exit 1 appears only for the applied results that are not ready, in table and JSON alike; the
    // dry run keeps its diagnostics but exits 0 without printing them, and the YAML case checks
    // that empty lists are written as [].
    const Case cases[] = {
        {"applied with problems", "table", problems,
         {1,
          "Wrote in /ws:\n" + changes +
          "\n"
          "Workspace has problems:\n"
          "  error   query_schema_invalid             queries/daily.schema.json: broken\n"
          "\n"
          "Next:\n"
          "  - Write the Query.\n",
          ""}},
        {"dry run with problems", "table", dry,
         {0,
          "Would write in /ws:\n" + changes +
          "\n"
          "Dry run: nothing was written.\n",
          ""}},
        {"ready", "table", ready,
         {0,
          "Wrote in /ws:\n" + changes +
          "\n"
          "Workspace resolves with no problems.\n",
          ""}},
        {"capture lists its parameters", "table", captured,
         {0,
          "Wrote in /ws:\n" + changes +
          "\n"
          "Parameters:\n"
          "  $since              TIMESTAMPTZ  committed schema\n"
          "  $a_rather_long_parameter DECIMAL(18,2) --param\n"
          "\n"
          "Workspace resolves with no problems.\n",
          ""}},
        {"applied with problems as JSON", "json", problems,
         {1,
          R"({"root":"/ws","kind":"query","slug":"daily","applied":true,"changes":[{"path":"queries/daily.sql",)"
          R"("action":"create"},{"path":"Apps.txt","action":"update"},{"path":"apps/x","action":"unchanged"}],)"
          R"("ready":false,"diagnostics":[{"severity":"error","code":"query_schema_invalid","path":)"
          R"("queries/daily.schema.json","message":"broken"}],"next_steps":["Write the Query."]})"
          "\n",
          ""}},
        {"dry run as YAML, empty lists present", "yaml", scaffold::Result{"/ws", "", "", false, {}, false, {}, {}, {}},
         {0, "root: /ws\nkind: \"\"\nslug: \"\"\napplied: false\nchanges: []\nready: false\ndiagnostics: []\nnext_steps: []\n",
          ""}},
    };
    // Each field is checked separately and tagged with the case name, so one failing case does not
    // hide the others.
    for (const auto& c : cases) {
        const Outcome got = render(c.output, c.result);
        EXPECT_EQ(got.exit, c.want.exit) << c.name;
        EXPECT_EQ(got.out, c.want.out) << c.name;
        EXPECT_EQ(got.err, c.want.err) << c.name;
    }
}

// Off a terminal nothing is asked: a missing slug and the bare add are
// refused with their usage texts before the service is called.
TEST(ScaffoldCommands, NoPromptsOffATerminal) {
    filesystem::OS os;
    generate::FilesOf<filesystem::OS> files(os);
    workspacemodel::Ports ports{.files = &os};
    generate::Service generation(files, os, ports);
    // Real services are built only so the run functions can be called; every case expects refusal
    // before any scaffold output.
    scaffold::Service svc(files, os, ports, generation);
    struct Case {
        const char* name;
        std::function<errs::Status(RuntimeContext&)> run;
        std::string err;
    };
    const Case cases[] = {
        {"add function without a slug",
         [&](RuntimeContext& rt) { return run_add_function(rt, svc, {"", "/nowhere", false}); },
         "a function name is required: `vexamoor add function <slug>`"},
        {"add app without a slug",
         [&](RuntimeContext& rt) { return run_add_app(rt, svc, {"", "blank", "/nowhere", false}); },
         "a app name is required: `vexamoor add app <slug>`"},
        {"bare add", [&](RuntimeContext& rt) { return run_add(rt, svc, {}); },
         "`vexamoor add` needs a resource kind when it is not run in a terminal: app, function, query"},
    };
    for (const auto& c : cases) {
        testing::LeafRun r;
        // Input that would answer the prompts is supplied, so an empty stderr shows nothing was
        // asked even though answers were available.
        r.input = "web\ny\n";
        errs::Status st;
        const int exit = r.run([&](RuntimeContext& rt) {
            st = c.run(rt);
            return st;
        });
        // Exit 2 is the usage-error status given to clierr::New by the refusals.
        EXPECT_EQ(exit, 2) << c.name;
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(errs::text(st.error()), c.err) << c.name;
        // No menu, prompt or record was written to either stream.
        EXPECT_EQ(r.out.str(), "") << c.name;
        EXPECT_EQ(r.err.str(), "") << c.name;
    }
}

}  // namespace
}  // namespace vexamoor::command
