// The scaffold service over real checkouts, the real file adapter and the
// real declaration extractor: init, each add, the App project transition,
// the conflict and destination tables, migration, and the dependency
// warnings.
#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "clierr/clierr.h"
#include "domains/generate/generate.h"
#include "domains/scaffold/scaffold.h"
#include "workspace-bootstrap/bootstrap.h"
#include "workspace-model/checkout_testing.h"
#include "workspace-templates/templates.h"

namespace vexamoor::scaffold {
namespace {
namespace service {

namespace fsutil = filesystem::testutil;
namespace wmt = workspacemodel::testing;
using wmt::Checkout;

// Every service call in these tests takes its Options from here, so only Directory, DryRun and
// Template vary. Every other field keeps its default.
Options opts(const std::string& dir, bool dry = false, const std::string& tmpl = "") {
    Options o;
    o.Directory = dir;
    o.DryRun = dry;
    o.Template = tmpl;
    return o;
}

// Arguments follow the plannedFile field order. In ConflictsAndDestinations an existing file whose
// content is in the accepted list is replaced (old.txt holding "old\n" becomes an update). With
// owned set, an existing regular file is replaced whatever it holds (gen.txt). A directory at the
// path still conflicts even when owned (dir.txt).
plannedFile pf(std::string path, std::string content, std::vector<std::string> accepted = {}, bool owned = false) {
    return plannedFile{std::move(path), std::move(content), std::move(accepted), owned};
}

// Each test builds its own Fixture, so checkouts never leak between tests. Members are initialised
// in declaration order: files and ports read machine, generation reads files and ports, and svc
// reads generation. Reordering these fields would hand a constructor a member that is not yet
// built.
struct Fixture {
    Checkout co;
    wmt::Machine machine;
    generate::FilesOf<filesystem::OS> files{machine.files};
    // The immediately invoked lambda lets ports be initialised in-class as a modified copy of the
    // machine's ports, with env cleared before anything reads it.
    workspacemodel::Ports ports = [this] {
        auto p = machine.ports();
        p.env = nullptr;  // the interpreter the test setup names
        return p;
    }();
    // The generate service shares the scaffold service's file adapter and ports. This lets a test
    // run generate right after an add and compare against what add planned.
    generate::Service generation{files, machine.files, ports};
    Service svc{files, machine.files, ports, generation};

    // A fresh Workspace laid by init.
    Fixture& init() {
        // The fixture uses EXPECT rather than ASSERT because this helper returns a reference. A
        // failed init is recorded, but the caller still gets the fixture back for chaining.
        auto r = svc.Init(ctx::Context::background(), opts(co.root()));
        EXPECT_TRUE(r.ok()) << errs::text(r.error());
        return *this;
    }
    errs::Result<Result> add(const std::string& kind, const std::string& slug, bool dry = false,
                             const std::string& tmpl = "") {
        // Every add targets the checkout root with a background context. Dry runs and templates
        // are forwarded unchanged.
        return svc.Add(ctx::Context::background(), kind, slug, opts(co.root(), dry, tmpl));
    }
    std::string read(const std::string& rel) { return fsutil::read_file(co / rel); }
    // The tree snapshot is compared before and after a refused or dry call, to prove that nothing
    // on disk changed.
    std::string tree() { return fsutil::describe(fsutil::full_tree_of(co.root())); }
};

// Each change becomes one "action path" line, in the order the service returned them. Tests
// compare whole strings, so this ordering is part of what they check; the lists seen here are
// sorted by path.
std::string changes(const Result& r) {
    std::string out;
    for (const auto& c : r.changes) out += c.action + " " + c.path + "\n";
    return out;
}

// A success becomes "no error". A failure becomes its CLI exit code, a space, then the message.
// The expectations therefore encode exit code 2 for refusals, 1 for bad scaffold destinations and
// 4 outside a Workspace.
std::string failure(const errs::Result<Result>& r) {
    if (r.ok()) return "no error";
    return std::to_string(clierr::ExitCode(r.error())) + " " + errs::text(r.error());
}

// The result is used as an assertion message and compared to the empty string when no diagnostics
// are expected.
std::string diagnostics(const Result& r) {
    std::string out;
    for (const auto& d : r.diagnostics) out += d.severity + " " + d.code + " " + d.path + ": " + d.message + "\n";
    return out;
}

// These are the five files init lays down, listed in path order as the service reports them.
const char* const kBootstrap =
    "create package.json\ncreate pnpm-lock.yaml\ncreate pyproject.toml\ncreate uv.lock\ncreate vexamoor.toml\n";

TEST(ScaffoldInit, CreatesThenReportsUnchanged) {
    Fixture f;
    // The dry run goes first, while the directory is still empty. It must report the same five
    // creates as the real init, with applied false and no next steps.
    auto dry = f.svc.Init(ctx::Context::background(), opts(f.co.root(), true));
    ASSERT_TRUE(dry.ok()) << errs::text(dry.error());
    EXPECT_EQ(changes(*dry), kBootstrap);
    EXPECT_FALSE(dry->applied);
    EXPECT_TRUE(dry->next_steps.empty());
    EXPECT_EQ(wmt::entries(f.co.root()), std::vector<std::string>{}) << "a dry run wrote something";

    auto first = f.svc.Init(ctx::Context::background(), opts(f.co.root()));
    ASSERT_TRUE(first.ok()) << errs::text(first.error());
    EXPECT_EQ(changes(*first), kBootstrap);
    EXPECT_TRUE(first->applied);
    EXPECT_TRUE(first->ready);
    EXPECT_EQ(diagnostics(*first), "");
    EXPECT_EQ(first->next_steps, std::vector<std::string>{"Add your first App with `vexamoor add app <slug>`; the "
                                                          "empty Bootstrap has nothing for `vexamoor dev` to serve."});
    // The freshly written marker must resolve as a contract 2 Workspace on the stable toolchain
    // channel.
    auto model = f.co.resolve();
    ASSERT_TRUE(model.ok());
    EXPECT_EQ(model->contract.version, 2);
    EXPECT_EQ(model->contract.toolchain_channel, "stable");
    EXPECT_EQ(fsutil::perm_of(f.co / "vexamoor.toml"), 0644u);

    // A second init over its own output succeeds. Every file is reported as unchanged, applied
    // stays true and the single next step is still offered.
    auto again = f.svc.Init(ctx::Context::background(), opts(f.co.root()));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(changes(*again),
              "unchanged package.json\nunchanged pnpm-lock.yaml\nunchanged pyproject.toml\nunchanged uv.lock\n"
              "unchanged vexamoor.toml\n");
    EXPECT_TRUE(again->applied);
    EXPECT_EQ(again->next_steps.size(), 1u);
}

TEST(ScaffoldInit, Refusals) {
    Fixture f;
    // The directory "real" already has a marker and a package.json, and through-link is a symlink
    // to it. The same Workspace is thus reachable both directly and through a link.
    f.co.file("real/vexamoor.toml", "[workspace]\ncontract = 1\n").file("real/package.json", "{\"x\":1}\n");
    f.co.link(f.co / "real", "through-link");
    const std::string root = f.co.root();
    struct Case {
        std::string dir;
        std::string want;
    };
    // The first case lists both conflicting files, sorted. The "/." case shows the link is still
    // named without the trailing dot, so the trailing dot does not slip past the symlink check.
    const Case cases[] = {
        {root + "/real", "2 refusing to overwrite existing files: package.json, vexamoor.toml. Nothing was written; "
                         "move or remove them first"},
        {root + "/missing", "2 " + root + "/missing is not an existing directory"},
        {root + "/through-link", "2 Workspace root " + root + "/through-link must not be a symlink"},
        {root + "/through-link/.", "2 Workspace root " + root + "/through-link must not be a symlink"},
    };
    const std::string before = f.tree();
    for (const auto& c : cases) {
        EXPECT_EQ(failure(f.svc.Init(ctx::Context::background(), opts(c.dir))), c.want) << c.dir;
    }
    // The sub directory is created only now, so the last check runs on a real directory that is
    // reached through the link. That case takes the separate "symlinked path component" message.
    f.co.dir("real/sub");
    EXPECT_EQ(failure(f.svc.Init(ctx::Context::background(), opts(root + "/through-link/sub"))),
              "2 Workspace root " + root + "/through-link/sub must not contain a symlinked path component");
    // The contract 1 marker inside real must survive every refusal byte for byte.
    EXPECT_EQ(fsutil::read_file(f.co / "real/vexamoor.toml"), "[workspace]\ncontract = 1\n");
}

// Each kind ends ready in a fresh Workspace, with every App's client.
TEST(ScaffoldAdd, EachKindInAFreshWorkspace) {
    Fixture f;
    f.init();
    // The first App creates its eleven files and updates the root package.json and pnpm-lock.yaml,
    // 13 changes in all. DryRunListsEverythingAndWritesNothing counts the same 13.
    auto app = f.add("app", "sales");
    ASSERT_TRUE(app.ok()) << failure(app);
    EXPECT_EQ(changes(*app),
              "create apps/sales/components.json\ncreate apps/sales/index.html\ncreate apps/sales/package.json\n"
              "create apps/sales/src/generated/vexamoor.ts\ncreate apps/sales/src/main.tsx\n"
              "create apps/sales/src/routes.tsx\ncreate apps/sales/src/styles.css\n"
              "create apps/sales/src/vite-env.d.ts\ncreate apps/sales/tsconfig.json\n"
              "create apps/sales/vexamoor.toml\ncreate apps/sales/vite.config.ts\nupdate package.json\n"
              "update pnpm-lock.yaml\n");
    EXPECT_TRUE(app->ready) << diagnostics(*app);
    EXPECT_EQ(app->kind, "app");
    EXPECT_EQ(app->slug, "sales");
    ASSERT_EQ(app->next_steps.size(), 4u);
    EXPECT_EQ(app->next_steps[0], "Install the App dependencies with `pnpm install --frozen-lockfile --ignore-workspace`.");
    EXPECT_EQ(app->next_steps[1], "Build the App in apps/sales/src/routes.tsx.");

    // Adding a Function also rewrites the existing App's generated client. The update is listed
    // ahead of the new function.py because the list is sorted by path.
    auto fn = f.add("function", "send-mail");
    ASSERT_TRUE(fn.ok()) << failure(fn);
    EXPECT_TRUE(fn->ready) << diagnostics(*fn);
    EXPECT_EQ(changes(*fn), "update apps/sales/src/generated/vexamoor.ts\ncreate functions/send-mail/function.py\n");
    auto model = f.co.resolve({}, nullptr);
    ASSERT_TRUE(model.ok());
    ASSERT_EQ(model->functions.size(), 1u);
    // The added Function comes back from resolve with an identity that passes ValidIdentity.
    EXPECT_TRUE(workspacemodel::ValidIdentity(model->functions[0].id));

    // Re-adding is all unchanged and keeps the id.
    auto again = f.add("function", "send-mail");
    ASSERT_TRUE(again.ok()) << failure(again);
    EXPECT_EQ(changes(*again), "unchanged apps/sales/src/generated/vexamoor.ts\nunchanged functions/send-mail/function.py\n");

    // A Query is two files, the SQL and its schema, and it again refreshes the App client.
    auto query = f.add("query", "daily");
    ASSERT_TRUE(query.ok()) << failure(query);
    EXPECT_TRUE(query->ready) << diagnostics(*query);
    EXPECT_EQ(changes(*query), "update apps/sales/src/generated/vexamoor.ts\ncreate queries/daily.schema.json\n"
                               "create queries/daily.sql\n");

    // The committed clients are exactly what generate makes now.
    auto check = f.generation.Run(ctx::Context::background(), generate::Options{f.co.root(), true});
    ASSERT_TRUE(check.ok()) << errs::text(check.error());
    EXPECT_TRUE(check->current);

    // A second App finds the App project in place.
    auto second = f.add("app", "admin");
    ASSERT_TRUE(second.ok()) << failure(second);
    // A substring search is used because the rest of the list is the new App's files. What matters
    // is that the root package.json and lockfile are reported unchanged.
    EXPECT_NE(changes(*second).find("unchanged package.json\nunchanged pnpm-lock.yaml\n"), std::string::npos);
    EXPECT_TRUE(second->ready) << diagnostics(*second);
}

// A templated App brings its derived Query, a capability ceiling of that one
// Query, and a client that binds it; the planned client is what generate
// makes afterwards.
TEST(ScaffoldAdd, TemplatedAppWithItsDerivedQuery) {
    Fixture f;
    f.init();
    // The daily Query exists before the templated App is added. This lets the test show that the
    // App's client leaves out Queries outside its ceiling.
    ASSERT_TRUE(f.add("query", "daily").ok());
    auto app = f.add("app", "shop", false, "dashboard");
    ASSERT_TRUE(app.ok()) << failure(app);
    EXPECT_TRUE(app->ready) << diagnostics(*app);
    const std::string got = changes(*app);
    for (const char* want : {"create apps/shop/.gitignore\n", "create apps/shop/src/lib/vexamoor.ts\n",
                             "create apps/shop/src/generated/vexamoor.ts\n", "create queries/shop-records.sql\n",
                             "create queries/shop-records.schema.json\n", "update package.json\n"}) {
        EXPECT_NE(got.find(want), std::string::npos) << want << " in\n" << got;
    }
    // Worked count: 25 template files, 1 generated client, 2 files of the derived Query and 2 root
    // project files give 30 changes.
    EXPECT_EQ(app->changes.size(), 25u + 1 + 2 + 2) << got;  // files, client, Query, root project
    ASSERT_EQ(app->next_steps.size(), 4u);
    EXPECT_EQ(app->next_steps[1],
              "Start the local development loop with `vexamoor dev`; apps/shop/src/lib/vexamoor.ts binds the "
              "generated client in dev and when published.");
    EXPECT_EQ(app->next_steps[2],
              "Replace the placeholder Query queries/shop-records.sql with your SQL, then refresh its schema and "
              "typed client with `vexamoor query capture shop-records --lakehouse <slug>`.");
    EXPECT_EQ(app->next_steps[3], "Add shadcn/ui components in place with `npx shadcn@latest add <component> --cwd apps/shop`.");

    // Scoped to its one Query: the client names shop-records and not daily.
    const std::string client = f.read("apps/shop/src/generated/vexamoor.ts");
    // The Query slug shop-records appears in the client as the method shopRecords.
    EXPECT_NE(client.find("async shopRecords("), std::string::npos);
    EXPECT_EQ(client.find("daily"), std::string::npos);
    auto model = f.co.resolve({}, nullptr);
    ASSERT_TRUE(model.ok());
    ASSERT_EQ(model->apps.size(), 1u);
    // The App's metadata must carry a capabilities table whose Query list is exactly the derived
    // Query.
    ASSERT_TRUE(model->apps[0].metadata && model->apps[0].metadata->capabilities);
    EXPECT_EQ(model->apps[0].metadata->capabilities->queries, std::vector<std::string>{"shop-records"});
    auto check = f.generation.Run(ctx::Context::background(), generate::Options{f.co.root(), true});
    ASSERT_TRUE(check.ok()) << errs::text(check.error());
    EXPECT_TRUE(check->current);

    // A second templated App with a 56-character slug; 57 is refused whole.
    const std::string long56(56, 'b');
    // The derived Query slug is the App slug plus "-records", which adds 8 characters. A
    // 56-character slug gives a 64-character Query slug, the maximum, so it is accepted.
    auto second = f.add("app", long56, false, "list");
    ASSERT_TRUE(second.ok()) << failure(second);
    EXPECT_TRUE(second->ready) << diagnostics(*second);
    const std::string before = f.tree();
    // A 57-character slug derives a 65-character Query slug, so the App is refused before anything
    // is planned. The tree check that follows shows that no App files were written either.
    EXPECT_EQ(failure(f.add("app", std::string(57, 'c'), false, "list")),
              "2 App template needs a valid derived Query slug: query name \"" + std::string(57, 'c') +
                  "-records\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 "
                  "characters)");
    EXPECT_EQ(f.tree(), before);
}

TEST(ScaffoldAdd, DryRunListsEverythingAndWritesNothing) {
    Fixture f;
    f.init();
    const std::string before = f.tree();
    // A dry add in a fresh Workspace lists every file a real add would touch, but it reports not
    // ready and offers no next steps.
    auto dry = f.add("app", "web", true);
    ASSERT_TRUE(dry.ok()) << failure(dry);
    EXPECT_FALSE(dry->applied);
    EXPECT_FALSE(dry->ready);
    EXPECT_TRUE(dry->next_steps.empty());
    EXPECT_EQ(dry->changes.size(), 13u);
    EXPECT_EQ(f.tree(), before);
}

TEST(ScaffoldAdd, Refusals) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::string kind, slug, tmpl;
        std::string want;
    };
    // An arrange of nullptr means the case runs against the plain initialised Workspace. The
    // contract 1 and error-diagnostics cases have wants that the loop checks specially.
    const Case cases[] = {
        {"template for a Function", nullptr, "function", "f", "list",
         "2 --template only applies to `vexamoor add app`"},
        {"unknown template", nullptr, "app", "a", "fancy",
         "2 unknown App template \"fancy\"; choose blank, dashboard, list, or detail"},
        {"bad slug", nullptr, "query", "Bad", "",
         "2 query name \"Bad\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 "
         "characters)"},
        {"Query slug the client cannot name", nullptr, "query", "9lives", "",
         "2 query \"9lives\" begins with a digit, which the generated TypeScript type and constant names cannot; "
         "rename queries/9lives.sql and its schema file to a slug that begins with a letter"},
        {"unknown kind", nullptr, "widget", "w", "", "2 unknown resource kind \"widget\""},
        {"edited resource file",
         [](Fixture& f) {
             // The schema file matches the scaffold exactly, so only the edited SQL file is named
             // as a conflict.
             auto schema = workspacetemplates::QueryScaffoldSchema("daily");
             f.co.file("queries/daily.sql", "select 2 as mine;\n").file("queries/daily.schema.json", *schema);
         },
         "query", "daily", "",
         "2 refusing to overwrite existing files: queries/daily.sql. Nothing was written; move or remove them first"},
        {"client path is a directory", [](Fixture& f) {
             ASSERT_TRUE(f.add("app", "web").ok());
             // The client file is swapped for a directory of the same name, so the refresh the
             // Query add triggers finds a non-file there.
             f.co.remove("apps/web/src/generated/vexamoor.ts").dir("apps/web/src/generated/vexamoor.ts");
         },
         "query", "daily", "",
         "2 apps/web/src/generated/vexamoor.ts is not a regular file; the generated Workspace client is "
         "machine-owned and must be a plain file"},
        {"generated directory linked outside",
         [](Fixture& f) {
             ASSERT_TRUE(f.add("app", "web").ok());
             // The generated directory becomes a symlink to a directory outside the App. Writing
             // the client through it is refused, even though the link target exists.
             f.co.remove("apps/web/src/generated").file("elsewhere/keep.txt", "x");
             f.co.link(f.co / "elsewhere", "apps/web/src/generated");
         },
         "query", "daily", "",
         "2 refusing to write apps/web/src/generated/vexamoor.ts through symlinked directory apps/web/src/generated"},
        {"contract 1 App",
         [](Fixture& f) { f.co.file("vexamoor.toml", "[workspace]\ncontract = 1\n"); }, "app", "web", "", ""},
        {"error diagnostics",
         [](Fixture& f) { f.co.file("apps/Bad/src/main.tsx"); }, "query", "daily", "",
         "2 refusing to add a resource while the Workspace has error diagnostics: app_slug_invalid apps/Bad: "},
    };
    // Every case starts from its own freshly initialised fixture, so one case's arrangement cannot
    // affect another's result.
    for (const auto& c : cases) {
        Fixture f;
        f.init();
        if (c.arrange) c.arrange(f);
        const std::string before = f.tree();
        const std::string got = failure(f.add(c.kind, c.slug, false, c.tmpl));
        // For a contract 1 Workspace only the exit code and the pointer to `vexamoor workspace
        // migrate` are checked. For error diagnostics only the message prefix is checked; the
        // diagnostic's message after the path is not pinned.
        if (std::string(c.name) == "contract 1 App") {
            EXPECT_TRUE(got.starts_with("2 ") && got.find("`vexamoor workspace migrate`") != std::string::npos) << got;
        } else if (std::string(c.name) == "error diagnostics") {
            EXPECT_TRUE(got.starts_with(c.want)) << got;
        } else {
            EXPECT_EQ(got, c.want) << c.name;
        }
        EXPECT_EQ(f.tree(), before) << c.name << ": something was written";
    }
    // This fixture is never initialised, so no marker exists above its root and the add fails with
    // exit code 4.
    Fixture outside;
    EXPECT_EQ(failure(outside.add("query", "q")),
              "4 not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above " +
                  outside.co.root() + "; run `vexamoor workspace init` first");
}

// A Query whose file has CRLF line ends or extra trailing newlines: the
// clients planned by add equal what generate makes afterwards.
TEST(ScaffoldAdd, QuerySourcesAreNormalisedLikeGenerate) {
    Fixture f;
    f.init();
    ASSERT_TRUE(f.add("app", "web").ok());
    // The SQL ends in CRLF and extra blank lines. If add and generate normalised such input
    // differently, the check below would report drift.
    f.co.file("queries/daily.sql", "select 1 as example_value;\r\n\r\n\n");
    auto schema = workspacetemplates::QueryScaffoldSchema("daily");
    ASSERT_TRUE(schema.ok());
    f.co.file("queries/daily.schema.json", *schema);
    // Generate first runs with the second Options field false, so the clients are current before
    // the add.
    ASSERT_TRUE(f.generation.Run(ctx::Context::background(), generate::Options{f.co.root(), false}).ok());
    // Adding weekly regenerates every App client. Those clients also describe daily, read from the
    // unnormalised file.
    auto added = f.add("query", "weekly");
    ASSERT_TRUE(added.ok()) << failure(added);
    auto check = f.generation.Run(ctx::Context::background(), generate::Options{f.co.root(), true});
    ASSERT_TRUE(check.ok());
    EXPECT_TRUE(check->current) << "drift right after add";
}

// The conflict table: every conflict is listed, sorted, and nothing is
// written; machine-owned and accepted files are replaced.
TEST(ScaffoldApply, ConflictsAndDestinations) {
    Fixture f;
    // same.txt already holds the planned content, old.txt holds the accepted older content,
    // edited.txt holds content that is neither, and gen.txt is overwritten only because it is
    // owned.
    f.co.file("same.txt", "new\n").file("old.txt", "old\n").file("edited.txt", "mine\n").file("gen.txt", "x\n");
    // link.txt is a symlink to a file that already holds "new\n". It still conflicts, so a symlink
    // is not treated as matching content.
    f.co.dir("dir.txt").file("target.txt", "new\n").link("target.txt", "link.txt");
    // afile is a regular file used later as a would-be parent, and linked is a symlink to a real
    // directory.
    f.co.file("afile", "x").file("real/keep", "").link(f.co / "real", "linked");
    // The lambda just turns a braced list of planned files into the vector that apply takes.
    const auto plan = [](std::vector<plannedFile> files) { return files; };
    const std::string before = f.tree();
    // apply is called directly with default Options, so this conflict table is tested apart from
    // any resource kind.
    auto conflicts = f.svc.apply(ctx::Context::background(), f.co.root(),
                                 plan({pf("same.txt", "new\n"), pf("old.txt", "new\n", {"old\n"}),
                                       pf("edited.txt", "new\n", {"old\n"}), pf("gen.txt", "new\n", {}, true),
                                       pf("dir.txt", "new\n", {}, true), pf("link.txt", "new\n")}),
                                 Options{});
    // Exactly three conflicts are listed, sorted: a directory, a file with unaccepted content and
    // a symlink. The other three entries pass, and nothing from the plan is written.
    EXPECT_EQ(failure(conflicts), "2 refusing to overwrite existing files: dir.txt, edited.txt, link.txt. Nothing was "
                                  "written; move or remove them first");
    EXPECT_EQ(f.tree(), before);

    // Without the conflicting entries the same plan succeeds, and the missing parents deep and
    // deep/new are created.
    auto ok = f.svc.apply(ctx::Context::background(), f.co.root(),
                          plan({pf("same.txt", "new\n"), pf("old.txt", "new\n", {"old\n"}), pf("gen.txt", "new\n", {}, true),
                                pf("deep/new/file.txt", "new\n")}),
                          Options{});
    ASSERT_TRUE(ok.ok()) << failure(ok);
    // The changes come back sorted by path, not in plan order.
    EXPECT_EQ(changes(*ok), "create deep/new/file.txt\nupdate gen.txt\nupdate old.txt\nunchanged same.txt\n");
    EXPECT_EQ(f.read("old.txt"), "new\n");
    EXPECT_EQ(fsutil::perm_of(f.co / "deep/new/file.txt"), 0644u);

    struct Case {
        std::string path;
        std::string want;
    };
    // A path that leaves the Workspace or names its root ("." and "a/../.." included) is a usage
    // error with exit code 1. A symlinked or non-directory parent is a refusal with exit code 2.
    const Case destinations[] = {
        {"../up.txt", "1 scaffold destination \"../up.txt\" is not Workspace-relative"},
        {"/abs.txt", "1 scaffold destination \"/abs.txt\" is not Workspace-relative"},
        {".", "1 scaffold destination \".\" is not Workspace-relative"},
        {"a/../..", "1 scaffold destination \"a/../..\" is not Workspace-relative"},
        {"linked/x.txt", "2 refusing to write linked/x.txt through symlinked directory linked"},
        {"afile/x.txt", "2 refusing to write afile/x.txt because parent afile is not a directory"},
    };
    for (const auto& c : destinations) {
        EXPECT_EQ(failure(f.svc.apply(ctx::Context::background(), f.co.root(), plan({pf(c.path, "x")}), Options{})),
                  c.want)
            << c.path;
    }
    // Two entries for the same destination are refused before either is written, even though their
    // contents differ.
    EXPECT_EQ(failure(f.svc.apply(ctx::Context::background(), f.co.root(), plan({pf("n.txt", "a"), pf("n.txt", "b")}),
                                  Options{})),
              "1 duplicate scaffold destination n.txt");
    EXPECT_FALSE(fsutil::exists(f.co / "n.txt"));
}

// The App project transition once the user owns the root project, and the
// quoting of what a checkout supplies.
TEST(ScaffoldAdd, ChangedRootProjectGetsAnInstallStep) {
    Fixture f;
    f.init();
    // The user's own root project, installed (its lockfile agrees).
    f.co.file("package.json", "{\"dependencies\":{\"react\":\"^19.2.0\",\"left-pad\":\"1\"}}\n");
    // The lockfile's importer records the same two specifiers, so the root project counts as
    // installed.
    f.co.file("pnpm-lock.yaml",
              "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      left-pad:\n        specifier: '1'\n"
              "        version: 1.3.0\n      react:\n        specifier: ^19.2.0\n        version: 19.3.0\n");
    auto app = f.add("app", "web", true);
    ASSERT_TRUE(app.ok()) << failure(app);
    // "apps/web/" is 9 characters. The first "package.json\n" in the dry-run list must therefore
    // be the App's own manifest, with no root manifest line ahead of it.
    EXPECT_EQ(changes(*app).find("package.json\n"), changes(*app).find("apps/web/package.json\n") + 9);
    ASSERT_TRUE(f.add("app", "web").ok());
    // After the App is committed, a further add of the same App gives the next step for a root
    // project that lacks the App's dependencies.
    auto committed = f.add("app", "web");
    ASSERT_TRUE(committed.ok());
    // Runtime packages go to one `pnpm add` and dev packages to a second with -D. Each spec is
    // single-quoted, and react is omitted because the root already declares it.
    EXPECT_EQ(committed->next_steps[0],
              "Add the App's dependencies to the Workspace root package.json, which is what Workspace builds "
              "install: `pnpm add --ignore-workspace 'react-dom@^19.2.0' && pnpm add -D --ignore-workspace "
              "'@types/react@^19.2.0' '@types/react-dom@^19.2.0' '@vitejs/plugin-react@^6.0.3' "
              "'typescript@^5.9.3' 'vite@^8.1.4'`.");

    // With an empty second list no -D command is emitted. An embedded quote is written as '\'' so
    // the shell sees it as a literal quote.
    EXPECT_EQ(installStep({{"it's@1"}, {}}),
              "Add the App's dependencies to the Workspace root package.json, which is what Workspace builds "
              "install: `pnpm add --ignore-workspace 'it'\\''s@1'`.");

    // A root manifest that is not JSON: the add is refused, the warnings
    // are silently empty.
    f.co.file("package.json", "not json");
    // failure runs the add a second time only to build the message if the check fails. Both runs
    // are refused, and the App directory is never created.
    EXPECT_TRUE(failure(f.add("app", "other")).starts_with("2 ")) << failure(f.add("app", "other"));
    EXPECT_FALSE(fsutil::exists(f.co / "apps/other"));
    // When the root manifest cannot be parsed, the warnings come back empty rather than as an
    // error.
    auto silent = f.svc.AppDependencyWarnings(f.co.root());
    ASSERT_TRUE(silent.ok());
    EXPECT_TRUE(silent->empty());

    // The build's warnings: App manifests against the root project.
    f.co.file("package.json", "{\"dependencies\":{\"react\":\"^19.2.0\"}}\n");
    // A hostile package name is used to show that the name is quoted in the suggested command and
    // not run.
    f.co.file("apps/quote/package.json", "{\"dependencies\":{\"x'; rm -rf ~; '\":\"1\",\"react\":\"^19\"}}\n");
    // A manifest that is only "{" produces no warning and no error. That is why only two warnings
    // remain, quote and web, in path order.
    f.co.file("apps/broken/package.json", "{");
    auto warnings = f.svc.AppDependencyWarnings(f.co.root());
    ASSERT_TRUE(warnings.ok());
    ASSERT_EQ(warnings->size(), 2u);
    EXPECT_EQ((*warnings)[0].Path, "apps/quote/package.json");
    // The message names the missing name@version pair and a single-quoted pnpm command that closes
    // and reopens its quotes around the apostrophes.
    EXPECT_EQ((*warnings)[0].Message(),
              "apps/quote/package.json declares x'; rm -rf ~; '@1, which the Workspace root package.json does not; "
              "Workspace builds install only the root project. Add them with `pnpm add --ignore-workspace "
              "'x'\\''; rm -rf ~; '\\''@1'` in the Workspace root.");
    EXPECT_EQ((*warnings)[1].Path, "apps/web/package.json");
    Fixture outside;
    // Outside any Workspace the call still succeeds and reports no warnings.
    auto none = outside.svc.AppDependencyWarnings(outside.co.root());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST(ScaffoldMigrate, TextEdits) {
    // Only a lone, canonical "contract = 1" line is rewritten, keeping its surrounding spacing and
    // the lack of a trailing newline. A leading zero, a trailing comment, CRLF line ends or a
    // duplicated line all yield nullopt.
    const std::pair<std::string, std::optional<std::string>> markers[] = {
        {"[workspace]\ncontract = 1\n", "[workspace]\ncontract = 2\n"},
        {"# keep\n[workspace]\n  contract\t=  1 \t\n[toolchain]\n", "# keep\n[workspace]\n  contract\t=  2 \t\n[toolchain]\n"},
        {"contract = 01\n", std::nullopt},
        {"contract = 1 # comment\n", std::nullopt},
        {"[workspace]\r\ncontract = 1\r\n", std::nullopt},
        {"contract = 1\ncontract = 1\n", std::nullopt},
        {"contract = 1", "contract = 2"},
    };
    for (const auto& [in, want] : markers) EXPECT_EQ(replaceContractV1(in), want) << in;

    // A fixed id makes the expected text exact.
    const std::string id = "0b7c6a52-2f49-4d36-9f55-0c1f6b1ddc2e";
    // A file with no [app] table gets one prepended, separated by a blank line from existing
    // content. An [app] header with a trailing comment gets the id inserted right after it. An
    // indented "  [app]" is not taken as the header, so a new table is prepended.
    const std::pair<std::string, std::string> apps[] = {
        {"", "[app]\nid = \"" + id + "\"\n"},
        {"[capabilities]\nqueries = []\n", "[app]\nid = \"" + id + "\"\n\n[capabilities]\nqueries = []\n"},
        {"# mine\n[app] # the App\ntitle = \"x\"\n", "# mine\n[app] # the App\nid = \"" + id + "\"\ntitle = \"x\"\n"},
        {"  [app]\ntitle = \"x\"\n", "[app]\nid = \"" + id + "\"\n\n  [app]\ntitle = \"x\"\n"},
    };
    for (const auto& [in, want] : apps) {
        auto got = addAppIdentity(in, id);
        ASSERT_TRUE(got.ok()) << in;
        EXPECT_EQ(*got, want) << in;
    }
    // More than one [app] table is refused, because the method cannot tell which table should
    // receive the id.
    auto twice = addAppIdentity("[app]\n[app]\n", id);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(errs::text(twice.error()), "App metadata contains more than one [app] table");
}

// A contract-1 Workspace with an App, a Function and a Query moves to
// contract 2 in one transaction, keeping spacing and comments.
TEST(ScaffoldMigrate, ContractOneToTwo) {
    Fixture f;
    // The Workspace is built from the version 1 bootstrap files, then given a marker with odd
    // spacing and a comment that the migration must preserve.
    auto v1 = workspacebootstrap::FilesForVersion(1);
    ASSERT_TRUE(v1.ok());
    for (const auto& file : *v1) f.co.file(file.Path, file.Content);
    f.co.file("vexamoor.toml", "# my marker\n[workspace]\n  contract =  1  \n\n[toolchain]\nchannel = \"stable\"\n");
    // web has metadata to be edited in place, while bare has none, so migration creates its
    // vexamoor.toml.
    f.co.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "# title of mine\n[app] # keep\ntitle = \"Web\"\n");
    f.co.file("apps/bare/src/main.tsx");
    auto fn = workspacetemplates::FunctionV1("send-mail");
    ASSERT_TRUE(fn.ok());
    f.co.file((*fn)[0].Path, (*fn)[0].Content);
    f.co.query("daily");

    const std::string before = f.tree();
    auto dry = f.svc.Migrate(ctx::Context::background(), opts(f.co.root(), true));
    ASSERT_TRUE(dry.ok()) << failure(dry);
    // The dry run lists the sorted changes: a client for each App, metadata for both Apps, the
    // Function's source and the marker. The daily Query files are not in the list.
    EXPECT_EQ(changes(*dry), "create apps/bare/src/generated/vexamoor.ts\ncreate apps/bare/vexamoor.toml\n"
                             "create apps/web/src/generated/vexamoor.ts\nupdate apps/web/vexamoor.toml\n"
                             "update functions/send-mail/function.py\nupdate vexamoor.toml\n");
    EXPECT_FALSE(dry->applied);
    EXPECT_EQ(dry->next_steps.size(), 1u);
    EXPECT_EQ(f.tree(), before);

    auto done = f.svc.Migrate(ctx::Context::background(), opts(f.co.root()));
    ASSERT_TRUE(done.ok()) << failure(done);
    EXPECT_TRUE(done->ready) << diagnostics(*done);
    EXPECT_EQ(f.read("vexamoor.toml"), "# my marker\n[workspace]\n  contract =  2  \n\n[toolchain]\nchannel = \"stable\"\n");
    const std::string web = f.read("apps/web/vexamoor.toml");
    EXPECT_TRUE(web.starts_with("# title of mine\n[app] # keep\nid = \"")) << web;
    EXPECT_TRUE(web.ends_with("\"\ntitle = \"Web\"\n")) << web;
    // The Function's source gains an id argument at the start of its vexamoor.function call.
    EXPECT_NE(f.read("functions/send-mail/function.py").find("fn = vexamoor.function(\n    id=\""), std::string::npos);
    auto model = f.co.resolve();
    ASSERT_TRUE(model.ok());
    EXPECT_EQ(model->contract.version, 2);

    // Migrating a contract 2 Workspace reports no changes and no next steps at all, unlike init,
    // which lists every file as unchanged.
    auto again = f.svc.Migrate(ctx::Context::background(), opts(f.co.root()));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->changes.empty());
    EXPECT_TRUE(again->next_steps.empty());
}

TEST(ScaffoldMigrate, PreflightRefusesAnInvalidResult) {
    Fixture f;
    // The indented [app] header leads addAppIdentity to prepend a new [app] table, as in
    // TextEdits. Validation of the proposed contract 2 Workspace then refuses the whole migration
    // before anything is written.
    f.co.contract(1).file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "  [app]\ntitle = \"x\"\n");
    const std::string before = f.tree();
    const std::string got = failure(f.svc.Migrate(ctx::Context::background(), opts(f.co.root())));
    EXPECT_TRUE(got.starts_with("2 the proposed Contract v2 Workspace is invalid; nothing was written: ")) << got;
    EXPECT_EQ(f.tree(), before);
    // A marker with a trailing comment is not the canonical form replaceContractV1 accepts, so
    // migration refuses outright instead of guessing an edit.
    f.co.file("vexamoor.toml", "[workspace]\ncontract = 1 # one\n");
    EXPECT_EQ(failure(f.svc.Migrate(ctx::Context::background(), opts(f.co.root()))),
              "2 vexamoor.toml does not contain the canonical Contract v1 marker");
}

}  // namespace service
}  // namespace
}  // namespace vexamoor::scaffold
