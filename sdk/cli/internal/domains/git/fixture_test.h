// Shared pieces of the git service's tests: a git port that records every
// request (passing it to the real git or answering from a script), shell
// set-up in scratch directories, and outcomes written as one comparable line.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/git/native.h"
#include "adapters/process/process.h"
#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "errs/syserr.h"
#include "testsupport/git_http.h"

namespace vexamoor::git::testing {

using filesystem::testutil::TempDir;
inline const std::string kWorkspace = "0b9f1e2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
inline const ctx::Context& bg() {
    static const ctx::Context c = ctx::Context::background();
    return c;
}

// The git port of the tests: each request is recorded; while answers are
// queued it takes the next one (a result, an error, or "run git"), else it
// runs git (the executable named, found on the search path).
class RecordingGit final : public ports::Git {
public:
    struct Answer {
        bool real = false;
        ports::ProcessResult result;
        errs::Error error;
    };
    std::string executable = "git";
    std::vector<ports::GitRequest> requests;
    std::deque<Answer> answers;

    errs::Result<ports::ProcessResult> Run(const ctx::Context& c, const ports::GitRequest& req) override {
        requests.push_back(req);
        if (!answers.empty()) {
            Answer a = answers.front();
            answers.pop_front();
            if (a.error) return a.error;
            if (!a.real) return a.result;
        }
        if (executable == "git") return native_.Run(c, req);
        ports::ProcessRequest p{executable, req.Args, req.Dir, req.Env, req.Stdin};
        return process_.Run(c, p);
    }
    void answer(int exit_code, std::string out = "", std::string err = "") {
        answers.push_back({false, ports::ProcessResult{std::move(out), std::move(err), exit_code}, nullptr});
    }
    void answer_real() { answers.push_back({true, {}, nullptr}); }
    void answer_error(errs::Error e) { answers.push_back({false, {}, std::move(e)}); }
    // The arguments of every request, each joined by blanks.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& r : requests) {
            std::string line;
            for (const auto& a : r.Args) line += (line.empty() ? "" : " ") + a;
            out.push_back(line);
        }
        return out;
    }

private:
    process::OS process_;
    adapters_git::Native native_{process_};
};

// Runs a shell script (in dir when given) and returns its standard output;
// a failing script fails the test.
inline std::string sh(const std::string& script, const std::string& dir = "") {
    process::OS os;
    ports::ProcessRequest req;
    req.Executable = "/bin/sh";
    req.Args = {"-c", "set -e\n" + script};
    req.Dir = dir;
    auto r = os.Run(bg(), req);
    EXPECT_TRUE(r.ok()) << errs::text(r.error());
    if (!r.ok()) return "";
    EXPECT_EQ(r->ExitCode, 0) << script << "\n" << r->Stderr;
    return r->Stdout;
}

// One outcome as a line: "ok" (or "ok <value>") or "<exit code>: <message>".
inline std::string outcome(const errs::Error& e) {
    if (!e) return "ok";
    return std::to_string(clierr::ExitCode(e)) + ": " + errs::text(e);
}
template <class T>
std::string outcome(const errs::Result<T>& r) {
    if (!r.ok()) return outcome(r.error());
    if constexpr (std::is_same_v<T, std::string>) {
        return "ok " + *r;
    } else if constexpr (std::is_same_v<T, bool>) {
        return *r ? "ok true" : "ok false";
    } else {
        return "ok";
    }
}
inline std::string outcome(const errs::Status& s) { return outcome(s.error()); }
// The message an error offers for machine-readable output ("" for none).
inline std::string safe(const errs::Error& e) { return errs::find_safe_message(e).value_or(""); }

// A service over the given git port and the real files, with this
// process's environment (plus extra entries) as its base environment.
inline Service service(ports::Git& git, std::vector<std::string> extra_env = {}) {
    static filesystem::OS files;
    std::vector<std::string> env = testsupport::process_environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return Service(&git, &files, std::move(env));
}

// Real files, except for the paths given a failure (and, when set, another
// working directory).
class FailingFiles final : public ports::FilesystemIdentity {
public:
    std::map<std::string, int> failures;       // path -> errno of its lookup
    std::map<std::string, int> read_failures;  // path -> errno of its read
    bool missing_everywhere = false;           // every other lookup finds nothing
    std::optional<errs::Result<std::string>> working_directory;

    errs::Result<ports::FileInfo> Lstat(const std::string& path) override {
        if (auto f = failures.find(path); f != failures.end()) return errs::path_error("lstat", path, f->second);
        if (missing_everywhere) return errs::path_error("lstat", path, ENOENT);
        return os_.Lstat(path);
    }
    errs::Result<std::string> ReadFile(const std::string& path) override {
        if (auto f = read_failures.find(path); f != read_failures.end()) {
            return errs::path_error("open", path, f->second);
        }
        return os_.ReadFile(path);
    }
    errs::Status WriteAtomic(const std::string& path, std::string_view data, mode_t mode) override {
        return os_.WriteAtomic(path, data, mode);
    }
    bool SameFile(const ports::FileInfo& a, const ports::FileInfo& b) override { return os_.SameFile(a, b); }
    errs::Result<std::string> WorkingDirectory() override {
        return working_directory ? *working_directory : os_.WorkingDirectory();
    }
    errs::Result<ports::FileInfo> Stat(const std::string& path) override { return os_.Stat(path); }
    errs::Result<std::string> Canonical(const std::string& path) override { return os_.Canonical(path); }
    errs::Result<std::string> MakePrivateTempDir(std::string_view prefix) override {
        return os_.MakePrivateTempDir(prefix);
    }
    errs::Status RemoveAll(const std::string& path) override { return os_.RemoveAll(path); }

private:
    filesystem::OS os_;
};

// git's global configuration file of the test process (the environment
// installed once per test program points HOME and GIT_CONFIG_GLOBAL at a
// scratch directory and names the default branch "main").
std::string global_config();
void reset_global_config();

// A bare repository "ws.git" with one commit on main, served by git's
// http-backend on loopback, and a scratch directory for checkouts.
struct Bed {
    TempDir tmp;
    std::unique_ptr<testsupport::GitHttpServer> server;
    std::string remote;  // the repository's URL
    RecordingGit git;
    Service svc = service(git);

    Bed() {
        sh("git init -q --bare srv/ws.git\n"
           "git clone -q srv/ws.git seed 2>/dev/null\n"
           "cd seed && echo hello > README && git add README && git commit -qm init && git push -q origin main\n",
           tmp.path());
        server = std::make_unique<testsupport::GitHttpServer>(tmp / "srv");
        remote = server->url("ws.git");
    }
    // A plain clone of the remote at tmp/<name>, made without the service.
    std::string checkout(const std::string& name) {
        sh("git clone -q " + remote + " " + name, tmp.path());
        return tmp / name;
    }
    // The text with "{tmp}" and "{remote}" replaced.
    std::string expand(std::string text) const {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{tmp}", tmp.path()}, {"{remote}", remote}}) {
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    }
};

}  // namespace vexamoor::git::testing
