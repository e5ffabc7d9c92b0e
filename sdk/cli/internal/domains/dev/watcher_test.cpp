// The change watcher over temporary checkouts: what each kind of edit
// reports, what is never watched, and the first scan's silence.
#include "domains/dev/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"

namespace vexamoor::dev {
namespace {
namespace watcher {

namespace fsutil = filesystem::testutil;
using Strings = std::vector<std::string>;

// A fresh temporary checkout for one case, removed when the Tree goes out of scope.
class Tree {
public:
    // Absolute path of a root-relative name, as used for direct filesystem calls.
    std::string operator/(const std::string& rel) const { return dir_ / rel; }
    void write(const std::string& rel, const std::string& data = "x") {
        const size_t slash = rel.rfind('/');
        // Parent directories are created first, so a single call can add a file deep in a new
        // tree.
        if (slash != std::string::npos) fsutil::mkdir_p(dir_ / rel.substr(0, slash));
        fsutil::write_file(dir_ / rel, data);
    }
    // A new modification time, the size unchanged.
    void touch(const std::string& rel) {
        // UTIME_OMIT leaves the access time alone. The modification time is set to a growing
        // second count starting at 1000001, far from the real write time. Each touch therefore
        // changes the stamp while the size stays the same.
        struct timespec times[2] = {{0, UTIME_OMIT}, {++clock_, 0}};
        // Flag 0 follows symbolic links.
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / rel).c_str(), times, 0), 0) << rel;
    }
    void remove(const std::string& rel) { fsutil::remove_tree(dir_ / rel); }
    const std::string& root() const { return dir_.path(); }

private:
    fsutil::TempDir dir_;
    // Seconds since the epoch. It is bumped before each use, so no two touches share a time.
    time_t clock_ = 1000000;
};

// Ten files covering each watched kind: the root marker, Python and Node dependency files, a
// Function entry and a nested helper, a query, and an App's metadata and source. The cases below
// change one of these from a known picture.
void baseline(Tree& t) {
    for (const char* f : {"vexamoor.toml", "pyproject.toml", "uv.lock", "package.json", "pnpm-lock.yaml",
                          "functions/orders/function.py", "functions/orders/sub/util.py", "queries/daily.sql",
                          "apps/shop/vexamoor.toml", "apps/shop/src/main.tsx"}) {
        t.write(f);
    }
}

// The expected changeSet of one case. Omitted fields default to nothing changed.
struct Want {
    Strings paths;
    bool model = false, python = false, node = false;
    Strings functions;
};

// Each case gets its own tree and scanner. A first scan primes the picture, one change is applied,
// and the second scan must report exactly the expected paths, flags and Function slugs.
TEST(Scanner, ChangesAndTheirConsequences) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> change;
        Want want;
    };
    const Case cases[] = {
        {"nothing", [](Tree&) {}, {}},
        {"uv.lock touched", [](Tree& t) { t.touch("uv.lock"); }, {{"uv.lock"}, true, true, false, {}}},
        {"pyproject edited", [](Tree& t) { t.write("pyproject.toml", "yy"); }, {{"pyproject.toml"}, true, true, false, {}}},
        {"pnpm lock touched", [](Tree& t) { t.touch("pnpm-lock.yaml"); }, {{"pnpm-lock.yaml"}, false, false, true, {}}},
        {"package.json edited", [](Tree& t) { t.write("package.json", "{}"); }, {{"package.json"}, false, false, true, {}}},
        {"function entry", [](Tree& t) { t.write("functions/orders/function.py", "yy"); },
         {{"functions/orders/function.py"}, true, false, false, {"orders"}}},
        {"one slug for two files",
         [](Tree& t) {
             // Two edited files under one Function must give its slug only once.
             t.write("functions/orders/function.py", "yy");
             t.touch("functions/orders/sub/util.py");
         },
         {{"functions/orders/function.py", "functions/orders/sub/util.py"}, true, false, false, {"orders"}}},
        {"file directly under functions", [](Tree& t) { t.write("functions/readme.md"); },
         {{"functions/readme.md"}, true, false, false, {}}},
        {"skipped inside the trees",
         [](Tree& t) {
             // None of these paths may be stamped: __pycache__, hidden directories, node_modules
             // and .pyc files. A .pyc under queries is skipped as well, so the expected change set
             // is empty.
             t.write("functions/orders/__pycache__/m.cpython-312.pyc");
             t.write("functions/orders/__pycache__/notes.txt");
             t.write("functions/.venv/lib/x.py");
             t.write("functions/orders/.cache/y");
             t.write("functions/orders/node_modules/p/index.js");
             t.write("functions/orders/stray.pyc");
             t.write("queries/old.pyc");
         },
         {}},
        {"query deleted", [](Tree& t) { t.remove("queries/daily.sql"); }, {{"queries/daily.sql"}, true, false, false, {}}},
        {"App metadata edited", [](Tree& t) { t.write("apps/shop/vexamoor.toml", "yy"); },
         {{"apps/shop/vexamoor.toml"}, true, false, false, {}}},
        {"App source edited", [](Tree& t) { t.write("apps/shop/src/main.tsx", "yy"); }, {}},
        {"new App with metadata", [](Tree& t) { t.write("apps/new/vexamoor.toml"); },
         {{"apps/new/vexamoor.toml"}, true, false, false, {}}},
        {"root marker becomes a directory",
         [](Tree& t) {
             // The path stays but stops being a regular file, so its stamp disappears and it is
             // reported as removed.
             t.remove("vexamoor.toml");
             fsutil::mkdir_p(t / "vexamoor.toml");
         },
         {{"vexamoor.toml"}, true, false, false, {}}},
        {"several at once",
         [](Tree& t) {
             // Edits made in mixed order must come back sorted, with their slugs sorted too. The
             // root README is outside every watched file and tree, so it adds nothing.
             t.write("functions/zeta/function.py");
             t.touch("pnpm-lock.yaml");
             t.write("functions/alpha/function.py");
             t.write("functions/orders/function.py", "yy");
             t.write("README.md", "ignored: not watched");
         },
         {{"functions/alpha/function.py", "functions/orders/function.py", "functions/zeta/function.py",
           "pnpm-lock.yaml"},
          true, false, true, {"alpha", "orders", "zeta"}}},
        {"link in a tree is stamped as the link",
         [](Tree& t) { fsutil::symlink("/nonexistent/target", t / "functions/orders/link.py"); },
         {{"functions/orders/link.py"}, true, false, false, {"orders"}}},
    };
    // Real filesystem access, shared by every case.
    filesystem::OS files;
    for (const auto& c : cases) {
        Tree t;
        baseline(t);
        scanner s(files, t.root());
        // The first scan only records the picture, so even a case with a pending edit must see
        // nothing here.
        auto first = s.Scan();
        ASSERT_TRUE(first.ok()) << c.name;
        EXPECT_TRUE(first->empty()) << c.name;
        EXPECT_TRUE(s.primed());
        // Changes go straight to disk between scans, which is the situation the scanner meets when
        // a user edits files.
        c.change(t);
        auto got = s.Scan();
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(got->paths, c.want.paths) << c.name;
        EXPECT_EQ(got->model, c.want.model) << c.name;
        EXPECT_EQ(got->pythonDependencies, c.want.python) << c.name;
        EXPECT_EQ(got->nodeDependencies, c.want.node) << c.name;
        EXPECT_EQ(got->functions, c.want.functions) << c.name;
        // The picture moved on: the same state reports nothing.
        EXPECT_TRUE(s.Scan()->empty()) << c.name;
    }
}

// Parts that do not exist yet, such as the functions directory, are not an error on the first
// scan. A tree that appears later is picked up as a change.
TEST(Scanner, FirstScanIsSilentAndMissingPartsAreNoFailure) {
    Tree t;
    filesystem::OS files;
    scanner s(files, t.root());
    EXPECT_FALSE(s.primed());
    t.write("vexamoor.toml");
    auto first = s.Scan();
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->empty());
    auto stamps = s.stamp();
    ASSERT_TRUE(stamps.ok());
    // Only the root marker exists, so exactly one stamp is taken.
    EXPECT_EQ(stamps->size(), 1u);
    t.write("functions/a/function.py");
    EXPECT_EQ(s.Scan()->functions, Strings{"a"});
}

// Runs classifyChanges on paths directly, with no filesystem involved.
TEST(ClassifyChanges, Table) {
    // A ".bak" next to App sources is not App metadata. "functions//x.py" has an empty slug
    // segment and names no Function.
    const auto got = classifyChanges({"apps/shop/src/vexamoor.toml.bak", "apps/x/vexamoor.toml", "functions//x.py",
                                      "functions/a/b/c.py", "other.txt"});
    // Set by the App metadata path and by the Function file.
    EXPECT_TRUE(got.model);
    EXPECT_FALSE(got.pythonDependencies || got.nodeDependencies);
    // Only "a" is a slug: nested files under it count toward it, and the empty segment gives none.
    EXPECT_EQ(got.functions, Strings{"a"});
    // Every input path is kept, including the ones that ask for nothing.
    EXPECT_EQ(got.paths.size(), 5u);
    EXPECT_FALSE(classifyChanges({"other.txt"}).model);
}

}  // namespace watcher
}  // namespace
}  // namespace vexamoor::dev
