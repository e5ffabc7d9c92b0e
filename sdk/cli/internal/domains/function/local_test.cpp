// Local runs through real child processes: a fake uv on the search path
// records its command line and environment and starts fake harness programs
// (testdata/fakeuv), whose behaviour each case picks; the token file owner
// and the exchange files are the real ones, in a private temporary directory
// that must be empty again after every run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "adapters/filesystem/os.h"
#include "adapters/process/process.h"
#include "clierr/clierr.h"
#include "domains/function/fixture_test.h"
#include "iox/io.h"
#include "testsupport/waits.h"

namespace vexamoor::function {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fake uv and harness programs (testdata/fakeuv): what they record and
// how each run ends is described in each script.
std::string fake_uv_dir() {
    // VX_TEST_DATA moves the test data root; otherwise "testdata" is relative to the working
    // directory.
    const char* d = ::getenv("VX_TEST_DATA");
    return std::string(d ? d : "testdata") + "/fakeuv";
}

// The session of every resolution after the first: scripted (tests of token
// rotation), the first one from `first`.
class RotatingResolver final : public Resolver {
public:
    auth::Session first;
    errs::Error later;  // null: later resolutions give `first` again
    // When set, `later` is given only once this file exists (or a minute passed).
    std::string laterOnceExists;
    // Guarded by mu_, because Resolve can also be called from the credential owner while the test
    // reads the count.
    int calls() {
        std::lock_guard<std::mutex> g(mu_);
        return calls_;
    }
    // The first call always returns `first`, and so does every call while `later` is null. Each
    // call counts, scripted or not.
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string&) override {
        bool scripted = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            // calls_++ compares the count before this call, so only the second and later calls are
            // scripted.
            scripted = calls_++ > 0 && later;
            if (!scripted) return first;
        }
        // The wait happens outside the lock, so calls() does not block while a scripted resolution
        // waits.
        if (!laterOnceExists.empty()) testsupport::wait_until([&] { return fs::exists(laterOnceExists); });
        return later;
    }

private:
    std::mutex mu_;
    int calls_ = 0;
};

// Each test gets a private directory holding record, tmp and checkout. PATH is prefixed with the
// fake uv directory so "uv" resolves to the fake. TMPDIR points at tmp, so the exchange and token
// directories land where temp_is_empty checks them.
class LocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexamoor-local-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // Canonical, so the paths built here match the paths the child records.
        base_ = fs::canonical(tmpl).string();
        for (const char* d : {"record", "tmp", "checkout"}) fs::create_directory(base_ + "/" + d);
        old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
        old_tmp_ = ::getenv("TMPDIR") ? ::getenv("TMPDIR") : "";
        ::setenv("PATH", (fake_uv_dir() + ":" + old_path_).c_str(), 1);
        ::setenv("TMPDIR", (base_ + "/tmp").c_str(), 1);
        resolver.first = session();
        resolver.first.Token = "local-secret-token";
        resolver.first.CredentialKind = profile::CredentialKind("pat");
        resolver.first.WorkspaceRoot = base_ + "/checkout";
        resolver.first.TenantSlug = "acme";
        resolver.first.BoundWorkspaceID = kWs;
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        // An empty saved TMPDIR is treated as unset and restored that way.
        if (old_tmp_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_tmp_.c_str(), 1);
        }
        fs::remove_all(base_);
    }

    // The service's environment: what the parent process had.
    std::vector<std::string> environment(const std::string& mode) const {
        // The parent's token, token file and tenant slug are present so that tests can check none
        // of them reach the child.
        return {"PATH=/usr/bin:/bin", "VEXAMOOR_TOKEN=parent-token", "VEXAMOOR_TOKEN_FILE=/parent/file",
                "VEXAMOOR_TENANT_SLUG=parent-slug", "FAKE_RECORD=" + base_ + "/record", "FAKE_RUN_MODE=" + mode,
                "FAKE_SERVE_EXIT=0"};
    }
    Service service(const std::string& mode) {
        // The workspace selector and API are null; the local paths only use the resolver, runner
        // and files.
        return Service(&resolver, nullptr, nullptr, &runner, &files, environment(mode));
    }
    std::string record(const std::string& name) const { return slurp(base_ + "/record/" + name); }
    bool temp_is_empty() const { return fs::is_empty(base_ + "/tmp"); }

    RotatingResolver resolver;
    filesystem::OS files;
    process::OS runner{std::chrono::milliseconds(500)};
    iox::StringWriter out, err;
    std::string base_, old_path_, old_tmp_;
};

TEST_F(LocalTest, InvokeRunsTheHarnessThroughUV) {
    Service svc = service("completed");
    // The input lists b before a and carries number text that must reach the input file unchanged.
    auto got = svc.LocalInvoke(ctx::Context::background(), "work", "daily", R"({"b":9007199254740993,"a":1.50})",
                               "sync", out, err);
    ASSERT_TRUE(got.ok()) << got.error()->message();
    EXPECT_EQ(json::compact(got->Result), R"({"path":"daily","n":9007199254740993})");
    EXPECT_EQ(got->Process.ExitCode, 0);
    // Output streamed to the command's streams, not captured.
    EXPECT_EQ(out.str(), "running daily\n");
    EXPECT_EQ(err.str(), "harness notes\n");
    EXPECT_EQ(got->Process.Stdout, "");

    // The fake records the exchange directory it saw; it must be a fresh one under this test's
    // tmp.
    const std::string exchange = text::trim_space(record("exchange"));
    EXPECT_EQ(exchange.rfind(base_ + "/tmp/vexamoor-function-run-", 0), 0u) << exchange;
    EXPECT_EQ(record("args"), "run\n--project\n" + base_ + "/checkout\nvexamoor-run\n--path\ndaily\n--input-json\n" +
                                  exchange + "/input.json\n--result-json\n" + exchange +
                                  "/result.json\n--handler\nsync\n");
    EXPECT_EQ(text::trim_space(record("cwd")), base_ + "/checkout");
    // The file holds the keys in sorted order with both numbers' text kept exactly.
    EXPECT_EQ(record("input"), R"({"a":1.50,"b":9007199254740993})");
    // The child sees a token file, never the token itself nor the parent's.
    EXPECT_EQ(record("token"), "local-secret-token");
    const std::string env = record("env");
    EXPECT_EQ(env.find("VEXAMOOR_TOKEN="), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_TOKEN_FILE=" + base_ + "/tmp/vexamoor-runtime-credential-"), std::string::npos);
    EXPECT_EQ(env.find("/parent/file"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_TENANT_SLUG=acme\n"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_WORKSPACE_ID=" + kWs + "\n"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_CLIENT_ENVIRONMENT=local\n"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_DISCOVERY_URL=https://platform.example/.well-known/vexamoor\n"), std::string::npos);
    EXPECT_TRUE(temp_is_empty()) << "no exchange or token directory survives";
}

// Each case picks a fake harness mode. Empty or whitespace input is written as null, and a
// non-zero exit is returned as a success without reading a result. A leading '*' in `want` means a
// prefix match, and every failure maps to exit code 1.
TEST_F(LocalTest, InvokeOutcomes) {
    const struct {
        std::string mode, input, handler;
        int exit;              // the harness's status
        std::string want;      // the result document, or the failure
        std::string input_file;
    } cases[] = {
        {"completed-empty", "", "", 0, "null", "null"},
        {"completed-empty", " \n", "", 0, "null", "null"},
        {"exit3", "{}", "", 3, "(no result read)", "{}"},
        {"failed", "", "", 0, "local Function failed (ValueError): bad input", "null"},
        {"failed-bare", "", "", 0, "local Function failed without an error detail", "null"},
        {"version2", "", "", 0, "unsupported local Function result \"vexamoor-run-local\" version 2", "null"},
        {"other-status", "", "", 0, "unsupported local Function status \"cancelled\"", "null"},
        {"garbage", "", "", 0, "*decode local Function result: ", "null"},
        {"silent", "", "", 0, "*local Function runtime did not write a result: ", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Service svc = service(c.mode);
        auto got = svc.LocalInvoke(ctx::Context::background(), "work", "daily", c.input, c.handler, out, err);
        EXPECT_EQ(record("input"), c.input_file);
        // No case passes a handler, so `--handler` must never appear.
        EXPECT_EQ(record("args").find("--handler"), std::string::npos);
        EXPECT_TRUE(temp_is_empty());
        if (got.ok()) {
            EXPECT_EQ(got->Process.ExitCode, c.exit);
            EXPECT_EQ(c.exit == 0 ? json::compact(got->Result) : "(no result read)", c.want);
            continue;
        }
        EXPECT_EQ(clierr::ExitCode(got.error()), 1);
        if (c.want[0] == '*') {
            EXPECT_EQ(got.error()->message().rfind(c.want.substr(1), 0), 0u) << got.error()->message();
        } else {
            EXPECT_EQ(got.error()->message(), c.want);
        }
    }
}

TEST_F(LocalTest, InputAndCheckoutAreCheckedFirst) {
    Service svc = service("completed");
    // "[1]" parses as JSON but is not an object; it is rejected without any resolution.
    auto bad = svc.LocalInvoke(ctx::Context::background(), "work", "daily", "[1]", "", out, err);
    EXPECT_EQ(bad.error()->message(), "--input must be a JSON object");
    EXPECT_EQ(resolver.calls(), 0) << "the input is checked before the session is resolved";

    resolver.first.WorkspaceRoot.clear();
    const std::string link = "not inside a linked Workspace checkout -- use `git clone`, enter the checkout, then run "
                             "`vexamoor workspace link <workspace>`";
    auto invoke = svc.LocalInvoke(ctx::Context::background(), "work", "daily", "", "", out, err);
    auto serve = svc.Local(ctx::Context::background(), "work", "vexamoor-serve", "", {}, out, err);
    // Both entry points give the same not-found failure, exit code 4, and it is the public
    // message.
    for (const auto* e : {&invoke.error(), &serve.error()}) {
        EXPECT_EQ((*e)->message(), link);
        EXPECT_EQ(clierr::ExitCode(*e), 4);
        EXPECT_EQ(errs::find_safe_message(*e), link);
    }
    EXPECT_FALSE(fs::exists(base_ + "/record/args")) << "nothing was started";

    // A session without a token cannot hand one on.
    resolver.first.WorkspaceRoot = base_ + "/checkout";
    resolver.first.Token.clear();
    // An empty token fails when the owner starts, with exit code 3, and leaves nothing in tmp.
    EXPECT_EQ(clierr::ExitCode(svc.Local(ctx::Context::background(), "work", "vexamoor-serve", "", {}, out, err).error()), 3);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(LocalTest, ServeHandsItsStatusThrough) {
    Service svc = service("completed");
    auto got = svc.Local(ctx::Context::background(), "work", "vexamoor-serve", "functions/daily", {"--schedules"}, out, err);
    ASSERT_TRUE(got.ok()) << got.error()->message();
    EXPECT_EQ(got->ExitCode, 0);
    EXPECT_EQ(record("args"), "run\n--project\n" + base_ + "/checkout\nvexamoor-serve\n--path\nfunctions/daily\n--schedules\n");
    EXPECT_EQ(record("serve_args"), "--path\nfunctions/daily\n--schedules\n");
    EXPECT_EQ(out.str(), "serving\n");
    EXPECT_TRUE(temp_is_empty());

    // This environment sets no FAKE_RUN_MODE and asks the fake serve to exit 7, which must come
    // back as a successful result.
    Service failing(&resolver, nullptr, nullptr, &runner, &files,
                    {"FAKE_RECORD=" + base_ + "/record", "FAKE_SERVE_EXIT=7"});
    auto seven = failing.Local(ctx::Context::background(), "work", "vexamoor-serve", "", {}, out, err);
    ASSERT_TRUE(seven.ok());
    EXPECT_EQ(seven->ExitCode, 7);
    // With no path and no extra arguments, only the entry follows the project.
    EXPECT_EQ(record("args"), "run\n--project\n" + base_ + "/checkout\nvexamoor-serve\n");
}

TEST_F(LocalTest, ARotationFailureStopsTheChild) {
    // An OAuth token that expires in 61 seconds is refreshed a second from
    // now; every refresh fails (once the child runs), so the owner gives up
    // while the child runs.
    resolver.first.CredentialKind = profile::CredentialKind("oauth");
    resolver.first.ExpiresAt = timeutil::Time::now().add_nanos(int64_t(61) * 1000000000);
    resolver.later = ports::NewFailure(3, "refresh refused");
    // Refreshes start failing only after the fake child has written "sleeping", so the failure
    // lands while the child runs.
    resolver.laterOnceExists = base_ + "/record/sleeping";
    Service svc = service("sleep");
    // The child sleeps far longer than this deadline: had it not been
    // stopped, the run would end with the deadline instead.
    const ctx::Context c = ctx::Context::background().with_timeout(std::chrono::seconds(120));
    auto got = svc.LocalInvoke(c, "work", "daily", "", "", out, err);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(clierr::ExitCode(got.error()), 3);
    EXPECT_NE(got.error()->message().find("local runtime credential refresh failed after 3 attempts"),
              std::string::npos)
        << got.error()->message();
    EXPECT_FALSE(c.done()) << "the run ended with its deadline, not with the rotation failure";
    // At least the first resolution plus the three failed refresh attempts the message reports.
    EXPECT_GE(resolver.calls(), 4);
    EXPECT_TRUE(fs::exists(base_ + "/record/sleeping")) << "the child was running when it was stopped";
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(LocalTest, CancellingTheCommandStopsTheChild) {
    Service svc = service("sleep");
    // A 300 ms deadline against a sleeping child. Either cancellation error is accepted, as long
    // as tmp ends empty.
    const ctx::Context c = ctx::Context::background().with_timeout(std::chrono::milliseconds(300));
    auto got = svc.LocalInvoke(c, "work", "daily", "", "", out, err);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(errs::is(got.error(), ctx::DeadlineExceeded()) || errs::is(got.error(), ctx::Canceled()))
        << got.error()->message();
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(LocalTest, AMissingUVIsReported) {
    ::setenv("PATH", "/nonexistent", 1);
    Service svc = service("completed");
    auto got = svc.Local(ctx::Context::background(), "work", "vexamoor-serve", "", {}, out, err);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error()->message().rfind("start executable \"uv\": ", 0), 0u) << got.error()->message();
    EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace vexamoor::function
