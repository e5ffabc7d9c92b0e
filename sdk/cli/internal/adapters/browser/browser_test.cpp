// The browser opener: xdg-open run with the address alone, anything but an
// http(s) address refused, and a missing opener reported as false.
#include "adapters/browser/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "adapters/process/process.h"

namespace vexamoor::browser {
namespace {

namespace fs = std::filesystem;

// Records each request instead of starting a process; fail makes Run return an error as if the
// opener were missing, and exit_code sets the status it reports.
class ScriptedRunner final : public ports::ProcessRunner {
public:
    errs::Result<ports::ProcessResult> Run(const ctx::Context&, const ports::ProcessRequest& req) override {
        ++calls;
        seen = req;
        if (fail) return errs::make("start executable \"xdg-open\": not found");
        return ports::ProcessResult{"", "", exit_code};
    }
    int calls = 0;
    bool fail = false;
    int exit_code = 0;
    ports::ProcessRequest seen;
};

TEST(Browser, RunsXdgOpenWithTheUrlOnly) {
    ScriptedRunner runner;
    Adapter b(runner);
    EXPECT_TRUE(b.Open(ctx::Context::background(), "https://example.test/device?code=AB-CD"));
    EXPECT_EQ(runner.seen.Executable, "xdg-open");
    EXPECT_EQ(runner.seen.Args, std::vector<std::string>{"https://example.test/device?code=AB-CD"});
    // The request carries only the executable and the address: no environment, working directory
    // or input.
    EXPECT_TRUE(runner.seen.Env.empty());
    EXPECT_TRUE(runner.seen.Dir.empty());
    EXPECT_TRUE(runner.seen.Stdin.empty());
    // A nonzero exit, and below a run error, both give false.
    runner.exit_code = 3;
    EXPECT_FALSE(b.Open(ctx::Context::background(), "http://127.0.0.1:8080/"));
    runner.fail = true;
    EXPECT_FALSE(b.Open(ctx::Context::background(), "http://127.0.0.1:8080/"));
}

TEST(Browser, RefusesEverythingButWebAddresses) {
    ScriptedRunner runner;
    Adapter b(runner);
    // Covers other schemes, bare paths, an option-like argument, an empty host or one starting
    // with a slash, a space, a newline and the empty string.
    for (const std::string url : {"file:///etc/passwd", "/etc/passwd", "-h", "javascript:alert(1)", "mailto:a@b",
                                  "ssh://host/", "http://", "http:///x", "https://a b/", "https://a\n", ""}) {
        EXPECT_FALSE(b.Open(ctx::Context::background(), url)) << url;
    }
    // None of them reached the runner.
    EXPECT_EQ(runner.calls, 0);
    EXPECT_TRUE(openable_url("HTTPS://Example.test/x"));
}

TEST(Browser, MissingOpenerIsFalseNotAFailure) {
    std::string tmpl = (fs::temp_directory_path() / "vx-browser-XXXXXX").string();
    // With a fresh empty directory as the whole PATH, xdg-open cannot be found.
    const fs::path dir = ::mkdtemp(tmpl.data());
    const char* old = ::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", dir.c_str(), 1);
    process::OS os;
    Adapter b(os);
    EXPECT_FALSE(b.Open(ctx::Context::background(), "https://example.test/"));
    // A stand-in opener that succeeds.
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\ntest \"$1\" = https://example.test/\n";
    // Execute permission lets the script start; it exits 0 only for that exact address, so the
    // next call with another path gives false.
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    EXPECT_TRUE(b.Open(ctx::Context::background(), "https://example.test/"));
    EXPECT_FALSE(b.Open(ctx::Context::background(), "https://example.test/other"));
    ::setenv("PATH", saved.c_str(), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vexamoor::browser
