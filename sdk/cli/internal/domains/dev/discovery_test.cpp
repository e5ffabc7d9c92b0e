// The Workspace root search over real directories and links, and the nearest
// interrupted transaction over a recording recovery.
#include "domains/dev/discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "domains/dev/dev_testing.h"
#include "ports/failure.h"

namespace vexamoor::dev {
namespace {

namespace fsutil = filesystem::testutil;

using testing::Files;

// Renders a result as "root <path>" or "<failure code> <error text>", with "?" when the error is
// no ports::Failure, so each case compares one string.
std::string outcome(const errs::Result<std::string>& got) {
    if (got.ok()) return "root " + *got;
    const auto* f = errs::as<ports::Failure>(got.error());
    return (f ? std::to_string(f->code()) : std::string("?")) + " " + errs::text(got.error());
}

TEST(FindWorkspaceRoot, Table) {
    fsutil::TempDir tmp;
    const std::string t = tmp.path();
    // Creates the parent directories of rel under the temporary directory, then writes the file;
    // rel must contain a slash.
    auto file = [&](const std::string& rel, const std::string& data = "") {
        fsutil::mkdir_p(t + "/" + rel.substr(0, rel.rfind('/')));
        fsutil::write_file(t + "/" + rel, data);
    };
    file("co/vexamoor.toml");
    fsutil::mkdir_p(t + "/co/queries/deep");
    file("co/apps/web/vexamoor.toml");
    fsutil::mkdir_p(t + "/co/apps/web/src");
    // An App-shaped directory whose grandparent has no marker is itself the root.
    file("loose/apps/web/vexamoor.toml");  // no root marker two levels up
    // A directory link to the co checkout; starting through it finds the marker but then fails the
    // symlink check on the root.
    fsutil::symlink(t + "/co", t + "/via-link");
    file("linked/real.toml");
    // A relative target resolved beside the link, so vexamoor.toml is a link to a regular file and
    // counts as a marker.
    fsutil::symlink("real.toml", t + "/linked/vexamoor.toml");
    fsutil::mkdir_p(t + "/co/nested/vexamoor.toml");  // a directory is no marker
    fsutil::mkdir_p(t + "/outside/x");

    struct Case {
        const char* name;
        std::string start;
        std::string cwd;
        std::string want;
    };
    // A non-empty cwd pairs with a relative start; an empty cwd makes WorkingDirectory fail, which
    // matters only for a relative start such as "x".
    const Case cases[] = {
        {"a subdirectory", t + "/co/queries/deep", "", "root " + t + "/co"},
        {"the root itself, with a trailing slash", t + "/co/", "", "root " + t + "/co"},
        {"inside an App with its own marker", t + "/co/apps/web/src", "", "root " + t + "/co"},
        {"an App directory without a root above", t + "/loose/apps/web", "", "root " + t + "/loose/apps/web"},
        {"a directory named vexamoor.toml", t + "/co/nested/vexamoor.toml", "", "root " + t + "/co"},
        {"a marker that links to a file", t + "/linked", "", "root " + t + "/linked"},
        {"relative to the working directory", "queries/../queries", t + "/co", "root " + t + "/co"},
        {"through a linked directory", t + "/via-link/queries", "",
         "2 Workspace root " + t + "/via-link must not contain a symlinked path component"},
        {"outside any checkout", "outside/x", t,
         "4 not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above outside/x"},
        {"no working directory", "x", "", "2 resolve starting directory: getcwd: no such file or directory"},
        {"empty", "", "", "2 a starting directory is required"},
    };
    for (const auto& c : cases) {
        // Each case gets its own adapter carrying that case's working directory.
        Files files(c.cwd);
        EXPECT_EQ(outcome(FindWorkspaceRoot(files, c.start)), c.want) << c.name;
    }
    // The empty-start failure must also expose its text as a safe message.
    Files files("");
    auto empty = FindWorkspaceRoot(files, "");
    EXPECT_EQ(errs::find_safe_message(empty.error()).value_or(""), "a starting directory is required");
}

// Answers from a table by directory; records every question.
class Recovery final : public SourceTransactionRecovery {
public:
    // Answers by the exact directory string; a directory absent from the map is not pending.
    std::map<std::string, errs::Result<bool>> pending;
    // What every RecoverFilesAtomic call returns; a case may set false or an error.
    errs::Result<bool> recovered = true;
    // Every question in call order, showing how far the climb went and whether recovery was tried.
    std::vector<std::string> calls;

    errs::Result<bool> HasPendingFilesAtomic(const std::string& dir) override {
        calls.push_back("has " + dir);
        auto it = pending.find(dir);
        return it == pending.end() ? errs::Result<bool>(false) : it->second;
    }
    errs::Result<bool> RecoverFilesAtomic(const std::string& dir) override {
        calls.push_back("recover " + dir);
        return recovered;
    }
};

// Renders a lookup as "[directory] found" plus the error text when there is one.
std::string lookup(const TransactionLookup& l) {
    return "[" + l.directory + "] " + (l.found ? "true" : "false") + (l.error ? " " + errs::text(l.error) : "");
}

TEST(NearestSourceTransaction, Table) {
    struct Case {
        const char* name;
        std::function<void(Recovery&)> arrange;
        std::string start;
        std::string find;
        std::string recover;
        std::vector<std::string> recoverCalls;
    };
    const errs::Error boom = errs::make("interrupted Workspace transaction is not a private directory");
    // Serves both as an inspection failure, which stops the climb at /a so "/" is never asked and
    // recovery never called, and as a recovery failure.
    const Case cases[] = {
        {"none up to the root", [](Recovery&) {}, "/a/b", "[] false", "[] false", {"has /a/b", "has /a", "has /"}},
        {"pending at a parent", [](Recovery& r) { r.pending.insert({"/a", true}); }, "/a/b", "[/a] true", "[/a] true",
         {"has /a/b", "has /a", "recover /a"}},
        {"nothing left to settle",
         [](Recovery& r) {
             // The search still reports /a pending, but the recovery reports false since nothing
             // was settled.
             r.pending.insert({"/a", true});
             r.recovered = false;
         },
         "/a/b", "[/a] true", "[/a] false", {"has /a/b", "has /a", "recover /a"}},
        {"an inspection fails", [&](Recovery& r) { r.pending.insert({"/a", boom}); }, "/a/b",
         "[/a] false " + errs::text(boom), "[/a] false " + errs::text(boom), {"has /a/b", "has /a"}},
        {"the recovery fails",
         [&](Recovery& r) {
             // The search finds /a/b itself pending; the recovery keeps /a/b but turns found false
             // and carries the error.
             r.pending.insert({"/a/b", true});
             r.recovered = boom;
         },
         "/a/b", "[/a/b] true", "[/a/b] false " + errs::text(boom), {"has /a/b", "recover /a/b"}},
        {"a relative start as passed", [](Recovery&) {}, "a/b", "[] false", "[] false", {"has a/b", "has a", "has ."}},
    };
    // Each case runs on two fresh recorders, one for the search alone and one for search plus
    // recovery; only the second's calls are compared, and the relative case ends at "." because
    // its parent is itself.
    for (const auto& c : cases) {
        Recovery find;
        c.arrange(find);
        EXPECT_EQ(lookup(FindNearestSourceTransaction(find, c.start)), c.find) << c.name;
        Recovery recover;
        c.arrange(recover);
        EXPECT_EQ(lookup(RecoverNearestSourceTransaction(recover, c.start)), c.recover) << c.name;
        EXPECT_EQ(recover.calls, c.recoverCalls) << c.name;
    }
}

}  // namespace
}  // namespace vexamoor::dev
