// The Workspace lifecycle against a recording platform: listings with clone
// URLs (n + 1 requests, no partial page), idempotency keys, the single resend
// of a creation after a lost exchange, and the polling of lifecycle
// operations (intervals, identity and status checks, cancellation).
#include <gtest/gtest.h>

#include "domains/workspace/fixture_test.h"

namespace vexamoor::workspace {
namespace {

using namespace fixture;

// Builds an operation record for the polling cases. The defaults describe a "provision" operation
// on kID1 under kOp, so a case overrides only what should differ: op("running", "delete") changes
// the kind and keeps the id and Workspace.
ports::WorkspaceOperation op(std::string status, std::string kind = "provision", std::string workspace = kID1,
                             std::string id = kOp) {
    ports::WorkspaceOperation o;
    o.ID = std::move(id);
    o.WorkspaceID = std::move(workspace);
    o.Kind = std::move(kind);
    o.Status = std::move(status);
    return o;
}

// Wraps an operation into a creation answer for the "finance" Workspace. A zero retry, the
// default, means the answer carries no wait hint, which the polling cases expect to turn into a 2
// s sleep.
ports::WorkspaceLifecycleMutation accepted(ports::WorkspaceOperation o, ports::Duration retry = {}) {
    ports::WorkspaceLifecycleMutation m;
    m.Workspace = ws(kID1, "finance", "Finance");
    m.Operation = std::move(o);
    m.RetryAfter = retry;
    return m;
}

// One poll answer: the operation as the platform reports it, plus an optional wait hint for the
// next poll only.
ports::WorkspaceOperationPoll poll(ports::WorkspaceOperation o, ports::Duration retry = {}) {
    return ports::WorkspaceOperationPoll{std::move(o), retry};
}

// Every fake (API, git, resolver) and the sleep hook append to the shared calls vector. Each test
// can therefore assert the exact order of outward steps as one list of lines.
class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest() {
        // Three Workspaces fit on one page, so listings and name lookups in these tests end after
        // a single "list" line.
        api.workspaces = {ws(kID1, "finance", "Finance"), ws(kID2, "sales", "Sales"), ws(kID3, "ops", "Ops")};
        // A fixed generated key makes the key visible in the "create <key> <name>" lines whenever
        // the caller gives none.
        svc.new_idempotency_key = [] { return std::string("fresh-key"); };
        // Replaces real waiting. It records the requested wait in whole milliseconds, so 2 s
        // becomes "sleep 2000ms", then runs the optional on_sleep hook. It returns whether the
        // context is still live, which the service's polling loop uses to decide whether to go on.
        svc.sleep = [this](const ctx::Context& c, std::chrono::nanoseconds d) {
            calls.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) +
                            "ms");
            if (on_sleep) on_sleep();
            return !c.err();
        };
    }

    const ctx::Context bg = ctx::Context::background();
    std::vector<std::string> calls;
    RecordingAPI api{calls};
    RecordingGit git{calls};
    FakeResolver resolver{calls};
    // The service has no profile store, so selectVerified never consults or fills the lookup cache
    // here; name lookups always go through the listing.
    Service svc{&resolver, &api, &git, nullptr, nullptr};
    // Set by a test to act in the middle of a wait, such as cancelling the context.
    std::function<void()> on_sleep;
};

using Lines = std::vector<std::string>;

// List resolves the session, reads one page, then reads each item's repository to fill CloneURL.
// Three items give one list line and three repo lines.
TEST_F(LifecycleTest, AListingPageCostsOneRequestPerWorkspaceAndOne) {
    auto page = svc.List(bg, "work", 1, 50);
    ASSERT_TRUE(page.ok()) << outcome(page);
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/50", "repo " + std::string(kID1), "repo " + std::string(kID2),
                            "repo " + std::string(kID3)}));
    ASSERT_EQ(page->Items.size(), 3u);
    EXPECT_EQ(page->Items[1].CloneURL, clone_url_of("sales"));
    EXPECT_EQ(page->Pages, 1);

    // A failing repository read fails the whole page: nothing partial.
    calls.clear();
    // The failure is armed on the second of three repository reads. The expected calls end there,
    // showing that reads run in listing order and stop at the first failure.
    api.failures["repo " + std::string(kID2)] = ports::NewFailure(5, "forbidden");
    auto failed = svc.List(bg, "work", 1, 50);
    EXPECT_EQ(outcome(failed), "5: forbidden");
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/50", "repo " + std::string(kID1), "repo " + std::string(kID2)}));

    // The same for every page of ListAll.
    calls.clear();
    // ListAll meets the same failing read on its first page and returns that failure instead of
    // any Workspaces.
    EXPECT_EQ(outcome(svc.ListAll(bg, "work")), "5: forbidden");
}

// 150 Workspaces at 100 per page make two pages (100 and 50). The total is 1 resolve + 2 list +
// 150 repo lines = 153 calls.
TEST_F(LifecycleTest, ListAllReadsEveryPageOfAHundred) {
    api.workspaces.clear();
    for (int i = 0; i < 150; ++i) {
        char id[40];
        // Distinct ids come from padding the index to twelve digits, e.g. i = 7 ends in
        // 000000000007.
        std::snprintf(id, sizeof id, "0a1b2c3d-0000-4000-8000-%012d", i);
        api.workspaces.push_back(ws(id, "w" + std::to_string(i)));
    }
    auto all = svc.ListAll(bg, "work");
    ASSERT_TRUE(all.ok()) << outcome(all);
    ASSERT_EQ(all->size(), 150u);
    EXPECT_EQ(all->back().CloneURL, clone_url_of("w149"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "list 1/100"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "list 2/100"), 1);
    EXPECT_EQ(calls.size(), 1u + 2u + 150u);
}

TEST_F(LifecycleTest, ShowUpdateAndTheirReferences) {
    // "SALES" finds "sales" because name matching lower-cases both sides. It costs a listing page
    // before the get and repo reads.
    auto by_name = svc.Show(bg, "SALES", "work");
    ASSERT_TRUE(by_name.ok()) << outcome(by_name);
    EXPECT_EQ(by_name->CloneURL, clone_url_of("sales"));
    // A braced upper-case id still parses as a UUID, so it is read directly as kID3 with no
    // listing in between.
    auto by_id = svc.Show(bg, "{0A1B2C3D-0000-4000-8000-000000000003}", "work");
    ASSERT_TRUE(by_id.ok());
    EXPECT_EQ(by_id->Name, "ops");
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/100", "get " + std::string(kID2), "repo " + std::string(kID2),
                            "resolve work", "get " + std::string(kID3), "repo " + std::string(kID3)}));
    // A name that matches nothing on any page fails with the quoted reference.
    EXPECT_EQ(outcome(svc.Show(bg, "nope", "work")), "4: no Workspace matches \"nope\"");

    calls.clear();
    // Description is set to an empty string while DisplayName stays unset. The update must send
    // the empty value and leave the unset field absent, since an empty optional and a missing one
    // are different requests.
    ports::WorkspaceUpdate change;
    change.Description = "";
    // "Finance" matches by display name through the listing. Update then makes one update call and
    // no repository read.
    auto updated = svc.Update(bg, "Finance", change, "work");
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated->CloneURL, "");  // the update answer carries none
    EXPECT_EQ(api.last_update.Description, std::optional<std::string>(""));
    EXPECT_FALSE(api.last_update.DisplayName.has_value());
    EXPECT_EQ(calls, (Lines{"resolve work", "list 1/100", "update " + std::string(kID1)}));
}

// An absent key is generated. A given key is trimmed of surrounding whitespace before the
// 255-character limit applies: the padded 255-character key passes, while 256 characters fail. A
// blank or empty key is rejected before anything is sent.
TEST_F(LifecycleTest, IdempotencyKeys) {
    struct Case {
        std::optional<std::string> key;
        std::string want;  // the create line, or the failure
    };
    const std::string k255(255, 'k');
    const Case cases[] = {
        {std::nullopt, "create fresh-key Finance"},
        {"  caller-key \t", "create caller-key Finance"},
        {" " + k255 + " ", "create " + k255 + " Finance"},
        {k255 + "k", "2: --idempotency-key must be at most 255 characters"},
        {" \t ", "2: --idempotency-key must not be blank"},
        {"", "2: --idempotency-key must not be blank"},
    };
    for (const auto& c : cases) {
        calls.clear();
        ports::WorkspaceLifecycleMutation created;
        created.Workspace = ws(kID1, "finance", "Finance");
        // Each case arms exactly one creation answer, consumed by the single send.
        api.creates = {created};
        auto r = svc.Create(bg, "Finance", std::nullopt, c.key, "work");
        if (r.ok()) {
            EXPECT_EQ(calls, (Lines{"resolve work", c.want})) << c.want;
        } else {
            EXPECT_EQ(outcome(r), c.want);
            // Key validation failures are expected to be public errors, and only session
            // resolution precedes them.
            EXPECT_TRUE(is_public(r.error()));
            EXPECT_EQ(calls, Lines{"resolve work"}) << "nothing is sent";
        }
    }
}

// A creation is resent once, with the same key, only when the first exchange fails with the
// platform gateway's failure. Every other failure is returned after a single send, and answers are
// consumed in the order armed.
TEST_F(LifecycleTest, CreationIsResentOnceAfterALostExchange) {
    ports::WorkspaceLifecycleMutation created;
    created.Workspace = ws(kID2, "sales", "Sales");
    // The failure the platform gateway reports when the exchange was lost.
    const errs::Error lost = ports::NewFailure(6, "could not reach the VexaMoor platform");
    struct Case {
        std::string name;
        std::vector<errs::Result<ports::WorkspaceLifecycleMutation>> answers;
        int sends;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"second send succeeds", {lost, created}, 2, "ok"},
        {"second send fails", {lost, ports::NewFailure(6, "still unreachable")}, 2, "6: still unreachable"},
        {"key reused", {ports::NewFailure(1, "key reused with other content")}, 1, "1: key reused with other content"},
        {"invalid", {ports::NewFailure(2, "invalid")}, 1, "2: invalid"},
        {"unauthenticated", {ports::NewFailure(3, "who")}, 1, "3: who"},
        {"not found", {ports::NewFailure(4, "gone")}, 1, "4: gone"},
        {"refused", {ports::NewFailure(5, "no")}, 1, "5: no"},
        // Only the platform gateway's failure counts as a lost exchange.
        {"not a platform failure", {clierr::New(6, "local")}, 1, "6: local"},
    };
    for (const auto& c : cases) {
        calls.clear();
        api.creates.assign(c.answers.begin(), c.answers.end());
        auto r = svc.Create(bg, "Sales", std::string("Daily"), std::string("k1"), "work");
        EXPECT_EQ(outcome(r), c.want) << c.name;
        // Sends are counted by identical create lines, and the line carries the key. So a resend
        // reuses k1 rather than a new key.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "create k1 Sales [Daily]"), c.sends) << c.name;
        if (r.ok()) {
            EXPECT_EQ(r->ID, kID2);
        }
        // Clears answers a case left unused so they cannot leak into the next case.
        api.creates.clear();
    }

    // Not once the command's context has ended.
    auto ended = bg.with_cancel();
    // The context is cancelled before the call. The first send still goes out, but the lost
    // exchange is not resent.
    ended.cancel(nullptr);
    calls.clear();
    api.creates = {lost, created};
    EXPECT_EQ(outcome(svc.Create(ended, "Sales", std::nullopt, std::string("k1"), "work")),
              "6: could not reach the VexaMoor platform");
    EXPECT_EQ(calls, (Lines{"resolve work", "create k1 Sales"}));
}

// Without an operation, the creation answer itself is the result. An operation already reported as
// succeeded is not polled; the Workspace is read once instead.
TEST_F(LifecycleTest, CreatedAtOnceOrAlreadySucceeded) {
    // No operation: the answer is the Workspace; no poll, no read.
    ports::WorkspaceLifecycleMutation at_once;
    at_once.Workspace = ws(kID1, "finance", "Finance");
    api.creates = {at_once};
    auto r = svc.Create(bg, "Finance", std::nullopt, std::nullopt, "work");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Name, "finance");
    EXPECT_EQ(calls, (Lines{"resolve work", "create fresh-key Finance"}));

    // An operation that already succeeded is not waited on; the Workspace is read once.
    calls.clear();
    api.creates = {accepted(op("succeeded"))};
    r = svc.Create(bg, "Finance", std::nullopt, std::nullopt, "work");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(calls, (Lines{"resolve work", "create fresh-key Finance", "get " + std::string(kID1)}));
}

// Each poll is preceded by a wait: 2 s without a hint, otherwise the hint. A hint applies only to
// the next wait; in the first case the 5 s hint is followed by 2 s again. Every answer is checked
// for status and identity.
TEST_F(LifecycleTest, PollingWaitsAsHintedAndChecksEveryAnswer) {
    using std::chrono::seconds;
    const std::string poll_line = "poll " + std::string(kOp);
    const std::string get_line = "get " + std::string(kID1);
    struct Case {
        std::string name;
        ports::WorkspaceLifecycleMutation answer;
        std::vector<errs::Result<ports::WorkspaceOperationPoll>> polls;
        std::string want;
        Lines calls;  // after "resolve work" and the create
    };
    auto failed = op("failed");
    // The failure details carry a code and a message, and the error text puts the code in
    // parentheses before the message.
    failed.Failure = ports::WorkspaceOperationFailure{"QUOTA", "too many Workspaces", true};
    const std::vector<Case> cases = {
        {"no hints wait 2 s; a later hint of 5 s is used next",
         accepted(op("queued")),
         {poll(op("running"), seconds(5)), poll(op("running")), poll(op("succeeded"))},
         "ok",
         {"sleep 2000ms", poll_line, "sleep 5000ms", poll_line, "sleep 2000ms", poll_line, get_line}},
        {"the answer's own hint", accepted(op("running"), seconds(3)), {poll(op("succeeded"))}, "ok",
         {"sleep 3000ms", poll_line, get_line}},
        {"failed with details", accepted(op("queued")), {poll(failed)},
         "1: Workspace provision operation " + std::string(kOp) + " failed (QUOTA): too many Workspaces",
         {"sleep 2000ms", poll_line}},
        {"failed without details", accepted(op("failed")), {},
         "1: Workspace provision operation " + std::string(kOp) + " failed without structured failure details", {}},
        {"status in another letter case", accepted(op("queued")), {poll(op("Succeeded"))},
         "1: the platform returned unknown Workspace operation status \"Succeeded\"", {"sleep 2000ms", poll_line}},
        {"another operation id, even succeeded", accepted(op("queued")),
         {poll(op("succeeded", "provision", kID1, "0e000000-0000-4000-8000-000000000002"))},
         "1: the platform changed Workspace lifecycle operation identity while polling", {"sleep 2000ms", poll_line}},
        {"another Workspace while polling", accepted(op("queued")), {poll(op("running", "provision", kID2))},
         "1: the platform changed Workspace lifecycle operation identity while polling", {"sleep 2000ms", poll_line}},
        {"another kind while polling", accepted(op("queued")), {poll(op("running", "delete"))},
         "1: the platform changed Workspace lifecycle operation identity while polling", {"sleep 2000ms", poll_line}},
        {"an answer about another Workspace", accepted(op("succeeded", "provision", kID2)), {},
         "1: the platform returned an inconsistent Workspace lifecycle operation", {}},
        {"an answer of another kind", accepted(op("succeeded", "delete")), {},
         "1: the platform returned an inconsistent Workspace lifecycle operation", {}},
        {"a poll failure passes through", accepted(op("queued")), {ports::NewFailure(6, "unreachable")},
         "6: unreachable", {"sleep 2000ms", poll_line}},
    };
    // Each case arms one creation answer and its sequence of poll answers, then compares the calls
    // after the resolve and create lines.
    for (const auto& c : cases) {
        calls.clear();
        api.creates = {c.answer};
        api.polls.assign(c.polls.begin(), c.polls.end());
        auto r = svc.Create(bg, "Finance", std::nullopt, std::string("k"), "work");
        EXPECT_EQ(outcome(r), c.want) << c.name;
        Lines want = {"resolve work", "create k Finance"};
        want.insert(want.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(calls, want) << c.name;
        if (!r.ok()) {
            // Only identity and consistency failures are expected to be public. Operation
            // failures, unknown statuses and poll failures are expected not to be.
            const bool identity_or_consistency = c.want.find("platform changed") != std::string::npos ||
                                                 c.want.find("inconsistent") != std::string::npos;
            EXPECT_EQ(is_public(r.error()), identity_or_consistency) << c.name;
        }
    }
}

// The hook cancels during the first wait. The sleep then reports a dead context, so the service
// ends with the context's error and never polls, even though a succeeded poll was armed.
TEST_F(LifecycleTest, CancellingDuringAWaitEndsThePolling) {
    auto c = bg.with_cancel();
    on_sleep = [&] { c.cancel(nullptr); };
    api.creates = {accepted(op("queued"))};
    api.polls = {poll(op("succeeded"))};
    auto r = svc.Create(c, "Finance", std::nullopt, std::string("k"), "work");
    ASSERT_FALSE(r.ok());
    // Accepts the context's error either wrapped or returned as it is.
    EXPECT_TRUE(errs::is(r.error(), c.err()) || r.error() == c.err());
    EXPECT_EQ(calls, (Lines{"resolve work", "create k Finance", "sleep 2000ms"}));
    // Drops the unused poll answer.
    api.polls.clear();
}

// Delete accepts only a "delete" operation. A provisioning operation in the answer is rejected as
// inconsistent before any wait. A name reference costs a listing, while a UUID reference such as
// kID2 goes straight to the delete call.
TEST_F(LifecycleTest, DeletionIsPolledForItsOwnKind) {
    const std::string del = "delete " + std::string(kID2);
    // Builds a deletion answer for kID2 whose operation status and kind a case chooses.
    auto deleting = [](std::string status, std::string kind = "delete") {
        ports::WorkspaceLifecycleMutation m;
        m.Workspace = ws(kID2, "sales");
        m.Operation = op(std::move(status), std::move(kind), kID2);
        return m;
    };
    ports::WorkspaceLifecycleMutation done;
    done.Workspace = ws(kID2, "sales");
    struct Case {
        std::string name;
        ports::WorkspaceLifecycleMutation answer;
        std::vector<errs::Result<ports::WorkspaceOperationPoll>> polls;
        std::string want;
        Lines calls;
    };
    const std::vector<Case> cases = {
        {"no operation", done, {}, "ok", {}},
        {"polled", deleting("running"), {poll(op("succeeded", "delete", kID2))}, "ok",
         {"sleep 2000ms", "poll " + std::string(kOp)}},
        {"a provisioning answer", deleting("succeeded", "provision"), {},
         "1: the platform returned an inconsistent Workspace lifecycle operation", {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        api.deletes = {c.answer};
        api.polls.assign(c.polls.begin(), c.polls.end());
        EXPECT_EQ(outcome(svc.Delete(bg, "sales", "work")), c.want) << c.name;
        Lines want = {"resolve work", "list 1/100", del};
        want.insert(want.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(calls, want) << c.name;
    }
    calls.clear();
    // The failure on the delete call itself is returned unchanged, with no poll.
    api.failures[del] = ports::NewFailure(5, "only owners delete");
    EXPECT_EQ(outcome(svc.Delete(bg, kID2, "work")), "5: only owners delete");
    EXPECT_EQ(calls, (Lines{"resolve work", del}));
}

// Session resolution runs before anything else. Create with the blank key " " therefore reports
// the session failure, not the blank-key error, and each command stops after its resolve line.
TEST_F(LifecycleTest, SessionFailuresComeFirst) {
    resolver.failure = clierr::New(3, "not authenticated");
    EXPECT_EQ(outcome(svc.List(bg, "work", 1, 50)), "3: not authenticated");
    EXPECT_EQ(outcome(svc.Create(bg, "X", std::nullopt, std::string(" "), "work")), "3: not authenticated");
    EXPECT_EQ(outcome(svc.Delete(bg, "x", "work")), "3: not authenticated");
    EXPECT_EQ(calls, (Lines{"resolve work", "resolve work", "resolve work"}));
}

}  // namespace
}  // namespace vexamoor::workspace
