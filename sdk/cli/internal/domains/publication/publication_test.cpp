// The publication service over a recording fake platform and Workspace
// selector, with the clock and the sleep replaced: the message catalogue as
// one table, rollback attribution, and the follow schedule.
#include "domains/publication/publication.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "ports/failure.h"

namespace vexamoor::publication {
namespace {

using namespace std::chrono_literals;

// The Workspace id the fake selector always picks, so every platform call in the logs below names
// it.
const std::string kWs = "11111111-1111-4111-8111-111111111111";
// The manifest id in canonical lower-case form; the fixture passes it upper-case and padded, so
// seeing this exact text in the rollback log shows Rollback canonicalizes before calling the
// platform.
const std::string kManifest = "2b1f0000-0000-4000-8000-000000000001";
const std::string kAttempt = "a7700000-0000-4000-8000-000000000001";
// The tenant user of the fake session and the default requester of every fake attempt, which makes
// the default rollback answer the caller's own.
const std::string kMe = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

using Log = std::vector<std::string>;

// Logs every Select as "select <ref> <profile>", with " allow-none" appended when allowed. Because
// the expected logs never show that suffix, they also show that Show and Rollback select with
// allow_none false.
class FakeSelector final : public workspace::Selector {
public:
    explicit FakeSelector(Log& log) : log_(log) {}
    // Tests blank this, together with credential_kind below, to build a session with no
    // tenant-scoped identity.
    std::string tenant_user = kMe;
    std::string credential_kind = "oauth";
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string& profile,
                                              bool allow_none) override {
        log_.push_back("select " + ref + " " + profile + (allow_none ? " allow-none" : ""));
        workspace::Selection s;
        s.Session.Host = "https://platform.test";
        s.Session.Token = "tok";
        // RequestedBy of the fake attempts is compared against this id, so changing it changes
        // attribution.
        s.Session.TenantUserID = tenant_user;
        s.Session.CredentialKind = profile::CredentialKind(credential_kind);
        s.WorkspaceID = kWs;
        return s;
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& ref,
                                                      const std::string& profile) override {
        // Delegates with allow_none true, so any call through here would show up in the log with
        // the allow-none suffix.
        return Select(c, ref, profile, true);
    }
    // Always accepts, so no test here depends on selection verification.
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return errs::ok(); }

private:
    Log& log_;
};

// Builds the platform's form of an attempt: by default a rollback to kManifest requested by kMe,
// which is what attribution accepts. CreatedAt carries half a second and UpdatedAt none, so Show
// can check that a fraction prints as ".5" and a whole second prints without one.
ports::WorkspacePublishAttempt attempt(const std::string& state, const std::string& kind = "rollback") {
    ports::WorkspacePublishAttempt a;
    a.ID = kAttempt;
    a.WorkspaceID = kWs;
    a.Kind = kind;
    a.State = state;
    a.RequestedBy = kMe;
    a.DeploymentManifestID = kManifest;
    a.CreatedAt = timeutil::Time::from_unix(1704164645, 500000000);
    a.UpdatedAt = timeutil::Time::from_unix(1704164645);
    return a;
}

// The class given here is what clierr::ExitCode reports once RequestFailure has rewritten the
// refusal; the catalogue checks this for classes 1, 3, 4, 5 and 6.
errs::Error refusal(const std::string& code, int cls, const std::string& message = "refused") {
    return std::make_shared<ports::PublishRefusal>(code, cls, message);
}

// Answers polls from a queue (the last answer repeats) and records calls.
class FakeAPI final : public API {
public:
    // Default answers: the rollback comes back activating and the newest attempt has succeeded.
    // Tests overwrite these fields before making a call.
    explicit FakeAPI(Log& log) : log_(log) {}
    errs::Result<ports::WorkspacePublishOutcome> rollback_answer = ports::WorkspacePublishOutcome{attempt("activating")};
    errs::Result<std::optional<ports::WorkspacePublishAttempt>> latest_answer =
        std::optional<ports::WorkspacePublishAttempt>(attempt("succeeded"));
    // Answers to WorkspacePublishAttempt in order; either a result or an error may be queued.
    std::deque<errs::Result<ports::WorkspacePublishAttempt>> polls;

    errs::Result<std::optional<ports::WorkspacePublishAttempt>> LatestWorkspacePublishAttempt(
        const ctx::Context&, const std::string&, const std::string&, const std::string& ws) override {
        log_.push_back("latest " + ws);
        return latest_answer;
    }
    errs::Result<ports::WorkspacePublishAttempt> WorkspacePublishAttempt(const ctx::Context&, const std::string&,
                                                                         const std::string&, const std::string& ws,
                                                                         const std::string& id) override {
        log_.push_back("read " + ws + " " + id);
        // With nothing queued every poll reads activating, which is why the default follow runs
        // until its budget is spent.
        if (polls.empty()) return attempt("activating");
        auto next = polls.front();
        // The last entry is never removed, so a single queued answer repeats for every later poll.
        if (polls.size() > 1) polls.pop_front();
        return next;
    }
    errs::Result<ports::WorkspacePublishOutcome> RollbackWorkspacePublication(const ctx::Context&,
                                                                              const std::string&, const std::string&,
                                                                              const std::string& ws,
                                                                              const std::string& manifest) override {
        log_.push_back("rollback " + ws + " " + manifest);
        return rollback_answer;
    }

private:
    Log& log_;
};

// A service whose sleep advances a fake clock and records when each poll ran.
struct Fixture {
    // Shared by the fakes below, so the log records the order of selection and platform calls
    // across both.
    Log log;
    FakeSelector selector{log};
    FakeAPI api{log};
    // start and clock begin at the same value, so clock minus start is the simulated time since
    // the follow began.
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point clock{};
    // Each entry is the whole number of seconds elapsed when a sleep ended, which is when the next
    // poll runs.
    std::vector<std::chrono::seconds> slept_until;
    // svc is declared after log, selector, api and clock, and members are initialized in
    // declaration order, so the pointers and the captured clock exist before the service is built.
    // The lambdas capture this, so a Fixture must stay where it was created and must not be copied
    // or moved.
    Service svc{&selector, &api,
                {[this](Service& s) {
                    s.now = [this] { return clock; };
                    // Returns at once instead of blocking and moves the fake clock forward by
                    // exactly the requested duration, so the follow sees time pass without any
                    // real wait.
                    s.sleep = [this](const ctx::Context&, Duration d) {
                        clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
                        slept_until.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock - start));
                        return errs::ok();
                    };
                }}};

    // Sends the manifest upper-case with spaces on both sides to exercise canonicalization. The
    // default 3min budget is the one the schedule test checks.
    std::pair<Result, errs::Error> rollback(bool wait = true, Duration timeout = 3min) {
        return svc.Rollback(ctx::Context::background(), " " + std::string("2B1F0000-0000-4000-8000-000000000001") + " ",
                            Request{.Workspace = "finance", .Profile = "work", .Wait = wait, .Timeout = timeout});
    }
};

std::string message(const errs::Error& e) { return e ? e->message() : "<none>"; }

// Converts through ToAttempt, as the service does, and then lets a case set failure fields or
// conflict paths before TerminalReport formats the attempt.
Attempt with(const std::string& kind, const std::string& state, std::function<void(Attempt&)> edit = nullptr) {
    Attempt a = ToAttempt(attempt(state, kind));
    if (edit) edit(a);
    return a;
}

// Pins exact wording and exit codes. Coded refusals get fixed text chosen by code. Uncoded
// refusals depend on class, and for class 5 on whether the wording is mutating, so kFollow and
// kRollBack differ. Remaining classes print "(code)" when a code exists. Timeouts print the budget
// as 3m0s or 1m30s, with an extra line naming the last failed read when one is given.
TEST(Messages, Catalogue) {
    struct Case {
        std::string name;
        errs::Error err;
        int code;
        std::string want;
    };
    const std::string id = kAttempt;
    const std::vector<Case> cases = {
        {"coded in progress", messages::RequestFailure(refusal("publish_in_progress", 1), messages::kRollBack), 1,
         "another delivery or rollback is already running in this Workspace. Follow it with `vexamoor publication "
         "show`, then roll back again once it finishes."},
        {"coded not retained", messages::RequestFailure(refusal("publication_not_retained", 1), messages::kRollBack),
         1, "the selected Deployment Manifest has left the retention window and can no longer be reactivated."},
        {"coded not found", messages::RequestFailure(refusal("publish_attempt_not_found", 4), messages::kRead), 4,
         "no such delivery attempt or Deployment Manifest in this Workspace."},
        {"coded nothing", messages::RequestFailure(refusal("publish_nothing_to_publish", 1), messages::kPublish), 1,
         "nothing to publish: the protected branch is already the active Publication and this Draft Change has no "
         "work it does not have."},
        {"coded head moved", messages::RequestFailure(refusal("publish_protected_head_moved", 1), messages::kPublish),
         1,
         "the protected branch advanced while the Draft was being reconciled, so the revision it read is no longer "
         "the head. Nothing was activated and no attempt was recorded; push the newer revision to `main` with Git."},
        {"coded not active", messages::RequestFailure(refusal("publish_workspace_not_active", 1), messages::kRollBack),
         1, "this Workspace cannot roll back: it is deleted, or it is still provisioning. Nothing was rolled back."},
        {"class 3", messages::RequestFailure(refusal("", 3), messages::kRead), 3,
         "not authenticated -- run `vexamoor auth login`"},
        {"class 4", messages::RequestFailure(refusal("workspace_not_found", 4), messages::kRead), 4,
         "that Workspace was not found. It may have been deleted, or you may not be a member of it."},
        {"class 5 reading", messages::RequestFailure(refusal("forbidden", 5), messages::kFollow), 5,
         "you may not read this Workspace's delivery attempts: that needs Workspace membership. Ask a Workspace "
         "owner to add you."},
        {"class 5 mutating", messages::RequestFailure(refusal("forbidden", 5), messages::kRollBack), 5,
         "you may not roll back this Workspace: rollback requires Workspace OWNER authority. Ask an owner to perform "
         "the rollback, or have ownership transferred with `vexamoor member transfer-owner`."},
        {"class with code", messages::RequestFailure(refusal("boom", 1, "it broke"), messages::kRollBack), 1,
         "could not roll back this Workspace (boom): it broke"},
        {"class without code", messages::RequestFailure(refusal("", 6, "bad gateway"), messages::kRead), 6,
         "could not read this Workspace: bad gateway"},
        {"other errors unchanged", messages::RequestFailure(ports::NewPublicFailure(6, "could not reach"),
                                                            messages::kRead),
         6, "could not reach"},
        {"failed rollback without code", clierr::New(1, messages::TerminalReport(with("rollback", "failed"))), 1,
         "Rollback failed.\nAttempt " + id +
             " (publish_failed). Nothing was rolled back and the previous Publication is still serving."},
        {"failed push with build and reason",
         clierr::New(1, messages::TerminalReport(with("push", "failed", [](Attempt& a) {
                         // A build failure names the build in its first sentence, and a non-empty
                         // FailureReason adds a final "Platform reason" line.
                         a.FailureCode = "publish_build_failed";
                         a.BuildID = "b1";
                         a.FailureReason = "tests failed";
                     }))),
         1,
         "Publish failed because the Workspace Build of the accepted revision did not succeed. The Build is b1.\n"
         "Attempt " + id + " (publish_build_failed). Nothing was published and the previous Publication is still "
         "serving.\nPlatform reason: tests failed"},
        {"timed out rollback", clierr::New(1, messages::TerminalReport(with("rollback", "failed", [](Attempt& a) {
                                               // An empty FailureReason adds no "Platform reason"
                                               // line at all, as the expected text shows.
                                               a.FailureCode = "publish_timed_out";
                                               a.FailureReason = "";
                                           }))),
         1,
         "The platform stopped retrying this rollback attempt.\nAttempt " + id +
             " (publish_timed_out). Nothing was rolled back and the previous Publication is still serving."},
        {"workspace not active", clierr::New(1, messages::TerminalReport(with("publish", "failed", [](Attempt& a) {
                                                 // The same code worded for a publish attempt:
                                                 // "published" and "Publish" replace the rollback
                                                 // words.
                                                 a.FailureCode = "publish_workspace_not_active";
                                             }))),
         1,
         "Publish failed because this Workspace is deleted or is not active.\nAttempt " + id +
             " (publish_workspace_not_active). Nothing was published and the previous Publication is still serving."},
        {"unknown failure code", clierr::New(1, messages::TerminalReport(with("rollback", "failed", [](Attempt& a) {
                                                 // An unrecognized code falls back to the generic
                                                 // "Rollback failed." heading but still prints the
                                                 // code in parentheses.
                                                 a.FailureCode = "something_new";
                                             }))),
         1,
         "Rollback failed.\nAttempt " + id +
             " (something_new). Nothing was rolled back and the previous Publication is still serving."},
        {"conflict with paths", clierr::New(1, messages::TerminalReport(with("push", "conflict", [](Attempt& a) {
                                                // Each path is printed on its own line, indented two
                                                // spaces, under a "Conflicting paths:" heading.
                                                a.ConflictPaths = std::vector<std::string>{"apps/a.tsx", "b.sql"};
                                            }))),
         1,
         "Publish stopped on a merge conflict (conflict). Nothing was published and the previous Publication is "
         "still serving.\nThe protected branch advanced while this Draft Change was being published, so the "
         "Workspace Agent has been asked to reconcile the Draft inside the Workspace.\nConflicting paths:\n"
         "  apps/a.tsx\n  b.sql\nFollow this attempt with `vexamoor publication show " + id +
             "`, then push the reconciled revision to `main` with Git once the Agent has saved it."},
        {"conflict without paths", clierr::New(1, messages::TerminalReport(with("push", "conflict", [](Attempt& a) {
                                                   // An empty list prints no heading, so the text goes
                                                   // straight on to the follow instruction.
                                                   a.ConflictPaths = std::vector<std::string>{};
                                               }))),
         1,
         "Publish stopped on a merge conflict (conflict). Nothing was published and the previous Publication is "
         "still serving.\nThe protected branch advanced while this Draft Change was being published, so the "
         "Workspace Agent has been asked to reconcile the Draft inside the Workspace.\nFollow this attempt with "
         "`vexamoor publication show " + id +
             "`, then push the reconciled revision to `main` with Git once the Agent has saved it."},
        {"timeout after 3 minutes", messages::WaitTimeoutFailure(3min, nullptr, with("rollback", "activating")), 6,
         "Delivery attempt " + id +
             " is still activating after 3m0s (publish_wait_timed_out). It has not failed: the platform is still "
             "working on it.\nFollow it with `vexamoor publication show " + id +
             "`, or allow more time with --timeout."},
        {"timeout with a failed last read",
         messages::WaitTimeoutFailure(90s, ports::NewPublicFailure(6, "could not reach the VexaMoor platform"),
                                      with("rollback", "reconciling")),
         6,
         "Delivery attempt " + id +
             " is still reconciling after 1m30s (publish_wait_timed_out). It has not failed: the platform is still "
             "working on it.\nThat is the newest state this wait could read; the last read did not reach the "
             "platform: could not reach the VexaMoor platform\nFollow it with `vexamoor publication show " + id +
             "`, or allow more time with --timeout."},
    };
    // Both the exit code and the full text are checked for each case; the case name labels any
    // mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(clierr::ExitCode(c.err), c.code) << c.name;
        EXPECT_EQ(message(c.err), c.want) << c.name;
    }
    // A succeeded attempt produces only a report text, not an error, so it is checked outside the
    // table.
    EXPECT_EQ(messages::TerminalReport(with("rollback", "succeeded")),
              "Attempt " + id + " has already succeeded, so there is nothing left to follow.");
}

// Braces, a urn:uuid: prefix, missing hyphens, upper case and surrounding whitespace including a
// newline all canonicalize to the same lower-case hyphenated id.
TEST(CanonicalManifestID, SpellingsAndRefusals) {
    EXPECT_EQ(*CanonicalManifestID(" {2B1F0000-0000-4000-8000-000000000001}\n"), kManifest);
    EXPECT_EQ(*CanonicalManifestID("urn:uuid:2B1F0000-0000-4000-8000-000000000001"), kManifest);
    EXPECT_EQ(*CanonicalManifestID("2b1f0000000040008000000000000001"), kManifest);
    auto empty = CanonicalManifestID("  ");
    EXPECT_EQ(clierr::ExitCode(empty.error()), 2);
    // An empty id is checked through its safe message, which gives the same text the header
    // describes as public.
    EXPECT_EQ(errs::find_safe_message(empty.error()), "a Deployment Manifest id is required");
    auto bad = CanonicalManifestID(" nope ");
    EXPECT_EQ(clierr::ExitCode(bad.error()), 2);
    // The quoted input is the trimmed text, so "nope" appears without its surrounding spaces.
    EXPECT_EQ(message(bad.error()), "Deployment Manifest id \"nope\" is not a UUID");
}

// Each case edits the platform's answer to the rollback request. Only an answer whose requester
// matches the session, compared case-insensitively, and whose kind and manifest match is accepted.
// Any other answer is exit 1 and is never reported as this command's result.
TEST(Rollback, AttributionDecidesWhoseAttemptItIs) {
    struct Case {
        std::string name;
        std::function<void(ports::WorkspacePublishAttempt&)> edit;
        std::string want_error;  // empty: accepted
    };
    const std::string id = kAttempt;
    const std::vector<Case> cases = {
        {"own attempt, requester in other letter case",
         [](auto& a) { a.RequestedBy = "0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D"; }, ""},
        {"a push answered", [](auto& a) { a.Kind = "push"; },
         "this rollback was NOT recorded: an accepted-main delivery is already running in this Workspace and the "
         "platform answered with it. Nothing was rolled back.\nFollow attempt " + id +
             " with `vexamoor publication show " + id + "`, then roll back again once it finishes."},
        {"another manifest", [](auto& a) { a.DeploymentManifestID = "99999999-0000-4000-8000-000000000001"; },
         "this rollback was NOT recorded: a rollback to Deployment Manifest 99999999-0000-4000-8000-000000000001 is "
         "already running in this Workspace and the platform answered with it. Nothing was rolled back.\nFollow "
         "attempt " + id + " with `vexamoor publication show " + id + "`, then roll back again once it finishes."},
        {"an unknown kind", [](auto& a) { a.Kind = "magic"; },
         "this rollback was NOT recorded: an attempt of unknown kind \"magic\" is already running in this Workspace "
         "and the platform answered with it. Nothing was rolled back.\nFollow attempt " + id +
             " with `vexamoor publication show " + id + "`, then roll back again once it finishes."},
        {"another operator", [](auto& a) { a.RequestedBy = "ffffffff-0000-4000-8000-000000000001"; },
         "this rollback was NOT recorded: a rollback to Deployment Manifest " + kManifest +
             " requested by another operator (ffffffff-0000-4000-8000-000000000001) is already running in this "
             "Workspace and the platform answered with it. Nothing was rolled back.\nFollow attempt " + id +
             " with `vexamoor publication show " + id + "`, then roll back again once it finishes."},
        {"no requester", [](auto& a) { a.RequestedBy = std::nullopt; },
         "this rollback cannot be attributed: the platform recorded attempt " + id +
             " without the operator who requested it, so the CLI cannot tell it apart from a rollback to "
             "Deployment Manifest " + kManifest +
             " another operator already had in flight. It is NOT reported as this command's own result.\nInspect "
             "attempt " + id + " with `vexamoor publication show " + id + "` before you roll back again."},
        {"empty requester", [](auto& a) { a.RequestedBy = ""; }, "this rollback cannot be attributed"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto a = attempt("activating");
        c.edit(a);
        f.api.rollback_answer = ports::WorkspacePublishOutcome{a};
        auto [result, err] = f.rollback(false);
        // Even a refused attribution keeps the attempt, so callers can still show what the
        // platform answered.
        EXPECT_EQ(result.Attempt.ID, kAttempt) << c.name << ": the attempt stays beside the error";
        if (c.want_error.empty()) {
            EXPECT_FALSE(err) << c.name << ": " << message(err);
        } else {
            EXPECT_EQ(clierr::ExitCode(err), 1) << c.name;
            // Only a prefix is compared, so the "empty requester" case checks just the opening
            // sentence shared with "no requester".
            EXPECT_EQ(message(err).substr(0, c.want_error.size()), c.want_error) << c.name;
        }
        // Without --wait the service makes exactly one selection and one rollback request;
        // attribution reads nothing more from the platform.
        EXPECT_EQ(f.log, (Log{"select finance work", "rollback " + kWs + " " + kManifest})) << c.name;
    }
}

// A session with no tenant user cannot be matched against RequestedBy, so the service refuses with
// code 3 before any platform call.
TEST(Rollback, ASessionWithoutTenantUserNeverReachesThePlatform) {
    Fixture f;
    f.selector.tenant_user = "";
    f.selector.credential_kind = "env";
    auto [result, err] = f.rollback();
    EXPECT_TRUE(result.Attempt.ID.empty());
    EXPECT_EQ(clierr::ExitCode(err), 3);
    EXPECT_EQ(message(err).find(
                  "this session may not roll back this Workspace: it authenticates as a shared user with no "
              "tenant-scoped identity (credential kind \"env\"), and the platform's answer to a rollback does not"),
              0u);
    EXPECT_NE(message(err).find("\nLog in with the device flow -- `vexamoor auth login` WITHOUT `--token-stdin`"),
              std::string::npos);
    // The log holds only the selection, showing that no rollback request was sent.
    EXPECT_EQ(f.log, Log{"select finance work"});

    // A refusal of the request itself comes back in roll-back words, with no attempt.
    Fixture g;
    // A refusal instead of an attempt leaves the Result's attempt empty; the message is the
    // in-progress text with the roll-back retry phrase.
    g.api.rollback_answer = refusal("publish_in_progress", 1);
    auto [r2, e2] = g.rollback();
    EXPECT_TRUE(r2.Attempt.ID.empty());
    EXPECT_NE(message(e2).find("then roll back again once it finishes"), std::string::npos);
}

// Without --wait the state from the rollback answer decides the outcome: activating is plain
// success, succeeded fills a report with exit 0, failed puts the failure text in the report and
// returns it as an exit 1 error, and an unknown state is exit 1 with no report.
TEST(Rollback, WithoutWaitReportsTheStateItGot) {
    struct Case {
        std::string state;
        int code;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"activating", 0, ""},
        {"succeeded", 0, "Attempt " + kAttempt + " has already succeeded, so there is nothing left to follow."},
        {"failed", 1, "Rollback failed.\nAttempt " + kAttempt +
                          " (publish_failed). Nothing was rolled back and the previous Publication is still serving."},
        {"paused", 1, ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.api.rollback_answer = ports::WorkspacePublishOutcome{attempt(c.state)};
        auto [result, err] = f.rollback(false);
        EXPECT_EQ(clierr::ExitCode(err), c.code) << c.state;
        EXPECT_EQ(result.TerminalReport, c.report) << c.state;
        EXPECT_FALSE(result.Waited);
        if (c.state == "paused") {
            EXPECT_EQ(message(err), "the platform returned unknown delivery attempt state \"paused\"");
        }
        // Two entries, the selection and the rollback request, so no state triggers a poll without
        // --wait.
        EXPECT_EQ(f.log.size(), 2u) << c.state << ": no poll without --wait";
    }
}

// The gaps between polls are 1, 2, 4 and 8 seconds, then a steady 10. Under a 180s budget that
// gives 21 polls. The last starts at 185s because the sleep that begins at 175s, still inside the
// budget, runs its full 10 seconds.
TEST(Follow, PollsOnScheduleUntilTheBudgetIsSpent) {
    Fixture f;
    auto [result, err] = f.rollback();
    std::vector<std::chrono::seconds> want;
    for (int s : {1, 3, 7, 15, 25}) want.emplace_back(s);
    for (int s = 35; s <= 185; s += 10) want.emplace_back(s);
    EXPECT_EQ(f.slept_until, want);
    EXPECT_EQ(want.size(), 21u);
    EXPECT_TRUE(result.Waited);
    EXPECT_TRUE(result.TimedOut);
    EXPECT_EQ(clierr::ExitCode(err), 6);
    EXPECT_EQ(message(err).find("Delivery attempt " + kAttempt + " is still activating after 3m0s"), 0u);
    // Every poll succeeded, so the timeout message has no line about a failed last read.
    EXPECT_EQ(message(err).find("the last read did not reach"), std::string::npos);
}

// Twenty activating answers and then failed put the terminal state on the 21st poll at 185s, past
// the budget; a terminal read still wins over the timeout.
TEST(Follow, ATerminalStateReadByTheLastPollIsStillTerminal) {
    Fixture f;
    for (int i = 0; i < 20; ++i) f.api.polls.push_back(attempt("activating"));
    f.api.polls.push_back(attempt("failed"));
    auto [result, err] = f.rollback();
    EXPECT_EQ(f.slept_until.back(), std::chrono::seconds(185));
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.Attempt.State, "failed");
    EXPECT_EQ(message(err).find("Rollback failed.\n"), 0u);
    // While waiting the failure goes only into the error, unlike the no-wait case, where
    // TerminalReport also carries it.
    EXPECT_TRUE(result.TerminalReport.empty()) << "no report is set while waiting";
}

TEST(Follow, PollFailures) {
    const errs::Error unreachable = ports::NewPublicFailure(6, "could not reach the VexaMoor platform");
    {
        // Every poll fails with 6: the budget ends it, naming the last read.
        Fixture f;
        // One queued failure repeats for every poll, so no state beyond the rollback answer is
        // ever read and the message names the last failure.
        f.api.polls.push_back(unreachable);
        auto [result, err] = f.rollback(true, 20s);
        EXPECT_TRUE(result.TimedOut);
        EXPECT_EQ(result.Attempt.State, "activating");
        EXPECT_NE(message(err).find("the last read did not reach the platform: could not reach the VexaMoor "
                                    "platform\n"),
                  std::string::npos);
    }
    {
        // A successful poll after a failed one removes that line.
        Fixture f;
        // Only the newest poll's failure is reported, so the later successful read clears it and
        // provides the state.
        f.api.polls = {unreachable, attempt("reconciling")};
        auto [result, err] = f.rollback(true, 20s);
        EXPECT_EQ(result.Attempt.State, "reconciling");
        EXPECT_EQ(message(err).find("did not reach"), std::string::npos);
    }
    {
        // A class-5 refusal ends it at once in reading words.
        Fixture f;
        // A class-5 refusal ends the follow after the first sleep, in reading words because
        // kFollow is not mutating, while keeping the rollback's attempt.
        f.api.polls.push_back(refusal("forbidden", 5));
        auto [result, err] = f.rollback();
        EXPECT_EQ(f.slept_until.size(), 1u);
        EXPECT_EQ(clierr::ExitCode(err), 5);
        EXPECT_EQ(message(err).find("you may not read this Workspace's delivery attempts"), 0u);
        EXPECT_EQ(result.Attempt.ID, kAttempt);
    }
    {
        // A non-positive budget is refused before any poll; an attempt already
        // succeeded returns at once.
        Fixture f;
        // A zero budget is refused before any sleep or poll.
        auto [result, err] = f.rollback(true, 0s);
        EXPECT_EQ(errs::find_safe_message(err), "--timeout must be a positive duration");
        Fixture g;
        // A rollback answered as already succeeded needs no polling: no sleep, no error, yet
        // Waited is still set.
        g.api.rollback_answer = ports::WorkspacePublishOutcome{attempt("succeeded")};
        auto [r2, e2] = g.rollback();
        EXPECT_FALSE(e2);
        EXPECT_TRUE(g.slept_until.empty());
        EXPECT_TRUE(r2.Waited);
    }
    {
        // The context's end during a sleep ends the follow unchanged.
        Fixture f;
        // Replacing sleep after construction bypasses the fake clock; the cancellation is returned
        // as is, not reworded.
        f.svc.sleep = [](const ctx::Context&, Duration) -> errs::Status { return ctx::Canceled(); };
        auto [result, err] = f.rollback();
        EXPECT_TRUE(errs::is(err, ctx::Canceled()));
        EXPECT_EQ(result.Attempt.ID, kAttempt);
    }
}

// A non-empty id, trimmed of whitespace, reads that attempt; an empty one reads the newest. Each
// call selects the Workspace again, as the log shows.
TEST(Show, ReadsOneOrTheNewest) {
    Fixture f;
    const Request req{.Workspace = "finance", .Profile = "work"};
    auto one = f.svc.Show(ctx::Context::background(), "  " + kAttempt + " ", req);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->CreatedAt, "2024-01-02T03:04:05.5Z");
    EXPECT_EQ(one->UpdatedAt, "2024-01-02T03:04:05Z");
    // The fake attempt has no conflict paths, and the converted attempt keeps them absent rather
    // than empty.
    EXPECT_FALSE(one->ConflictPaths);
    auto newest = f.svc.Show(ctx::Context::background(), "", req);
    ASSERT_TRUE(newest.ok());
    EXPECT_EQ(newest->State, "succeeded");
    EXPECT_EQ(f.log, (Log{"select finance work", "read " + kWs + " " + kAttempt, "select finance work",
                          "latest " + kWs}));

    // The log is not checked again, so reusing this fixture is harmless; a missing newest attempt
    // becomes exit 4 with the push hint.
    f.api.latest_answer = std::optional<ports::WorkspacePublishAttempt>();
    auto none = f.svc.Show(ctx::Context::background(), "", req);
    EXPECT_EQ(clierr::ExitCode(none.error()), 4);
    EXPECT_EQ(errs::find_safe_message(none.error()),
              "this Workspace has no delivery attempt yet; push an accepted revision to `main` with Git");

    // A class-5 refusal of the newest read is rewritten in reading words.
    f.api.latest_answer = refusal("", 5);
    auto denied = f.svc.Show(ctx::Context::background(), "", req);
    EXPECT_EQ(clierr::ExitCode(denied.error()), 5);
    EXPECT_EQ(message(denied.error()).find("you may not read"), 0u);
}

}  // namespace
}  // namespace vexamoor::publication
