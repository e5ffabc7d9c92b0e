// The publication commands: command lines decoded into leaf records, and
// show and rollback run against the real publication service over a fake
// platform whose follow needs no waiting (the sleep is replaced).
#include "command/publication_commands.h"

#include <gtest/gtest.h>

#include "command/leaf_testing.h"
#include "domains/auth/auth.h"
#include "domains/publication/publication.h"
#include "domains/workspace/api.h"

namespace vexamoor::command {
namespace {
namespace publication_commands {

using testing::describe;
using testing::LeafRun;

// Each case pairs an argument list with the describe function of the record it should decode into
// and that record's expected text; show's attempt may be left out and decodes as empty, while
// rollback without a manifest must fail to decode.
TEST(PublicationCommands, CommandLinesDecodeIntoRecords) {
    constexpr auto L = Grammar::kLegacy;
    const auto show = &describe<kPublicationShowFields>;
    const auto rollback = &describe<kPublicationRollbackFields>;
    const testing::DecodeCase cases[] = {
        {{"publication", "show"}, show, R"(attempt="")", L},
        {{"publication", "show", "a7"}, show, R"(attempt="a7")", L},
        {{"publication", "rollback", "m1"}, rollback, R"(manifest="m1" no-wait=false)", L},
        {{"publication", "rollback", "--no-wait", "m1"}, rollback, R"(manifest="m1" no-wait=true)", L},
        {{"publication", "rollback"}, rollback, "error", L},
    };
    testing::expect_decodes(cases);
    // Both leaves must also have a run function bound, or a command line could decode but have
    // nothing to execute; the record name is printed when one is missing.
    for (const Leaf* l : {&kPublicationShow, &kPublicationRollback}) EXPECT_NE(l->run, nullptr) << l->record;
}

// Fixed identifiers: kWs is what the fake selector returns, and kManifest and kID fill every fake
// attempt and the expected output built from it.
const std::string kWs = "11111111-1111-4111-8111-111111111111";
const std::string kManifest = "2b1f0000-0000-4000-8000-000000000001";
const std::string kID = "a7700000-0000-4000-8000-000000000001";

// Fake selector: it logs "select <ref>" into the shared call list and returns kWs with a fixed
// user for any ref, and verification always succeeds. SelectOptional goes through Select, so
// either path logs the same way.
class Selector final : public workspace::Selector {
public:
    std::vector<std::string>& calls;
    explicit Selector(std::vector<std::string>& c) : calls(c) {}
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool) override {
        calls.push_back("select " + ref);
        workspace::Selection s;
        s.Session.TenantUserID = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
        s.WorkspaceID = kWs;
        return s;
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& ref,
                                                      const std::string& p) override {
        return Select(c, ref, p, true);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
};

// Builds the one attempt every fake call answers with; only the state varies. Created and updated
// share one instant, so the expected created_at text never changes.
ports::WorkspacePublishAttempt attempt(const std::string& state) {
    ports::WorkspacePublishAttempt a;
    a.ID = kID;
    a.WorkspaceID = kWs;
    a.Kind = "rollback";
    a.State = state;
    a.RequestedBy = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
    a.DeploymentManifestID = kManifest;
    a.PointerGeneration = 4;
    a.CreatedAt = timeutil::Time::from_unix(1704164645);
    a.UpdatedAt = timeutil::Time::from_unix(1704164645);
    return a;
}

// The rollback answers `first`; every poll answers `then`.
class API final : public publication::API {
public:
    std::vector<std::string>& calls;
    explicit API(std::vector<std::string>& c) : calls(c) {}
    // Defaults for the rollback answer and the poll answer; each case overwrites both before the
    // run.
    std::string first = "activating", then = "succeeded";
    errs::Result<std::optional<ports::WorkspacePublishAttempt>> LatestWorkspacePublishAttempt(
        const ctx::Context&, const std::string&, const std::string&, const std::string&) override {
        // The newest attempt is in state "conflict" with ConflictPaths present but empty, which
        // lets the show cases check that a table prints the empty marker while JSON keeps an empty
        // list.
        calls.push_back("latest");
        auto a = attempt("conflict");
        a.ConflictPaths = std::vector<std::string>{};
        return std::optional(a);
    }
    errs::Result<ports::WorkspacePublishAttempt> WorkspacePublishAttempt(const ctx::Context&, const std::string&,
                                                                         const std::string&, const std::string&,
                                                                         const std::string&) override {
        calls.push_back("read");
        return attempt(then);
    }
    errs::Result<ports::WorkspacePublishOutcome> RollbackWorkspacePublication(const ctx::Context&,
                                                                              const std::string&, const std::string&,
                                                                              const std::string&,
                                                                              const std::string& m) override {
        // Logging the manifest as received shows what the command sent after its own handling of
        // the id, e.g. " 2B1F…" with a space and capitals arrives as kManifest.
        calls.push_back("rollback " + m);
        return ports::WorkspacePublishOutcome{attempt(first)};
    }
};

// The expected table text for one attempt; unset fields print "-". No case passes finished, so
// finished_at stays "-" even for a finished attempt.
std::string table(const std::string& state, const std::string& finished = "-") {
    return "id                      " + kID + "\nkind                    rollback\nstate                   " + state +
           "\ndraft_sha               -\naccepted_sha            -\nbuild_id                -\n"
           "deployment_manifest_id  " + kManifest +
           "\npublication_id          -\npointer_generation      4\nconflict_paths          -\n"
           "failure_code            -\nfailure_reason          -\ncreated_at              2024-01-02T03:04:05Z\n"
           "finished_at             " + finished + "\n";
}

// Expected on stderr for every rollback whose manifest id is accepted, and never for show.
const std::string kNotice = "Reactivating Deployment Manifest " + kManifest +
                            ". This moves the Publication pointer over already-built artifacts and runs no Build.\n";

TEST(PublicationCommands, RunsPrintTheAttemptBeforeTheError) {
    struct Case {
        std::string name;
        std::function<errs::Status(RuntimeContext&, const publication::Service&)> run;
        std::string first, then;
        std::string output;
        int exit;
        std::string out, err;
        std::vector<std::string> calls;
    };
    // Adapts a manifest and a no-wait choice into the run signature the cases share.
    auto rollback = [](std::string manifest, bool no_wait) {
        return [=](RuntimeContext& rt, const publication::Service& svc) {
            return run_publication_rollback(rt, svc, publicationRollbackCommand{manifest, no_wait});
        };
    };
    // "nope" exits 2 with no output and no calls, so the id is checked before any selection. A
    // followed rollback makes exactly one read because the poll answer is already final; a failed
    // end still prints the table before exiting 1. With no wait there is no read, a running or
    // succeeded attempt adds a hint after the notice, and an already failed one exits 1 with no
    // hint.
    const std::vector<Case> cases = {
        {"invalid id: no notice, no call", rollback("nope", false), "activating", "succeeded", "table", 2, "", "", {}},
        {"followed to success: notice and final record", rollback(" 2B1F0000-0000-4000-8000-000000000001", false),
         "activating", "succeeded", "table", 0, table("succeeded"), kNotice,
         {"select finance", "rollback " + kManifest, "read"}},
        {"followed to failure: record, then the error", rollback(kManifest, false), "activating", "failed", "table",
         1, table("failed"), kNotice, {"select finance", "rollback " + kManifest, "read"}},
        {"no wait, running", rollback(kManifest, true), "activating", "", "table", 0, table("activating"),
         kNotice + "Attempt " + kID + " is running. Follow it with `vexamoor publication show " + kID + "`.\n",
         {"select finance", "rollback " + kManifest}},
        {"no wait, already succeeded", rollback(kManifest, true), "succeeded", "", "table", 0, table("succeeded"),
         kNotice + "Attempt " + kID + " has already succeeded, so there is nothing left to follow.\n",
         {"select finance", "rollback " + kManifest}},
        {"no wait, already failed", rollback(kManifest, true), "failed", "", "table", 1, table("failed"), kNotice,
         {"select finance", "rollback " + kManifest}},
        {"show the newest: an empty list is the empty marker in a table",
         [](RuntimeContext& rt, const publication::Service& svc) {
             // An empty record asks for the newest attempt, so the service calls "latest" rather
             // than reading one by id.
             return run_publication_show(rt, svc, publicationShowCommand{});
         },
         "", "", "table", 0, table("conflict"), "", {"select finance", "latest"}},
        {"show in json: an empty list stays a list",
         [](RuntimeContext& rt, const publication::Service& svc) {
             return run_publication_show(rt, svc, publicationShowCommand{});
         },
         "", "", "json", 0,
         R"({"accepted_sha":null,"base_sha":null,"build_id":null,"conflict_paths":[],"created_at":"2024-01-02T03:04:05Z",)"
         R"("deployment_manifest_id":")" + kManifest +
             R"(","draft_sha":null,"failure_code":null,"failure_reason":null,"finished_at":null,"id":")" + kID +
             R"(","kind":"rollback","pointer_generation":4,"publication_id":null,"requested_by":"0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d",)"
             R"("state":"conflict","updated_at":"2024-01-02T03:04:05Z","workspace_id":")" + kWs + "\"}\n",
         "", {"select finance", "latest"}},
        {"show one by id", [](RuntimeContext& rt, const publication::Service& svc) {
             // Naming the attempt reads it by id; show exits 0 even though the attempt failed,
             // since only rollback turns a failed state into an error.
             return run_publication_show(rt, svc, publicationShowCommand{kID});
         },
         "", "failed", "table", 0, table("failed"), "", {"select finance", "read"}},
    };
    // Every case gets new fakes that write into one call list, so the test checks the order of
    // calls across the selector and the API, not only which calls were made.
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        Selector selector(calls);
        API api(calls);
        api.first = c.first;
        api.then = c.then;
        // The service option swaps sleep for one that returns at once, so following an attempt
        // polls again without waiting.
        const publication::Service svc(&selector, &api, {[](publication::Service& s) {
                                           s.sleep = [](const ctx::Context&, publication::Duration) {
                                               return errs::ok();
                                           };
                                       }});
        LeafRun run;
        // This workspace ref is why every selecting case expects "select finance".
        run.flags.workspace_ref = "finance";
        run.flags.output = c.output;
        // Compares the exit code that LeafRun derives from the returned status, then the two
        // captured streams and the call log.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, svc); }), c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

}  // namespace publication_commands
}  // namespace
}  // namespace vexamoor::command
