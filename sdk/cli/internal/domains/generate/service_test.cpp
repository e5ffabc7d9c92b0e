// The client generation service over real checkouts and the real file
// adapter: check and write, every client state, refusals, interrupted
// transactions (made by a child killed in the middle of a commit), and the
// failures of the file port.
#include <gtest/gtest.h>

#include <functional>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "clierr/clierr.h"
#include "domains/generate/generate.h"
#include "workspace-model/checkout_testing.h"
#include "workspace-model/generate.h"

namespace vexamoor::generate {
namespace {

namespace fsutil = filesystem::testutil;
using workspacemodel::testing::Checkout;

// The real adapter's six operations, with failures to inject and the writes
// that reached the transaction.
class RecordingFiles final : public Files {
public:
    // Wraps a real adapter by reference; the adapter must outlive this object.
    explicit RecordingFiles(filesystem::OS& os) : os_(os) {}
    // An optional hook called with an operation tag and an absolute path. A non-null error it
    // returns replaces the real call.
    std::function<errs::Error(const std::string& op, const std::string& path)> fail;
    // Paths are relative to the root. They are recorded before the real write runs, so a failed
    // transaction is still listed.
    std::vector<std::vector<std::string>> commits;  // written paths per transaction

    errs::Result<bool> HasPendingFilesAtomic(const std::string& dir) override {
        if (auto e = injected("has", dir)) return e;
        return os_.HasPendingFilesAtomic(dir);
    }
    errs::Result<bool> RecoverFilesAtomic(const std::string& dir) override {
        if (auto e = injected("recover", dir)) return e;
        return os_.RecoverFilesAtomic(dir);
    }
    errs::Result<ports::FileInfo> Lstat(const std::string& path) override {
        if (auto e = injected("lstat", path)) return e;
        return os_.Lstat(path);
    }
    errs::Result<std::string> ReadFile(const std::string& path) override {
        if (auto e = injected("read", path)) return e;
        return os_.ReadFile(path);
    }
    errs::Status WriteFilesAtomic(const std::string& root, const std::vector<ports::FileWrite>& writes) override {
        std::vector<std::string> paths;
        // Drops the root and the slash after it. For example, "<root>/apps/web/…" becomes
        // "apps/web/…".
        for (const auto& w : writes) paths.push_back(w.Path.substr(root.size() + 1));
        commits.push_back(paths);
        return os_.WriteFilesAtomic(root, writes);
    }
    errs::Result<std::unique_ptr<ports::Lock>> HoldSourceLock(const std::string& root) override {
        if (auto e = injected("hold", root)) return e;
        return os_.HoldWorkspaceSourceLock(root);
    }

private:
    // With no hook set, nothing is injected and every call goes through to the real adapter.
    errs::Error injected(const std::string& op, const std::string& path) { return fail ? fail(op, path) : nullptr; }
    filesystem::OS& os_;
};

// The web App's client; Fixture also creates an admin App, so every full plan has two clients.
const std::string kClient = "apps/web/src/generated/vexamoor.ts";

// The real adapter serves as the file port, the working-directory and root-search port, and the
// Model's file tree.
struct Fixture {
    Checkout co;
    filesystem::OS os;
    RecordingFiles files{os};
    Service svc{files, os, workspacemodel::Ports{.files = &os}};

    Fixture() {
        // Contract version 1, App "web", Query "sales" and App "admin": two Apps, so two clients,
        // neither yet generated.
        co.contract(1).file("apps/web/src/main.tsx").query("sales").file("apps/admin/src/main.tsx");
    }
    // An empty dir means start at the checkout root.
    errs::Result<Result> run(bool check, const std::string& dir = "") {
        return svc.Run(ctx::Context::background(), Options{dir.empty() ? co.root() : dir, check});
    }
    // What the generator makes of the checkout now.
    std::string fresh(const std::string& path = kClient) {
        auto m = workspacemodel::Resolve(ctx::Context::background(), {.files = &os}, co.root());
        EXPECT_TRUE(m.ok());
        auto clients = workspacemodel::GenerateClient(os, *m, co.root());
        EXPECT_TRUE(clients.ok()) << errs::text(clients.error());
        return clients.ok() ? clients->at(path) : "";
    }
};

// One "action path" line per change, in the Result's order, so one string comparison checks both
// content and sorting.
std::string changes(const Result& r) {
    std::string out;
    for (const auto& c : r.changes) out += c.action + " " + c.path + "\n";
    return out;
}

// Exit status plus error text, so one comparison checks both.
std::string failure(const errs::Result<Result>& r) {
    if (r.ok()) return "no error";
    return std::to_string(clierr::ExitCode(r.error())) + " " + errs::text(r.error());
}

// The admin client exists with hand edits, so it is an update; the web client is missing, so it is
// a create. Check writes nothing. The plain run writes both, with file mode 0644 and new
// directories 0755.
TEST(GenerateService, CheckThenWriteThenCurrent) {
    Fixture f;
    f.co.file("apps/admin/src/generated/vexamoor.ts", "// edited by hand\n");

    auto checked = f.run(true);
    ASSERT_TRUE(checked.ok()) << failure(checked);
    EXPECT_EQ(checked->root, f.co.root());
    EXPECT_FALSE(checked->applied);
    EXPECT_FALSE(checked->current);
    EXPECT_EQ(changes(*checked), "update apps/admin/src/generated/vexamoor.ts\ncreate " + kClient + "\n");
    EXPECT_TRUE(f.files.commits.empty()) << "--check writes nothing";
    EXPECT_FALSE(fsutil::exists(f.co / kClient));

    auto written = f.run(false);
    ASSERT_TRUE(written.ok()) << failure(written);
    EXPECT_TRUE(written->applied);
    EXPECT_TRUE(written->current);
    EXPECT_EQ(changes(*written), changes(*checked));
    EXPECT_EQ(fsutil::read_file(f.co / kClient), f.fresh());
    EXPECT_EQ(fsutil::read_file(f.co / "apps/admin/src/generated/vexamoor.ts"), f.fresh());
    EXPECT_EQ(fsutil::perm_of(f.co / kClient), 0644u);
    EXPECT_EQ(fsutil::perm_of(f.co / "apps/web/src/generated"), 0755u);

    // Current: --check exits clean; a plain run commits an empty transaction.
    auto again = f.run(true);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->current);
    EXPECT_EQ(changes(*again), "unchanged apps/admin/src/generated/vexamoor.ts\nunchanged " + kClient + "\n");
    auto rewrite = f.run(false);
    ASSERT_TRUE(rewrite.ok());
    EXPECT_TRUE(rewrite->applied && rewrite->current);
    // Exactly two commits were recorded, one per plain run: the first has both clients, the second
    // is empty because nothing differed.
    EXPECT_EQ(f.files.commits, (std::vector<std::vector<std::string>>{
                                   {"apps/admin/src/generated/vexamoor.ts", kClient}, {}}));
}

// A subdirectory, a path with "..", and a trailing slash all clean to a start under or at the
// checkout, and all find the same root.
TEST(GenerateService, StartsBelowTheRoot) {
    Fixture f;
    f.co.dir("queries/deep");
    for (const std::string& start : {f.co / "apps/web/src", f.co / "queries/deep/..", f.co.root() + "/"}) {
        auto r = f.run(true, start);
        ASSERT_TRUE(r.ok()) << failure(r);
        EXPECT_EQ(r->root, f.co.root()) << start;
    }
}

TEST(GenerateService, Refusals) {
    struct Case {
        const char* name;
        std::function<void(Checkout&)> arrange;
        std::string want;  // exit status and text; <root> stands for the checkout
    };
    // Each refusal runs both with and without Check, and must leave the tree byte-for-byte as it
    // was with no transaction attempted.
    const Case cases[] = {
        {"client path is a directory", [](Checkout& c) { c.dir(kClient); },
         "2 " + kClient + " is not a regular file; the generated Workspace client is machine-owned and must be a plain "
                          "file"},
        {"client path is a link to an identical file",
         [](Checkout& c) { c.file("elsewhere.ts").link("../../../../elsewhere.ts", kClient); },
         "2 " + kClient + " is not a regular file; the generated Workspace client is machine-owned and must be a plain "
                          "file"},
        {"contract did not resolve", [](Checkout& c) { c.file("vexamoor.toml", "[workspace\n"); },
         "2 the Workspace Contract in <root>/vexamoor.toml did not resolve, so nothing can be generated from it"},
        {"error diagnostics, sorted by path then code",
         [](Checkout& c) {
             // Three files with errors on different paths. The expected message lists them sorted
             // by path: apps/Bad, then queries/alpha.schema.json, then queries/zeta.sql.
             c.file("queries/zeta.sql").file("apps/Bad/src/main.tsx").file("queries/alpha.sql", "select '\xc3'");
             c.file("queries/alpha.schema.json", "{}");
         },
         "2 refusing to generate for a revision with error diagnostics: app_slug_invalid apps/Bad: directory name "
         "\"Bad\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 characters); "
         "query_schema_contract queries/alpha.schema.json: schemaVersion is required; query_schema_missing "
         "queries/zeta.sql: named Query has no committed schema file queries/zeta.schema.json"},
        {"a Query slug the client cannot name", [](Checkout& c) { c.query("2024-sales"); },
         "2 generate the Workspace client: query \"2024-sales\" begins with a digit, which the generated TypeScript "
         "type and constant names cannot; rename queries/2024-sales.sql and its schema file to a slug that begins "
         "with a letter"},
    };
    for (const auto& c : cases) {
        for (bool check : {true, false}) {
            Fixture f;
            c.arrange(f.co);
            const auto before = fsutil::describe(fsutil::full_tree_of(f.co.root()));
            std::string want = c.want;
            // "<root>" is six characters, replaced by the fixture's real root path.
            if (auto at = want.find("<root>"); at != std::string::npos) want.replace(at, 6, f.co.root());
            std::string got = failure(f.run(check));
            EXPECT_EQ(got, want) << c.name << (check ? " --check" : "");
            EXPECT_EQ(fsutil::describe(fsutil::full_tree_of(f.co.root())), before) << c.name << ": nothing written";
            EXPECT_TRUE(f.files.commits.empty()) << c.name;
        }
    }
}

// A schema file without its Query only produces a warning, so generation still goes ahead for both
// Apps.
TEST(GenerateService, WarningsDoNotBlockAndNoAppsNoChanges) {
    Fixture f;
    f.co.file("queries/orphan.schema.json", "{}");  // a warning only
    auto r = f.run(false);
    ASSERT_TRUE(r.ok()) << failure(r);
    EXPECT_EQ(r->changes.size(), 2u);

    Checkout bare;
    // A checkout with a Query but no Apps generates no clients, which leaves current true and
    // nothing to change.
    bare.contract(2).query("sales");
    filesystem::OS os;
    RecordingFiles files(os);
    Service svc(files, os, {.files = &os});
    auto none = svc.Run(ctx::Context::background(), Options{bare.root(), true});
    ASSERT_TRUE(none.ok()) << failure(none);
    EXPECT_TRUE(none->changes.empty());
    EXPECT_TRUE(none->current);
}

TEST(GenerateService, OutsideACheckout) {
    fsutil::TempDir tmp;
    filesystem::OS os;
    RecordingFiles files(os);
    Service svc(files, os, {.files = &os});
    // The path is cleaned before the search, so the message names ".../b" rather than
    // ".../a/../b".
    auto r = svc.Run(ctx::Context::background(), Options{tmp.path() + "/a/../b", true});
    EXPECT_EQ(failure(r), "4 not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above " +
                              tmp.path() + "/b; run `vexamoor workspace init` first");
}

TEST(GenerateService, InterruptedTransactions) {
    Fixture f;
    ASSERT_TRUE(f.run(false).ok());
    const std::string committed = fsutil::read_file(f.co / kClient);
    f.co.query("daily");  // both clients now differ

    // A child dies half-way through its commit of the new clients.
    std::string detail;
    // A child process runs a full generate and is killed at the named point of the commit. This
    // leaves the journal in ".vexamoor/transactions/current" for the steps below.
    ASSERT_TRUE(fsutil::killed_at("promoted 0000", 1, [&](filesystem::OS& os) {
        RecordingFiles files(os);
        Service svc(files, os, {.files = &os});
        auto r = svc.Run(ctx::Context::background(), Options{f.co.root(), false});
        return r.ok() ? std::string("finished") : errs::text(r.error());
    }, &detail)) << detail;
    ASSERT_TRUE(fsutil::exists(f.co / ".vexamoor/transactions/current"));
    const auto crashed = fsutil::describe(fsutil::full_tree_of(f.co.root()));

    // --check from below the root refuses and leaves the journal alone.
    EXPECT_EQ(failure(f.run(true, f.co / "queries")),
              "2 an interrupted generated-client transaction in " + f.co.root() +
                  " needs recovery; run `vexamoor generate` without --check first");
    EXPECT_EQ(fsutil::describe(fsutil::full_tree_of(f.co.root())), crashed);

    // generate recovers it first, then writes both clients.
    auto r = f.run(false, f.co / "queries");
    ASSERT_TRUE(r.ok()) << failure(r);
    EXPECT_FALSE(fsutil::exists(f.co / ".vexamoor/transactions/current"));
    EXPECT_EQ(changes(*r), "update apps/admin/src/generated/vexamoor.ts\nupdate " + kClient + "\n");
    EXPECT_NE(fsutil::read_file(f.co / kClient), committed);
    EXPECT_EQ(fsutil::read_file(f.co / kClient), f.fresh());
}

TEST(GenerateService, FailuresOfTheFilePort) {
    const errs::Error boom = clierr::New(5, "permission denied");
    struct Case {
        const char* name;
        std::string op;
        std::string path;  // relative to the checkout ("" for the checkout itself)
        bool check;
        std::string want;
    };
    // Each case fails exactly one operation on one absolute path. Every run starts from "queries",
    // so the transaction lookup's first inspection is of "<root>/queries" itself.
    const Case cases[] = {
        {"inspecting for a transaction", "has", "queries", true,
         "5 inspect interrupted generated-client transaction in <root>/queries: permission denied"},
        {"recovering", "recover", "", false,
         "5 recover an interrupted generated-client transaction in <root>: permission denied"},
        {"inspecting a client", "lstat", kClient, true, "5 inspect " + kClient + ": permission denied"},
        {"reading a client", "read", kClient, false, "5 read " + kClient + ": permission denied"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.co.dir("queries");
        // A first successful run creates both clients. That way the later runs reach Lstat and
        // ReadFile on an existing file.
        ASSERT_TRUE(f.run(false).ok());
        if (c.op == "recover") {
            // Something to recover: a journal left by a killed child.
            f.co.query("daily");
            // Only the recovery case needs a journal. The child is killed after publishing its
            // intent, so RecoverFilesAtomic is called on the root.
            ASSERT_TRUE(fsutil::killed_at("intent published", 1, [&](filesystem::OS& os) {
                RecordingFiles files(os);
                Service svc(files, os, {.files = &os});
                auto r = svc.Run(ctx::Context::background(), Options{f.co.root(), false});
                return r.ok() ? std::string("finished") : errs::text(r.error());
            }));
        }
        const std::string target = c.path.empty() ? f.co.root() : f.co / c.path;
        // The hook captures the case and the target by reference. Both stay alive for the whole
        // run in this iteration.
        f.files.fail = [&](const std::string& op, const std::string& path) -> errs::Error {
            return op == c.op && path == target ? boom : nullptr;
        };
        std::string want = c.want;
        if (auto at = want.find("<root>"); at != std::string::npos) want.replace(at, 6, f.co.root());
        EXPECT_EQ(failure(f.run(c.check, f.co / "queries")), want) << c.name;
    }
}

// Plan records what it read. A write from outside before Write then makes the whole transaction
// fail, and the admin client stays stale too.
TEST(GenerateService, ExpectationsCatchChangesAfterPlanning) {
    Fixture f;
    ASSERT_TRUE(f.run(false).ok());
    f.co.query("daily");
    auto m = workspacemodel::Resolve(ctx::Context::background(), {.files = &f.os}, f.co.root());
    ASSERT_TRUE(m.ok());
    auto plan = f.svc.Plan(f.co.root(), *m);
    ASSERT_TRUE(plan.ok());
    fsutil::write_file(f.co / kClient, "// someone else\n");
    auto st = f.svc.Write(f.co.root(), *plan);
    ASSERT_FALSE(st.ok());
    // Checks that the error text begins with this prefix: rfind at position 0 only matches there.
    EXPECT_EQ(errs::text(st.error()).rfind("write generated Workspace clients: destination " + f.co / kClient +
                                               " changed since the operation was planned",
                                           0),
              0u)
        << errs::text(st.error());
    EXPECT_EQ(fsutil::read_file(f.co / kClient), "// someone else\n");
    EXPECT_NE(fsutil::read_file(f.co / "apps/admin/src/generated/vexamoor.ts"), f.fresh()) << "nothing was written";
}

TEST(GenerateService, PlanWithSourcesAndApply) {
    Fixture f;
    auto m = workspacemodel::Resolve(ctx::Context::background(), {.files = &f.os}, f.co.root());
    ASSERT_TRUE(m.ok());

    // The caller's SQL wins over the Model's.
    const Sources staged{{"queries/sales.sql", "select 'staged'\n"}};
    // The staged SQL is generated into the web client, which sorts second. It is a create because
    // no run has happened yet.
    auto plan = f.svc.Plan(f.co.root(), *m, &staged);
    ASSERT_TRUE(plan.ok());
    ASSERT_EQ(plan->size(), 2u);
    EXPECT_EQ((*plan)[1].Path, kClient);
    EXPECT_EQ((*plan)[1].Action, kCreate);
    EXPECT_FALSE((*plan)[1].Expected.Exists);
    EXPECT_NE((*plan)[1].Content.find("select 'staged'"), std::string::npos);
    const Sources none_given;
    // A non-null but empty Sources does not fall back to the disk. The missing Query's SQL is an
    // error.
    auto missing = f.svc.Plan(f.co.root(), *m, &none_given);
    EXPECT_EQ(errs::text(missing.error()),
              "generate the Workspace client: query SQL source \"queries/sales.sql\" is required");

    auto applied = f.svc.Apply(f.co.root(), *m);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->size(), 2u);
    EXPECT_EQ(fsutil::read_file(f.co / kClient), f.fresh());

    // A copy with the contract marked unresolved must not reach the file port. That is why only
    // Apply's earlier commit is counted.
    workspacemodel::Model unresolved = *m;
    unresolved.contract.resolved = false;
    auto none = f.svc.Apply(f.co.root(), unresolved);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(f.files.commits.size(), 1u);
}

TEST(GenerateService, ErrorDiagnosticsOrder) {
    workspacemodel::Model m;
    auto d = [](const char* sev, const char* code, const char* path) {
        return workspacemodel::Diagnostic{workspacemodel::Severity{sev}, workspacemodel::Code{code}, path, "m"};
    };
    // "Error" differs in case and "warning" is another severity, so both are excluded. The three
    // "error" entries sort by path, then by code.
    m.diagnostics = {d("error", "b", "x"), d("warning", "a", "a"), d("error", "a", "x"), d("error", "z", "a"),
                     d("Error", "c", "a")};
    std::vector<std::string> got;
    for (const auto& e : errorDiagnostics(m)) got.push_back(e.path + " " + e.code.value);
    EXPECT_EQ(got, (std::vector<std::string>{"a z", "x a", "x b"}));
}

}  // namespace
}  // namespace vexamoor::generate
