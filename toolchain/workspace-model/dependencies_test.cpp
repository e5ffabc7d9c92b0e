// Dependency identities: the Node pair (lockfiles made by pnpm 10.27.0, see
// testdata/pnpm) and the Python pair (uv.lock written by hand), their
// structure and drift diagnostics, and the identities that enter the Model.
#include <gtest/gtest.h>

#include "digest/sha256.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::Lines;
namespace fsutil = filesystem::testutil;

// A minimal function.py body that imports vexamoor and calls vexamoor.function(). The Python cases
// write it under functions/a/ so that one Function "a" exists, which is what makes the checkout
// read pyproject.toml and uv.lock at all.
const std::string kFunction = "import vexamoor\nfn = vexamoor.function()\n";

// A checkout with one App, laid over one of the pnpm fixtures.
void pnpmFixture(Checkout& c, const std::string& name) {
    // The checkout's own root manifest and lockfile are removed first, so that after the copy the
    // root pair comes only from the fixture.
    c.remove("package.json").remove("pnpm-lock.yaml");
    // Copies testdata/pnpm/<name> over the checkout root, bringing in that fixture's package.json,
    // pnpm-lock.yaml and any importer manifests.
    fsutil::copy_tree(testing::testdata() + "/pnpm/" + name, c.root());
}
// Writing apps/web/src/main.tsx creates the App whose slug "web" the Node cases expect. The last
// NodePair case skips this and expects no diagnostics even though its files are broken.
Checkout& app(Checkout& c) { return c.file("apps/web/src/main.tsx"); }

// Builds a minimal lockfile with lockfileVersion '9.0' and an importers mapping; the caller
// supplies indented importer entries, e.g. lock("  .: {}\n") declares only the root importer.
std::string lock(const std::string& importers) { return "lockfileVersion: '9.0'\n\nimporters:\n" + importers; }

// The first [[package]] table is `root`, and `more` is appended after it verbatim. Each extra
// table must carry its own [[package]] header, as the "a package without a version" case does.
std::string uvLock(const std::string& root, const std::string& more = "") {
    return "version = 1\nrevision = 2\nrequires-python = \">=3.12\"\n\n[[package]]\n" + root + "\n" + more;
}

TEST(Dependencies, NodePair) {
    // Each case gives a name, a checkout arrangement, the exact diagnostic lines expected, and the
    // App slugs the Model should still list; every drift case still lists "web".
    const testing::Case cases[] = {
        {"neither file", 1, [](Checkout& c) { app(c).remove("package.json").remove("pnpm-lock.yaml"); },
         {"error dependency_manifest_missing package.json: required root project manifest package.json is missing",
          "error dependency_lockfile_missing pnpm-lock.yaml: required root lockfile pnpm-lock.yaml is missing"},
         {"web"}},
        {"manifest not a regular file", 1, [](Checkout& c) { app(c).remove("package.json").dir("package.json"); },
         {"error dependency_manifest_invalid package.json: required root project manifest package.json is not a regular file"},
         {"web"}},
        {"a pnpm lockfile with all three groups", 1, [](Checkout& c) { pnpmFixture(app(c), "single"); }, {}, {"web"}},
        {"a pnpm workspace", 1, [](Checkout& c) { pnpmFixture(app(c), "workspace"); }, {}, {"web"}},
        {"a group moved in package.json alone", 1,
         [](Checkout& c) {
             // The "single" fixture declares is-number, ms and once across all three dependency
             // groups.
             pnpmFixture(app(c), "single");
             // Rewriting package.json with all three names under devDependencies yields no
             // diagnostics, so the drift check compares names and specifiers across groups rather
             // than per group.
             c.file("package.json", R"({"devDependencies": {"is-number": "^7.0.0", "ms": "^2.1.3", "once": "~1.4.0"}})");
         },
         {}, {"web"}},
        {"a specifier that disagrees", 1,
         [](Checkout& c) {
             // A specifier mismatch ("^18.2.0" declared vs "^18.3.0" locked) is reported against
             // pnpm-lock.yaml; the locked version 18.3.1 plays no part.
             app(c).file("package.json", R"({"dependencies": {"react": "^18.2.0"}})")
                 .file("pnpm-lock.yaml", lock("  .:\n    dependencies:\n      react:\n        specifier: ^18.3.0\n        version: 18.3.1\n"));
         },
         {"error dependency_lockfile_drift pnpm-lock.yaml: dependency \"react\" specifier \"^18.2.0\" disagrees with the "
          "locked specifier \"^18.3.0\""},
         {"web"}},
        {"entries on one side only", 1,
         [](Checkout& c) {
             // Each one-sided entry is reported on the file that has it.
             pnpmFixture(app(c), "single");
             // Here package.json drops "once" and adds "zod": "once" is reported on
             // pnpm-lock.yaml, "zod" on package.json, and moving ms to devDependencies adds
             // nothing.
             c.file("package.json", R"({"dependencies": {"is-number": "^7.0.0", "zod": "^3"}, "devDependencies": {"ms": "^2.1.3"}})");
         },
         {"error dependency_lockfile_drift pnpm-lock.yaml: pnpm-lock.yaml records dependency \"once\" that package.json "
          "does not declare",
          "error dependency_lockfile_drift package.json: dependency \"zod\" is declared but not recorded in pnpm-lock.yaml"},
         {"web"}},
        {"importers outside the root or without a manifest", 1,
         [](Checkout& c) {
             // The workspace fixture supplies apps/web/package.json, whose picocolors specifier
             // "^1.0.0" the replaced lockfile contradicts.
             pnpmFixture(app(c), "workspace");
             // Importer keys "../outside" and "/abs" escape the root and "apps/gone" has no
             // manifest. The expected lines follow byte order of the keys ('.' < '/' < 'a') rather
             // than their order in this lockfile, and the root importer's ms entry raises nothing.
             c.file("pnpm-lock.yaml", lock("  .:\n    devDependencies:\n      ms:\n        specifier: ^2.1.3\n"
                                           "  ../outside: {}\n  apps/gone: {}\n  /abs: {}\n"
                                           "  apps/web:\n    dependencies:\n      picocolors:\n        specifier: ^1.1.0\n"));
         },
         {"error dependency_lockfile_drift pnpm-lock.yaml: pnpm-lock.yaml records importer \"../outside\" outside the "
          "workspace root",
          "error dependency_lockfile_drift pnpm-lock.yaml: pnpm-lock.yaml records importer \"/abs\" outside the workspace root",
          "error dependency_lockfile_drift pnpm-lock.yaml: pnpm-lock.yaml records importer \"apps/gone\" but "
          "apps/gone/package.json does not exist as a contained regular file",
          "error dependency_lockfile_drift pnpm-lock.yaml: dependency \"picocolors\" specifier \"^1.0.0\" disagrees with "
          "the locked specifier \"^1.1.0\""},
         {"web"}},
        {"an importer manifest that is a directory", 1,
         [](Checkout& c) {
             // A directory in place of an importer manifest gives two diagnostics: one on the
             // manifest itself and a drift line on the lockfile for the same importer.
             app(c).dir("apps/web/package.json").file("pnpm-lock.yaml", lock("  .: {}\n  apps/web: {}\n"));
         },
         {"error dependency_manifest_invalid apps/web/package.json: pnpm importer manifest apps/web/package.json is not a "
          "regular file",
          "error dependency_lockfile_drift pnpm-lock.yaml: pnpm-lock.yaml records importer \"apps/web\" but "
          "apps/web/package.json does not exist as a contained regular file"},
         {"web"}},
        {"an importer manifest that does not parse", 1,
         [](Checkout& c) { app(c).file("apps/web/package.json", "[]").file("pnpm-lock.yaml", lock("  .: {}\n  apps/web: {}\n")); },
         {"error dependency_manifest_invalid apps/web/package.json: package manifest cannot be parsed: package.json: "
          "json: cannot unmarshal array into value of type object"},
         {"web"}},
        {"no root importer", 1, [](Checkout& c) { app(c).file("pnpm-lock.yaml", lock("  apps/web: {}\n")); },
         {"error dependency_lockfile_invalid pnpm-lock.yaml: pnpm-lock.yaml must declare the root importer"}, {"web"}},
        {"no lockfile version", 1, [](Checkout& c) { app(c).file("pnpm-lock.yaml", "importers:\n  .: {}\n"); },
         {"error dependency_lockfile_invalid pnpm-lock.yaml: pnpm-lock.yaml must declare lockfileVersion"}, {"web"}},
        {"no importers", 1, [](Checkout& c) { app(c).file("pnpm-lock.yaml", "lockfileVersion: 6.0\nimporters:\n"); },
         {"error dependency_lockfile_invalid pnpm-lock.yaml: pnpm-lock.yaml must declare an importers mapping"}, {"web"}},
        {"an empty lockfile", 1, [](Checkout& c) { app(c).file("pnpm-lock.yaml", ""); },
         {"error dependency_lockfile_invalid pnpm-lock.yaml: pnpm-lock.yaml must declare lockfileVersion"}, {"web"}},
        {"without Apps nothing is read", 1,
         [](Checkout& c) { c.file("package.json", "{").file("pnpm-lock.yaml", ": : :"); }, {}, {}},
    };
    // expectCase runs each case and compares both its diagnostics and the App slugs gathered by
    // appSlugs.
    for (const auto& c : cases) testing::expectCase(c, testing::appSlugs);
}

// Faults of the readers carry their own description after the fixed text.
TEST(Dependencies, ReaderFaults) {
    // Only a prefix is compared here, because the text after it comes from the parser and is not
    // fixed by this code.
    struct Case {
        const char* name;
        std::function<void(Checkout&)> arrange;
        std::string prefix;
    };
    const Case cases[] = {
        {"package.json", [](Checkout& c) { app(c).file("package.json", "{\"dependencies\": {\"a\": 1}}"); },
         "error dependency_manifest_invalid package.json: package manifest cannot be parsed: package.json: "},
        {"pnpm-lock.yaml syntax", [](Checkout& c) { app(c).file("pnpm-lock.yaml", "importers: [\n"); },
         "error dependency_lockfile_invalid pnpm-lock.yaml: pnpm-lock.yaml cannot be parsed: "},
        {"pnpm-lock.yaml shape", [](Checkout& c) { app(c).file("pnpm-lock.yaml", lock("  .:\n    dependencies: [a]\n")); },
         "error dependency_lockfile_invalid pnpm-lock.yaml: pnpm-lock.yaml cannot be parsed: importers.\".\".dependencies: "
         "expected a mapping"},
        {"pyproject.toml", [](Checkout& c) { c.file("functions/a/function.py", kFunction).file("pyproject.toml", "[project\n"); },
         "error dependency_manifest_invalid pyproject.toml: pyproject.toml cannot be parsed: line "},
        {"uv.lock", [](Checkout& c) { c.file("functions/a/function.py", kFunction).file("uv.lock", "version = \n"); },
         "error dependency_lockfile_invalid uv.lock: uv.lock cannot be parsed: line "},
        {"uv.lock types", [](Checkout& c) { c.file("functions/a/function.py", kFunction).file("uv.lock", "version = \"1\"\n"); },
         "error dependency_lockfile_invalid uv.lock: uv.lock cannot be parsed: version: expected an integer, got string"},
    };
    // Every case gets a fresh checkout under contract version 1, so no arrangement leaks into the
    // next.
    for (const auto& c : cases) {
        Checkout co;
        co.contract(1);
        c.arrange(co);
        const Lines got = testing::diagnostics(co.model());
        // ASSERT stops the test before got[0] is read when the count is wrong, so an empty result
        // cannot be indexed.
        ASSERT_EQ(got.size(), 1u) << c.name;
        // The prefix ends where the reader's own text begins, e.g. after "cannot be parsed: line "
        // for the TOML readers.
        EXPECT_EQ(got[0].substr(0, c.prefix.size()), c.prefix) << c.name << ": " << got[0];
    }
}

TEST(Dependencies, PythonPair) {
    // The root package entry as uv writes it for the default pyproject.toml: name "ws", version
    // 0.1.0, virtual source ".". The cases that keep it expect no drift.
    const std::string root = "name = \"ws\"\nversion = \"0.1.0\"\nsource = { virtual = \".\" }";
    const testing::Case cases[] = {
        {"neither file", 1,
         [](Checkout& c) { c.file("functions/a/function.py", kFunction).remove("pyproject.toml").remove("uv.lock"); },
         {"error dependency_manifest_missing pyproject.toml: required root project manifest pyproject.toml is missing",
          "error dependency_lockfile_missing uv.lock: required root lockfile uv.lock is missing"},
         {"a"}},
        {"a root package among others", 1,
         [&](Checkout& c) {
             // The root entry is placed second, after a registry package, and still passes, so the
             // root is found by its content, not by its position.
             c.file("functions/a/function.py", kFunction)
                 .file("uv.lock", uvLock("name = \"anyio\"\nversion = \"4.4.0\"\nsource = { registry = \"https://pypi.org/simple\" }",
                                         "[[package]]\n" + root + "\n"));
         },
         {}, {"a"}},
        {"a name uv normalised", 1,
         [&](Checkout& c) {
             // "My_Project" in pyproject.toml against "my-project" in uv.lock is drift: names are
             // compared exactly, with no normalisation.
             c.file("functions/a/function.py", kFunction)
                 .file("pyproject.toml", "[project]\nname = \"My_Project\"\nversion = \"0.1.0\"\n")
                 .file("uv.lock", uvLock("name = \"my-project\"\nversion = \"0.1.0\"\nsource = { virtual = \".\" }"));
         },
         {"error dependency_lockfile_drift uv.lock: uv.lock does not record the root pyproject.toml project name and version"},
         {"a"}},
        {"an editable root", 1,
         [](Checkout& c) {
             // Name and version match, but an editable source is still drift; only the virtual "."
             // source counts as the root.
             c.file("functions/a/function.py", kFunction)
                 .file("uv.lock", uvLock("name = \"ws\"\nversion = \"0.1.0\"\nsource = { editable = \".\" }"));
         },
         {"error dependency_lockfile_drift uv.lock: uv.lock does not record the root pyproject.toml project name and version"},
         {"a"}},
        {"a dynamic version", 1,
         [](Checkout& c) {
             // A version listed under dynamic leaves project.version absent, which the manifest
             // check rejects.
             c.file("functions/a/function.py", kFunction)
                 .file("pyproject.toml", "[project]\nname = \"ws\"\ndynamic = [\"version\"]\n");
         },
         {"error dependency_manifest_invalid pyproject.toml: pyproject.toml must declare non-empty project.name and "
          "project.version"},
         {"a"}},
        {"no requires-python", 1,
         [&](Checkout& c) { c.file("functions/a/function.py", kFunction).file("uv.lock", "version = 1\n\n[[package]]\n" + root + "\n"); },
         {"error dependency_lockfile_invalid uv.lock: uv.lock must declare a positive version, requires-python, and packages"},
         {"a"}},
        {"no packages", 1,
         [](Checkout& c) { c.file("functions/a/function.py", kFunction).file("uv.lock", "version = 1\nrequires-python = \">=3.12\"\n"); },
         {"error dependency_lockfile_invalid uv.lock: uv.lock must declare a positive version, requires-python, and packages"},
         {"a"}},
        {"a package without a version", 1,
         [&](Checkout& c) { c.file("functions/a/function.py", kFunction).file("uv.lock", uvLock(root, "[[package]]\nname = \"x\"\n")); },
         {"error dependency_lockfile_invalid uv.lock: uv.lock package entries require name and version"}, {"a"}},
        {"every Function excluded: nothing is read", 1,
         [](Checkout& c) {
             // A function.py that does not parse excludes the only Function, so the broken
             // pyproject.toml and uv.lock are never read. The sole diagnostic is the syntax one
             // and no slugs remain.
             c.file("functions/a/function.py", "def (").file("pyproject.toml", "[").file("uv.lock", "[");
         },
         {"error function_source_syntax functions/a/function.py: line 1: source does not parse as Python"}, {}},
    };
    // Same driver as NodePair, but slugs are gathered from Functions instead of Apps.
    for (const auto& c : cases) testing::expectCase(c, testing::functionSlugs);
}

TEST(Dependencies, IdentitiesAndImporters) {
    Checkout co;
    // The Function is needed for the Python identity to exist; the pnpm fixture below supplies the
    // Node one.
    co.contract(1).file("functions/a/function.py", kFunction);
    pnpmFixture(app(co), "workspace");
    const Model m = co.model();
    EXPECT_EQ(testing::diagnostics(m), Lines{});
    ASSERT_TRUE(m.dependencies.node && m.dependencies.python);
    const DependencyIdentity& node = *m.dependencies.node;
    EXPECT_EQ(node.manifest.path, "package.json");
    // Each sha256 is the hex digest of the file's bytes as they sit in the checkout.
    EXPECT_EQ(node.manifest.sha256, digest::Sha256::hex(fsutil::read_file(co / "package.json")));
    EXPECT_EQ(node.lockfile.path, "pnpm-lock.yaml");
    EXPECT_EQ(node.lockfile.sha256, digest::Sha256::hex(fsutil::read_file(co / "pnpm-lock.yaml")));
    // The Node identity has an empty runtime_profile; the Python one below carries "cpython-3.12".
    EXPECT_EQ(node.runtime_profile, "");
    const DependencyIdentity& python = *m.dependencies.python;
    EXPECT_EQ(python.manifest.path, "pyproject.toml");
    EXPECT_EQ(python.lockfile.sha256, digest::Sha256::hex(fsutil::read_file(co / "uv.lock")));
    EXPECT_EQ(python.runtime_profile, "cpython-3.12");

    // CanonicalJSON returns an optional-like value, so it is dereferenced directly on the
    // assumption that it succeeded.
    const std::string json = *CanonicalJSON(m);
    // The node lockfile digest is followed at once by closing braces and the "python" key, which
    // holds only if the empty runtime_profile is left out of the JSON.
    EXPECT_NE(json.find("\"sha256\": \"" + node.lockfile.sha256 + "\"\n      }\n    },\n    \"python\""), std::string::npos)
        << "the node identity carries no runtime_profile:\n" << json;
    ASSERT_FALSE(m.build_graph.targets.empty());
    // The first target's inputs are the importer's manifest plus the root pair, in byte order.
    EXPECT_EQ(m.build_graph.targets[0].inputs, (Lines{"apps/web/package.json", "package.json", "pnpm-lock.yaml"}));
}

}  // namespace
}  // namespace vexamoor::workspacemodel
