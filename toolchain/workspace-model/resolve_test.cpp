// The entry point and the shared path rules: root errors, area listings,
// containment through symbolic links, resource directories, and the
// canonical JSON form of a Model.
#include <gtest/gtest.h>

#include "errs/syserr.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::diagnostics;
using testing::Lines;

// The error text names the root exactly as it was passed in, so the link "to-plain" is reported
// under its own path and not under the canonical "plain". Both the plain file and the link to it
// give the same "is not a directory" error, which shows that a root link is followed before the
// directory check.
TEST(Root, ErrorsNameTheRootAsPassedIn) {
    Checkout co;
    co.file("plain", "x").link("plain", "to-plain");
    filesystem::OS files;
    auto resolve = [&](const std::string& root) { return Resolve(ctx::Context::background(), {.files = &files}, root); };

    const std::string missing = co / "nope";
    auto m = resolve(missing);
    ASSERT_FALSE(m.ok());
    // A missing root fails during canonicalisation. The realpath error is wrapped, not replaced,
    // so the line after can still find the not-exist cause under the "workspace root" prefix.
    EXPECT_EQ(errs::text(m.error()), "workspace root \"" + missing + "\": realpath " + missing + ": no such file or directory");
    EXPECT_TRUE(errs::is_not_exist(m.error()));  // the cause stays reachable

    for (const std::string& file : {co / "plain", co / "to-plain"}) {
        auto f = resolve(file);
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(errs::text(f.error()), "workspace root \"" + file + "\" is not a directory");
    }
}

// The link "real/apps/alias" points at the sibling "web", so the checkout holds two Apps, and
// their slugs come back sorted as "alias" then "web". Resolving through "alias" or through "real"
// gives byte-identical canonical JSON, which shows that the resolver works from the canonicalised
// root.
TEST(Root, ALinkedRootResolvesAsItsTarget) {
    Checkout outer;
    outer.file("real/vexamoor.toml", "[workspace]\ncontract = 1\n").file("real/apps/web/src/main.tsx");
    outer.file("real/package.json", "{}").file("real/pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    // Judged against the target: "apps/alias" leads back into the root.
    outer.link("web", "real/apps/alias").link("real", "alias");
    filesystem::OS files;
    auto via_link = Resolve(ctx::Context::background(), {.files = &files}, outer / "alias");
    auto via_real = Resolve(ctx::Context::background(), {.files = &files}, outer / "real");
    ASSERT_TRUE(via_link.ok() && via_real.ok());
    EXPECT_EQ(*CanonicalJSON(*via_link), *CanonicalJSON(*via_real));
    // The alias stays a separate App under its own slug, with no diagnostic, because its target
    // stays inside the root and outside any reserved name.
    EXPECT_EQ(testing::appSlugs(*via_link), (Lines{"alias", "web"}));
    EXPECT_EQ(diagnostics(*via_link), Lines{});
}

// Containment of the areas and of the entries in them.
TEST(Containment, AreasAndResourceDirectories) {
    // Each case builds a checkout and is checked by testing::expectCase, with testing::appSlugs as
    // the projection. The second-to-last column lists the expected diagnostic lines, written as
    // severity, code, path and message. The last column lists the expected App slugs.
    const testing::Case cases[] = {
        {"absent areas", 1, [](Checkout&) {}, {}, {}},
        {"apps is a file", 1, [](Checkout& c) { c.file("apps", "x"); },
         {"error layout_not_directory apps: exists but is not a directory"}, {}},
        {"queries is a file", 1, [](Checkout& c) { c.file("queries"); },
         {"error layout_not_directory queries: exists but is not a directory"}, {}},
        {"apps links outside", 1, [](Checkout& c) { c.link("/", "apps"); },
         {"error path_symlink_escape apps: resolves through a symbolic link to a target outside the workspace root"},
         {}},
        {"apps links into .git", 1, [](Checkout& c) { c.dir(".git/x").link(".git/x", "apps"); },
         {"error path_reserved apps: resolves into the reserved .git namespace of the workspace root"}, {}},
        {"queries links into .vexamoor", 1, [](Checkout& c) { c.dir(".vexamoor").link(".vexamoor", "queries"); },
         {"error path_reserved queries: resolves into the reserved .vexamoor namespace of the workspace root"}, {}},
        {"a look-alike of .git is no reserved name", 1,
         [](Checkout& c) { c.file(".gitx/web/src/main.tsx").link("../.gitx/web", "apps/web"); }, {}, {"web"}},
        {"an App linked to a directory inside the root", 1,
         [](Checkout& c) { c.file("elsewhere/src/main.tsx").link("../elsewhere", "apps/web"); }, {}, {"web"}},
        {"an App linked outside the root", 1,
         [](Checkout& c) { c.link("/tmp", "apps/web"); },
         {"error path_symlink_escape apps/web: resolves through a symbolic link to a target outside the workspace root"},
         {}},
        {"an App linked through .git", 1,
         [](Checkout& c) { c.file(".git/web/src/main.tsx").link("../.git/web", "apps/web"); },
         {"error path_reserved apps/web: resolves into the reserved .git namespace of the workspace root"}, {}},
        {"a dangling App link", 1, [](Checkout& c) { c.link("nowhere", "apps/web"); },
         {"warning app_stray_file apps/web: is not a workspace App directory"}, {}},
        {"a looping App link", 1, [](Checkout& c) { c.link("web", "apps/web"); },
         {"warning app_stray_file apps/web: is not a workspace App directory"}, {}},
        {"a name with a backslash", 1, [](Checkout& c) { c.dir("apps/we\\b"); },
         {"error path_traversal apps/we\\b: name is not a safe path component"}, {}},
        {"a hidden directory", 1, [](Checkout& c) { c.dir("apps/.cache"); },
         {"error app_slug_invalid apps/.cache: directory name \".cache\" is not a valid slug (lowercase letters, "
          "digits, and interior hyphens; at most 64 characters)"},
         {}},
        {"a hidden file", 1, [](Checkout& c) { c.file("apps/.keep"); },
         {"warning app_stray_file apps/.keep: is not a workspace App directory"}, {}},
        {"an entrypoint linked outside", 1, [](Checkout& c) { c.dir("apps/web/src").link("/etc/passwd", "apps/web/src/main.tsx"); },
         {"error path_symlink_escape apps/web/src/main.tsx: resolves through a symbolic link to a target outside the "
          "workspace root"},
         {}},
    };
    // Of these cases, only the "a look-alike of .git" and "an App linked to a directory inside the
    // root" cases resolve an App. In the first, ".gitx" does not equal ".git", so it is not
    // reserved. A dangling link and a looping link are only warnings, as stray files, while an
    // escape or a reserved target is an error.
    for (const auto& c : cases) testing::expectCase(c, testing::appSlugs);
}

// The real file tree with one operation on one path failing as the system
// would fail it.
class FaultyTree : public ports::FileTree {
public:
    // Replays the system's errno for exactly one operation name on paths that end with path. Every
    // other call goes to the real file tree.
    FaultyTree(std::string op, std::string path, int errnum) : op_(std::move(op)), path_(std::move(path)), errnum_(errnum) {}
    errs::Result<std::string> Canonical(const std::string& p) override {
        // Each override asks fault first with its own operation name. The error reports that name,
        // so the message reads like a system call's, such as "realpath <path>: ...".
        if (auto e = fault("realpath", p)) return e;
        return os_.Canonical(p);
    }
    errs::Result<ports::FileInfo> Stat(const std::string& p) override {
        if (auto e = fault("stat", p)) return e;
        return os_.Stat(p);
    }
    errs::Result<ports::FileInfo> Lstat(const std::string& p) override {
        if (auto e = fault("lstat", p)) return e;
        return os_.Lstat(p);
    }
    errs::Result<std::vector<ports::DirEntry>> ReadDir(const std::string& p) override {
        if (auto e = fault("readdir", p)) return e;
        return os_.ReadDir(p);
    }
    errs::Result<std::string> ReadFile(const std::string& p) override {
        if (auto e = fault("open", p)) return e;
        return os_.ReadFile(p);
    }

private:
    errs::Error fault(const std::string& op, const std::string& p) const {
        // Matching is by suffix. "/vexamoor.toml" therefore matches the root project file and also
        // apps/web/vexamoor.toml, and whichever the resolver touches first is the one that fails.
        if (op != op_ || p.size() < path_.size() || p.compare(p.size() - path_.size(), path_.size(), path_) != 0) {
            // A null Error means that no fault applies, so the caller goes on to the real file
            // tree.
            return nullptr;
        }
        return errs::path_error(op, p, errnum_);
    }
    filesystem::OS os_;
    std::string op_, path_;
    int errnum_;
};

// Each case fails exactly one system call on one path of the same checkout. It then checks that
// Resolve returns the system error with its errno unchanged, rather than turning it into a
// diagnostic.
TEST(Containment, MachineFaultsEndTheCall) {
    struct Case {
        const char* op;
        const char* path;
        int errnum;
    };
    const Case cases[] = {
        {"stat", "/vexamoor.toml", EACCES},  {"realpath", "/vexamoor.toml", EIO}, {"open", "/vexamoor.toml", EACCES},
        {"stat", "/apps", EACCES},           {"readdir", "/apps", EACCES},        {"stat", "/apps/web", EIO},
        {"stat", "/web/vexamoor.toml", EACCES}, {"open", "/web/vexamoor.toml", EIO}, {"stat", "/src/main.tsx", EACCES},
        {"stat", "/vite.config.ts", EACCES}, {"stat", "/index.html", EACCES},     {"readdir", "/queries", EACCES},
        {"stat", "/queries/q.sql", EACCES},  {"open", "/queries/q.sql", EIO},     {"open", "/q.schema.json", EACCES},
    };
    Checkout co;
    // The checkout is built so that every path in the cases is really visited: a contract file, an
    // App with metadata and an entrypoint, and one Query with its SQL and schema.
    co.contract(1).file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[app]\ntitle = \"W\"\n");
    co.query("q");
    for (const auto& c : cases) {
        FaultyTree files(c.op, c.path, c.errnum);
        auto m = Resolve(ctx::Context::background(), {.files = &files}, co.root());
        ASSERT_FALSE(m.ok()) << c.op << " " << c.path;
        // The system's error, unchanged.
        const std::string text = errs::text(m.error());
        EXPECT_EQ(errs::errno_of(m.error()), c.errnum) << text;
        // rfind with position 0 is a starts-with test. The text has to begin with the operation
        // name followed by the canonical root and a slash.
        EXPECT_EQ(text.rfind(std::string(c.op) + " " + co.root() + "/", 0), 0u) << text;
        // The faulted path suffix has to appear, followed by ": ", which is where the errno text
        // begins.
        EXPECT_NE(text.find(std::string(c.path) + ": "), std::string::npos) << text;
    }
}

// A contract-2 root file and nothing else still resolve fully. The result has empty lists for
// apps, functions, queries and build targets, null dependency identities and no diagnostics. The
// channel comes out as "stable" even though the file never sets one.
TEST(Resolve, OnlyARootProjectFile) {
    Checkout co;
    co.file("vexamoor.toml", "[workspace]\ncontract = 2\n");
    const Model m = co.model();
    EXPECT_EQ(*CanonicalJSON(m), R"({
  "model_version": 5,
  "contract": {
    "resolved": true,
    "version": 2,
    "toolchain_channel": "stable"
  },
  "apps": [],
  "functions": [],
  "queries": [],
  "dependencies": {
    "node": null,
    "python": null
  },
  "build_graph": {
    "targets": []
  },
  "diagnostics": []
}
)");
}

// The context is cancelled before Resolve starts. The call still has to fail with the Canceled
// error, not with a Model.
TEST(Resolve, ACancelledContextEndsTheCall) {
    Checkout co;
    co.contract(1).file("apps/web/src/main.tsx");
    filesystem::OS files;
    auto c = ctx::Context::background().with_cancel();
    c.cancel();
    auto m = Resolve(c, {.files = &files}, co.root());
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(errs::is(m.error(), ctx::Canceled()));
}

// The path contains HTML-significant characters, which must stay unescaped. The message mixes
// control bytes, the line and paragraph separators, an invalid UTF-8 byte, a quote, a backslash
// and DEL.
TEST(CanonicalJSON, TextEscapes) {
    Model m;
    m.diagnostics.push_back(Diagnostic{kWarning, Code("x"), "a<b>&c",
                                       "tab\there \x1b esc \xE2\x80\xA8 ls \xE2\x80\xA9 ps \xff bad \"q\" \\ \x7f"});
    const std::string json = *CanonicalJSON(m);
    EXPECT_NE(json.find(R"("path": "a<b>&c")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("message": "tab\there \u001b esc \u2028 ls \u2029 ps \ufffd bad \"q\" \\ )" "\x7f\"\n"),
              std::string::npos)
        << json;
    // Together with the check on the line after, this requires exactly one trailing line feed.
    EXPECT_EQ(json.back(), '\n');
    EXPECT_NE(json[json.size() - 2], '\n');
    EXPECT_EQ(json.rfind("{", 0), 0u);
}

}  // namespace
}  // namespace vexamoor::workspacemodel
