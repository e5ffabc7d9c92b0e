// The generate command: argv -> record, and record -> run against the real
// generation service over scratch checkouts (text, JSON and YAML; drift under
// --check exits 1 after the output).
#include "command/generate_commands.h"

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/filesystem/transaction_testutil.h"  // locks in a scratch cache
#include "command/leaf_testing.h"
#include "domains/generate/generate.h"

namespace vexamoor::command {
namespace {
namespace generate_commands {

using testing::DecodeCase;
namespace fsutil = filesystem::testutil;

// The bare line decodes to the defaults; a positional word and a non-boolean --check are refused,
// and --directory=. is checked under the canonical grammar.
TEST(GenerateCommand, Decodes) {
    const DecodeCase cases[] = {
        {{"generate"}, testing::describe<kGenerateFields>, R"(directory="" check=false)"},
        {{"generate", "--check", "--directory", "apps/web"}, testing::describe<kGenerateFields>,
         R"(directory="apps/web" check=true)"},
        {{"generate", "--directory=."}, testing::describe<kGenerateFields>, R"(directory="." check=false)",
         Grammar::kCanonical},
        {{"generate", "apps"}, testing::describe<kGenerateFields>, "error"},
        {{"generate", "--check=maybe"}, testing::describe<kGenerateFields>, "error"},
    };
    testing::expect_decodes(cases);
}

// What one run produced: the exit status and everything written to standard output and standard
// error.
struct Outcome {
    int exit;
    std::string out, err;
};

// Builds the real OS filesystem adapters and generation service for each call, so every case sees
// the scratch checkout as the previous case left it.
Outcome run(const std::string& output, generateCommand cmd) {
    filesystem::OS os;
    generate::FilesOf<filesystem::OS> files(os);
    generate::Service svc(files, os, workspacemodel::Ports{.files = &os});
    testing::LeafRun r;
    r.flags.output = output;
    // The exit status comes from the leaf harness, which turns the returned status (for example
    // the drift exit) into a number.
    const int exit = r.run([&](RuntimeContext& rt) { return run_generate(rt, svc, cmd); });
    return {exit, r.out.str(), r.err.str()};
}

// One scratch checkout serves all cases, and the cases run in order against the same files.
TEST(GenerateCommand, Runs) {
    fsutil::TempDir co;
    fsutil::write_file(co / "vexamoor.toml", "[workspace]\ncontract = 1\n");
    // Apps need the root manifest and an agreeing lockfile.
    fsutil::write_file(co / "package.json", "{}\n");
    fsutil::write_file(co / "pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    // Both apps get a src/main.tsx but only admin has a generated client, so web expects "create"
    // and admin expects "update".
    for (const char* app : {"web", "admin"}) {
        fsutil::mkdir_p(co / ("apps/" + std::string(app) + "/src"));
        fsutil::write_file(co / ("apps/" + std::string(app) + "/src/main.tsx"), "");
    }
    fsutil::mkdir_p(co / "apps/admin/src/generated");
    // A stale client file for admin whose content differs from what the service would generate,
    // giving the "update" action.
    fsutil::write_file(co / "apps/admin/src/generated/vexamoor.ts", "// stale\n");
    const std::string root = co.path();

    struct Case {
        const char* name;
        std::string output;
        generateCommand cmd;
        Outcome want;
    };
    // Order matters: the two --check cases write nothing, the third writes both clients, so the
    // fourth --check finds both unchanged and current. The JSON case starts from root/apps yet
    // still reports root as the checkout root. Starting at / gives exit status 4 with nothing
    // written to either stream.
    const Case cases[] = {
        {"check with drift", "table", {root, true},
         {1,
          "Checked Workspace clients in " + root +
              ":\n"
              "  update     apps/admin/src/generated/vexamoor.ts\n"
              "  create     apps/web/src/generated/vexamoor.ts\n"
              "\n"
              "Generated Workspace clients have drift. Run `vexamoor generate` to refresh them.\n",
          ""}},
        {"check with drift as JSON", "json", {root + "/apps", true},
         {1,
          R"({"root":")" + root +
              R"(","applied":false,"changes":[{"path":"apps/admin/src/generated/vexamoor.ts","action":"update"},)"
              R"({"path":"apps/web/src/generated/vexamoor.ts","action":"create"}],"current":false})"
              "\n",
          ""}},
        {"generate", "table", {root, false},
         {0,
          "Generated Workspace clients in " + root +
              ":\n"
              "  update     apps/admin/src/generated/vexamoor.ts\n"
              "  create     apps/web/src/generated/vexamoor.ts\n"
              "\n"
              "Generated Workspace clients are current.\n",
          ""}},
        {"current as YAML", "yaml", {root, true},
         {0,
          "root: " + root +
              "\n"
              "applied: false\n"
              "changes:\n"
              "    -   path: apps/admin/src/generated/vexamoor.ts\n"
              "        action: unchanged\n"
              "    -   path: apps/web/src/generated/vexamoor.ts\n"
              "        action: unchanged\n"
              "current: true\n",
          ""}},
        {"outside a checkout", "table", {"/", true}, {4, "", ""}},
    };
    // Each case names itself in its failure messages, since all cases share one loop.
    for (const auto& c : cases) {
        const Outcome got = run(c.output, c.cmd);
        EXPECT_EQ(got.exit, c.want.exit) << c.name;
        EXPECT_EQ(got.out, c.want.out) << c.name;
        EXPECT_EQ(got.err, c.want.err) << c.name;
    }
}

// Calls the renderer directly, without the service, to reach the no-clients line and the escaping
// of the root.
TEST(GenerateCommand, RendersNoClientsAndControlCharacters) {
    testing::LeafRun r;
    r.flags.output = "table";
    // Empty changes with applied true: the single no-clients line, with the ESC in the root shown
    // escaped.
    const int exit = r.run([](RuntimeContext& rt) { return renderGenerateResult(rt, "/tmp/a\x1b[2Jb", true, {}, true); });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(r.out.str(), "No generated Workspace clients in /tmp/a\\x1b[2Jb.\n");

    // Unsorted input b then a must come out as a then b, and applied false must say "Checked".
    testing::LeafRun unsorted;
    unsorted.flags.output = "table";
    unsorted.run([](RuntimeContext& rt) {
        return renderGenerateResult(rt, "/w", false, {{"b", "unchanged"}, {"a", "create"}}, false);
    });
    // The padding shows here: "create" is followed by five blanks before its path, "unchanged" by
    // two.
    EXPECT_EQ(unsorted.out.str(),
              "Checked Workspace clients in /w:\n  create     a\n  unchanged  b\n\n"
              "Generated Workspace clients have drift. Run `vexamoor generate` to refresh them.\n");
}

}  // namespace generate_commands
}  // namespace
}  // namespace vexamoor::command
