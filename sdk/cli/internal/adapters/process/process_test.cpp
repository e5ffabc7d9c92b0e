// Child processes through posix_spawn: streams, exit codes, start failures,
// environment and working directory, look_path, cancellation (interrupt, then
// kill after the delay), pipes held by grandchildren, and process groups.
#include "adapters/process/process.h"
#include "adapters/process/process_testing.h"

#include "ports/failure.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

namespace vexamoor::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ports::ProcessRequest sh(const std::string& script) {
    ports::ProcessRequest r;
    r.Executable = "sh";
    r.Args = {"-c", script};
    return r;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vx-process-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Cancels c once the child has created the file at path (its signal
// disposition is then in place).
void cancel_when_ready(const std::string& path, const ctx::Context& c) {
    testsupport::wait_until([&] { return fs::exists(path); });
    c.cancel();
}

TEST(Run, CollectsBothStreamsAndExitCodes) {
    OS os;
    auto r = os.Run(ctx::Context::background(), sh("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->Stdout, "out");
    EXPECT_EQ(r->Stderr, "err");
    EXPECT_EQ(r->ExitCode, 3);

    struct Case {
        std::string script;
        int code;
    };
    for (const auto& c : std::vector<Case>{{"exit 0", 0}, {"kill -9 $$", 137}, {"kill -TERM $$", 143},
                                           {"kill -INT $$", 130}, {"exit 255", 255}}) {
        auto res = os.Run(ctx::Context::background(), sh(c.script));
        ASSERT_TRUE(res.ok()) << c.script;
        EXPECT_EQ(res->ExitCode, c.code) << c.script;
    }
}

TEST(Run, StartFailures) {
    OS os;
    ports::ProcessRequest empty;
    auto a = os.Run(ctx::Context::background(), empty);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(errs::text(a.error()), "process executable is required");

    ports::ProcessRequest missing;
    missing.Executable = "vexamoor-no-such-tool";
    auto b = os.Run(ctx::Context::background(), missing);
    ASSERT_FALSE(b.ok());
    EXPECT_TRUE(errs::text(b.error()).starts_with("start executable \"vexamoor-no-such-tool\": "))
        << errs::text(b.error());
    auto s = os.Start(ctx::Context::background(), missing);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(errs::text(s.error()).starts_with("start executable \"vexamoor-no-such-tool\": "));

    ports::ProcessRequest bad_dir = sh("true");
    bad_dir.Dir = "/nonexistent/dir";
    auto c = os.Run(ctx::Context::background(), bad_dir);
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(errs::text(c.error()).starts_with("start executable \"sh\": "));
}

TEST(Run, InputOutputAndWriters) {
    OS os;
    std::string big(3 * 1024 * 1024 + 7, 'z');
    ports::ProcessRequest cat;
    cat.Executable = "cat";
    cat.Stdin = big;
    auto r = os.Run(ctx::Context::background(), cat);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Stdout, big);

    // No input means end of input at once.
    cat.Stdin.clear();
    auto e = os.Run(ctx::Context::background(), cat);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->Stdout, "");

    // A child that stops reading early does not break the run.
    auto head = sh("head -c 3");
    head.Stdin = big;
    auto h = os.Run(ctx::Context::background(), head);
    ASSERT_TRUE(h.ok()) << errs::text(h.error());
    EXPECT_EQ(h->Stdout, "zzz");

    // Output given to writers is streamed there and not kept in the result.
    iox::StringWriter out, err;
    auto w = sh("echo one; echo two >&2");
    w.Stdout = &out;
    w.Stderr = &err;
    auto wr = os.Run(ctx::Context::background(), w);
    ASSERT_TRUE(wr.ok());
    EXPECT_EQ(out.str(), "one\n");
    EXPECT_EQ(err.str(), "two\n");
    EXPECT_EQ(wr->Stdout, "");
    EXPECT_EQ(wr->Stderr, "");
}

class FailingWriter final : public iox::Writer {
public:
    errs::Status write(std::string_view) override { return errs::make("disk full"); }
};

TEST(Run, WriterFailureIsAStartError) {
    OS os;
    FailingWriter bad;
    auto req = sh("echo hi; exit 0");
    req.Stdout = &bad;
    auto r = os.Run(ctx::Context::background(), req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(errs::text(r.error()), "start executable \"sh\": disk full");
}

TEST(Run, EnvironmentAndWorkingDirectory) {
    OS os;
    TempDir dir;
    ports::ProcessRequest env;
    env.Executable = "/usr/bin/env";
    env.Env = {"A=1", "B=2", "A=3"};
    auto r = os.Run(ctx::Context::background(), env);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Stdout, "B=2\nA=3\n");

    // An explicit empty environment gives the child nothing at all.
    ports::ProcessRequest none;
    none.Executable = "/usr/bin/env";
    none.ExplicitEnv = true;
    auto n = os.Run(ctx::Context::background(), none);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->Stdout, "");

    ::setenv("VX_PROCESS_TEST_MARK", "inherited", 1);
    auto inh = sh("echo \"$VX_PROCESS_TEST_MARK $PWD\"; pwd -P");
    inh.Dir = dir.path.string() + "/./";
    auto i = os.Run(ctx::Context::background(), inh);
    ASSERT_TRUE(i.ok());
    const std::string real = fs::canonical(dir.path).string();
    EXPECT_EQ(i->Stdout, "inherited " + dir.path.string() + "\n" + real + "\n");
    ::unsetenv("VX_PROCESS_TEST_MARK");
}

TEST(Run, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    OS os;
    struct sigaction ign {}, old_int{}, old_pipe{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGPIPE, &ign, &old_pipe);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    ports::ProcessRequest status;
    status.Executable = "cat";
    status.Args = {"/proc/self/status"};
    auto r = os.Run(ctx::Context::background(), status);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    ASSERT_TRUE(r.ok());
    // Signals 32 and 33 are the C library's own (its thread internals); it keeps
    // them ignored across the spawn, and the child's C library reclaims them.
    auto pos = r->Stdout.find("SigIgn:\t");
    ASSERT_NE(pos, std::string::npos);
    unsigned long long ignored = std::stoull(r->Stdout.substr(pos + 8, 16), nullptr, 16);
    ignored &= ~((1ULL << 31) | (1ULL << 32));
    EXPECT_EQ(ignored, 0u) << r->Stdout;
    EXPECT_NE(r->Stdout.find("SigBlk:\t0000000000000000"), std::string::npos) << r->Stdout;
    // Same process group and session as ours.
    auto pg = os.Run(ctx::Context::background(), sh("ps -o pgid= -o sid= -p $$"));
    ASSERT_TRUE(pg.ok());
    std::string expect = std::to_string(getpgrp()) + " " + std::to_string(getsid(0));
    std::string got = pg->Stdout;
    std::string squeezed;
    for (char ch : got) {
        if (ch == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
        if (ch != '\n') squeezed += ch;
    }
    EXPECT_EQ(squeezed, expect);
}

TEST(LookPath, NeverResolvesAgainstTheWorkingDirectory) {
    TempDir dir;
    const fs::path tool = dir.path / "vx-probe-tool";
    std::ofstream(tool) << "#!/bin/sh\necho probe\n";
    fs::permissions(tool, fs::perms::owner_all);
    const fs::path old = fs::current_path();
    fs::current_path(dir.path);
    EXPECT_FALSE(look_path("vx-probe-tool", "").ok());
    EXPECT_FALSE(look_path("vx-probe-tool", ":").ok());
    EXPECT_FALSE(look_path("vx-probe-tool", ".:/nonexistent").ok());
    EXPECT_FALSE(look_path("vx-probe-tool", "::/usr/bin").ok());
    auto found = look_path("vx-probe-tool", "/nonexistent::" + dir.path.string());
    fs::current_path(old);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, tool.string());
    // A directory or a file without execute bits is not a match.
    fs::create_directory(dir.path / "sub" );
    fs::create_directory(dir.path / "sub" / "vx-probe-tool");
    EXPECT_FALSE(look_path("vx-probe-tool", (dir.path / "sub").string()).ok());
    fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(look_path("vx-probe-tool", dir.path.string()).ok());
    // The port answers the same.
    OS os;
    EXPECT_EQ(os.LookPath("sh", ".:/bin").value_or(""), "/bin/sh");
    EXPECT_FALSE(os.LookPath("sh", ".").ok());
}

TEST(LookPath, NotFoundHasItsIdentityAndPathsAreTestedDirectly) {
    TempDir dir;
    const fs::path tool = dir.path / "vx-probe-tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    auto direct = look_path(tool.string(), "");
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(*direct, tool.string());
    for (const std::string& name : {std::string("vx-no-such-tool"), (dir.path / "missing").string(), dir.path.string()}) {
        auto r = look_path(name, dir.path.string());
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_TRUE(errs::is(r.error(), ports::ErrExecutableNotFound())) << name;
        EXPECT_EQ(errs::text(r.error()), "exec: \"" + name + "\": executable file not found in $PATH");
    }
    // Through the runner's start failure too.
    ports::ProcessRequest missing;
    missing.Executable = "vexamoor-no-such-tool";
    auto run = OS().Run(ctx::Context::background(), missing);
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(errs::is(run.error(), ports::ErrExecutableNotFound()));
}

// Collects both streams in one writer.
class Collect final : public iox::Writer {
public:
    errs::Status write(std::string_view data) override {
        bytes += data;
        ++writes;
        return errs::ok();
    }
    std::string bytes;
    int writes = 0;
};

TEST(Run, OneWriterForBothStreamsKeepsTheirOrderAndSignalsAreNamed) {
    // Alternating small writes: through one pipe the order is exact.
    std::string script, want;
    for (int i = 0; i < 50; ++i) {
        script += "printf o" + std::to_string(i) + "; printf e" + std::to_string(i) + " >&2; ";
        want += "o" + std::to_string(i) + "e" + std::to_string(i);
    }
    Collect both;
    auto req = sh(script);
    req.Stdout = &both;
    req.Stderr = &both;
    auto r = OS().Run(ctx::Context::background(), req);
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(both.bytes, want);

    auto killed = OS().Run(ctx::Context::background(), sh("kill -TERM $$"));
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->ExitCode, 143);
    EXPECT_EQ(killed->Signal, SIGTERM);
    auto exited = OS().Run(ctx::Context::background(), sh("exit 143"));
    ASSERT_TRUE(exited.ok());
    EXPECT_EQ(exited->ExitCode, 143);
    EXPECT_EQ(exited->Signal, 0);
}

// Runs the script that `script` makes of a file name: the script writes the
// id of the process that keeps the run going there, which runs `holder`. A
// run that has not ended within a minute fails the test (that process is
// killed then).
errs::Result<ports::ProcessResult> run_bounded(OS& os, const ctx::Context& c, const std::string& holder,
                                               const std::function<std::string(const std::string&)>& script,
                                               const std::string& pid_file) {
    errs::Result<ports::ProcessResult> r = errs::make("not run");
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { r = os.Run(c, sh(script(pid_file))); },
                                         [&] { testsupport::kill_recorded(pid_file, holder); }))
        << "the run did not end: " << script(pid_file);
    return r;
}

// Runs `before`, then a grandchild that holds the pipes for good (killed at
// the end), then `after`: a run that waited for the pipes would not end.
errs::Result<ports::ProcessResult> run_leaving_a_grandchild(OS& os, const std::string& before, const std::string& after) {
    TempDir dir;
    const std::string pid_file = (dir.path / "grandchild").string();
    auto r = run_bounded(
        os, ctx::Context::background(), "sleep",
        [&](const std::string& file) { return before + "sleep 600 & echo $! > " + file + "; " + after; }, pid_file);
    testsupport::kill_recorded(pid_file, "sleep");
    return r;
}

TEST(Run, PipesHeldByAGrandchildAreWaitedForBoundedly) {
    OS fast(300ms);
    auto r = run_leaving_a_grandchild(fast, "printf before; ", "exit 0");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errs::is(r.error(), ports::ErrWaitDelay())) << errs::text(r.error());
}

TEST(Cancel, InterruptThenKillAndTheContextError) {
    OS fast(300ms);
    // A child that exits 0 on the interrupt still yields the context's error.
    auto c = ctx::Context::background().with_timeout(200ms);
    TempDir dir;
    const std::string child = (dir.path / "child").string();
    auto r = run_bounded(
        fast, c, "sh",
        [](const std::string& file) { return "echo $$ > " + file + "; trap 'exit 0' INT; while :; do sleep 0.02; done"; },
        child);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ctx::DeadlineExceeded());

    // A child that ignores the interrupt is killed after the delay.
    const std::string ready = (dir.path / "ready").string();
    auto c2 = ctx::Context::background().with_cancel();
    std::thread t([&] {
        cancel_when_ready(ready, c2);
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto r2 = run_bounded(
        fast, c2, "sh",
        [&](const std::string& file) {
            return "echo $$ > " + file + "; trap '' INT; touch " + ready + "; while :; do sleep 0.02; done";
        },
        child);
    t.join();
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error(), ctx::Canceled());
    EXPECT_GE(took, 300ms);
}

TEST(Cancel, TheProductionDelayIsFiveSeconds) {
    static_assert(kKillDelay == 5s);
    OS os;
    TempDir dir;
    const std::string ready = (dir.path / "ready").string();
    auto c = ctx::Context::background().with_cancel();
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread t([&] {
        cancel_when_ready(ready, c);
        cancelled_at = std::chrono::steady_clock::now();
    });
    auto r = run_bounded(
        os, c, "sh",
        [&](const std::string& file) {
            return "echo $$ > " + file + "; trap '' INT; touch " + ready + "; while :; do sleep 0.05; done";
        },
        (dir.path / "child").string());
    t.join();
    auto took = std::chrono::steady_clock::now() - cancelled_at;
    ASSERT_FALSE(r.ok());
    EXPECT_GE(took, 5s);
}

TEST(Run, PipesHeldByGrandchildrenAreClosedAfterTheDelay) {
    OS fast(300ms);
    auto r = run_leaving_a_grandchild(fast, "", "echo started");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errs::text(r.error()).starts_with("start executable \"sh\": ")) << errs::text(r.error());
    // A failing child in the same situation reports its exit code.
    auto f = run_leaving_a_grandchild(fast, "", "exit 4");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->ExitCode, 4);
}

TEST(Start, KeepsTheTailOfLongOutput) {
    OS os;
    auto p = os.Start(ctx::Context::background(),
                      sh("head -c 100000 /dev/zero | tr '\\0' a; printf END; printf e >&2"));
    ASSERT_TRUE(p.ok()) << errs::text(p.error());
    ASSERT_TRUE((*p)->WaitFor(60s));
    auto r = (*p)->Exit();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Stdout.size(), kStartedTailBytes);
    EXPECT_EQ(r->Stdout.substr(r->Stdout.size() - 4), "aEND");
    EXPECT_EQ(r->Stderr, "e");
    EXPECT_EQ(r->ExitCode, 0);
}

TEST(Start, StopInterruptsOnceThenKills) {
    OS fast(400ms);
    TempDir dir;
    const std::string ready = (dir.path / "ready").string();
    auto started = fast.Start(ctx::Context::background(),
                              sh("trap 'echo INT' INT; echo ready; touch " + ready + "; while :; do sleep 0.02; done"));
    ASSERT_TRUE(started.ok());
    auto& proc = *started;
    EXPECT_FALSE(proc->WaitFor(100ms));
    EXPECT_FALSE(proc->Exit().has_value());
    testsupport::wait_until([&] { return fs::exists(ready); });
    proc->Stop();
    proc->Stop();
    ASSERT_TRUE(proc->WaitFor(60s));
    auto r = proc->Exit();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Stdout, "ready\nINT\n");
    EXPECT_EQ(r->ExitCode, 137);
    proc->Stop();  // after the exit: nothing happens
    EXPECT_EQ(proc->Exit()->ExitCode, 137);
}

TEST(Start, ContextEndReportsInterruptedEvenOnCleanExit) {
    OS os;
    TempDir dir;
    const std::string ready = (dir.path / "ready").string();
    auto c = ctx::Context::background().with_cancel();
    auto started = os.Start(c, sh("trap 'exit 0' INT; touch " + ready + "; while :; do sleep 0.02; done"));
    ASSERT_TRUE(started.ok());
    cancel_when_ready(ready, c);
    ASSERT_TRUE((*started)->WaitFor(60s));
    EXPECT_EQ((*started)->Exit()->ExitCode, 130);

    auto done = os.Start(ctx::Context::background(), sh("read x; echo got $x; exit 7"));
    ASSERT_TRUE(done.ok());
    ASSERT_TRUE((*done)->WaitFor(60s));
    EXPECT_EQ((*done)->Exit()->ExitCode, 7);
}

TEST(TailBuffer, KeepsTheLastBytes) {
    TailBuffer t(4);
    ASSERT_TRUE(t.write("ab").ok());
    EXPECT_EQ(t.bytes(), "ab");
    ASSERT_TRUE(t.write("cde").ok());
    EXPECT_EQ(t.bytes(), "bcde");
    ASSERT_TRUE(t.write("123456").ok());
    EXPECT_EQ(t.bytes(), "3456");
    ASSERT_TRUE(t.write("").ok());
    EXPECT_EQ(t.bytes(), "3456");
}

}  // namespace
}  // namespace vexamoor::process

namespace vexamoor::process {
namespace {

using testing::live_members;
using testing::port_free;

// A child whose own child holds a listening port and ignores the interrupt
// (as a background job of a non-interactive shell does): stopping the child
// in a group of its own ends the grandchild too and frees the port.
TEST(Start, OwnProcessGroupEndsGrandchildrenOnStop) {
    for (const bool by_context : {false, true}) {
        OS fast(400ms);
        TempDir dir;
        const std::string port_file = (dir.path / "port").string();
        const std::string pid_file = (dir.path / "pid").string();
        auto req = sh("python3 -c \"import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen()\n"
                      "open('" + port_file + ".tmp','w').write(str(s.getsockname()[1]))\n"
                      "import os; os.rename('" + port_file + ".tmp','" + port_file + "')\ntime.sleep(600)\" &\n"
                      "echo $$ > " + pid_file + "; wait");
        req.OwnProcessGroup = true;
        const auto c = ctx::Context::background().with_cancel();
        auto started = fast.Start(c, req);
        ASSERT_TRUE(started.ok());
        testsupport::wait_until([&] { return fs::exists(port_file) && fs::exists(pid_file); });
        ASSERT_TRUE(fs::exists(port_file));
        std::ifstream pf(port_file), idf(pid_file);
        int port = 0, pid = 0;
        pf >> port;
        idf >> pid;
        ASSERT_GT(port, 0);
        EXPECT_EQ(::getpgid(pid), pid) << "the child leads its own group";
        EXPECT_NE(::getpgid(pid), ::getpgrp());
        EXPECT_FALSE(port_free(port));
        if (by_context) {
            c.cancel();
        } else {
            (*started)->Stop();
        }
        ASSERT_TRUE((*started)->WaitFor(60s));
        EXPECT_EQ(live_members(pid), 0) << "nothing of the group remains";
        EXPECT_TRUE(port_free(port));
    }
}

// A member that has ended but is left unreaped by its parent (here this
// process, made the reaper of its orphans, as a slow init would) does not
// hold up a stop: the group is over once nothing of it runs.
TEST(Start, UnreapedMembersOfAStoppedGroupAreNotWaitedFor) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Were the member waited for, only the kill after this delay could end
    // the wait (and would not: it has ended).
    OS slow(10min);
    TempDir dir;
    const std::string pid_file = (dir.path / "pid").string();
    // The subshell ends once the shell has become the sleep (so the shell
    // cannot reap it) and stays a zombie of the sleep, which never reaps it;
    // once the sleep is stopped it is this process's orphan.
    auto req = sh("(while [ \"$(cat /proc/$$/comm)\" != sleep ]; do sleep 0.01; done) & echo $! > " + pid_file +
                  "; exec sleep 30");
    req.OwnProcessGroup = true;
    auto started = slow.Start(ctx::Context::background(), req);
    ASSERT_TRUE(started.ok());
    int zombie = 0;
    testsupport::wait_until([&] {
        std::ifstream(pid_file) >> zombie;
        return zombie > 0;
    });
    ASSERT_GT(zombie, 0);
    // The member has ended and waits, unreaped, for the sleep to reap it.
    const auto state = [&] {
        std::ifstream stat("/proc/" + std::to_string(zombie) + "/stat");
        std::string line;
        std::getline(stat, line);
        return line;
    };
    testsupport::wait_until([&] { return state().find(") Z ") != std::string::npos; });
    ASSERT_NE(state().find(") Z "), std::string::npos) << "the member never ended: " << state();
    (*started)->Stop();
    EXPECT_TRUE((*started)->WaitFor(60s)) << "waited for a member that had already ended";
    // Once the sleep is gone the member is this process's orphan: whoever
    // reaps it first (the adapter's wait on the group, or this test) is fine.
    ::waitpid(zombie, nullptr, WNOHANG);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace vexamoor::process
