// generate end to end: the executable on scratch checkouts, from the checkout
// and from below it; --check writes nothing and exits 1 on drift; the written
// client compiles under tsc --strict; a generated-client transaction
// interrupted by a killed child is refused by --check and recovered by
// generate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "domains/generate/generate.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor {
namespace {

namespace fsutil = filesystem::testutil;

// Path of the web App's client relative to the checkout root; it is joined to the root for file
// reads and passed as is to tsc, whose working directory is the checkout.
const std::string kWeb = "apps/web/src/generated/vexamoor.ts";
// Every legacy-format refusal ends with this notice, and the refusal checks compare stderr whole,
// so any change to the notice breaks them.
const std::string kLegacyNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";

// A checkout with two Apps (one limited to the Query "daily"), two Queries
// with parameters and columns of several engine types.
void seed(const std::string& root) {
    // Writes one file under root, creating its parent directories first; a root-level name has no
    // slash and skips the mkdir.
    auto file = [&](const std::string& rel, const std::string& data) {
        if (const size_t slash = rel.rfind('/'); slash != std::string::npos) fsutil::mkdir_p(root + "/" + rel.substr(0, slash));
        fsutil::write_file(root + "/" + rel, data);
    };
    // The bootstrap marker the executable looks for upward from its working directory; without it,
    // Refusals expects exit 4.
    file("vexamoor.toml", "[workspace]\ncontract = 1\n");
    // Apps need the root manifest and an agreeing lockfile.
    file("package.json", "{}\n");
    file("pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    file("apps/web/src/main.tsx", "");
    file("apps/kiosk/src/main.tsx", "");
    // The kiosk App's own manifest limits its capabilities to the Query "daily", so its client
    // differs from the web client.
    file("apps/kiosk/vexamoor.toml", "[capabilities]\nqueries = [\"daily\"]\n");
    file("queries/daily.sql", "select day, count(*) as n from events group by day\n");
    file("queries/daily.schema.json",
         R"({"schemaVersion":1,"query":"daily","parameters":[],"result":{"columns":[{"name":"day","type":"DATE"},)"
         R"({"name":"n","type":"BIGINT"}]}})");
    file("queries/sales-by-region.sql", "select region, total from sales where region = $region\n");
    // This schema gives the generator a required and an optional parameter, a DECIMAL written with
    // and without a space, and an array column; the tsc step later compiles whatever client is
    // emitted for them.
    file("queries/sales-by-region.schema.json",
         R"j({"schemaVersion":1,"query":"sales-by-region","parameters":[{"name":"region","type":"VARCHAR",)j"
         R"j("required":true},{"name":"min_total","type":"DECIMAL(18, 2)","required":false}],)j"
         R"j("result":{"columns":[{"name":"region","type":"VARCHAR"},{"name":"total","type":"DECIMAL(18,2)"},)j"
         R"j({"name":"tags","type":"VARCHAR[]"}]}})j");
}

// Run options for a child: a scrubbed environment, the given working directory, and a 120-second
// limit unless the caller passes another.
e2e::RunOptions in(const std::string& cwd, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    e2e::RunOptions o;
    o.env = e2e::scrubbed_environment();
    o.cwd = cwd;
    o.limit = limit;
    return o;
}

// Runs the built executable with default options in cwd and returns its status and both streams.
e2e::Outcome vexamoor(const std::vector<std::string>& args, const std::string& cwd) {
    return e2e::run(e2e::vexamoor_path(), args, in(cwd));
}

TEST(GenerateE2E, CheckGenerateAndCheckAgain) {
    fsutil::TempDir co;
    seed(co.path());
    // A text snapshot of the whole tree; the same snapshot taken after --check must match it,
    // proving --check wrote nothing.
    const auto before = fsutil::describe(fsutil::full_tree_of(co.path()));

    auto drift = vexamoor({"generate", "--check"}, co.path());
    EXPECT_EQ(drift.status, 1) << drift.err;
    EXPECT_EQ(drift.out, "Checked Workspace clients in " + co.path() +
                             ":\n"
                             "  create     apps/kiosk/src/generated/vexamoor.ts\n"
                             "  create     apps/web/src/generated/vexamoor.ts\n"
                             "\n"
                             "Generated Workspace clients have drift. Run `vexamoor generate` to refresh them.\n");
    EXPECT_EQ(drift.err, "");
    EXPECT_EQ(fsutil::describe(fsutil::full_tree_of(co.path())), before) << "--check wrote something";

    // Run from the queries subdirectory: the reported root is still the checkout, so the root is
    // found by searching upward.
    auto json = vexamoor({"generate", "--check", "-o", "json"}, co.path() + "/queries");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, R"({"root":")" + co.path() +
                            R"(","applied":false,"changes":[{"path":"apps/kiosk/src/generated/vexamoor.ts",)"
                            R"("action":"create"},{"path":"apps/web/src/generated/vexamoor.ts","action":"create"}],)"
                            R"("current":false})"
                            "\n");

    // The working directory is "/", so only --directory locates the checkout; pointing it at
    // apps/web still regenerates both Apps' clients.
    auto gen = vexamoor({"generate", "--directory", co.path() + "/apps/web"}, "/");
    EXPECT_EQ(gen.status, 0) << gen.err;
    EXPECT_EQ(gen.out, "Generated Workspace clients in " + co.path() +
                           ":\n"
                           "  create     apps/kiosk/src/generated/vexamoor.ts\n"
                           "  create     apps/web/src/generated/vexamoor.ts\n"
                           "\n"
                           "Generated Workspace clients are current.\n");
    const std::string web = fsutil::read_file(co.path() + "/" + kWeb);
    EXPECT_NE(web.find("export const queries = {"), std::string::npos);
    // The client is written with mode 0644.
    EXPECT_EQ(fsutil::perm_of(co.path() + "/" + kWeb), 0644u);

    // Straight after generate, --check exits 0 and lists the web client as unchanged.
    auto clean = vexamoor({"generate", "--check"}, co.path());
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_NE(clean.out.find("  unchanged  apps/web/src/generated/vexamoor.ts\n"), std::string::npos);

    // A hand edit is drift, and generate puts the machine's bytes back.
    fsutil::write_file(co.path() + "/" + kWeb, web + "// mine\n");
    // Appending a line makes --check exit 1; generate then restores exactly the bytes read
    // earlier.
    EXPECT_EQ(vexamoor({"generate", "--check"}, co.path()).status, 1);
    EXPECT_EQ(vexamoor({"generate"}, co.path()).status, 0);
    EXPECT_EQ(fsutil::read_file(co.path() + "/" + kWeb), web);

    // Both clients compile under the strictest settings tsc knows by one flag.
    const char* tsc = std::getenv("VX_TSC");
    // An unset or empty VX_TSC fails the test instead of skipping it.
    ASSERT_TRUE(tsc && *tsc) << "VX_TSC names the tests' TypeScript compiler";
    // node is found through PATH by /usr/bin/env, and both client paths resolve against the
    // checkout as the working directory.
    auto compiled = e2e::run("/usr/bin/env",
                             {"node", tsc, "--noEmit", "--strict", "--target", "ES2022", "--module", "ES2022", kWeb,
                              "apps/kiosk/src/generated/vexamoor.ts"},
                             in(co.path(), std::chrono::seconds(120)));
    EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
}

TEST(GenerateE2E, Refusals) {
    fsutil::TempDir outside;
    // A fresh temporary directory has no marker above it, so the command refuses with exit 4.
    auto none = vexamoor({"generate", "--check"}, outside.path());
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.err, "not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above " +
                            outside.path() + "; run `vexamoor workspace init` first\n" + kLegacyNotice);

    fsutil::TempDir co;
    seed(co.path());
    // A directory sits where the web client should be written; the run exits 2 with empty stdout
    // and also leaves the kiosk client unwritten.
    fsutil::mkdir_p(co.path() + "/" + kWeb);
    auto dir = vexamoor({"generate"}, co.path());
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err, "apps/web/src/generated/vexamoor.ts is not a regular file; the generated Workspace client is "
                       "machine-owned and must be a plain file\n" + kLegacyNotice);
    EXPECT_EQ(dir.out, "");
    EXPECT_FALSE(fsutil::exists(co.path() + "/apps/kiosk/src/generated/vexamoor.ts")) << "nothing was written";
}

TEST(GenerateE2E, InterruptedTransactionIsRefusedByCheckAndRecoveredByGenerate) {
    fsutil::TempDir co;
    seed(co.path());
    // The Workspace source locks live in this process's scratch cache
    // (transaction_testutil.h), which the executable inherits.

    // A child runs the generation service and dies after the first client
    // was put in place.
    std::string detail;
    // The service is built directly on a real OS adapter in a child process; the lambda's text is
    // used only when the child finishes, and it reaches detail for the failure message.
    ASSERT_TRUE(fsutil::killed_at("promoted 0000", 1, [&](filesystem::OS& os) {
        generate::FilesOf<filesystem::OS> files(os);
        generate::Service svc(files, os, {.files = &os});
        auto r = svc.Run(ctx::Context::background(), generate::Options{co.path(), false});
        return r.ok() ? std::string("finished") : errs::text(r.error());
    }, &detail)) << detail;
    // The journal's current entry is still on disk, so the interrupted transaction is left open.
    ASSERT_TRUE(fsutil::exists(co.path() + "/.vexamoor/transactions/current"));
    const auto crashed = fsutil::describe(fsutil::full_tree_of(co.path()));

    // --check from inside apps/web finds the open transaction, refuses with exit 2, and leaves the
    // tree identical to the crashed snapshot.
    auto check = e2e::run(e2e::vexamoor_path(), {"generate", "--check"}, in(co.path() + "/apps/web"));
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "an interrupted generated-client transaction in " + co.path() +
                             " needs recovery; run `vexamoor generate` without --check first\n" + kLegacyNotice);
    EXPECT_EQ(fsutil::describe(fsutil::full_tree_of(co.path())), crashed) << "--check touched the journal";

    // Plain generate first recovers the journal, then writes again; afterwards the current entry
    // is gone.
    auto gen = e2e::run(e2e::vexamoor_path(), {"generate"}, in(co.path() + "/apps/web"));
    EXPECT_EQ(gen.status, 0) << gen.err;
    EXPECT_FALSE(fsutil::exists(co.path() + "/.vexamoor/transactions/current"));
    // The rolled-back commit is redone in full.
    EXPECT_NE(gen.out.find("  create     apps/kiosk/src/generated/vexamoor.ts\n"), std::string::npos) << gen.out;
    EXPECT_NE(gen.out.find("  create     apps/web/src/generated/vexamoor.ts\n"), std::string::npos) << gen.out;
    // A final --check from the root exits 0, so the recovered clients are current.
    EXPECT_EQ(e2e::run(e2e::vexamoor_path(), {"generate", "--check"}, in(co.path())).status, 0);
}

}  // namespace
}  // namespace vexamoor
