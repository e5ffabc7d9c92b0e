// Function resolution over real checkouts: the functions/ area, the one
// extractor run, findings as diagnostics, duplicate identities and the
// sources that are never sent.
#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::Lines;
using testing::Machine;
namespace fsutil = filesystem::testutil;

// A minimal function.py with the given keyword text inside the declaration call.
std::string declaration(std::string_view keywords = "") {
    return "import vexamoor\n\nfn = vexamoor.function(" + std::string(keywords) + ")\n";
}
std::string withId(std::string_view id) { return declaration("id=\"" + std::string(id) + "\""); }
// Two distinct ids for the identity cases.
constexpr std::string_view kIdA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kIdB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Diagnostics print as "severity code path: message".
const std::string kUnavailable =
    "error function_extractor_unavailable functions: no compatible CPython 3.12.x interpreter is available for "
    "hermetic declaration extraction; every Function is excluded";

// The Function area's own table: every case resolves with the real
// interpreter (the variable the test setup exports).
TEST(Functions, AreaAndFindings) {
    // 64 characters is the longest accepted slug; the 65-character name below is refused.
    const std::string slug64(64, 'f');
    // Each case gives a name, a contract version, a checkout setup, the expected diagnostics and
    // the expected Function slugs.
    const testing::Case cases[] = {
        {"no functions area", 1, [](Checkout&) {}, {}, {}},
        {"a stray file", 1, [](Checkout& c) { c.file("functions/README.md", "x"); },
         {"warning function_stray_file functions/README.md: is not a Function directory"}, {}},
        {"slugs", 1,
         [&](Checkout& c) {
             // Uppercase and underscore, a leading or trailing hyphen, and 65 characters are
             // refused. The doubled interior hyphen of a--b is allowed.
             for (const std::string& name : std::vector<std::string>{"My_Fn", "-a", "a-", std::string(65, 'f')}) c.file("functions/" + name + "/function.py", declaration());
             c.file("functions/a--b/function.py", declaration()).file("functions/" + slug64 + "/function.py", declaration());
         },
         {"error function_slug_invalid functions/-a: directory name \"-a\" is not a valid slug (lowercase letters, digits, "
          "and interior hyphens; at most 64 characters)",
          "error function_slug_invalid functions/My_Fn: directory name \"My_Fn\" is not a valid slug (lowercase letters, "
          "digits, and interior hyphens; at most 64 characters)",
          "error function_slug_invalid functions/a-: directory name \"a-\" is not a valid slug (lowercase letters, digits, "
          "and interior hyphens; at most 64 characters)",
          "error function_slug_invalid functions/" + std::string(65, 'f') + ": directory name \"" + std::string(65, 'f') +
              "\" is not a valid slug (lowercase letters, digits, and interior hyphens; at most 64 characters)"},
         {"a--b", slug64}},
        {"entrypoints", 1,
         [](Checkout& c) { c.dir("functions/a").dir("functions/b/function.py").file("functions/c/function.py", declaration()); },
         {"error function_entrypoint_missing functions/a/function.py: fixed Function entrypoint function.py is missing",
          "error function_entrypoint_invalid functions/b/function.py: fixed Function entrypoint function.py exists but is "
          "not a regular file"},
         {"c"}},
        {"an entrypoint through a link out of the root", 1,
         [](Checkout& c) { c.link("/etc/passwd", "functions/a/function.py"); },
         {"error path_symlink_escape functions/a/function.py: resolves through a symbolic link to a target outside the "
          "workspace root"},
         {}},
        {"findings become diagnostics at the entrypoint", 1,
         [](Checkout& c) {
             c.file("functions/a/function.py",
                    "import vexamoor\nfn = vexamoor.function(\n    name=5,\n    access='private',\n    run_as='caller',\n"
                    "    mcp=False,\n)\n@fn.get\ndef a():\n    ...\n");
             // No declaration at all gives declaration_missing.
             c.file("functions/b/function.py", "print('no declaration')\n");
             c.file("functions/c/function.py", declaration());
         },
         {"error function_declaration_invalid functions/a/function.py: line 2: declared Function name must be a non-blank "
          "string of at most 200 characters",
          "error function_handler_unannotated functions/a/function.py: line 9: handler \"a\" has no return type annotation",
          "error function_declaration_missing functions/b/function.py: no top-level vexamoor.function(...) declaration was "
          "found"},
         {"c"}},
        {"findings in line order", 1,
         [](Checkout& c) {
             c.file("functions/a/function.py",
                    "import vexamoor\n\nfn = vexamoor.function(timeout='1.5h')\n\n\n@fn.sync\ndef tick() -> None:\n    ...\n"
                    "@fn.cron\ndef x() -> None: ...\n");
         },
         {"error function_declaration_invalid functions/a/function.py: line 3: timeout: expected seconds or a duration "
          "with s, m, h, or d",
          "error function_decorator_unsupported functions/a/function.py: line 9: decorator \"@fn.cron\" is not part of the "
          "declaration contract (supported: action, sync, and the HTTP method decorators get, post, put, patch, delete, "
          "head, options)"},
         {}},
        {"duplicate identities under contract 2", 2,
         [](Checkout& c) {
             // a and c share an id, so both are reported and only b remains.
             c.file("functions/a/function.py", withId(kIdA))
                 .file("functions/b/function.py", withId(kIdB))
                 .file("functions/c/function.py", withId(kIdA));
         },
         {"error function_identity_duplicate functions/a/function.py: Function id " + std::string(kIdA) +
              " is declared by more than one Function in this Workspace revision",
          "error function_identity_duplicate functions/c/function.py: Function id " + std::string(kIdA) +
              " is declared by more than one Function in this Workspace revision"},
         {"b"}},
        {"identities are not compared under contract 1", 1,
         [](Checkout& c) { c.file("functions/a/function.py", declaration()).file("functions/b/function.py", declaration()); },
         {}, {"a", "b"}},
        {"a source that is not UTF-8 is never sent", 1,
         [](Checkout& c) {
             // A lone 0xE9 byte is not UTF-8, so a is reported without reaching the extractor. b
             // carries the UTF-8 encoding C3 A9 and still resolves, showing results stay paired.
             c.file("functions/a/function.py", declaration("name='caf\xe9'"));
             c.file("functions/b/function.py", declaration("name='caf\xc3\xa9'"));
         },
         {"error function_source_syntax functions/a/function.py: function.py is not valid UTF-8"}, {"b"}},
    };
    // Each case builds a checkout, resolves it and compares diagnostics and the Function slugs.
    for (const auto& c : cases) testing::expectCase(c, testing::functionSlugs);
}

TEST(Functions, RecordsAndCapabilities) {
    Checkout co;
    // The substr drops the closing ")\n" so a name keyword can be added to the call. The web app's
    // capability "sync" resolves; the other app's "gone" does not.
    co.contract(2)
        .file("functions/sync/function.py", withId(kIdA).substr(0, withId(kIdA).size() - 2) + ", name=' Sync '\n)\n")
        .file("apps/web/src/main.tsx")
        .file("apps/web/vexamoor.toml", "[app]\nid = \"" + std::string(kIdB) +
                                            "\"\n\n[capabilities]\nfunctions = [\"sync\"]\n")
        .file("apps/other/src/main.tsx")
        .file("apps/other/vexamoor.toml",
              "[app]\nid = \"6ba7b810-9dad-41d1-80b4-00c04fd430c8\"\n\n[capabilities]\nfunctions = [\"gone\"]\n");
    const Model m = co.model();
    ASSERT_EQ(m.functions.size(), 1u);
    const Function& f = m.functions[0];
    EXPECT_EQ(f.id, kIdA);
    EXPECT_EQ(f.slug, "sync");
    EXPECT_EQ(f.path, "functions/sync");
    EXPECT_EQ(f.entrypoint, "functions/sync/function.py");
    ASSERT_TRUE(f.declaration);
    // The declared name ' Sync ' is stored trimmed.
    EXPECT_EQ(f.declaration->name, "Sync");
    // The app whose capability does not resolve is left out of the model.
    EXPECT_EQ(testing::appSlugs(m), Lines{"web"});
    EXPECT_EQ(testing::diagnostics(m),
              Lines{"error app_capability_unresolved apps/other/vexamoor.toml: capabilities.functions reference \"gone\" "
                    "does not resolve to a declared Function"});
}

// Without Functions no interpreter is looked for, even with none anywhere.
TEST(Functions, NoInterpreterNeededWithoutFunctions) {
    Checkout co;
    co.contract(1).file("functions/notes.txt");
    filesystem::OS files;
    Ports ports;
    ports.files = &files;
    // Only files and an environment with nothing in it are supplied, so any interpreter search
    // would find nothing.
    ports.env = [](std::string_view) { return std::optional<std::string>(); };
    auto m = ResolveWithOptions(ctx::Context::background(), ports, co.root(), {});
    ASSERT_TRUE(m.ok()) << errs::text(m.error());
    // The stray file is the only diagnostic; no interpreter diagnostic appears.
    EXPECT_EQ(testing::diagnostics(*m), Lines{"warning function_stray_file functions/notes.txt: is not a Function directory"});
}

TEST(Functions, InterpreterChoice) {
    const std::string real = testing::python312();
    fsutil::TempDir bin, temp;
    fsutil::symlink(real, bin / "python3.12");
    const std::string old = bin / "python3.11";
    // An interpreter that answers any probe with a 3.11 identity.
    fsutil::write_file(old, "#!/bin/sh\nprintf 'CPython 3.11.9'\n", 0755);
    const std::string extraKey = bin / "extra-key";
    // Answers every request with an extra top-level key, which the strict decoder refuses.
    fsutil::write_file(extraKey,
                       "#!/bin/sh\ncat >/dev/null\necho '{\"protocol\":2,\"implementation\":\"CPython\",\"python_version\":"
                       "\"3.12.1\",\"results\":[],\"cached\":1}'\n",
                       0755);
    Checkout co;
    co.contract(1).file("functions/a/function.py", declaration());

    // The variable names another version: one diagnostic, even with a
    // CPython 3.12 on PATH, and no Function.
    Machine m;
    // The variable names the 3.11 script. There is no fallback to the real python3.12 in bin.
    m.env = {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", old}, {"PATH", bin.path()}};
    Model model = co.model({}, &m);
    EXPECT_EQ(testing::diagnostics(model), Lines{kUnavailable});
    EXPECT_TRUE(model.functions.empty());

    // Nothing usable anywhere: the same diagnostic.
    m.env = {{"PATH", temp.path()}};
    EXPECT_EQ(testing::diagnostics(co.model({}, &m)), Lines{kUnavailable});

    // Found on PATH; the script goes to the temporary directory and is gone.
    m.env = {{"PATH", bin.path()}};
    // Discovery finds python3.12 in bin. The script file goes to temp and is removed afterwards.
    model = co.model({.PythonInterpreter = "", .TempDir = temp.path(), .AssumeLegacyContractWhenBootstrapMissing = false}, &m);
    EXPECT_EQ(testing::functionSlugs(model), Lines{"a"});
    EXPECT_EQ(testing::entries(temp.path()), Lines{});

    // An interpreter named by the caller is used without a probe (this one
    // would fail it), so a wrong one surfaces as the run's error, which ends
    // resolution.
    auto extra = co.resolve({.PythonInterpreter = extraKey, .TempDir = "", .AssumeLegacyContractWhenBootstrapMissing = false}, &m);
    ASSERT_FALSE(extra.ok());
    // 27 is the length of "decode extractor response: ".
    EXPECT_EQ(errs::text(extra.error()).substr(0, 27), "decode extractor response: ");
}

}  // namespace
}  // namespace vexamoor::workspacemodel
