// Several processes and one profile: two that find the token due at the same
// moment refresh it once and both use the result, and a process killed while
// refreshing leaves a profile that the next command can use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "domains/auth/fixture_test.h"
#include "testsupport/fork.h"

namespace vexamoor::auth {
namespace {

using namespace std::chrono_literals;

// Each line goes out in one write to a file opened with O_APPEND, so lines from the two children
// land one after the other at the end and never overwrite each other.
void append_line(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // An open failure is dropped silently; the caller then sees too few lines and its wait_for
    // gives up.
    if (fd < 0) return;
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

// Counts newline characters, so a line still being written is not counted.
int lines(const std::string& path) {
    auto text = testing::slurp(path);
    return int(std::count(text.begin(), text.end(), '\n'));
}

// Polls every 5ms; the condition is checked once more before each deadline check, and false comes
// back only once the limit has passed with the condition still false.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Processes : public testing::ServiceTest {
protected:
    // Runs `body` in a child process with its own store, platform and
    // service over the same configuration home; the child's exit status is
    // 0 when the body returned true.
    pid_t child(const std::function<bool(Service&, testing::FakePlatform&)>& body) {
        // The parent gets the child's pid (or -1 if fork failed) and returns; only the child, with
        // pid 0, goes on below.
        pid_t pid = ::fork();
        if (pid != 0) return pid;
        testsupport::close_inherited_descriptors();
        filesystem::OS os2;
        filesystem::Locker locker2{10ms};
        // The child's store sits over the fixture's same `home`, so both processes read and lock
        // the same profile files.
        profile::Store store2(home, &os2, &locker2, nullptr);
        testing::FakePlatform platform2;
        // A copy of the fixture's service, with only store and api swapped for the child's own.
        Service s = svc;
        s.store = &store2;
        s.api = &platform2;
        // The result leaves through _exit, which skips the atexit handlers and static destructors
        // inherited from the parent test runner.
        const bool ok = body(s, platform2);
        ::_exit(ok ? 0 : 1);
    }
    // Blocks until that child ends and returns the raw status for the W* macros.
    static int status_of(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
};

TEST_F(Processes, TwoRacingProcessesRefreshOnce) {
    // Ten seconds is inside the refresh margin, so both children find the token due.
    login(10s);
    const std::string counter = root + "/refresh-calls";
    std::vector<pid_t> pids;
    for (int i = 0; i < 2; ++i) {
        pids.push_back(child([&, i](Service& s, testing::FakePlatform& p) {
            // Both have read the due credential before either refreshes.
            append_line(root + "/ready", std::to_string(i));
            // A barrier: neither child goes on until both have written their ready line.
            if (!wait_for([&] { return lines(root + "/ready") == 2; })) return false;
            // Records the refresh token it was given, then holds the refresh lock for 300ms so the
            // other child reaches the lock meanwhile; the pid in the access token tells which
            // child refreshed.
            p.refresh = [&](const ctx::Context&, const std::string& rt) -> errs::Result<ports::TokenBundle> {
                append_line(counter, rt);
                std::this_thread::sleep_for(300ms);
                return testing::FakePlatform::Bundle("new-access-" + std::to_string(::getpid()), "new-refresh");
            };
            auto session = s.Resolve(ctx::Context::background(), "work");
            if (!session.ok()) {
                append_line(root + "/errors", errs::text(session.error()));
                return false;
            }
            append_line(root + "/tokens", session->Token);
            return true;
        }));
    }
    for (pid_t pid : pids) {
        int st = status_of(pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << testing::slurp(root + "/errors");
    }
    // One line, the old refresh token: only one child called its platform.
    EXPECT_EQ(testing::slurp(counter), "old-refresh\n") << "the platform saw exactly one refresh";
    const auto tokens = testing::slurp(root + "/tokens");
    // With two identical lines, e.g. "new-access-4242\nnew-access-4242\n", the first line is the
    // token both children used.
    const auto first = tokens.substr(0, tokens.find('\n'));
    EXPECT_EQ(tokens, first + "\n" + first + "\n") << "both use the one new token";
    EXPECT_EQ(stored().AccessToken, first);
    EXPECT_EQ(stored().RefreshToken, "new-refresh");
}

TEST_F(Processes, KilledWhileRefreshingLeavesAUsableProfile) {
    login(10s);
    const std::string marker = root + "/refreshing";
    pid_t pid = child([&](Service& s, testing::FakePlatform& p) {
        p.refresh = [&](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
            append_line(marker, "in flight");
            // Sleeps far past the test's wait so the child is still inside the refresh, holding
            // the lock, when it is killed.
            std::this_thread::sleep_for(60s);
            return errs::make("never answered");
        };
        return s.Resolve(ctx::Context::background(), "work").ok();
    });
    // One marker line means the child holds the lock and has not stored anything.
    ASSERT_TRUE(wait_for([&] { return lines(marker) == 1; }));
    ::kill(pid, SIGKILL);
    // Signalled rather than exited: the kill, not a failed refresh, ended the child.
    EXPECT_TRUE(WIFSIGNALED(status_of(pid)));

    svc.refresh_lock_wait = 2s;  // the dead process's lock is gone at once
    // The old pair is still stored, so the parent refreshes with the fixture's own fake, whose
    // count is separate from the child's.
    auto s = svc.Resolve(bg, "work");
    ASSERT_TRUE(s.ok()) << errs::text(s.error());
    EXPECT_EQ(s->Token, "access-1");
    EXPECT_EQ(stored().AccessToken, "access-1");
    EXPECT_EQ(platform.count("Refresh"), 1);
}

TEST_F(Processes, KilledAfterStoringKeepsTheNewPair) {
    login(10s);
    const std::string marker = root + "/validating";
    pid_t pid = child([&](Service& s, testing::FakePlatform& p) {
        p.refresh = [](const ctx::Context&, const std::string&) -> errs::Result<ports::TokenBundle> {
            return testing::FakePlatform::Bundle("new-access", "new-refresh");
        };
        // The new pair is stored; the process dies while validating it.
        p.on_current_user = [&](const std::string& token) {
            // Only the new token blocks; other CurrentUser calls return at once.
            if (token != "new-access") return;
            append_line(marker, token);
            std::this_thread::sleep_for(60s);
        };
        return s.Resolve(ctx::Context::background(), "work").ok();
    });
    ASSERT_TRUE(wait_for([&] { return lines(marker) == 1; }));
    ::kill(pid, SIGKILL);
    status_of(pid);
    svc.refresh_lock_wait = 2s;
    auto s = svc.Resolve(bg, "work");
    ASSERT_TRUE(s.ok()) << errs::text(s.error());
    EXPECT_EQ(s->Token, "new-access");
    // The stored new pair is not due, so the parent uses it without refreshing.
    EXPECT_EQ(platform.refreshes, 0);
    // The identity id comes from the refreshed profile, so the profile write also landed before
    // the kill.
    EXPECT_EQ(store->Get(bg, "work")->TenantIdentityID, "ti");
}

}  // namespace
}  // namespace vexamoor::auth
