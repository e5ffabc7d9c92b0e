// Scaffolding end to end: the executable lays a Workspace, adds each kind of
// resource, migrates a contract-1 checkout, recovers an add killed in the
// middle of its commit, plans under the source lock when another run holds
// it, survives hostile checkouts (a pipe as its journal, a key of 20,000
// parts) and asks its questions under a pseudo-terminal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/transaction_testutil.h"
#include "domains/generate/generate.h"
#include "domains/scaffold/scaffold.h"
#include "testsupport/e2e/e2e_support.h"
#include "workspace-bootstrap/bootstrap.h"

namespace vexamoor {
namespace {

namespace fsutil = filesystem::testutil;

// Every failure in the default error format ends with this notice on standard error, so expected
// error texts below append it to compare the whole stream exactly.
const std::string kLegacyNotice =
    "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during the "
    "compatibility window.\n";

// Reads the interpreter path from the test's own environment. An unset or empty value fails the
// current test, yet an empty string is still returned, so the run goes on and its own error shows
// what the child made of it.
std::string python312() {
    const char* p = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    EXPECT_TRUE(p && *p) << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12";
    return p ? p : "";
}

// Children get only the scrubbed base environment plus the one Python variable, so nothing else
// set in the developer's shell reaches the executable.
std::vector<std::string> environment() {
    return e2e::scrubbed_environment({"VEXAMOOR_WORKSPACE_MODEL_PYTHON=" + python312()});
}

// Runs the built executable in cwd and gives up after 60 seconds. The Outcome carries the exit
// status, both streams and whether the limit was hit.
e2e::Outcome vexamoor(const std::vector<std::string>& args, const std::string& cwd) {
    e2e::RunOptions o;
    o.env = environment();
    o.cwd = cwd;
    o.limit = std::chrono::seconds(60);
    return e2e::run(e2e::vexamoor_path(), args, o);
}

// Covers one checkout end to end: a byte-exact init report, an idempotent second init, a dry run
// that writes nothing, four adds that each end ready, no generated drift, and a refused slug that
// leaves no file behind.
TEST(ScaffoldE2E, InitThenEachAddEndsReady) {
    fsutil::TempDir co;
    // A fresh directory gets all five files as create, listed in sorted order, followed by the
    // resolve line and a single next step.
    auto init = vexamoor({"workspace", "init"}, co.path());
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(init.out, "Wrote in " + co.path() +
                            ":\n"
                            "  create     package.json\n"
                            "  create     pnpm-lock.yaml\n"
                            "  create     pyproject.toml\n"
                            "  create     uv.lock\n"
                            "  create     vexamoor.toml\n"
                            "\n"
                            "Workspace resolves with no problems.\n"
                            "\n"
                            "Next:\n"
                            "  - Add your first App with `vexamoor add app <slug>`; the empty Bootstrap has nothing "
                            "for `vexamoor dev` to serve.\n");
    // This run starts from "/" and names the checkout only through --directory. No entry may be
    // created a second time, and the marker file must be reported as unchanged.
    auto again = vexamoor({"workspace", "init", "--directory", co.path(), "-o", "json"}, "/");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("\"action\":\"create\""), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("{\"path\":\"vexamoor.toml\",\"action\":\"unchanged\"}"), std::string::npos);

    // The dry run prints the usual header with "Would", ends with the dry-run line and must not
    // create apps/.
    auto dry = vexamoor({"add", "app", "web", "--dry-run"}, co.path());
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with("Would write in " + co.path() + ":\n")) << dry.out;
    EXPECT_TRUE(dry.out.ends_with("\nDry run: nothing was written.\n")) << dry.out;
    EXPECT_FALSE(fsutil::exists(co.path() + "/apps"));

    // Each add runs on the checkout that the previous add left, so the second App, admin, is added
    // after a function and a query already exist.
    const std::vector<std::vector<std::string>> adds = {
        {"add", "app", "web"}, {"add", "function", "send-mail"}, {"add", "query", "daily"}, {"add", "app", "admin"}};
    for (const auto& args : adds) {
        auto r = vexamoor(args, co.path());
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.out << r.err;
        EXPECT_NE(r.out.find("\nWorkspace resolves with no problems.\n"), std::string::npos) << r.out;
    }
    // A non-zero status here means some add left generated files out of step with their sources.
    EXPECT_EQ(vexamoor({"generate", "--check"}, co.path()).status, 0) << "drift right after add";

    // A slug beginning with a digit is a usage error (status 2). The exact message names the query
    // file and its schema, and nothing is written.
    auto digit = vexamoor({"add", "query", "9lives"}, co.path());
    EXPECT_EQ(digit.status, 2);
    EXPECT_EQ(digit.err, "query \"9lives\" begins with a digit, which the generated TypeScript type and constant "
                         "names cannot; rename queries/9lives.sql and its schema file to a slug that begins with a "
                         "letter\n" + kLegacyNotice);
    EXPECT_FALSE(fsutil::exists(co.path() + "/queries/9lives.sql"));
}

// A contract-1 checkout built from the bootstrap's version-1 files refuses add app until it is
// migrated. A function added before migration is rewritten by migrate, and the marker file changes
// in one place only.
TEST(ScaffoldE2E, ContractOneFixtureMigrates) {
    fsutil::TempDir co;
    auto v1 = workspacebootstrap::FilesForVersion(1);
    ASSERT_TRUE(v1.ok());
    // Fixture paths are relative to the checkout root.
    for (const auto& f : *v1) fsutil::write_file(co.path() + "/" + f.Path, f.Content);
    auto refused = vexamoor({"add", "app", "web"}, co.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("run `vexamoor workspace migrate` first"), std::string::npos) << refused.err;

    // The test requires add function to succeed even under contract 1, which gives migrate a
    // function.py to update.
    ASSERT_EQ(vexamoor({"add", "function", "send-mail"}, co.path()).status, 0);
    // The marker is read after the function add, so the comparison below isolates what migrate
    // itself changed.
    const std::string marker = fsutil::read_file(co.path() + "/vexamoor.toml");
    // Migrate runs from the functions subdirectory, so it has to find the checkout root above its
    // working directory.
    auto migrated = vexamoor({"workspace", "migrate"}, co.path() + "/functions");
    ASSERT_EQ(migrated.status, 0) << migrated.out << migrated.err;
    EXPECT_NE(migrated.out.find("  update     functions/send-mail/function.py\n"), std::string::npos);
    EXPECT_NE(migrated.out.find("Review and commit the Contract v2 identity migration"), std::string::npos);
    std::string want = marker;
    // 12 is the length of "contract = 1". Only that span is swapped, so any other edit to the
    // file, such as a lost comment or changed spacing, breaks the equality.
    want.replace(want.find("contract = 1"), 12, "contract = 2");
    EXPECT_EQ(fsutil::read_file(co.path() + "/vexamoor.toml"), want) << "comments and spacing are kept";
    // The same App add that was refused before migration must now succeed.
    auto app = vexamoor({"add", "app", "web"}, co.path());
    EXPECT_EQ(app.status, 0) << app.out << app.err;
}

// A child adds an App and dies after the first file was promoted; the dry
// run refuses, a plain add recovers and finishes.
TEST(ScaffoldE2E, AddKilledMidCommitIsRecovered) {
    // The initialized checkout is the state the interrupted add starts from.
    fsutil::TempDir co;
    ASSERT_EQ(vexamoor({"workspace", "init"}, co.path()).status, 0);
    std::string detail;
    // The lambda wires the scaffold service to the real OS adapter and calls Add in this process,
    // under killed_at with the "promoted 0000" step and a count of 1. It returns "finished" or the
    // error text, so a run that was not killed shows up in detail.
    ASSERT_TRUE(fsutil::killed_at("promoted 0000", 1, [&](filesystem::OS& os) {
        // Files and ports both use the one OS object. Scaffolding takes the generation service, so
        // generation is built first.
        generate::FilesOf<filesystem::OS> files(os);
        workspacemodel::Ports ports{.files = &os};
        generate::Service generation(files, os, ports);
        scaffold::Service svc(files, os, ports, generation);
        scaffold::Options opts;
        opts.Directory = co.path();
        auto r = svc.Add(ctx::Context::background(), "app", "web", opts);
        return r.ok() ? std::string("finished") : errs::text(r.error());
    }, &detail)) << detail;
    // The journal left behind is what marks the checkout as interrupted; both commands below
    // depend on finding it.
    ASSERT_TRUE(fsutil::exists(co.path() + "/.vexamoor/transactions/current"));
    // The full tree, hidden metadata included, is recorded so the dry-run check also catches
    // changes inside .vexamoor.
    const auto crashed = fsutil::describe(fsutil::full_tree_of(co.path()));

    // The dry run must refuse with status 2 and leave the tree, journal included, exactly as the
    // crash left it.
    auto dry = vexamoor({"add", "app", "web", "--dry-run"}, co.path());
    EXPECT_EQ(dry.status, 2);
    EXPECT_EQ(dry.err, "an interrupted Workspace scaffold transaction in " + co.path() +
                           " needs recovery; rerun the command without --dry-run first\n" + kLegacyNotice);
    EXPECT_EQ(fsutil::describe(fsutil::full_tree_of(co.path())), crashed) << "--dry-run touched the journal";

    // A plain add first finishes recovery and then its own work. The journal is gone, package.json
    // is updated, App sources are created, and nothing has drifted.
    auto add = vexamoor({"add", "app", "web"}, co.path());
    EXPECT_EQ(add.status, 0) << add.out << add.err;
    EXPECT_FALSE(fsutil::exists(co.path() + "/.vexamoor/transactions/current"));
    EXPECT_NE(add.out.find("  update     package.json\n"), std::string::npos) << add.out;
    EXPECT_NE(add.out.find("  create     apps/web/src/main.tsx\n"), std::string::npos) << add.out;
    EXPECT_EQ(vexamoor({"generate", "--check"}, co.path()).status, 0);
}

// Copies every entry of the checkout `from` but its private metadata over `to`.
void copy_checkout(const std::string& from, const std::string& to) {
    // Names are collected and the directory is closed before copying. ASSERT_NE in a void function
    // returns early if the directory cannot be opened. Skipping .vexamoor leaves the destination's
    // own .vexamoor untouched.
    DIR* d = ::opendir(from.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != ".vexamoor") names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) fsutil::copy_tree(from + "/" + n, to + "/" + n);
}

// The executable started in the background; the outcome once it ends.
class Background {
public:
    // The options are copied into the worker lambda, so they outlive the constructor. The started
    // callback receives the child's pid from e2e::run on the worker thread while the test thread
    // polls pid(), hence the lock.
    Background(const std::vector<std::string>& args, const std::string& cwd) {
        e2e::RunOptions o;
        o.env = environment();
        o.cwd = cwd;
        o.limit = std::chrono::seconds(90);
        o.started = [this](pid_t pid) {
            std::lock_guard lk(mu_);
            pid_ = pid;
        };
        // outcome_ is written only by the worker thread and read only after finish has joined it.
        thread_ = std::thread([this, args, o] { outcome_ = e2e::run(e2e::vexamoor_path(), args, o); });
    }
    // If a test returns before finish, the destructor still waits for the child, at most until the
    // 90-second limit.
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    // pid_ is -1 until the child has started; waiting_for_lock treats that as not waiting.
    pid_t pid() const {
        std::lock_guard lk(mu_);
        return pid_;
    }
    // Whether it waits for a whole-file lock that someone else holds.
    bool waiting_for_lock() const { return pid() > 0 && fsutil::waiting_for_flock(pid()); }
    // Call at most once: joining a thread that was already joined throws std::system_error.
    const e2e::Outcome& finish() {
        thread_.join();
        return outcome_;
    }

private:
    // Mutable so that the const pid() can lock it.
    mutable std::mutex mu_;
    pid_t pid_ = -1;
    e2e::Outcome outcome_;
    std::thread thread_;
};

// Two adds at once: the second plans under the Workspace source lock, after
// the first committed. The test holds the lock, starts `add query q1`, adds
// the App a1 meanwhile (copied from a twin checkout), then lets go: q1's
// plan must see a1, whose client then carries q1. Planned before the wait,
// a1's client lacked q1 while both runs reported a ready Workspace.
TEST(ScaffoldE2E, ConcurrentAddsPlanOneAfterTheOther) {
    // twin holds a copy of co in which a1 is added. That App is later copied into co while q1 is
    // blocked, standing in for a second run that commits first.
    fsutil::TempDir co, twin;
    ASSERT_EQ(vexamoor({"workspace", "init"}, co.path()).status, 0);
    ASSERT_EQ(vexamoor({"add", "app", "web"}, co.path()).status, 0);
    // The copy is taken after web exists, so both checkouts share the same Workspace state up to
    // a1.
    fsutil::copy_tree(co.path(), twin.path() + "/co");
    const std::string other = twin.path() + "/co";
    auto a1 = vexamoor({"add", "app", "a1"}, other);
    ASSERT_EQ(a1.status, 0) << a1.out << a1.err;

    filesystem::OS os;
    // While this lock is held, the q1 add can neither plan nor commit.
    auto held = os.HoldWorkspaceSourceLock(co.path());
    ASSERT_TRUE(held.ok()) << errs::text(held.error());
    Background q1({"add", "query", "q1"}, co.path());
    // Polling until the child is seen blocked in flock ensures the copy below happens during the
    // wait, not before q1 reaches it.
    const bool waited = fsutil::eventually([&] { return q1.waiting_for_lock(); });
    EXPECT_TRUE(waited) << "add query never waited for the source lock";
    // Copying while the lock is held leaves co with a1's sources, which q1 has not yet read.
    copy_checkout(other, co.path());
    // Releasing lets q1 take the lock and plan against a checkout that now includes a1.
    ASSERT_TRUE((*held)->Release().ok());
    const e2e::Outcome& added = q1.finish();
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_NE(added.out.find("\nWorkspace resolves with no problems.\n"), std::string::npos) << added.out;
    // q1's own run rewriting a1's generated client proves its plan saw a1.
    EXPECT_NE(added.out.find("  update     apps/a1/src/generated/vexamoor.ts\n"), std::string::npos) << added.out;
    auto check = vexamoor({"generate", "--check"}, co.path());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The generated client of a1 must mention q1 after the run.
    EXPECT_NE(fsutil::read_file(co.path() + "/apps/a1/src/generated/vexamoor.ts").find("q1"), std::string::npos);
}

// The wait for a held source lock has no time limit, but SIGINT and SIGTERM
// end it (they were caught and the wait restarted); the checkout is left as
// it was.
TEST(ScaffoldE2E, SignalsEndTheWaitForTheSourceLock) {
    // Each case starts a command against a held source lock, signals it once it is seen waiting,
    // and expects status 1 with a cancellation message and the checkout unchanged.
    fsutil::TempDir co;
    ASSERT_EQ(vexamoor({"workspace", "init"}, co.path()).status, 0);
    ASSERT_EQ(vexamoor({"add", "app", "web"}, co.path()).status, 0);
    // tree_of is used here rather than full_tree_of, so the final comparison covers the tree that
    // tree_of describes.
    const auto before = fsutil::describe(fsutil::tree_of(co.path()));
    filesystem::OS os;
    auto held = os.HoldWorkspaceSourceLock(co.path());
    ASSERT_TRUE(held.ok()) << errs::text(held.error());
    // The add wraps the lock error in its transaction prefix and its expected text ends with a
    // newline; generate's text is matched as a substring without one.
    struct Case {
        std::vector<std::string> args;
        int sig;
        std::string err;
    } cases[] = {
        {{"add", "query", "q1"}, SIGINT,
         "apply Workspace scaffold transaction: acquire Workspace source lock: context canceled\n"},
        {{"generate"}, SIGTERM, "acquire Workspace source lock: context canceled"},
    };
    for (const auto& c : cases) {
        Background run(c.args, co.path());
        EXPECT_TRUE(fsutil::eventually([&] { return run.waiting_for_lock(); })) << c.args[0];
        ::kill(run.pid(), c.sig);
        const e2e::Outcome& o = run.finish();
        // A result that is not timed out shows the signal ended the wait, not the 90-second limit.
        EXPECT_FALSE(o.timed_out) << c.args[0];
        EXPECT_EQ(o.status, 1) << c.args[0] << ": " << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    // Each Background is joined at the end of its loop iteration, so both runs are over before the
    // lock is let go.
    ASSERT_TRUE((*held)->Release().ok());
    EXPECT_EQ(fsutil::describe(fsutil::tree_of(co.path())), before);
}

// A named pipe in the journal's place is refused at once: it held every
// command on the checkout in open(2), through Ctrl-C and SIGTERM.
TEST(ScaffoldE2E, ANamedPipeAsTheJournalIsRefused) {
    // Every command that reads the journal must refuse a FIFO where manifest.json should be, exit
    // non-zero within its time limit, and leave the FIFO in place.
    fsutil::TempDir co;
    ASSERT_EQ(vexamoor({"workspace", "init"}, co.path()).status, 0);
    fsutil::mkdir_p(co.path() + "/.vexamoor/transactions/current", 0700);
    // Nothing ever opens this FIFO for writing, so a plain open for reading would block
    // indefinitely.
    ASSERT_EQ(::mkfifo((co.path() + "/.vexamoor/transactions/current/manifest.json").c_str(), 0600), 0);
    const std::string refused = "interrupted Workspace transaction manifest is not a regular file\n";
    // The three commands each reach the journal and must report the same refusal.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"generate"}, {"add", "query", "q1"}, {"workspace", "migrate"}}) {
        auto o = vexamoor(args, co.path());
        EXPECT_FALSE(o.timed_out) << args[0];
        EXPECT_NE(o.status, 0) << args[0];
        EXPECT_NE(o.err.find(refused), std::string::npos) << args[0] << ": " << o.err;
    }
    struct stat st {};
    // lstat examines the entry itself, so the check sees the pipe and not anything it might point
    // to.
    ASSERT_EQ(::lstat((co.path() + "/.vexamoor/transactions/current/manifest.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}

// A dotted key of 20,000 parts, as a key, a header or inside an inline
// table, in the root file or an App's, ends every command that reads the
// checkout as a document nested too deep already did (a parse diagnostic,
// exit 2), where it ended them with SIGSEGV.
TEST(ScaffoldE2E, DeeplyDottedTomlIsRefusedAsDeepArraysAre) {
    // deep is "a" followed by 19,999 copies of ".a": 20,000 dotted parts in all.
    std::string deep = "a";
    for (int i = 1; i < 20000; ++i) deep += ".a";
    // 300 nested brackets are the reference input; the test requires them to end with a parse
    // diagnostic, and each deep key must fail the same way.
    const std::string arrays = "deep = " + std::string(300, '[') + std::string(300, ']') + "\n";
    struct Form {
        std::string file, text;
    } forms[] = {
        {"vexamoor.toml", deep + " = 1\n"},
        {"vexamoor.toml", "[" + deep + "]\n"},
        {"apps/web/vexamoor.toml", "x = { " + deep + " = 1 }\n"},
        {"apps/web/vexamoor.toml", "[[" + deep + "]]\n"},
    };
    // The decoder's own words differ (where, and which bound); the rest must not.
    const auto decoder_fault = [](std::string text) {
        const std::string at = "is not valid TOML: ";
        for (size_t i = text.find(at); i != std::string::npos; i = text.find(at, i + 1)) {
            text.replace(i + at.size(), text.find('\n', i) - i - at.size(), "...");
        }
        return text;
    };
    fsutil::TempDir co;
    ASSERT_EQ(vexamoor({"workspace", "init"}, co.path()).status, 0);
    ASSERT_EQ(vexamoor({"add", "app", "web"}, co.path()).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"generate"}, {"add", "query", "q1"}, {"workspace", "migrate"}};
    for (const auto& f : forms) {
        const std::string path = co.path() + "/" + f.file;
        // The original text is restored after each form, so every form starts from the same file.
        const std::string kept = fsutil::read_file(path);
        std::vector<e2e::Outcome> as_arrays;
        // Reference outcomes for the deep arrays are taken on this very file, so the comparison
        // differs only in the kind of nesting.
        fsutil::write_file(path, kept + arrays);
        for (const auto& args : commands) as_arrays.push_back(vexamoor(args, co.path()));
        fsutil::write_file(path, kept + f.text);
        for (size_t i = 0; i < commands.size(); ++i) {
            const e2e::Outcome o = vexamoor(commands[i], co.path());
            // The label carries the file, the first 8 characters of the form and the command,
            // which tells failing forms apart.
            const std::string where = f.file + " " + f.text.substr(0, 8) + ": " + commands[i][0];
            EXPECT_EQ(o.status, 2) << where << ": " << o.out << o.err;
            EXPECT_EQ(o.status, as_arrays[i].status) << where;
            EXPECT_EQ(decoder_fault(o.out), decoder_fault(as_arrays[i].out)) << where;
            EXPECT_EQ(decoder_fault(o.err), decoder_fault(as_arrays[i].err)) << where;
            // Whenever the decoder's own message appears, it must name the 512-level bound.
            if (o.err.find("is not valid TOML: ") != std::string::npos) {
                EXPECT_NE(o.err.find(": exceeded maximum nesting depth of 512"), std::string::npos) << o.err;
            }
        }
        fsutil::write_file(path, kept);
    }
    // None of the refused adds may leave the query file behind.
    EXPECT_FALSE(fsutil::exists(co.path() + "/queries/q1.sql"));
}

// Runs the executable on a pseudo-terminal, answering each prompt (a text
// the output ends with) in turn; returns the exit status and everything shown.
std::pair<int, std::string> onTerminal(const std::vector<std::string>& args, const std::string& cwd,
                                       const std::vector<std::pair<std::string, std::string>>& answers) {
    // The environment is built in the parent, before forking.
    std::vector<std::string> env = environment();
    int master = -1;
    // forkpty makes a new pseudo-terminal the child's controlling terminal and standard streams.
    // The parent reads and writes the child's screen and keyboard through master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // 127 is the status a shell uses when a command cannot be run, so a failed chdir or execve
        // looks like that.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(e2e::vexamoor_path().c_str())};
        const std::string exe = e2e::vexamoor_path();
        // argv[0] points into exe, which stays alive until execve.
        argv[0] = const_cast<char*>(exe.c_str());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // std::string::data gives the non-const char* that execve's envp needs.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    std::string shown;
    size_t next = 0;
    // Each poll lasts at most 200 ms, so the loop checks the 60-second deadline at least that
    // often.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        shown.append(buf, static_cast<size_t>(n));
        // The suffix is checked only after a read, so a prompt must be the very end of what has
        // been shown so far. Answers are given in order, each once; after "Kind [1]: " appears,
        // "3\n" is typed.
        if (next < answers.size() && shown.ends_with(answers[next].first)) {
            const std::string line = answers[next++].second + "\n";
            EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is reported as 128 plus its number, the way shells report it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), shown};
}

// Four prompted runs: an accepted add, a declined add, an unknown kind and a refusal when input is
// disabled.
TEST(ScaffoldE2E, InteractiveAddOnATerminal) {
    fsutil::TempDir co;
    ASSERT_EQ(vexamoor({"workspace", "init"}, co.path()).status, 0);
    // "3" picks the third entry in the kind menu; the test then expects a query file and its
    // schema to exist.
    auto [status, shown] = onTerminal({"add"}, co.path(),
                                      {{"Kind [1]: ", "3"}, {"Query name: ", "daily"},
                                       {"Add query \"daily\" to this Workspace? [y/N] ", "y"}});
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("  1) app       Vite React App under apps/<slug>/"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  create     queries/daily.sql"), std::string::npos) << shown;
    EXPECT_TRUE(fsutil::exists(co.path() + "/queries/daily.schema.json"));

    // The kind may also be typed by name. Only the "[y/N] " suffix is matched for the
    // confirmation, and "n" ends with status 1 having written nothing.
    auto [declined, text] = onTerminal({"add"}, co.path(),
                                       {{"Kind [1]: ", "function"}, {"Function name: ", "mailer"},
                                        {"[y/N] ", "n"}});
    EXPECT_EQ(declined, 1) << text;
    EXPECT_FALSE(fsutil::exists(co.path() + "/functions"));

    // Kind names are matched as written: "Query" is unknown, with status 2 and the list of valid
    // kinds.
    auto [unknown, said] = onTerminal({"add"}, co.path(), {{"Kind [1]: ", "Query"}});
    EXPECT_EQ(unknown, 2) << said;
    EXPECT_NE(said.find("unknown resource kind \"Query\" -- choose one of: app, function, query"), std::string::npos)
        << said;

    // With --no-input and no kind, the command refuses with status 2 even though a terminal is
    // present.
    auto [noInput, refusal] = onTerminal({"add", "--no-input"}, co.path(), {});
    EXPECT_EQ(noInput, 2) << refusal;
    EXPECT_NE(refusal.find("`vexamoor add` needs a resource kind when it is not run in a terminal: app, function, "
                           "query"),
              std::string::npos)
        << refusal;
}

}  // namespace
}  // namespace vexamoor
