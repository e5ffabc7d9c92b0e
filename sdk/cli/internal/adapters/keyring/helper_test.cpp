// Both sides of the helper exchange: the helper serving requests in process,
// and the parent driving real child processes (this test program as the real
// helper, small scripts as misbehaving ones).
#include "adapters/keyring/helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "adapters/keyring/test_support.h"
#include "ports/failure.h"
#include "testsupport/waits.h"

namespace vexamoor::keyring {
namespace {

using namespace std::chrono_literals;
using testing::FlockLocker;
using testing::TempDir;

// Passed as the readiness test to the test constructor of PlatformBackend, so readiness never
// fails in these tests and each call goes straight to the helper.
errs::Status always_ready(const ctx::Context&) { return {}; }

// Answers "get" with a value built from the account, so account "work" gives "value-of-work".
// Every other operation gets "ok" with an empty value, which keeps CheckStatus's rule that a
// mutation carries no value.
HelperResponse echo_operation(const HelperRequest& req) {
    if (req.operation == "get") return {0, "ok", "value-of-" + req.account};
    return {0, "ok", ""};
}

struct Served {
    int status;
    std::string output;
};

// Runs the helper side in this process with a real flock locker and in-memory streams, so the
// exact bytes written, readiness line included, can be compared.
Served serve(const std::string& lock_path, const std::string& input,
             const std::function<HelperResponse(const HelperRequest&)>& op = echo_operation) {
    FlockLocker locker;
    iox::StringReader in(input);
    iox::StringWriter out;
    const int status = ServeHelper(lock_path, locker, in, out, op);
    return {status, out.str()};
}

TEST(HelperSide, AnswersOneRequestAfterTheReadinessLine) {
    TempDir dir;
    // The "sub" directory does not exist yet; the test expects the helper to create it along with
    // the lock file.
    const std::string lock = dir.file("sub/native-keyring.lock");
    auto r = serve(lock, EncodeRequestFrame({1, "get", "svc", "work", ""}));
    EXPECT_EQ(r.status, 0);
    // The helper writes "READY\n" first, then exactly one response frame for the one request.
    EXPECT_EQ(r.output, "READY\n{\"version\":1,\"status\":\"ok\",\"value\":\"value-of-work\"}\n");
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the lock file and its directory are created";
}

TEST(HelperSide, BadRequestsAndLockPathsExitOneWithoutAnswer) {
    TempDir dir;
    const std::string lock = dir.file("native-keyring.lock");
    // Each input breaks one request rule: an unknown key "x", version 2, an empty account, a
    // secret on "get", the unknown operation "wipe", and no input at all.
    for (const std::string& bad : {
             std::string(R"({"version":1,"operation":"get","service":"s","account":"a","x":1})" "\n"),
             std::string(R"({"version":2,"operation":"get","service":"s","account":"a"})" "\n"),
             std::string(R"({"version":1,"operation":"get","service":"s","account":""})" "\n"),
             std::string(R"({"version":1,"operation":"get","service":"s","account":"a","secret":"x"})" "\n"),
             std::string(R"({"version":1,"operation":"wipe","service":"s","account":"a"})" "\n"),
             std::string(""),
         }) {
        auto r = serve(lock, bad);
        EXPECT_EQ(r.status, 1) << bad;
        // Either no output or only the readiness line is accepted, since the readiness line may
        // already be written before the bad request is read; no answer may follow it.
        EXPECT_TRUE(r.output.empty() || r.output == "READY\n") << bad << " gave " << r.output;
    }
    const std::string good = EncodeRequestFrame({1, "get", "s", "a", ""});
    // A relative path, an absolute path whose file is not named native-keyring.lock, and an empty
    // path are all expected to exit 1 before even the readiness line is written.
    for (const std::string& path : {std::string("native-keyring.lock"), dir.file("other.lock"), std::string()}) {
        auto r = serve(path, good);
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.output, "") << path;
    }
    // A response that breaks the status rule is not written.
    auto r = serve(lock, EncodeRequestFrame({1, "delete", "s", "a", ""}),
                   [](const HelperRequest&) { return HelperResponse{0, "ok", "leak"}; });
    // The operation's answer breaks CheckStatus (a value for "delete"), so the helper stops after
    // the readiness line it already wrote and exits 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "READY\n");
}

TEST(LockPath, RuntimeDirectoryFirstThenHomeCache) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("run/1000"));
    // Only "run/1000" exists, so uid 1000 resolves under the runtime root while uid 1001 falls
    // back to the home cache, and a relative home yields no path at all.
    auto in_runtime = NativeKeyringLockPathFor("1000", "/home/u", dir.file("run"));
    ASSERT_TRUE(in_runtime.ok());
    EXPECT_EQ(*in_runtime, dir.file("run/1000/vexamoor/native-keyring.lock"));

    auto in_home = NativeKeyringLockPathFor("1001", "/home/u", dir.file("run"));
    ASSERT_TRUE(in_home.ok());
    EXPECT_EQ(*in_home, "/home/u/.cache/vexamoor/native-keyring.lock");

    auto none = NativeKeyringLockPathFor("1001", "relative/home", dir.file("run"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error()->message(), "native keyring user home is unavailable");
}

TEST(HelperEnvironment, PassesOnlyTheSessionVariables) {
    // PATH, VEXAMOOR_TOKEN, the entry without "=" and HOMEX (a prefix of no allowed name) are
    // dropped. HOME appears twice and the later "/h" wins. LOGNAME with an empty value is kept.
    auto env = SanitizedHelperEnvironment(
        {"PATH=/usr/bin", "HOME=/old", "VEXAMOOR_TOKEN=tok", "USER=u", "HOME=/h", "NOEQUALS", "LOGNAME=",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/x", "XDG_RUNTIME_DIR=/run/user/1", "HOMEX=1"},
        "/l/native-keyring.lock");
    // The output follows the fixed order HOME, USER, LOGNAME, XDG_RUNTIME_DIR,
    // DBUS_SESSION_BUS_ADDRESS rather than the input order, with the two internal variables last.
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/h", "USER=u", "LOGNAME=", "XDG_RUNTIME_DIR=/run/user/1",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/x",
                                             "VEXAMOOR_INTERNAL_NATIVE_KEYRING_HELPER=1",
                                             "VEXAMOOR_INTERNAL_NATIVE_KEYRING_LOCK=/l/native-keyring.lock"}));
}

TEST(ParentSide, EmptyExecutableIsAConfigurationError) {
    PlatformBackend b("");
    // Called directly, the backend's error text names the cause.
    auto r = b.Get(ctx::Context::background(), "s", "a");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(errs::text(r.error()).find("native keyring helper executable is empty"), std::string::npos);
    // Through the store it is only ever "unavailable".
    KeyringStore s(std::make_shared<PlatformBackend>("", "/tmp/native-keyring.lock", always_ready));
    EXPECT_EQ(s.Load(ctx::Context::background(), "s", "a").error(), ports::ErrSecretStoreUnavailable());
}

// A fake helper: a script that answers with fixed bytes.
struct ScriptHelper {
    // Members are initialized in declaration order, so `dir` must come first: `path` and `lock`
    // are built from it.
    TempDir dir;
    std::string path = dir.file("helper.sh");
    std::string lock = dir.file("native-keyring.lock");
    explicit ScriptHelper(const std::string& body) { testing::write_script(path, body); }
    // Each backend gets the script's own lock path and the always-ready test, so runs from
    // different cases share no lock.
    PlatformBackend backend() { return PlatformBackend(path, lock, always_ready); }
};

TEST(ParentSide, RefusesMisbehavingHelpers) {
    // Each case gives the script body, the operation sent and the exact error message Run must
    // return.
    struct Case {
        std::string name, body, op, want;
    } cases[] = {
        {"no newline on readiness", "printf READY\n", "get", "EOF"},
        {"wrong readiness", "echo HELLO\ncat >/dev/null\n", "get",
         "native keyring helper returned an invalid readiness message"},
        {"value for delete", "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"ok\",\"value\":\"v\"}'\n",
         "delete", "native keyring helper returned a value for a mutation"},
        {"not found for set", "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"not_found\"}'\n", "set",
         "native keyring helper returned an invalid not-found response"},
        {"unavailable with value",
         "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"unavailable\",\"value\":\"v\"}'\n", "get",
         "native keyring helper returned a value with an error"},
        {"unknown status", "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"maybe\"}'\n", "get",
         "native keyring helper returned an unknown status"},
        {"version 2", "echo READY\ncat >/dev/null\necho '{\"version\":2,\"status\":\"ok\"}'\n", "get",
         "native keyring helper returned an unsupported response version"},
        {"extra key", "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"ok\",\"x\":1}'\n", "get",
         "native keyring helper returned an invalid response"},
        {"two frames", "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"ok\"}'\necho '{}'\n", "get",
         "native keyring helper returned an invalid response"},
        {"oversized answer", "echo READY\ncat >/dev/null\nhead -c 70000 /dev/zero | tr '\\0' a\n", "get",
         "native keyring helper response is too large"},
        {"oversized readiness", "head -c 70000 /dev/zero | tr '\\0' a\n", "get",
         "native keyring helper response is too large"},
        {"exit status", "echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"ok\"}'\nexit 3\n", "get",
         "native keyring helper failed: exit status 3"},
    };
    // In the bodies, "cat >/dev/null" reads the request to end of input, so the script answers
    // only after the parent has written the request and closed the helper's input. The first
    // case's literal newline ends the printf line, so "READY" goes out without one.
    for (const auto& c : cases) {
        ScriptHelper h(c.body);
        auto b = h.backend();
        // Only "set" carries a secret, matching the request rule that "get" and "delete" must not.
        auto r = b.Run(ctx::Context::background(), HelperRequest{1, c.op, "svc", "acct", c.op == "set" ? "s" : ""});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error()->message(), c.want) << c.name;
    }
}

// "ok" with a value becomes Get's result. "not_found" becomes ErrBackendNotFound for Get and
// Delete. "unavailable" becomes the secret store's unavailable error.
TEST(ParentSide, ScriptedAnswersMapToBackendResults) {
    ScriptHelper found("echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"ok\",\"value\":\"tok\"}'\n");
    auto b = found.backend();
    auto got = b.Get(ctx::Context::background(), "svc", "acct");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "tok");

    ScriptHelper missing("echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"not_found\"}'\n");
    auto m = missing.backend();
    EXPECT_EQ(m.Get(ctx::Context::background(), "svc", "acct").error(), ErrBackendNotFound());
    EXPECT_EQ(m.Delete(ctx::Context::background(), "svc", "acct").error(), ErrBackendNotFound());

    ScriptHelper down("echo READY\ncat >/dev/null\necho '{\"version\":1,\"status\":\"unavailable\"}'\n");
    auto d = down.backend();
    EXPECT_EQ(d.Set(ctx::Context::background(), "svc", "acct", "x").error(), ports::ErrSecretStoreUnavailable());
}

TEST(ParentSide, HelperSeesOnlyItsReducedEnvironmentAndTheRequest) {
    TempDir out;
    // The script records its environment, its first argument and the exact request bytes it was
    // sent.
    ScriptHelper h("env > " + out.file("env") + "\necho \"$1\" > " + out.file("args") +
                   "\necho READY\ncat > " + out.file("request") +
                   "\necho '{\"version\":1,\"status\":\"ok\"}'\n");
    ::setenv("VEXAMOOR_TOKEN", "tok-should-not-pass", 1);
    auto b = h.backend();
    ASSERT_TRUE(b.Set(ctx::Context::background(), "vexamoor-cli", "work", "s3cret").ok());
    ::unsetenv("VEXAMOOR_TOKEN");
    const std::string env = testing::read_file(out.file("env"));
    EXPECT_EQ(env.find("VEXAMOOR_TOKEN"), std::string::npos);
    EXPECT_EQ(env.find("\nPATH="), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_INTERNAL_NATIVE_KEYRING_HELPER=1"), std::string::npos);
    EXPECT_NE(env.find("VEXAMOOR_INTERNAL_NATIVE_KEYRING_LOCK=" + h.lock), std::string::npos);
    // The helper gets exactly one argument, the marker.
    EXPECT_EQ(testing::read_file(out.file("args")), std::string(kHelperMarker) + "\n");
    // No "timeout_ms" key appears: the background context has no deadline, the timeout stays 0,
    // and the encoder omits a zero value.
    EXPECT_EQ(testing::read_file(out.file("request")),
              "{\"version\":1,\"operation\":\"set\",\"service\":\"vexamoor-cli\",\"account\":\"work\","
              "\"secret\":\"s3cret\"}\n");
}

// The helper is told how long its parent still waits, so that it gives up
// (and lets its lock go) when the parent does.
TEST(ParentSide, TheRequestCarriesTheTimeTheParentStillWaits) {
    TempDir out;
    ScriptHelper h("echo READY\ncat > " + out.file("request") + "\necho '{\"version\":1,\"status\":\"ok\"}'\n");
    auto b = h.backend();
    // With a 60 s deadline the request must carry the remaining time, so the encoded value lies in
    // (0, 60000] milliseconds.
    const auto c = ctx::Context::background().with_timeout(60s);
    ASSERT_TRUE(b.Run(c, HelperRequest{1, "delete", "svc", "acct", ""}).ok());
    auto req = DecodeRequestFrame(testing::read_file(out.file("request")));
    ASSERT_TRUE(req.ok()) << errs::text(req.error());
    EXPECT_GT(req->timeout_ms, 0u);
    EXPECT_LE(req->timeout_ms, 60000u);
}

TEST(ParentSide, HangingHelperIsBoundedAndHoldsTheGate) {
    // The helper answers once the test lets it (a file appears).
    ScriptHelper h("");
    const std::string release = h.dir.file("release");
    testing::write_script(h.path, "echo READY\ncat >/dev/null\nwhile [ ! -e " + release +
                                      " ]; do sleep 0.02; done\necho '{\"version\":1,\"status\":\"ok\"}'\n");
    // Creating the release file lets the looping script answer and exit.
    const auto let_go = [&] { std::ofstream(release).put('\n'); };
    auto backend = std::make_shared<PlatformBackend>(h.path, h.lock, always_ready);
    // The store bounds each operation at 300 ms, far shorter than the helper takes before it is
    // released.
    KeyringStore s(backend, 300ms);
    errs::Status first;
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { first = s.Store(ctx::Context::background(), "svc", "a", "x"); },
                                         let_go))
        << "the bound did not end the wait for the helper";
    // The bounded wait surfaces as "unavailable", not as a deadline error, since the caller's own
    // context has no deadline.
    EXPECT_EQ(first.error(), ports::ErrSecretStoreUnavailable());
    // The first helper still runs: the next operation cannot start its own and gives up.
    EXPECT_EQ(s.Store(ctx::Context::background(), "svc", "a", "x").error(), ports::ErrSecretStoreUnavailable());
    // Once it ended, the gate is free again (a patient store waits for it).
    let_go();
    // With 60 s the store can wait until the released first helper ends and the gate frees.
    KeyringStore patient(backend, 60s);
    EXPECT_TRUE(patient.Store(ctx::Context::background(), "svc", "a", "x").ok());
}

TEST(ParentSide, CancelWhileHelperWaitsForTheLockKillsIt) {
    TempDir dir;
    const std::string lock = dir.file("native-keyring.lock");
    FlockLocker locker;
    // The test process holds the cross-process lock, so the re-executed helper blocks on acquiring
    // it.
    auto held = locker.Acquire(ctx::Context::background(), lock);
    ASSERT_TRUE(held.ok());
    PlatformBackend b(testing::self_executable(), lock, always_ready);
    const auto c = ctx::Context::background().with_timeout(400ms);
    // A helper left waiting would wait until the lock is let go.
    errs::Result<HelperResponse> r = errs::make("not run");
    EXPECT_TRUE(testsupport::ends_within(60s, [&] { r = b.Run(c, HelperRequest{1, "get", "svc", "acct", ""}); },
                                         [&] { (void)(*held)->Release(); }))
        << "the helper was not killed";
    // The caller's own deadline error is returned, not "unavailable", after the waiting helper is
    // ended.
    EXPECT_EQ(r.error(), ctx::DeadlineExceeded());
}

TEST(ParentSide, RealHelperServesAfterTheLockIsFree) {
    // The re-executed test program is the helper; without a session bus its
    // operation answers "unavailable", which is a well-formed exchange.
    TempDir dir;
    // The variable is saved because setenv changes the whole test process's environment, which
    // later tests also see.
    const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("nobus")).c_str(), 1);
    PlatformBackend b(testing::self_executable(), dir.file("native-keyring.lock"), always_ready);
    auto r = b.Run(ctx::Context::background(), HelperRequest{1, "get", "svc", "acct", ""});
    // Restored before the assertions, because a failing ASSERT returns early and would leave the
    // variable changed.
    if (saved.empty()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    }
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(r->status, "unavailable");
}

}  // namespace
}  // namespace vexamoor::keyring
