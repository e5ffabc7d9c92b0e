// Local runs through fake run harnesses (sh scripts standing in for the
// runtime's run executable) under the real process adapter and file system:
// each kind of result document, a harness that fails before writing one, one
// that outlives a shortened time-out, and no exchange directory left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "domains/dev/runs.h"

namespace vexamoor::dev {
namespace {
namespace runs_invoke {

using namespace std::chrono_literals;
namespace fsutil = filesystem::testutil;

// Points the temporary directory at a fresh one for the test's life.
class ScopedTempDir {
public:
    // Redirects TMPDIR so each exchange directory lands in dir_, where the test can check that
    // none is left; the previous value is restored or unset on destruction.
    ScopedTempDir() {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~ScopedTempDir() {
        if (had_) {
            ::setenv("TMPDIR", old_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    const fsutil::TempDir& dir() const { return dir_; }

private:
    fsutil::TempDir dir_;
    bool had_ = false;
    std::string old_;
};

// A harness script: reads its arguments, records them, its working directory,
// its input and the modes of the exchange, then runs body with $R the result
// file.
std::string harness(const std::string& side, const std::string& body) {
    return "#!/bin/sh\n"
           "echo \"$@\" > " + side + "/args\npwd > " + side + "/cwd\n"
           "while [ $# -gt 0 ]; do case \"$1\" in --result-json) R=\"$2\"; shift 2;; --input-json) I=\"$2\"; shift 2;; "
           "*) shift;; esac; done\n"
           "cat \"$I\" > " + side + "/input\n"
           "stat -c %a \"$I\" > " + side + "/input-mode\nstat -c %a \"$(dirname \"$I\")\" > " + side + "/dir-mode\n" +
           body + "\n";
}

std::string doc(const std::string& members) {
    // printf '%s' writes the document with no trailing newline; members must not contain a single
    // quote, which would end the shell string.
    return "printf '%s' '{\"harness\":\"vexamoor-run-local\",\"version\":1," + members + "}' > \"$R\"";
}

// status, result and error are compared exactly; error_message is a prefix, and an empty one means
// the record has no message.
struct Want {
    std::string status;
    std::string result;  // compact JSON
    std::string error;   // compact JSON
    std::string error_message;
};

TEST(LocalRuns, ResultDocumentsAndFailures) {
    struct Case {
        const char* name;
        std::string body;
        Want want;
        // Long enough that only the time-out case, which sets 5 s, ever reaches it.
        std::chrono::milliseconds timeout = 10min;
    };
    const Case cases[] = {
        {"completed", doc(R"("status":"completed","result":{"n":1},"error":null,"extra":[1,2])"),
         {"completed", R"({"n":1})", "null", ""}},
        {"failed with an error", doc(R"("status":"failed","result":{"x":1},"error":{"kind":"ValueError","message":"bad input"})"),
         {"failed", "null", R"({"kind":"ValueError","message":"bad input"})", "bad input"}},
        {"failed without detail", doc(R"("status":"failed","error":null)"),
         {"failed", "null", "null", "the local run harness reported failure without detail"}},
        {"failed without an error key", doc(R"("status":"failed")"),
         {"failed", "null", "null", "the local run harness reported failure without detail"}},
        {"completed drops an error", doc(R"("status":"completed","result":null,"error":{"kind":"k","message":"m"})"),
         {"completed", "null", "null", ""}},
        {"version 2",
         "printf '%s' '{\"harness\":\"vexamoor-run-local\",\"version\":2,\"status\":\"completed\"}' > \"$R\"",
         {"failed", "null", "null", "unsupported local run result document \"vexamoor-run-local\" version 2"}},
        {"another harness", "printf '%s' '{\"harness\":\"other\",\"version\":1,\"status\":\"completed\"}' > \"$R\"",
         {"failed", "null", "null", "unsupported local run result document \"other\" version 1"}},
        {"unknown status", doc(R"("status":"cancelled")"),
         {"failed", "null", "null", "unsupported local run status \"cancelled\""}},
        {"version as a string",
         "printf '%s' '{\"harness\":\"vexamoor-run-local\",\"version\":\"1\",\"status\":\"completed\"}' > \"$R\"",
         {"failed", "null", "null", "decode the local run result: "}},
        {"result that is an array", doc(R"("status":"completed","result":[1])"),
         {"failed", "null", "null", "decode the local run result: "}},
        {"exit 3 without a result", "echo one >&2; echo two >&2; echo three >&2; echo four >&2; exit 3",
         {"failed", "null", "null", "the run harness exited with status 3 without writing a result: two | three | four"}},
        {"exit 0 silently without a result", "exit 0",
         {"failed", "null", "null", "the run harness exited with status 0 without writing a result: "}},
        {"a written result is believed whatever the status", doc(R"("status":"completed","result":{})") + "; exit 7",
         {"completed", "{}", "null", ""}},
        // The harness never ends by itself; its time-out leaves it time to
        // write down what it was given first, even on a busy machine.
        {"past the time-out", "sleep 600",
         {"failed", "null", "null", "run the Workspace runtime harness: context deadline exceeded"}, 5s},
    };
    for (const auto& c : cases) {
        // Fresh temporary, work and side directories per case, so no case sees another's files.
        ScopedTempDir tmp;
        fsutil::TempDir work;
        const std::string side = work / "side";
        fsutil::mkdir_p(side);
        const std::string exe = work / "vexamoor-run";
        fsutil::write_file(exe, harness(side, c.body), 0755);
        process::OS processes(300ms);
        filesystem::OS files;
        invoker inv;
        inv.runner = &processes;
        inv.files = &files;
        inv.root = work.path();
        inv.runtimeExecutable = [&] { return exe; };
        inv.runtimeError = [] { return errs::Error(); };
        // The environment is only this list, so PATH must name the directories of sh's utilities.
        inv.environment = [] { return std::vector<std::string>{"PATH=/usr/bin:/bin", "MARK=1"}; };
        inv.timeout = c.timeout;
        FunctionPlan plan;
        plan.Slug = "orders";
        plan.Entrypoint = "functions/orders/function.py";

        runStore store;
        const LocalRun created = store.create("orders");
        json::Value input = json::Value::object();
        input.set("q", "x");
        // Invoke is synchronous: by the time it returns, the store holds the run's final state.
        inv.Invoke(ctx::Context::background(), store, created.ID, "refresh", input, plan);
        const auto [run, found] = store.get(created.ID);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(run.Status, c.want.status) << c.name;
        EXPECT_EQ(json::write(run.Result), c.want.result) << c.name;
        EXPECT_EQ(run.Error ? json::write(json::to_json(*run.Error)) : "null", c.want.error) << c.name;
        const std::string message = run.ErrorMessage.value_or("");
        // Compared as a prefix because decode errors append the decoder's own detail.
        EXPECT_EQ(message.substr(0, c.want.error_message.size()), c.want.error_message) << c.name << ": " << message;
        // The message exists exactly when one is expected; completed runs carry none.
        EXPECT_EQ(c.want.error_message.empty(), !run.ErrorMessage.has_value()) << c.name;
        EXPECT_TRUE(run.StartedAt.has_value() && run.CompletedAt.has_value()) << c.name;

        // The harness's command line, working directory and exchange.
        const std::string args = fsutil::read_file(side + "/args");
        // Everything before --input-json must be the entrypoint's path pair.
        EXPECT_EQ(args.substr(0, args.find(" --input-json ")), "--path functions/orders/function.py") << c.name;
        EXPECT_NE(args.find("/vexamoor-dev-run-"), std::string::npos) << args;
        EXPECT_NE(args.find("/result.json --handler refresh\n"), std::string::npos) << args;
        EXPECT_EQ(fsutil::read_file(side + "/cwd"), work.path() + "\n") << c.name;
        EXPECT_EQ(fsutil::read_file(side + "/input"), R"({"q":"x"})") << c.name;
        // The exchange is private: the input file is mode 600 and its directory 700.
        EXPECT_EQ(fsutil::read_file(side + "/input-mode"), "600\n") << c.name;
        EXPECT_EQ(fsutil::read_file(side + "/dir-mode"), "700\n") << c.name;
        // Nothing of the exchange is left.
        EXPECT_TRUE(filesystem::OS().ReadDir(tmp.dir().path())->empty()) << c.name;
    }
}

TEST(LocalRuns, WithoutRuntimeAndWithoutInput) {
    ScopedTempDir tmp;
    fsutil::TempDir work;
    const std::string side = work / "side";
    fsutil::mkdir_p(side);
    const std::string exe = work / "vexamoor-run";
    fsutil::write_file(exe, harness(side, doc(R"("status":"completed","result":{})")), 0755);
    process::OS processes(300ms);
    filesystem::OS files;
    std::string executable;
    errs::Error prepared;
    invoker inv;
    inv.runner = &processes;
    inv.files = &files;
    inv.root = work.path();
    inv.runtimeExecutable = [&] { return executable; };
    inv.runtimeError = [&] { return prepared; };
    inv.environment = [] { return std::vector<std::string>{}; };
    FunctionPlan plan;
    plan.Entrypoint = "functions/a/function.py";

    const auto message = [&](const std::optional<json::Value>& input) {
        auto got = inv.execute(ctx::Context::background(), "run", input, plan);
        return got.ok() ? std::string("ok") : errs::text(got.error());
    };
    // With no executable and no preparation error, the run is refused as unavailable.
    EXPECT_EQ(message(std::nullopt), "the signed Function execution runtime is unavailable");
    prepared = errs::make("Function runtime preparation failed: offline");
    // A preparation error is reported as it is, ahead of the executable check.
    EXPECT_EQ(message(std::nullopt), "Function runtime preparation failed: offline");
    prepared = nullptr;
    executable = exe;
    EXPECT_EQ(message(std::nullopt), "ok");
    // No input given, so the harness read the empty object.
    EXPECT_EQ(fsutil::read_file(side + "/input"), "{}") << "a run without input writes the empty object";

    // A run cancelled by the loop's shutdown.
    fsutil::write_file(exe, harness(side, "sleep 5"), 0755);
    const auto c = ctx::Context::background().with_cancel();
    // Cancelled before the call: the runner reports the cancellation and the exchange is still
    // removed.
    c.cancel();
    auto got = inv.execute(c, "run", std::nullopt, plan);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errs::text(got.error()), "run the Workspace runtime harness: context canceled");
    EXPECT_TRUE(filesystem::OS().ReadDir(tmp.dir().path())->empty());
}

}  // namespace runs_invoke
}  // namespace
}  // namespace vexamoor::dev
