// Test doubles of the function service's collaborators: a platform that
// records every call in order and answers from what the test put in it, a
// Workspace selector and a session resolver.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "domains/function/function.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"

namespace vexamoor::function::testing {

// The Workspace id every successful selection returns; recorded calls embed it.
inline const std::string kWs = "11111111-1111-4111-8111-111111111111";
inline const std::string kOtherWs = "22222222-2222-4222-8222-222222222222";
inline const std::string kGateway = "https://fn.example/base/";
// The context of calls that nothing cancels.
inline const ctx::Context bg = ctx::Context::background();

// The base session of both fakes: a host, the gateway, and a token.
inline auth::Session session() {
    auth::Session s;
    s.Host = "https://platform.example";
    s.FunctionGateway = kGateway;
    s.Token = "tok";
    return s;
}

// Selects kWs for any non-empty reference; allow_none decides an empty one.
class FakeSelector final : public workspace::Selector {
public:
    // Refers to the test's call log; the log must outlive this fake.
    std::vector<std::string>& calls;
    auth::Session session = testing::session();
    // When set, every Select returns this error after recording the call.
    errs::Error failure;
    explicit FakeSelector(std::vector<std::string>& c) : calls(c) {}

    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool allow_none) override {
        // Each call is recorded as "select <ref or -> [allow-none]", for example "select finance".
        calls.push_back(std::string("select ") + (ref.empty() ? "-" : ref) + (allow_none ? " allow-none" : ""));
        if (failure) return failure;
        if (ref.empty() && !allow_none) {
            return ports::NewPublicFailure(2, "no Workspace selected");
        }
        // An empty reference allowed through selects no Workspace, giving an empty id.
        return workspace::Selection{session, ref.empty() ? "" : kWs};
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string&,
                                                      const std::string&) override {
        ADD_FAILURE() << "the function service never selects optionally";
        return errs::make("unexpected");
    }
    // Every selection passes verification.
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
};

class FakeResolver final : public Resolver {
public:
    std::vector<std::string>& calls;
    auth::Session session = testing::session();
    errs::Error failure;
    explicit FakeResolver(std::vector<std::string>& c) : calls(c) {}
    // Records "resolve <profile>" and returns the preset session unless failure is set.
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        calls.push_back("resolve " + profile);
        if (failure) return failure;
        return session;
    }
};

// Builds a listing entry with access fixed to "private" and run-as to "assigned"; only the
// surfaces and identity vary.
inline ports::FunctionSummary summary(std::string item, std::string name, std::string ws, bool http, bool action,
                                      bool sync, bool mcp = false) {
    ports::FunctionSummary f;
    f.ItemID = std::move(item);
    f.Name = std::move(name);
    f.AccessMode = "private";
    f.RunAsMode = "assigned";
    f.WorkspaceID = std::move(ws);
    f.HasHTTP = http;
    f.HasAction = action;
    f.HasSync = sync;
    f.MCPExposed = mcp;
    return f;
}

// Each method first records one line in the shared log, then returns the error registered under
// its operation name if one exists, and otherwise answers from the public fields the test filled.
class FakeAPI final : public API {
public:
    std::vector<std::string>& calls;
    explicit FakeAPI(std::vector<std::string>& c) : calls(c) {}

    std::vector<ports::FunctionSummary> functions;
    std::map<std::string, ports::FunctionDescriptor> descriptors;  // by item id; missing: code 4
    std::map<std::string, errs::Error> failures;                    // by operation name
    ports::FunctionConfig config;
    std::vector<ports::FunctionRun> runs;      // FunctionRuns
    std::vector<ports::FunctionRun> polls;     // FunctionRun, one per call; the last repeats
    size_t polled = 0;
    ports::FunctionRunRequest last_run;        // what RunFunction got
    ports::FunctionHTTPResponse http_answer{200, "application/json", R"({"ok":true})"};
    std::string last_body;                     // what InvokeFunctionHTTP got
    std::map<std::string, std::vector<std::string>> last_query;
    std::vector<ports::WorkspaceBranch> branches;
    std::map<std::string, std::string> files;  // on the branch; missing: code 4
    std::vector<ports::WorkspaceFileChange> committed;
    std::string committed_head;

    errs::Result<ports::FunctionConfig> Function(const ctx::Context&, const std::string&, const std::string&,
                                                 const std::string& ws, const std::string& path) override {
        // Returns the same config for any Workspace and path.
        calls.push_back("function " + ws + " " + path);
        if (auto f = fail("Function")) return f;
        return config;
    }
    errs::Result<ports::FunctionDescriptor> FunctionDescriptor(const ctx::Context&, const std::string& origin,
                                                               const std::string&, const std::string& item) override {
        calls.push_back("descriptor " + item + " at " + origin);
        if (auto f = fail("FunctionDescriptor")) return f;
        auto it = descriptors.find(item);
        // An item missing from descriptors answers with code 4.
        if (it == descriptors.end()) return ports::NewFailure(4, "resource not found");
        return it->second;
    }
    errs::Result<ports::FunctionRun> FunctionRun(const ctx::Context&, const std::string&, const std::string&,
                                                 const std::string& ws, const std::string& path,
                                                 const std::string& id) override {
        calls.push_back("run " + ws + " " + path + " " + id);
        if (auto f = fail("FunctionRun")) return f;
        // Hands out the polls in order and then repeats the last one. With three polls, calls 1 to
        // 5 get indices 0, 1, 2, 2 and 2.
        const size_t i = std::min(polled++, polls.size() - 1);
        return polls[i];
    }
    errs::Result<std::vector<ports::FunctionRun>> FunctionRuns(const ctx::Context&, const std::string&,
                                                               const std::string&, const std::string& ws,
                                                               const std::string& path, int64_t limit) override {
        calls.push_back("runs " + ws + " " + path + " limit=" + std::to_string(limit));
        if (auto f = fail("FunctionRuns")) return f;
        return runs;
    }
    errs::Result<ports::FunctionHTTPResponse> InvokeFunctionHTTP(
        const ctx::Context&, const std::string& origin, const std::string&, const std::string& ws,
        const std::string& path, const std::string& sub, const std::string& method,
        const std::map<std::string, std::vector<std::string>>& query, const std::string& body) override {
        calls.push_back("invoke " + method + " " + sub + " of " + ws + " " + path + " at " + origin);
        // The body and query are stored before the failure check, so a test can inspect them even
        // when the call fails.
        last_body = body;
        last_query = query;
        if (auto f = fail("InvokeFunctionHTTP")) return f;
        return http_answer;
    }
    errs::Result<std::vector<ports::FunctionSummary>> ListFunctions(const ctx::Context&, const std::string& origin,
                                                                    const std::string&) override {
        calls.push_back("list at " + origin);
        if (auto f = fail("ListFunctions")) return f;
        return functions;
    }
    errs::Result<ports::FunctionRun> RunFunction(const ctx::Context&, const std::string&, const std::string&,
                                                 const std::string& ws, const ports::FunctionRunRequest& in) override {
        calls.push_back("dispatch " + in.ItemID + " in " + ws + " branch=" + in.Branch + " reason=" + in.Reason +
                        " handler=" + in.Handler + " input=" + json::compact(in.Input));
        // The request is stored before the failure check, as with the HTTP body.
        last_run = in;
        if (auto f = fail("RunFunction")) return f;
        // The dispatch answer echoes the item, Workspace and reason, with a fixed id, status
        // "queued" and a fixed creation time.
        ports::FunctionRun r;
        r.ID = "0f0f0f0f-0000-4000-8000-000000000001";
        r.ItemID = in.ItemID;
        r.WorkspaceID = ws;
        r.Status = "queued";
        r.RunReason = in.Reason;
        r.CreatedAt = timeutil::Time::from_unix(1700000000, 500000000, 3600);
        return r;
    }
    errs::Result<std::vector<ports::WorkspaceBranch>> WorkspaceBranches(const ctx::Context&, const std::string&,
                                                                        const std::string&,
                                                                        const std::string& ws) override {
        calls.push_back("branches " + ws);
        if (auto f = fail("WorkspaceBranches")) return f;
        return branches;
    }
    errs::Result<ports::WorkspaceFile> WorkspaceFile(const ctx::Context&, const std::string&, const std::string&,
                                                     const std::string& ws, const std::string& ref,
                                                     const std::string& path) override {
        // Records "file <ws> <ref>:<path>" and looks up content by path alone; the ref only
        // appears in the record and the answer.
        calls.push_back("file " + ws + " " + ref + ":" + path);
        if (auto f = fail("WorkspaceFile")) return f;
        auto it = files.find(path);
        // A path not in files answers with code 4, which the deploy tests treat as a file new to
        // the branch.
        if (it == files.end()) return ports::NewFailure(4, "resource not found");
        ports::WorkspaceFile out;
        out.Path = path;
        out.Ref = ref;
        out.Content = it->second;
        return out;
    }
    errs::Result<ports::WorkspaceCommit> WriteWorkspaceCommit(
        const ctx::Context&, const std::string&, const std::string&, const std::string& ws, const std::string& branch,
        const std::string& message, const std::string& head,
        const std::vector<ports::WorkspaceFileChange>& changes) override {
        // Each path is appended with a leading space, giving records such as "commit <ws> main
        // "msg" head=head-main a b". An empty head leaves "head= " before the paths.
        std::string paths;
        for (const auto& ch : changes) paths += " " + ch.Path;
        calls.push_back("commit " + ws + " " + branch + " \"" + message + "\" head=" + head + paths);
        // The changes and head are kept before the failure check, so a refused commit still shows
        // what was sent.
        committed = changes;
        committed_head = head;
        if (auto f = fail("WriteWorkspaceCommit")) return f;
        // Every successful commit answers with SHA "c0ffee" on the requested branch.
        return ports::WorkspaceCommit{branch, "c0ffee"};
    }

private:
    // Gives a null error when no failure is registered for the operation, so callers can test it
    // directly.
    errs::Error fail(const std::string& op) {
        auto it = failures.find(op);
        return it == failures.end() ? nullptr : it->second;
    }
};

}  // namespace vexamoor::function::testing
