// Recording fakes of the Connection service's ports, shared by the service's
// tests and the connection commands' tests: a platform that serves a list of
// Connections, contracts and probe contracts and records every call, a
// Workspace selector, a session resolver and a prompter with scripted answers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domains/connection/connection.h"

namespace vexamoor::connection::testing {

// Every fake here appends a one-line description of each call to the same calls vector, so a test
// can assert the exact order of calls across the selector, resolver, platform and prompter.
// RecordingAPI serves whatever connections, contracts and queued answers the test loads, and
// replays a set failure on every call. Platform owns that vector and the fakes, and builds a
// Service over them whose now and sleep read and advance a simulated clock. Because the fakes hold
// references to Platform's vector and the Service's lambdas capture this, a Platform must stay
// where it was built and not be copied or moved.
inline const std::string kWs = "11111111-1111-4111-8111-111111111111";
inline const std::string kOtherWs = "22222222-2222-4222-8222-222222222222";

inline ports::Connection conn(std::string id, std::string slug, std::string name, std::string display,
                              std::string provider = "", bool proxyable = true) {
    ports::Connection c;
    c.ID = std::move(id);
    c.WorkspaceID = kWs;
    c.WorkspaceName = "finance";
    c.Slug = std::move(slug);
    c.Name = std::move(name);
    c.DisplayName = std::move(display);
    c.ProviderID = std::move(provider);
    // Auth method follows from the provider: conn("c1", ...) with no provider gets "api_key",
    // while a provider such as "slack" gets "oauth2".
    c.AuthMethod = c.ProviderID.empty() ? "api_key" : "oauth2";
    c.Status = "active";
    c.Connected = true;
    c.Proxyable = proxyable;
    return c;
}

inline ports::SetupContract contract(std::string target, std::string provider, std::string name = "") {
    ports::SetupContract k;
    k.ContractVersion = 1;
    k.Target = ports::SetupTarget(std::move(target));
    k.ProviderID = std::move(provider);
    // With no name given, the display name falls back to the provider ID.
    k.DisplayName = name.empty() ? k.ProviderID : std::move(name);
    return k;
}

// Selects kWs for any non-empty reference (kOtherWs for "marketing"), none
// for an empty one when none is allowed.
class RecordingSelector final : public workspace::Selector {
public:
    std::vector<std::string>& calls;
    explicit RecordingSelector(std::vector<std::string>& c) : calls(c) {}
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool allow_none) override {
        // Records the reference and whether none is allowed, e.g. "select marketing (or none)".
        calls.push_back("select " + ref + (allow_none ? " (or none)" : ""));
        workspace::Selection s;
        s.Session.Host = "https://platform.test";
        s.Session.Token = "tok";
        // Nested ternary: an empty ref gives no Workspace only when allow_none is set, otherwise
        // it still gets kWs; "marketing" maps to kOtherWs and every other ref to kWs.
        s.WorkspaceID = ref.empty() && allow_none ? "" : ref == "marketing" ? kOtherWs : kWs;
        return s;
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& ref,
                                                      const std::string& p) override {
        // Delegates with allow_none true, so it is recorded as "select <ref> (or none)".
        return Select(c, ref, p, true);
    }
    // Records nothing and accepts every selection.
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
};

class RecordingResolver final : public workspace::Resolver {
public:
    std::vector<std::string>& calls;
    // Copied into each resolved session's BoundWorkspaceID; empty unless the test sets it.
    std::string bound;
    explicit RecordingResolver(std::vector<std::string>& c) : calls(c) {}
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        calls.push_back("resolve " + profile);
        auth::Session s;
        s.Host = "https://platform.test";
        s.Token = "tok";
        s.BoundWorkspaceID = bound;
        return s;
    }
};

// The platform: Connections, contracts and answers as the test sets them.
class RecordingAPI final : public API {
public:
    std::vector<std::string>& calls;
    std::vector<ports::Connection> connections;
    std::vector<ports::SetupContract> contracts;
    std::deque<ports::SetupResponse> setup_answers;  // one per submission
    std::deque<ports::ConnectionProbeContract> probe_contracts;
    // Appended before the failure check, so a failed submission is still captured for inspection.
    std::vector<ports::SetupRequest> submitted;
    // Returned as the egress URL of every call session.
    std::string egress = "http://127.0.0.1:1/";
    errs::Error failure;           // answers every call when set
    errs::Error contract_failure;  // answers SetupContract when set
    // Runs before the failure check, so it fires on every listing, letting a test change
    // connections between polls.
    std::function<void()> on_list;  // run at each listing (the OAuth wait)
    explicit RecordingAPI(std::vector<std::string>& c) : calls(c) {}

    errs::Result<ports::Connection> Connection(const ctx::Context&, const std::string&, const std::string&,
                                               const std::string& ws, const std::string& id) override {
        calls.push_back("get " + id + " in " + ws);
        if (failure) return failure;
        for (const auto& c : connections) {
            // Matches by ID alone; the Workspace argument is only recorded.
            if (c.ID == id) return c;
        }
        return errs::make("no such connection");
    }
    errs::Result<ports::ConnectionProbeContract> ConnectionProbeContract(const ctx::Context&, const std::string&,
                                                                         const std::string&, const std::string& ws,
                                                                         const std::string& id,
                                                                         const std::string& bucket,
                                                                         bool after) override {
        // For example "probe-contract c1 in <ws> bucket=b after"; the bucket and after parts
        // appear only when given.
        calls.push_back("probe-contract " + id + " in " + ws + (bucket.empty() ? "" : " bucket=" + bucket) +
                        (after ? " after" : ""));
        if (failure) return failure;
        // Each call consumes one scripted probe contract in order; once the queue is empty it
        // answers with an error.
        if (probe_contracts.empty()) return errs::make("no probe contract scripted");
        auto k = probe_contracts.front();
        probe_contracts.pop_front();
        return k;
    }
    errs::Result<ports::ConnectionCallSession> CreateConnectionCallSession(const ctx::Context&, const std::string&,
                                                                           const std::string&,
                                                                           const std::string& ws) override {
        calls.push_back("call-session " + ws);
        if (failure) return failure;
        // The token is fixed, the egress comes from the field above and the last member is left
        // empty.
        return ports::ConnectionCallSession{"session-token", egress, {}};
    }
    errs::Status DeleteConnection(const ctx::Context&, const std::string&, const std::string&, const std::string& ws,
                                  const std::string& id) override {
        calls.push_back("delete " + id + " in " + ws);
        // Never removes anything from connections; it only reports failure or success.
        return failure ? errs::Status(failure) : errs::ok();
    }
    errs::Result<std::vector<ports::Connection>> ListConnections(const ctx::Context&, const std::string&,
                                                                 const std::string&, const std::string& ws) override {
        // An empty Workspace is recorded as "list all".
        calls.push_back("list " + (ws.empty() ? std::string("all") : ws));
        if (on_list) on_list();
        if (failure) return failure;
        return connections;
    }
    errs::Result<std::vector<ports::SetupContract>> ListSetupContracts(const ctx::Context&, const std::string&,
                                                                       const std::string&) override {
        calls.push_back("list-contracts");
        if (failure) return failure;
        return contracts;
    }
    errs::Result<ports::Connection> MoveConnection(const ctx::Context&, const std::string&, const std::string&,
                                                   const std::string& from, const std::string& id,
                                                   const std::string& to) override {
        calls.push_back("move " + id + " from " + from + " to " + to);
        if (failure) return failure;
        // Expects connections to be non-empty: it returns a copy of the first connection whatever
        // the ID, relabelled to the target Workspace and "marketing", leaving connections itself
        // unchanged.
        auto c = connections.front();
        c.WorkspaceID = to;
        c.WorkspaceName = "marketing";
        return c;
    }
    errs::Result<ports::SetupContract> SetupContract(const ctx::Context&, const std::string&, const std::string&,
                                                     const ports::SetupTarget& target,
                                                     const std::string& provider) override {
        calls.push_back("contract " + target.value + " " + provider);
        // contract_failure is checked before failure, so a test can fail contract lookups alone
        // while other calls succeed.
        if (contract_failure) return contract_failure;
        if (failure) return failure;
        for (const auto& k : contracts) {
            if (k.Target.value == target.value && k.ProviderID == provider) return k;
        }
        // An unlisted target and provider pair still gets a version-1 contract whose display name
        // is the provider ID.
        return contract(target.value, provider);
    }
    errs::Result<ports::SetupResponse> SubmitSetup(const ctx::Context&, const std::string&, const std::string&,
                                                   const std::string& ws, const ports::SetupRequest& in) override {
        std::string scopes;
        // Each scope adds a suffix, so two scopes give "submit <target> in <ws> scope=a scope=b".
        for (const auto& s : in.OAuth.Scopes) scopes += " scope=" + s;
        calls.push_back("submit " + in.Target.value + " in " + ws + scopes);
        submitted.push_back(in);
        if (failure) return failure;
        // One scripted answer is consumed per submission; an empty queue answers with an error.
        if (setup_answers.empty()) return errs::make("no setup answer scripted");
        auto r = setup_answers.front();
        setup_answers.pop_front();
        return r;
    }
};

// Answers each prompt from the script, recording "label (hidden)".
class ScriptedPrompter final : public Prompter {
public:
    std::vector<std::string>& calls;
    std::deque<std::string> answers;
    explicit ScriptedPrompter(std::vector<std::string>& c) : calls(c) {}
    errs::Result<std::string> Prompt(const ctx::Context&, const std::string& label, bool hidden) override {
        calls.push_back("prompt " + label + (hidden ? " (hidden)" : ""));
        // Running out of scripted answers looks like end of input, returning an "EOF" error.
        if (answers.empty()) return errs::make("EOF");
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The service over the fakes above, with a clock that only the fake sleep
// advances.
struct Platform {
    // Declared before the fakes so the references they take in their initializers point at a
    // constructed vector.
    std::vector<std::string> calls;
    RecordingSelector selector{calls};
    RecordingResolver resolver{calls};
    RecordingAPI api{calls};
    ScriptedPrompter prompter{calls};
    int64_t clock_ns = 0;
    // Declared last so make() runs after the fakes and clock_ns are initialized.
    Service service = make();

    Service make() {
        Service s = New(&resolver, &api, {WithWorkspaceSelector(&selector), WithPrompter(&prompter)});
        // Time starts at a fixed Unix second and moves only by what the fake sleep adds to
        // clock_ns.
        s.now = [this] { return timeutil::Time::from_unix(1700000000).add_nanos(clock_ns); };
        s.sleep = [this](const ctx::Context& c, ports::Duration d) -> errs::Status {
            // Durations are counted in nanoseconds and recorded in whole milliseconds, so
            // 1500000000 ns is recorded as "sleep 1500ms", even when the context is already done.
            calls.push_back("sleep " + std::to_string(d.count() / 1000000) + "ms");
            // A finished context returns its error without advancing the clock.
            if (c.done()) return c.err();
            clock_ns += d.count();
            return errs::ok();
        };
        return s;
    }
};

}  // namespace vexamoor::connection::testing
