// Shared pieces of the Workspace service's tests: a platform and a git that
// record every call as one line of text into a shared list (answering from
// tables and scripts), a session resolver, and outcomes written as one
// comparable line.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "clierr/clierr.h"
#include "domains/git/git.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"

namespace vexamoor::workspace::fixture {

// Each fake keeps a reference to one std::vector<std::string> owned by the test, so lines from the
// resolver, platform and git interleave in true call order. The platform fake checks on every call
// that it received kHost and kToken, which FakeResolver's default session carries. A test that
// changes the session's host or token therefore gets an expectation failure from each platform
// call. Scripted failures match the full call line for the platform but only the first word for
// git. Scripted create, delete and poll answers are consumed front to back.
inline constexpr const char* kHost = "https://h.example";
inline constexpr const char* kToken = "tok-secret";
inline constexpr const char* kID1 = "0a1b2c3d-0000-4000-8000-000000000001";
inline constexpr const char* kID2 = "0a1b2c3d-0000-4000-8000-000000000002";
inline constexpr const char* kID3 = "0a1b2c3d-0000-4000-8000-000000000003";
inline constexpr const char* kOp = "0e000000-0000-4000-8000-000000000001";

// Sets only id, name and display name; the display name defaults to empty.
inline ports::Workspace ws(std::string id, std::string name, std::string display = "") {
    ports::Workspace w;
    w.ID = std::move(id);
    w.Name = std::move(name);
    w.DisplayName = std::move(display);
    return w;
}

// The clone URL the fake platform gives a Workspace named `name`.
inline std::string clone_url_of(const std::string& name) { return std::string(kHost) + "/git/acme/" + name + ".git"; }

// The platform: Workspaces in listing order, answered page by page; a
// repository per Workspace; scripted creation, deletion and polling answers.
// Every call is recorded ("list 1/100", "repo ID", "get ID", "create KEY
// NAME [DESCRIPTION]", "update ID", "delete ID", "poll OP", "mint ID"); a
// failure scripted under a call's line answers that call.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}

    std::vector<ports::Workspace> workspaces;
    std::map<std::string, ports::WorkspaceRepo> repos;  // by id; default: from the Workspace's name
    std::map<std::string, errs::Error> failures;        // by call line
    // Scripted answers, one taken per create or delete call; running out fails the test.
    std::deque<errs::Result<ports::WorkspaceLifecycleMutation>> creates, deletes;
    std::deque<errs::Result<ports::WorkspaceOperationPoll>> polls;
    // The token every unfailed mint returns.
    std::string minted = "git-minted-token";
    // The last update input received, kept so tests can check which fields were sent.
    ports::WorkspaceUpdate last_update;

    errs::Result<ports::Workspace> Workspace(const ctx::Context&, const std::string& origin, const std::string& token,
                                             const std::string& id) override {
        // Records before answering, so a scripted failure still appears in the list.
        if (auto e = record("get " + id, origin, token)) return e;
        for (const auto& w : workspaces) {
            if (w.ID == id) return w;
        }
        return ports::NewPublicFailure(4, "workspace not found");
    }
    errs::Result<ports::WorkspacePage> ListWorkspaces(const ctx::Context&, const std::string& origin,
                                                      const std::string& token, int64_t page, int64_t size) override {
        if (auto e = record("list " + std::to_string(page) + "/" + std::to_string(size), origin, token)) return e;
        ports::WorkspacePage p;
        p.Page = page;
        p.Size = size;
        p.Total = int64_t(workspaces.size());
        // Rounds up: 3 Workspaces at size 100 give 1 page, and 101 give 2.
        p.Pages = (p.Total + size - 1) / size;
        // Copies indexes (page-1)*size up to page*size, clipped to the total. For example, page 2
        // of size 2 over 3 Workspaces holds only the third.
        for (int64_t i = (page - 1) * size; i < page * size && i < p.Total; ++i) p.Items.push_back(workspaces[size_t(i)]);
        return p;
    }
    errs::Result<ports::WorkspaceLifecycleMutation> CreateWorkspace(const ctx::Context&, const std::string& origin,
                                                                    const std::string& token,
                                                                    const ports::WorkspaceCreate& in,
                                                                    const std::string& key) override {
        // The line reads "create KEY NAME", then " [DESCRIPTION]" when a description is set, then
        // " icon" when an icon is set.
        std::string line = "create " + key + " " + in.DisplayName;
        if (in.Description) line += " [" + *in.Description + "]";
        if (in.Icon) line += " icon";
        if (auto e = record(line, origin, token)) return e;
        return next(creates, "create");
    }
    errs::Result<ports::WorkspaceLifecycleMutation> DeleteWorkspace(const ctx::Context&, const std::string& origin,
                                                                    const std::string& token,
                                                                    const std::string& id) override {
        if (auto e = record("delete " + id, origin, token)) return e;
        return next(deletes, "delete");
    }
    errs::Result<ports::GitSession> MintGitSession(const ctx::Context&, const std::string& origin,
                                                   const std::string& token, const std::string& id) override {
        if (auto e = record("mint " + id, origin, token)) return e;
        // Every mint that is not failed returns the same `minted` token.
        return ports::GitSession{minted, {}};
    }
    errs::Result<ports::WorkspaceOperationPoll> ReadWorkspaceOperation(const ctx::Context&, const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& id) override {
        if (auto e = record("poll " + id, origin, token)) return e;
        return next(polls, "poll");
    }
    errs::Result<ports::Workspace> UpdateWorkspace(const ctx::Context&, const std::string& origin,
                                                   const std::string& token, const std::string& id,
                                                   const ports::WorkspaceUpdate& in) override {
        if (auto e = record("update " + id, origin, token)) return e;
        // Stored before the lookup, so even an unknown id leaves its input in last_update.
        last_update = in;
        for (auto& w : workspaces) {
            if (w.ID != id) continue;
            if (in.DisplayName) w.DisplayName = *in.DisplayName;
            if (in.Description) w.Description = *in.Description;
            return w;
        }
        return ports::NewPublicFailure(4, "workspace not found");
    }
    errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context&, const std::string& origin,
                                                     const std::string& token, const std::string& id) override {
        if (auto e = record("repo " + id, origin, token)) return e;
        // A scripted repo wins; otherwise the clone URL comes from the Workspace's name, with
        // branch "main".
        if (auto it = repos.find(id); it != repos.end()) return it->second;
        for (const auto& w : workspaces) {
            if (w.ID == id) return ports::WorkspaceRepo{id, clone_url_of(w.Name), "main", ""};
        }
        return ports::NewPublicFailure(4, "workspace not found");
    }

private:
    // Returns a null error unless a failure is scripted under exactly this line.
    errs::Error record(const std::string& line, const std::string& origin, const std::string& token) {
        // Uses non-fatal expectations, so a wrong host or token is reported while the flow still
        // continues.
        EXPECT_EQ(origin, kHost) << line;
        EXPECT_EQ(token, kToken) << line;
        calls_.push_back(line);
        auto it = failures.find(line);
        return it == failures.end() ? nullptr : it->second;
    }
    // Takes the next scripted answer. An empty queue both fails the test and returns an
    // exit-code-1 error, so the flow under test still ends.
    template <class T>
    static errs::Result<T> next(std::deque<errs::Result<T>>& q, const char* what) {
        if (q.empty()) {
            ADD_FAILURE() << "no scripted " << what << " answer";
            return clierr::New(1, std::string("no scripted ") + what + " answer");
        }
        auto r = std::move(q.front());
        q.pop_front();
        return r;
    }
    std::vector<std::string>& calls_;
};

// git as the Workspace flows see it: every call recorded ("clone URL DEST
// WORKSPACE PROFILE", "verify DIR URL", "metadata DIR PATH", "exclude DIR
// PATTERN", "inspect DIR URL BRANCH", "destination DEST"), a failure scripted
// under a call's first word answers that call.
class RecordingGit final : public NativeGit {
public:
    explicit RecordingGit(std::vector<std::string>& calls) : calls_(calls) {}

    std::map<std::string, errs::Error> failures;  // by the call's first word
    bool clone_runs = true;                       // false: the destination is confirmed, nothing cloned
    // Returned as is by every Inspect that is not failed.
    git::Diagnostics diagnostics;

    errs::Result<bool> Clone(const ctx::Context&, const std::string& url, const std::string& destination,
                             const std::string& workspace, const std::string& profile) const override {
        // The line reads "clone URL DEST WORKSPACE PROFILE". The result tells the caller whether a
        // clone ran, taken from clone_runs.
        if (auto e = record("clone", url + " " + destination + " " + workspace + " " + profile)) return e;
        return clone_runs;
    }
    errs::Result<git::Remote> VerifyRemote(const ctx::Context&, const std::string& dir,
                                           const std::string& url) const override {
        if (auto e = record("verify", dir + " " + url)) return e;
        // A verified remote is always named "origin" and carries the URL that was asked for.
        return git::Remote{"origin", url};
    }
    errs::Status EnsureMachineLocalMetadata(const ctx::Context&, const std::string& root,
                                            const std::string& relative) const override {
        return record("metadata", root + " " + relative);
    }
    errs::Status EnsureLocalExclude(const ctx::Context&, const std::string& root,
                                    const std::string& pattern) const override {
        return record("exclude", root + " " + pattern);
    }
    errs::Result<git::Diagnostics> Inspect(const ctx::Context&, const std::string& root, const std::string& url,
                                           const std::string& branch) const override {
        if (auto e = record("inspect", root + " " + url + " " + branch)) return e;
        return diagnostics;
    }
    errs::Status InspectCloneDestination(const std::string& destination) const override {
        return record("destination", destination);
    }
    // Not recorded; it calls git::Origin directly instead of a scripted answer.
    errs::Result<std::string> Origin(const std::string& raw) const override { return git::Origin(raw); }

private:
    // Keyed by the first word, so every call of that kind fails, whatever its arguments.
    errs::Error record(const std::string& word, const std::string& rest) const {
        calls_.push_back(word + " " + rest);
        auto it = failures.find(word);
        return it == failures.end() ? nullptr : it->second;
    }
    std::vector<std::string>& calls_;
};

// Resolves every profile to `session` (or `failure`); records "resolve PROFILE".
class FakeResolver final : public Resolver {
public:
    // The default session matches kHost and kToken, which RecordingAPI expects on every call.
    explicit FakeResolver(std::vector<std::string>& calls) : calls_(calls) {
        session.ProfileName = "work";
        session.Host = kHost;
        session.Token = kToken;
        session.TenantID = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
        // The Tenant slug that request paths such as "git/acme/sales.git" must carry.
        session.TenantSlug = "acme";
        // The credential test switches this to "env" to show that failed checks then keep the
        // cached discovery.
        session.CredentialKind = profile::CredentialKind("oauth");
    }
    auth::Session session;
    errs::Error failure;

    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        calls_.push_back("resolve " + profile);
        // The call is recorded even when the resolver fails.
        if (failure) return failure;
        return session;
    }

private:
    std::vector<std::string>& calls_;
};

// One outcome as a line: "ok" or "<exit code>: <message>".
inline std::string outcome(const errs::Error& e) {
    // A null error reads "ok"; any other gives its exit code and text, for example "4: workspace
    // not found".
    if (!e) return "ok";
    return std::to_string(clierr::ExitCode(e)) + ": " + errs::text(e);
}
template <class T>
std::string outcome(const errs::Result<T>& r) {
    // Maps a successful result to a null error, so both overloads print alike.
    return outcome(r.ok() ? errs::Error() : r.error());
}
// Whether the error's text is also its safe message.
inline bool is_public(const errs::Error& e) {
    auto safe = errs::find_safe_message(e);
    // True only when a safe message exists, is non-empty and equals the error's message exactly.
    return safe && !safe->empty() && *safe == e->message();
}

}  // namespace vexamoor::workspace::fixture
