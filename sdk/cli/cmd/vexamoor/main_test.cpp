// End-to-end checks of the vexamoor executable: real process, real streams,
// real exit status. The bare help, a noun without its verb, the JSON error
// document and the legacy usage failure, the completion scripts built into
// the executable, version and explain.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// environ is walked so the child gets a copy of the test's environment.
extern char** environ;

namespace {

// status stays -1 only if run never fills it.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs VX_BINARY_DIR/bin/vexamoor, or ./bin/vexamoor when the variable is unset, with the
// executable path as argv[0].
Outcome run(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    const char* dir = std::getenv("VX_BINARY_DIR");
    const std::string exe = std::string(dir ? dir : ".") + "/bin/vexamoor";
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    // Variables beginning with VEXAMOOR_ are dropped, so host settings do not reach the child.
    // extra_env is appended afterwards, so its VEXAMOOR_ entries are the only ones present.
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("VEXAMOOR_", 0) != 0) env_store.push_back(kv);
    }
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is /dev/null, so any read by the child sees end of file at once.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = 0;
    Outcome r;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write ends; otherwise the reads below would never see end of file
    // after the child exits.
    close(out[1]);
    close(err[1]);
    // Both pipes are polled together, so a child that fills one pipe cannot stall while the parent
    // waits on the other.
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        // After ten seconds without events, or on a poll error, the loop stops with whatever
        // output it has, and waitpid then blocks.
        if (poll(p, 2, 10000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            // A read of zero or less closes that pipe and marks it with fd -1, which poll ignores.
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as 128 plus the signal number; for example, signal 9
    // gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(Executable, BareHelp) {
    // With no arguments, the executable prints the same help as --help and exits 0.
    const Outcome r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: vexamoor <command> [flags]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nExamples:\n  # Inspect available actions\n  vexamoor --help\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run({"--help"}).out, r.out);
}

TEST(Executable, NounWithoutVerb) {
    Outcome r = run({"workspace"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("Usage: vexamoor workspace <command> [flags]\n", 0), 0u);
    // With JSON output and JSON errors, the same missing verb yields a description document and
    // exit 0 instead of usage and exit 2.
    r = run({"-o", "json", "--error-format", "json", "workspace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("{\"command\":\"vexamoor workspace\",\"purpose\":", 0), 0u) << r.out;
}

TEST(Executable, ErrorDocumentOnBothStreams) {
    // Both formats are chosen through the environment, and the error document is written to both
    // streams.
    Outcome r = run({"lakehouse", "list", "--bogus=1"}, {"VEXAMOOR_ERROR_FORMAT=json", "VEXAMOOR_OUTPUT=json"});
    EXPECT_EQ(r.status, 2);
    const std::string doc =
        R"({"code":"CLI_UNKNOWN_FLAG","message":"unknown flag --bogus for vexamoor lakehouse list","hint":"Run vexamoor lakehouse list --help for valid verbs, flags, and examples.","docs_url":null})" "\n";
    EXPECT_EQ(r.err, doc);
    EXPECT_EQ(r.out, doc);
}

TEST(Executable, LegacyUsageFailure) {
    // A legacy usage failure leaves standard output empty and adds a deprecation notice to
    // standard error.
    const Outcome r = run({"lakehouse", "list", "extra"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vexamoor: error: unexpected argument extra\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Legacy error presentation is deprecated"), std::string::npos);
}

// The scripts are generated at build time and embedded: the executable
// writes exactly the generator's bytes, whatever the output format.
TEST(Executable, CompletionScriptsAreTheBuiltOnes) {
    const char* dir = std::getenv("VX_BINARY_DIR");
    ASSERT_NE(dir, nullptr);
    // Each element of the initializer list is a C string, so a new std::string is built per shell.
    for (const std::string shell : {"bash", "zsh", "fish"}) {
        std::ifstream in(std::string(dir) + "/sdk/cli/internal/app/completion/vexamoor." + shell, std::ios::binary);
        ASSERT_TRUE(in) << shell;
        std::stringstream built;
        built << in.rdbuf();
        const Outcome r = run({"-o", "json", "completion", shell});
        EXPECT_EQ(r.status, 0) << shell;
        EXPECT_EQ(r.err, "") << shell;
        // The size check keeps an empty output from passing against an empty or missing built
        // file.
        EXPECT_GT(r.out.size(), 1000u) << shell;
        EXPECT_TRUE(r.out == built.str()) << shell << " differs from the built script";
    }
    // A shell with no built script is a usage failure.
    EXPECT_EQ(run({"completion", "tcsh"}).status, 2);
}

TEST(Executable, Version) {
    const Outcome r = run({"--version", "-o", "json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("{\"version\":", 0), 0u) << r.out;
    const Outcome line = run({"--version"});
    EXPECT_EQ(line.status, 0);
    EXPECT_EQ(line.out.rfind("vexamoor ", 0), 0u) << line.out;
    EXPECT_EQ(run({"version"}).out, line.out);
}

// explain works offline, without a profile: no configuration directory exists.
TEST(Executable, Explain) {
    // These paths do not exist, so the command has no configuration or cache directory to read.
    const std::vector<std::string> no_home = {"HOME=/nonexistent", "XDG_CONFIG_HOME=/nonexistent/config",
                                              "XDG_CACHE_HOME=/nonexistent/cache"};
    Outcome r = run({"explain", "git_size_limit"}, no_home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "rejected: The push exceeds the server's size or ref-count limit \xE2\x80\x94 where: Workspace "
              "\xE2\x80\x94 fix: Remove large generated files from the commits being pushed or split the ref updates "
              "into smaller pushes. \xE2\x80\x94 more: vexamoor explain git_size_limit [code=git_size_limit]\n");
    EXPECT_EQ(r.err, "");

    r = run({"explain", "git_size_limit", "-o", "yaml"}, no_home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("kind: limit\ncode: git_size_limit\nmessage: 'rejected: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nmore: vexamoor explain git_size_limit\n"), std::string::npos) << r.out;
    // The YAML form is checked to contain no "path" text at all.
    EXPECT_EQ(r.out.find("path"), std::string::npos) << r.out;

    r = run({"explain", "no_such_code"}, no_home);
    // An unknown code exits 4. Only the start of the code list and one later entry are checked, so
    // adding codes elsewhere keeps the test passing.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("unknown rejection code \"no_such_code\". Available codes: app_capability_unresolved, "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(", workspace_contract_regression"), std::string::npos) << r.err;
}

}  // namespace
