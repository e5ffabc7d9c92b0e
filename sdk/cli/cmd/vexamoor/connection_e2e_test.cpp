// End-to-end runs of the connection commands: the built executable against
// the standalone fake platform with an environment token. Connections are
// set up through the setup lifecycle (fields, hidden prompts on a
// pseudo-terminal, the OAuth leg through a fake browser opener), listed,
// shown, moved and deleted, and called through the fake's egress gateway.
// A marker given as a secret field never shows in any output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

// The tenant and token reach PlatformSuite through ConnectionSeed. The token must also be listed
// in the seed's "tokens" array, or the fake platform would not accept the runs' environment token.
constexpr const char* kConnTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
constexpr const char* kConnToken = "vxe2e-connection-token";
// Workspace ids that the seed also registers under the names finance and marketing. Cases address
// a workspace by either form; the move refusal below passes the id as source and the name as
// destination.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000002";
// Put into secret fields (api_key, password) at create time. Every checked run asserts that it
// shows in neither standard output nor standard error.
constexpr const char* kMarker = "MARKER-9c41-secret";

// Supplies the static token, tenant and JSON seed that the PlatformSuite template reads when it
// starts the standalone fake platform.
struct ConnectionSeed {
    static constexpr const char* kToken = kConnToken;
    static constexpr const char* kTenant = kConnTenant;
    static std::string seed() {
        // Concatenates raw literals into {"tokens":["<token>"],"workspaces":[{"id":"<finance
        // id>","name":"finance",...},{...marketing...}]}, so the fake starts with one accepted
        // token and exactly two workspaces.
        return R"({"tokens":[")" + std::string(kConnToken) + R"("],"workspaces":[{"id":")" + kFinance +
               R"(","name":"finance","display_name":"Finance"},{"id":")" + kMarketing +
               R"(","name":"marketing","display_name":"Marketing"}]})";
    }
};

// Fixture helpers that run the built executable with the suite's environment and home directory,
// and each checks outputs for the marker. environment(), home_, platform_ and batch() are
// inherited from PlatformSuite.
class ConnectionE2E : public PlatformSuite<ConnectionSeed> {
protected:
    // Every run's output is checked for the marker.
    Outcome run_checked(const std::vector<std::string>& args, const std::string& input = "",
                        const std::vector<std::string>& more_env = {}) const {
        // more_env is passed to environment() together with the base variables, which is how the
        // OAuth case puts its own PATH in front.
        Outcome o = run(vexamoor_path(), args, {environment(more_env), input, home_.path()});
        // EXPECT rather than ASSERT, so a leak is recorded but the outcome is still returned for
        // the caller's own checks.
        EXPECT_EQ(o.out.find(kMarker), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find(kMarker), std::string::npos) << o.err;
        return o;
    }
    // A run with the named pipe fifo among its files: once the run has it
    // open for reading, `then` gets the pipe's write end (kept open until
    // the run is over unless `then` closes it and sets it to -1) and the
    // run's process id.
    Outcome piped(const std::vector<std::string>& args, const std::string& fifo,
                  const std::function<void(int& fd, pid_t pid)>& then) const {
        // The 90-second bound lets a wedged child fail as timed_out instead of hanging the suite;
        // the signal cases check timed_out is false.
        RunOptions o{environment(), "", home_.path(), std::chrono::seconds(90)};
        // writer and fd are captured by reference from this frame. That is sound only because
        // run() returns after the child exits and the thread is joined before the frame ends.
        std::thread writer;
        int fd = -1;
        // started is called with the child's pid once it is launched, so the opener thread races
        // the child's open of the FIFO.
        o.started = [&](pid_t pid) {
            writer = std::thread([&, pid] {
                // The open for writing succeeds once a reader has the pipe.
                for (int i = 0; i < 6000 && fd < 0; ++i) {
                    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // If the reader never appeared within the polling window, then is skipped and fd
                // stays -1.
                if (fd >= 0) then(fd, pid);
            });
        };
        Outcome out = run(vexamoor_path(), args, o);
        // Join first so the writer's final value of fd is visible. A callback that closed and set
        // -1 is then not closed twice, and one that left it open gets it closed here only after
        // the run ends.
        if (writer.joinable()) writer.join();
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(out.out.find(kMarker), std::string::npos) << out.out;
        EXPECT_EQ(out.err.find(kMarker), std::string::npos) << out.err;
        return out;
    }
    // A run whose standard input stays open and silent, sent sig once its
    // handlers are in place.
    Outcome signalled_while_reading_stdin(const std::vector<std::string>& args, int sig) const {
        // hold_input keeps the child's standard input open with nothing written, so a read on it
        // blocks until the signal arrives.
        RunOptions o{environment(), "", home_.path(), std::chrono::seconds(90)};
        o.hold_input = true;
        std::thread signaller;
        o.started = [&](pid_t pid) {
            signaller = std::thread([pid, sig] {
                // Waits until the child has a handler installed for sig, up to about 60 s. A
                // signal sent earlier would meet the default disposition and kill the process
                // instead of cancelling the read. The signal is sent even if the wait ran out.
                for (int i = 0; i < 6000 && !catches_signal(pid, sig); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::kill(pid, sig);
            });
        };
        Outcome out = run(vexamoor_path(), args, o);
        if (signaller.joinable()) signaller.join();
        return out;
    }
    // A custom Connection named `name` in `ws`, created once per case.
    void custom(const std::string& name, const std::string& ws = "finance") const {
        // The ref is derived from the name: later cases address "Orders API" as orders-api and
        // "Pipe API" as pipe-api. api_key carries the marker, so this create is itself checked for
        // leaks.
        auto o = run_checked({"connection", "create", "--custom", "--name", name, "--base-url", "https://api.example",
                              "--field", std::string("api_key=") + kMarker, "--workspace", ws, "-o", "json"});
        // In a void helper, ASSERT_EQ returns only from the helper on failure. The calling test
        // records the failure and carries on.
        ASSERT_EQ(o.status, 0) << o.err;
    }
};

TEST_F(ConnectionE2E, SetupListShowMoveDelete) {
    custom("Orders API");
    // Both fields are given, so setup completes in one step. The --ref value replaces the slug
    // that a name would otherwise yield.
    auto pg = run_checked({"connection", "create", "--provider", "postgres", "--field", "host=db.internal", "--field",
                           std::string("password=") + kMarker, "--ref", "warehouse", "--workspace", "finance", "-o",
                           "yaml"});
    EXPECT_EQ(pg.status, 0) << pg.err;
    // In YAML the top level holds next_action, while slug sits four spaces deep inside a nested
    // record.
    EXPECT_NE(pg.out.find("next_action: complete\n"), std::string::npos) << pg.out;
    EXPECT_NE(pg.out.find("    slug: warehouse\n"), std::string::npos) << pg.out;
    // Each add() returns a reference to an outcome that b.run() fills in. None of these outcomes
    // may be read before b.run(), and all see the state left by the two creates above.
    Batch b = batch();
    auto& table = b.add({"connection", "list", "--workspace", "finance"});
    auto& show = b.add({"connection", "show", "orders-api", "--workspace", "finance", "-o", "json"});
    // No --workspace is given, so the lookup spans workspaces. It still fails: the ref is
    // warehouse in lower case (see the comment below).
    auto& show_any = b.add({"connection", "show", "WAREHOUSE", "-o", "yaml"});
    auto& providers = b.add({"--result-schema", "v1", "provider", "list"});
    auto& contract = b.add({"connection", "provider", "show", "postgres", "-o", "yaml"});
    // The misspelt provider gives exit 4 with a hint naming the nearest provider id. Only the hint
    // text is checked, not the JSON envelope chosen by --error-format.
    auto& typo = b.add({"--error-format", "json", "provider", "show", "Postgre_s"});
    auto& ambiguous = b.add({"connection", "show", "nothing-here", "--workspace", "finance"});
    auto& no_yes = b.add({"connection", "delete", "orders-api", "--workspace", "finance"});
    // Source by id and destination by name resolve to the same workspace. The command refuses with
    // usage exit 2 rather than doing a no-op move.
    auto& same = b.add({"connection", "move", "orders-api", "--workspace", kFinance, "--to-workspace", "finance"});
    b.run();
    // The table pads columns to the widest value. Here display_name is padded to "Orders API    "
    // by the header width, and auth_method shows api_key for the custom connection.
    EXPECT_NE(table.out.find("orders-api  Orders API    finance    api_key      active  yes\n"), std::string::npos)
        << table.out;
    // rfind(prefix, 0) == 0 is the starts-with test: the header row must be the first line.
    EXPECT_EQ(table.out.rfind("ref         display_name  workspace  auth_method  status  connected\n", 0), 0u)
        << table.out;
    // A custom connection has no provider, so provider_id is JSON null both at the top level and
    // inside setup_contract.
    EXPECT_NE(show.out.find(R"("provider_id":null)"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(R"("setup_contract":{"contract_version":1,"target":"custom_connection","provider_id":null)"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find(R"("next_action":"complete")"), std::string::npos) << show.out;
    EXPECT_EQ(show_any.status, 4) << show_any.err;  // a ref compares with case
    EXPECT_EQ(show_any.err, legacy_failure(R"(no connection matches "WAREHOUSE")"));
    EXPECT_OUTCOME(providers, 0,
                   "provider_id  name        auth_methods  proxyable  revealable\n"
                   "github       GitHub      [\"oauth2\"]    yes        no\n"
                   "postgres     PostgreSQL  [\"password\"]  no         yes\n",
                   "");
    EXPECT_NE(contract.out.find("provider_id: postgres\ndisplay_name: PostgreSQL\n"), std::string::npos)
        << contract.out;
    EXPECT_EQ(typo.status, 4);
    EXPECT_NE(typo.err.find("Inspect the suggested provider with vexamoor connection provider show postgres."),
              std::string::npos)
        << typo.err;
    EXPECT_OUTCOME(ambiguous, 4, "", legacy_failure(R"(no connection matches "nothing-here")"));
    EXPECT_OUTCOME(no_yes, 2, "", legacy_failure("refusing to delete without --yes"));
    EXPECT_OUTCOME(same, 2, "", legacy_failure("source and destination Workspace must be different"));

    // The move runs after the batch, so the batch's list and show saw orders-api still in finance.
    auto moved = run_checked({"connection", "move", "orders-api", "--workspace", "finance", "--to-workspace",
                              "marketing"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("workspace    marketing\n"), std::string::npos) << moved.out;
    // Global flags may precede the command. --yes lets the delete through where the batch's no_yes
    // run was refused with exit 2.
    auto deleted = run_checked({"--result-schema", "v1", "-o", "json", "connection", "delete", "orders-api",
                                "--workspace", "marketing", "--yes"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    // The v1 envelope is fixed up to the generated id, so the output is checked as a prefix here
    // and a suffix after the id.
    EXPECT_EQ(deleted.out.rfind(R"({"schema_version":1,"action":"connection.delete","result":{"id":")", 0), 0u)
        << deleted.out;
    EXPECT_NE(deleted.out.find(R"(","ref":"orders-api"}})"), std::string::npos) << deleted.out;
    // Once the only connection in marketing is deleted, the table is replaced by this notice with
    // exit 0.
    EXPECT_OUTCOME(run_checked({"connection", "list", "--workspace", "marketing"}), 0,
                   "No connections granted to this workspace.\n", "");
}

TEST_F(ConnectionE2E, CallsThroughTheEgressGateway) {
    custom("Egress API");
    const std::vector<std::string> base = {"connection", "call", "egress-api", "--workspace", "finance"};
    // Builds a call argument list from the shared base (call, connection and workspace) followed
    // by the case's own flags.
    auto call = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    TempDir dir;
    Batch b = batch();
    // The method is lower case, the path holds ".." and a space, the query repeats key a, and one
    // header claims an Authorization-like name.
    auto& raw = b.add(call({"--method", "get", "--path", "/a/../b c", "--query", "b=1", "--query", "a=2", "--query",
                            "a=1 x", "--header", "x-test: yes", "--header", "Authorization-Hint: h", "-o", "json"}));
    auto& numbers = b.add(call({"--method", "GET", "--path", "/numbers", "-o", "yaml"}));
    auto& gzip = b.add(call({"--method", "GET", "--path", "/gzip", "-o", "json"}));
    auto& redirect = b.add(call({"--method", "GET", "--path", "/redirect", "-o", "json"}));
    auto& at_limit = b.add(call({"--method", "GET", "--path", "/bytes/16", "--max-bytes", "16", "-o", "json"}));
    // One byte over the 16-byte limit: exit 1 and nothing on standard output, while exactly 16
    // passed.
    auto& over = b.add(call({"--method", "GET", "--path", "/bytes/17", "--max-bytes", "16"}));
    // /bomb is refused under a 4096-byte limit with the same message as an over-limit plain body.
    auto& bomb = b.add(call({"--method", "GET", "--path", "/bomb", "--max-bytes", "4096"}));
    // --fail changes only the exit status for a 404: the body is still printed, and the same call
    // without it exits 0.
    auto& failing = b.add(call({"--method", "GET", "--path", "/status/404", "--fail", "-o", "json"}));
    auto& not_failing = b.add(call({"--method", "GET", "--path", "/status/404", "-o", "json"}));
    auto& binary = b.add(call({"--method", "GET", "--path", "/binary"}));
    // Content-Length is reserved for the client's own framing. Supplying it is a usage error (exit
    // 2), raised before any call.
    auto& framing = b.add(call({"--method", "POST", "--path", "/x", "--header", "Content-Length: 1"}));
    auto& bad_name = b.add(call({"--method", "POST", "--path", "/x", "--header", "Bad Name: 1"}));
    // The body on standard input holds a number with a trailing zero and the HTML-significant
    // characters <&>; see the expected echo below.
    auto& stdin_body = b.add(call({"--method", "PUT", "--path", "/echo", "--input", "-", "-o", "json"}),
                             std::string(R"({"b":1.50,"a":")") + "<&>" + R"("})");
    // The output file gets the bytes and standard output gets only a summary line; the file's mode
    // is checked below.
    auto& to_file = b.add(call({"--method", "GET", "--path", "/bytes/5", "--output-file", dir.file("out.bin")}));
    auto& legacy_test = b.add({"connection", "test", "egress-api", "--workspace", "finance", "-o", "json"});
    auto& custom_probe = b.add({"connection", "test", "egress-api", "--workspace", "finance", "--probe", "provider",
                                "-o", "json"});
    b.run();
    // The path reaches the gateway as written, the query in form encoding
    // sorted by key, the session token in place of any Authorization.
    EXPECT_EQ(raw.status, 0) << raw.err;
    // Worked trace: --query b=1, a=2, "a=1 x" become a=2&a=1+x&b=1. Keys are sorted, values of one
    // key keep command-line order, and the space becomes +. The path keeps ".." as written and
    // only its space becomes %20.
    EXPECT_NE(raw.out.find(R"("target":"/egress/v1/egress/egress-api/a/../b%20c?a=2&a=1+x&b=1")"),
              std::string::npos)
        << raw.out;
    EXPECT_NE(raw.out.find(R"("x-test":"yes")"), std::string::npos) << raw.out;
    // Authorization-Hint did not become the Authorization header; the gateway saw only the session
    // bearer.
    EXPECT_NE(raw.out.find(R"("authorization":"Bearer <call session>")"), std::string::npos) << raw.out;
    EXPECT_EQ(raw.out.find("user-agent"), std::string::npos) << raw.out;
    // The large integer and 1.50 are kept exactly, tagged !!int and !!float, and <a&b> is printed
    // plain in YAML.
    EXPECT_OUTCOME(numbers, 0,
                   "body:\n    big: !!int 12345678901234567890\n    price: !!float 1.50\n    tags:\n        - <a&b>\n"
                   "status: 200\n",
                   "");
    // The gzip-encoded response is decoded before the JSON body is parsed.
    EXPECT_OUTCOME(gzip, 0, R"({"body":{"compressed":true},"status":200})" "\n", "");
    // A redirect is reported as its own 302 with an empty body, not followed.
    EXPECT_OUTCOME(redirect, 0, R"({"body":"","status":302})" "\n", "");
    EXPECT_OUTCOME(at_limit, 0, R"({"body":"aaaaaaaaaaaaaaaa","status":200})" "\n", "");
    EXPECT_OUTCOME(over, 1, "",
                   legacy_failure("provider response exceeds the 16-byte limit; raise --max-bytes deliberately if needed"));
    EXPECT_OUTCOME(bomb, 1, "",
                   legacy_failure(
                       "provider response exceeds the 4096-byte limit; raise --max-bytes deliberately if needed"));
    EXPECT_OUTCOME(failing, 1, R"({"body":{"error":"as asked"},"status":404})" "\n",
                   legacy_failure("connection call failed with HTTP 404"));
    EXPECT_OUTCOME(not_failing, 0, R"({"body":{"error":"as asked"},"status":404})" "\n", "");
    // In the default table format a non-text body is shown as a byte count, not as raw bytes.
    EXPECT_OUTCOME(binary, 0, "status  200\nbody    <4 binary bytes>\n", "");
    EXPECT_OUTCOME(framing, 2, "", legacy_failure(R"(reserved header "Content-Length" cannot be supplied)"));
    EXPECT_OUTCOME(bad_name, 2, "", legacy_failure(R"(header name "Bad Name" is not a valid HTTP field name)"));
    EXPECT_EQ(stdin_body.status, 0) << stdin_body.err;
    EXPECT_NE(stdin_body.out.find(R"("body":"{\"a\":\"\\u003c\\u0026\\u003e\",\"b\":1.50}")"), std::string::npos)
        << stdin_body.out;
    EXPECT_OUTCOME(to_file, 0, "Wrote 5 bytes to " + dir.file("out.bin") + " (HTTP 200).\n", "");
    EXPECT_EQ(read_file(dir.file("out.bin")), "aaaaa");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out.bin").c_str(), &st), 0);
    // The written file is readable and writable by the owner only, whatever the process umask
    // allows beyond that.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(legacy_test.status, 0) << legacy_test.err;
    // The legacy form still exits 0. Its deprecation notice must open standard error, and it calls
    // the root path of the gateway.
    EXPECT_EQ(legacy_test.err.rfind("Deprecated: connection test legacy mode", 0), 0u) << legacy_test.err;
    EXPECT_NE(legacy_test.out.find(R"("target":"/egress/v1/egress/egress-api/")"), std::string::npos);
    // A custom Connection has no probe: unhealthy, exit 1, the report on standard output.
    EXPECT_EQ(custom_probe.status, 1) << custom_probe.err;
    EXPECT_NE(custom_probe.out.find(R"("configured":false,"auth_verified":null,"healthy":false,"connected":false)"),
              std::string::npos)
        << custom_probe.out;
    EXPECT_NE(custom_probe.out.find(R"("probes":[],"reason":"custom Connections have no probe")"), std::string::npos)
        << custom_probe.out;
}

TEST_F(ConnectionE2E, OAuthThroughTheBrowserOrTheTerminal) {
    // A browser opener first on PATH that fetches the URL it is given.
    TempDir bin;
    // A shell script named xdg-open that fetches its first argument with curl and discards the
    // body, standing in for a browser completing the OAuth leg.
    write_file(bin.file("xdg-open"), "#!/bin/sh\nexec curl -s -o /dev/null \"$1\"\n");
    ::chmod(bin.file("xdg-open").c_str(), 0755);
    // This PATH entry goes through run_checked's extra environment, so the fake opener is found
    // before any real one.
    const std::string path = "PATH=" + bin.path() + ":" + std::string(std::getenv("PATH"));
    auto opened = run_checked({"connection", "create", "--provider", "github", "--ref", "gh-browser", "--scope",
                               "repo", "--workspace", "finance"},
                              "", {path});
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("ref          gh-browser\n"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("status       active\n"), std::string::npos) << opened.out;
    // When a browser was opened, the authorize URL is not printed to standard output.
    EXPECT_EQ(opened.out.find("/oauth/authorize"), std::string::npos) << opened.out;

    // Without a browser the URL is printed and nobody fetches it: the wait ends at --timeout.
    auto printed = run_checked({"connection", "create", "--provider", "github", "--ref", "gh-printed",
                                "--no-browser", "--timeout", "2s", "--workspace", "finance"});
    EXPECT_EQ(printed.status, 1);
    // The URL opens standard output and carries a setup_id query parameter pointing at the fake's
    // own base URL.
    EXPECT_EQ(printed.out.rfind(platform_->url() + "/oauth/authorize?setup_id=", 0), 0u) << printed.out;
    EXPECT_TRUE(printed.err.ends_with(legacy_failure("authorization did not complete before the timeout; run "
                                                     "connection authorize to retry")))
        << printed.err;
    // Under v1 the URL goes to standard error.
    auto v1 = run_checked({"--result-schema", "v1", "connection", "reauthorize", "gh-printed", "--no-browser",
                           "--timeout", "1s", "--workspace", "finance"});
    EXPECT_EQ(v1.status, 1);
    EXPECT_EQ(v1.out, "");
    // Under v1, standard output stays empty and the URL appears on standard error at the start of
    // a line.
    EXPECT_NE(v1.err.find("\n" + platform_->url() + "/oauth/authorize?setup_id="), std::string::npos) << v1.err;
    // A Custom Connection has no OAuth.
    custom("No OAuth");
    // Asking a custom connection for OAuth is a usage error, exit 2.
    EXPECT_OUTCOME(run_checked({"connection", "authorize", "no-oauth", "--workspace", "finance"}), 2, "",
                   legacy_failure("Custom Connections do not support OAuth authorization"));
}

TEST_F(ConnectionE2E, InteractiveCreatePromptsForMissingFields) {
    // Answers Host with a plain value and Password with the marker when each prompt text appears
    // on the terminal.
    const TerminalRun term = run_on_terminal(
        {"connection", "create", "--provider", "postgres", "--ref", "typed", "--workspace", "finance"}, environment(),
        home_.path(), {{"Host: ", "db.internal"}, {"Password: ", kMarker}}, {"Host: "});
    EXPECT_FALSE(term.outcome.timed_out);
    EXPECT_EQ(term.outcome.status, 0) << term.outcome.err;
    EXPECT_NE(term.outcome.out.find("ref          typed\n"), std::string::npos) << term.outcome.out;
    // Both prompts go to standard error and neither answer is written back there. The final
    // newline follows the hidden password entry.
    EXPECT_EQ(term.outcome.err, "Host: Password: \n");
    EXPECT_EQ(term.outcome.out.find(kMarker), std::string::npos);
    // The display is the full terminal screen, so this catches echo by the terminal itself, not
    // just by the program.
    EXPECT_EQ(term.display.find(kMarker), std::string::npos) << term.display;  // typed without echo

    // Not on a terminal, under JSON, or with --no-input: the setup record and exit 1, no prompt.
    Batch b = batch();
    // In each of these three runs the batch's standard input is not a terminal, so no prompt can
    // be shown.
    auto& json = b.add({"connection", "create", "--provider", "postgres", "--workspace", "finance", "-o", "json"});
    auto& no_input = b.add({"--no-input", "connection", "create", "--provider", "postgres", "--workspace", "finance"});
    auto& from_stdin = b.add({"connection", "create", "--provider", "postgres", "--values-from", "-", "--workspace",
                              "finance", "-o", "json"},
                             std::string(R"({"password":")") + kMarker + R"("})");
    b.run();
    // Under JSON the missing fields come back in contract order (host, then password) with exit 1
    // and nothing on standard error.
    EXPECT_OUTCOME(json, 1, R"({"missing_fields":["host","password"],"next_action":"provide_fields"})" "\n", "");
    // The table form adds unknown_fields, redirect_url, setup_id and connection, each shown as "-"
    // while setup has not started.
    EXPECT_OUTCOME(no_input, 1,
                   "next_action     provide_fields\nmissing_fields  [\"host\",\"password\"]\nunknown_fields  -\n"
                   "redirect_url    -\nsetup_id        -\nconnection      -\n",
                   "");
    // Fields read from standard input count as supplied, so only host is still missing.
    EXPECT_OUTCOME(from_stdin, 1, R"({"missing_fields":["host"],"next_action":"provide_fields"})" "\n", "");
}

// Named pipes as the files of a call: one that gets its bytes works as a
// file does (process substitution); one nobody writes to waits, and SIGINT
// or SIGTERM end the wait (the blocked open and read were restarted); one
// given as the output file is refused, never replaced by a regular file (as
// /dev/full was, as root).
TEST_F(ConnectionE2E, NamedPipesAsInputAndOutputFiles) {
    custom("Pipe API");
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // The FIFO lives in the temporary directory, so its removal goes with dir.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Index 10 holds "@" + fifo, and the standard-input loop below overwrites that position.
    const std::vector<std::string> call = {"connection", "call",  "pipe-api", "--workspace", "finance",
                                           "--method",   "PUT",   "--path",   "/echo",       "--input",
                                           "@" + fifo,   "-o",    "json"};
    // Index 8 holds "@" + fifo for --values-from and is overwritten by the same loop. The name
    // Piped differs from Pipe API, so the two connections do not clash.
    const std::vector<std::string> create = {"connection", "create", "--custom", "--name", "Piped", "--base-url",
                                             "https://api.example", "--values-from", "@" + fifo, "--workspace",
                                             "finance", "-o", "json"};
    // Builds a piped callback that writes all of data, then closes the write end so the reader
    // sees end of file. Setting fd to -1 keeps piped from closing it again.
    auto write_and_close = [](const std::string& data) {
        return [data](int& fd, pid_t) {
            EXPECT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
            ::close(fd);
            fd = -1;
        };
    };
    // Worked trace: {"b":2,"a":1} read through the pipe is echoed as {"a":1,"b":2}, the same key
    // sorting as standard input.
    auto fed = piped(call, fifo, write_and_close(R"({"b":2,"a":1})"));
    EXPECT_EQ(fed.status, 0) << fed.err;
    EXPECT_NE(fed.out.find(R"("body":"{\"a\":1,\"b\":2}")"), std::string::npos) << fed.out;
    auto values = piped(create, fifo, write_and_close(std::string(R"({"api_key":")") + kMarker + R"("})"));
    EXPECT_EQ(values.status, 0) << values.err;

    // Nobody writes here and the write end stays open until the run ends, so the child blocks on
    // the pipe. The signal is sent as soon as it has the pipe open.
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const auto* args : {&call, &create}) {
            auto o = piped(*args, fifo, [sig](int&, pid_t pid) { ::kill(pid, sig); });
            // (*args)[1] is "call" or "create" and tags any failure with the command and signal
            // number.
            EXPECT_FALSE(o.timed_out) << (*args)[1] << " " << sig;
            EXPECT_OUTCOME(o, 1, "", legacy_failure("context canceled")) << (*args)[1] << " " << sig;
        }
    }

    // Standard input that stays open and silent waits the same way.
    for (const int sig : {SIGINT, SIGTERM}) {
        std::vector<std::string> from_stdin = call;
        from_stdin[10] = "-";
        std::vector<std::string> values_stdin = create;
        values_stdin[8] = "-";
        // The call path prefixes its error with "read call input: ", while the create path reports
        // the bare cancellation.
        const std::pair<const std::vector<std::string>*, std::string> runs[] = {
            {&from_stdin, "read call input: context canceled"}, {&values_stdin, "context canceled"}};
        for (const auto& [args, err] : runs) {
            auto o = signalled_while_reading_stdin(*args, sig);
            EXPECT_FALSE(o.timed_out) << (*args)[1] << " " << sig;
            EXPECT_OUTCOME(o, 1, "", legacy_failure(err)) << (*args)[1] << " " << sig;
        }
    }

    const std::string null_link = dir.file("null");
    // A symbolic link to /dev/null, refused as an output file alongside the FIFO.
    ASSERT_EQ(::symlink("/dev/null", null_link.c_str()), 0);
    for (const std::string& out : {fifo, null_link}) {
        auto o = run_checked({"connection", "call", "pipe-api", "--workspace", "finance", "--method", "GET", "--path",
                              "/bytes/5", "--output-file", out});
        // The path appears twice in the message: once as the file being written and once as the
        // refused destination.
        EXPECT_OUTCOME(o, 1, "",
                       legacy_failure("write provider response file " + out + ": destination " + out +
                                      " is not a regular file"));
    }
    struct stat st {};
    // lstat inspects the entry itself rather than following it, so a FIFO or link swapped for a
    // regular file would show here.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    ASSERT_EQ(::lstat(null_link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

}  // namespace
}  // namespace vexamoor::e2e
