// ExecRunner against real children: search path, environment, captures,
// exit codes, cancellation and a grandchild that keeps the pipes open.
#include "workspace-build/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "testsupport/waits.h"

namespace vexamoor::workspacebuild {
namespace {

using namespace std::chrono_literals;
namespace tu = filesystem::testutil;

const std::vector<std::string> kSystem = {"PATH=/usr/bin:/bin", "LANG=C"};

// Builds a command that the runner looks up by the name sh on its own search path; the whole
// script is one argument after -c, so the shell does its parsing and quoting.
Command sh(std::string script) {
    Command c;
    c.Name = "sh";
    c.Args = {"-c", std::move(script)};
    return c;
}

// Run reports failures such as a tool not being found through its status, while the result still
// carries fields like Started, so a case needs both.
struct Ran {
    CommandResult r;
    errs::Error err;
};

// Takes the status's error, which cases compare with nullptr for success; the default is a
// background context, so only the cancellation case passes its own.
Ran run(Runner& runner, const Command& cmd, const ctx::Context& c = ctx::Context::background()) {
    Ran out;
    out.err = runner.Run(c, cmd, out.r).error();
    return out;
}

// String joins the name and each argument with single spaces and quotes nothing.
TEST(CommandText, NameAndArgumentsJoinedWithoutQuoting) {
    Command c;
    c.Name = "pnpm";
    c.Args = {"install", "--frozen-lockfile"};
    EXPECT_EQ(c.String(), "pnpm install --frozen-lockfile");
}

// Trace with bound 4: the empty write stores nothing and truncates nothing; "abcd" fills the
// buffer exactly without truncation; "e" is dropped and sets truncated. The marker is appended
// only when with_marker is true and something was dropped. Every write reports ok, even a dropped
// one.
TEST(BoundedCapture, BoundsMarkerAndShortWrites) {
    boundedCommandBuffer b(4);
    EXPECT_TRUE(b.write("").ok());
    bool truncated = true;
    EXPECT_EQ(b.Result(true, &truncated), "");
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(b.write("abcd").ok());
    EXPECT_EQ(b.Result(true, &truncated), "abcd");
    EXPECT_FALSE(truncated);  // exactly full
    EXPECT_TRUE(b.write("").ok());
    EXPECT_EQ(b.Result(true, &truncated), "abcd");
    EXPECT_FALSE(truncated);  // an empty write never truncates
    EXPECT_TRUE(b.write("e").ok());
    EXPECT_EQ(b.Result(false, &truncated), "abcd");
    EXPECT_TRUE(truncated);
    EXPECT_EQ(b.Result(true), std::string("abcd") + std::string(kTruncationMarker));
    EXPECT_EQ(kTruncationMarker.size(), 30u);

    // A write that crosses the bound keeps its head: "ab" plus the "c" of "cd" gives "abc", and
    // the dropped "d" marks the buffer truncated.
    boundedCommandBuffer partial(3);
    (void)partial.write("ab");
    (void)partial.write("cd");
    EXPECT_EQ(partial.Result(false, &truncated), "abc");
    EXPECT_TRUE(truncated);
    // A negative bound keeps everything: 3 << 20 is 3145728 bytes, all held. Nothing is dropped,
    // so with_marker adds nothing.
    boundedCommandBuffer unbounded(-1);
    (void)unbounded.write(std::string(3 << 20, 'x'));
    EXPECT_EQ(unbounded.Result(true).size(), size_t(3 << 20));
}

TEST(Environment, MergeAndPrepend) {
    // Trace: FOO=1 replaces FOO=0 in place and FOO=2 then replaces it again. "BAR" (no "=") and
    // "=x" (empty key) are skipped. NOEQ=3 is appended at the end because the base entry "NOEQ"
    // has no "=" and so holds no key NOEQ.
    EXPECT_EQ(mergeCommandEnvironment({"A=1", "FOO=0", "NOEQ", "B=2"}, {"FOO=1", "FOO=2", "BAR", "=x", "NOEQ=3"}),
              (std::vector<std::string>{"A=1", "FOO=2", "NOEQ", "B=2", "NOEQ=3"}));

    // Passed as this process's environment; childEnvironment uses it as the base only when the
    // runner has no environment of its own.
    const std::vector<std::string> inherited = {"PATH=/inherited", "HOME=/h"};
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> runner;
        std::vector<std::string> prepend, env;
        std::optional<std::vector<std::string>> want;
    };
    // A prepend list of only empty entries joins to empty text, so nothing changes. The first case
    // still returns the runner's environment. The second returns absent, meaning the child
    // inherits.
    const std::vector<Case> cases = {
        {"nothing to change keeps the runner's", std::vector<std::string>{"PATH=/usr/bin"}, {""}, {},
         std::vector<std::string>{"PATH=/usr/bin"}},
        {"nothing to change and no runner env inherits", std::nullopt, {}, {}, std::nullopt},
        {"prepend before the old value, empty entries ignored", std::vector<std::string>{"A=1", "PATH=/usr/bin"},
         {"", "/w/node_modules/.bin"}, {}, std::vector<std::string>{"A=1", "PATH=/w/node_modules/.bin:/usr/bin"}},
        {"an empty PATH gets no trailing colon", std::vector<std::string>{"PATH="}, {"/d"}, {},
         std::vector<std::string>{"PATH=/d"}},
        {"no PATH entry: appended", std::vector<std::string>{"A=1"}, {"/d", "/e"}, {},
         std::vector<std::string>{"A=1", "PATH=/d:/e"}},
        {"no runner env: this process's is the base", std::nullopt, {"/d"}, {"X=1"},
         std::vector<std::string>{"PATH=/d:/inherited", "HOME=/h", "X=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(childEnvironment(c.runner, inherited, c.prepend, c.env), c.want) << c.name;
    }
}

// One process adapter serves as both the process port and the finder; kSystem is the runner
// environment, so the search sees only /usr/bin and /bin.
TEST(ExecRunner, RunsChildrenAndReportsHowTheyEnded) {
    process::OS os;
    ExecRunner runner(os, os, kSystem, {});
    struct Case {
        std::string name;
        Command cmd;
        int exit_code;
        std::string output, stdout_ = "";
        bool output_truncated = false, stdout_truncated = false;
    };
    // With CaptureStdout set, Stdout holds only "a" while Output holds both streams, "ab".
    Command capture = sh("printf a; printf b >&2");
    capture.CaptureStdout = true;
    // The combined stream is "12345678" (eight bytes) with a bound of 6, so it becomes "123456"
    // plus the marker. Stdout "12345" with a bound of 2 becomes "12", truncated but with no
    // marker.
    Command small = sh("printf 12345; printf 678 >&2");
    small.CaptureStdout = true;
    small.MaxOutputBytes = 6;
    small.MaxStdoutBytes = 2;
    // Both streams are written into one pipe, so the interleaving o1 e1 o2 e2 survives exactly.
    Command merged = sh("printf o1; printf e1 >&2; printf o2; printf e2 >&2");
    // Expected "2|/w/node_modules/.bin:/usr/bin:/bin": the last FOO override wins, BAR and =x are
    // skipped, and the one non-empty prepend goes in front of kSystem's PATH.
    Command env = sh("printf %s \"$FOO|$PATH\"");
    env.Env = {"FOO=1", "FOO=2", "BAR", "=x"};
    env.PathPrepend = {"", "/w/node_modules/.bin"};
    // A signal death reports -1, while exit 130 stays 130. The two 1048576-byte cases check that
    // the bound counts exactly: one byte more drops a byte and adds the marker. Stdout stays empty
    // because CaptureStdout is off.
    const std::vector<Case> cases = {
        {"exit status", sh("exit 3"), 3, ""},
        {"killed by a signal", sh("kill -9 $$"), -1, ""},
        {"exit 130 is not a signal", sh("exit 130"), 130, ""},
        {"both streams in order through one pipe", merged, 0, "o1e1o2e2"},
        {"standard output alone on request", capture, 0, "ab", "a"},
        {"bounds of both captures, marker on the combined one only", small, 0,
         "123456" + std::string(kTruncationMarker), "12", true, true},
        {"environment merged and PATH prepended", env, 0, "2|/w/node_modules/.bin:/usr/bin:/bin"},
        {"exactly the default bound is not truncated", sh("head -c 1048576 /dev/zero | tr '\\0' x"), 0,
         std::string(1048576, 'x')},
        {"one byte over the default bound", sh("head -c 1048577 /dev/zero | tr '\\0' x"), 0,
         std::string(1048576, 'x') + std::string(kTruncationMarker), "", true},
    };
    // Every case must start and return no error. A non-zero exit or a signal is reported in the
    // result, not as a failure of Run.
    for (const auto& c : cases) {
        Ran got = run(runner, c.cmd);
        ASSERT_EQ(got.err, nullptr) << c.name << ": " << errs::text(got.err);
        EXPECT_TRUE(got.r.Started) << c.name;
        EXPECT_EQ(got.r.ExitCode, c.exit_code) << c.name;
        EXPECT_EQ(got.r.Output, c.output) << c.name;
        EXPECT_EQ(got.r.Stdout, c.stdout_) << c.name;
        EXPECT_EQ(got.r.OutputTruncated, c.output_truncated) << c.name;
        EXPECT_EQ(got.r.StdoutTruncated, c.stdout_truncated) << c.name;
    }
}

TEST(ExecRunner, FindsToolsOnlyOnItsOwnSearchPath) {
    tu::TempDir dir;
    const std::string bin = dir / "bin";
    tu::mkdir_p(bin);
    // node and vite are executable, while plain (mode 0644) lacks the execute bit and must not be
    // found.
    tu::write_file(bin + "/node", "#!/bin/sh\necho node-from-bin\n", 0755);
    tu::write_file(bin + "/vite", "#!/bin/sh\necho vite\n", 0755);
    tu::write_file(bin + "/plain", "#!/bin/sh\n", 0644);
    process::OS os;

    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> env;
        Command cmd;
        std::string want_output;  // empty: not found
    };
    Command node;
    node.Name = "node";
    Command python;
    python.Name = "python";
    // The absolute executable lies under a directory that does not exist. The expected error names
    // the command's Name, python, not this path.
    python.Executable = dir / "missing/python3";
    Command vite;
    vite.Name = "vite";
    // vite exists only in a prepended directory; the prepend changes the child's PATH but not the
    // runner's search, so vite is not found.
    vite.PathPrepend = {bin};
    Command plain;
    plain.Name = "plain";
    // The last case has no runner environment, so the search uses inherited, whose PATH is bin,
    // and finds node there.
    const std::vector<Case> cases = {
        {"no PATH entry", std::vector<std::string>{"HOME=/h"}, node, ""},
        {"found on the runner's PATH", std::vector<std::string>{"PATH=/nonexistent:" + bin}, node, "node-from-bin\n"},
        {"a missing absolute executable is named by the command's name", kSystem, python, ""},
        {"the prepended directories take no part in the search", kSystem, vite, ""},
        {"no execute bit", std::vector<std::string>{"PATH=" + bin}, plain, ""},
        // Empty and relative elements never reach the working directory.
        {"empty and relative elements", std::vector<std::string>{"PATH=::.:bin"}, node, ""},
        {"no runner env: this process's search path", std::nullopt, node, "node-from-bin\n"},
    };
    // The working directory becomes dir, where the relative element "bin" and "." would reach the
    // tools. The case with empty and relative elements therefore proves that these elements are
    // skipped.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const auto& c : cases) {
        // A fresh runner for each case, because the environment is fixed at construction;
        // inherited is always PATH=bin.
        ExecRunner runner(os, os, c.env, {"PATH=" + bin});
        Ran got = run(runner, c.cmd);
        // An empty expectation means not found: an ErrBuildToolNotFound error naming the command,
        // and a child that never started.
        if (c.want_output.empty()) {
            ASSERT_NE(got.err, nullptr) << c.name;
            EXPECT_TRUE(errs::is(got.err, ErrBuildToolNotFound())) << c.name;
            EXPECT_EQ(errs::text(got.err), "build tool not found: " + c.cmd.Name) << c.name;
            EXPECT_FALSE(got.r.Started) << c.name;
        } else {
            ASSERT_EQ(got.err, nullptr) << c.name << ": " << errs::text(got.err);
            EXPECT_EQ(got.r.Output, c.want_output) << c.name;
        }
    }
    ASSERT_EQ(::chdir(old), 0);
}

TEST(ExecRunner, CancellationAndLingeringGrandchildren) {
    process::OS os(300ms);
    ExecRunner runner(os, os, kSystem, {});
    tu::TempDir dir;
    const std::string ready = dir / "ready";
    const std::string grandchild = dir / "grandchild";

    // Cancelled once the child has printed and ignores the interrupt: it is
    // killed after the delay.
    auto c = ctx::Context::background().with_cancel();
    // The child creates the ready file only after printing and ignoring SIGINT. Cancelling after
    // the file appears therefore hits a child that already has output and will not stop on the
    // interrupt.
    std::thread canceller([&] {
        testsupport::wait_until([&] { return tu::exists(ready); });
        c.cancel();
    });
    // The endless loop is ended only by the kill, which yields exit code -1 with no error and
    // keeps the "started" already written.
    Ran cancelled = run(runner, sh("printf started; trap '' INT; touch " + ready + "; while :; do sleep 0.05; done"), c);
    canceller.join();
    EXPECT_EQ(cancelled.err, nullptr) << errs::text(cancelled.err);
    EXPECT_TRUE(cancelled.r.Started);
    EXPECT_EQ(cancelled.r.ExitCode, -1);
    EXPECT_EQ(cancelled.r.Output, "started");

    // The child exits at once; its own child holds the pipe for good: the
    // wait for it is bounded (a run that waited would end only when the
    // watchdog kills the grandchild).
    Ran lingering;
    // If the run has not returned within 60s, the second callback kills the recorded grandchild,
    // so a failing run ends instead of hanging for 600 seconds.
    EXPECT_TRUE(testsupport::ends_within(
        60s, [&] { lingering = run(runner, sh("printf before; sleep 600 & echo $! > " + grandchild + "; exit 0")); },
        [&] { testsupport::kill_recorded(grandchild, "sleep"); }))
        << "waited for the grandchild";
    // On success the grandchild is still sleeping and holds the pipe, so it is killed here. Exit
    // code 0 and "before" show that the result did not wait for it.
    testsupport::kill_recorded(grandchild, "sleep");
    EXPECT_EQ(lingering.err, nullptr) << errs::text(lingering.err);
    EXPECT_EQ(lingering.r.ExitCode, 0);
    EXPECT_EQ(lingering.r.Output, "before");
}

}  // namespace
}  // namespace vexamoor::workspacebuild
