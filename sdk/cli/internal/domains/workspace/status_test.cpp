// Checkout status, the versioned context document and the doctor's checks,
// over a recording platform and a git whose diagnostics each case sets.
#include <gtest/gtest.h>

#include "domains/workspace/fixture_test.h"
#include "json/value.h"

namespace vexamoor::workspace {
namespace {

using namespace fixture;
using Lines = std::vector<std::string>;

// The checkout root the session reports once inside() runs; it reappears verbatim as the
// "checkout" field and as the first argument of git's inspect call.
constexpr const char* kRoot = "/src/finance";
// One revision shared by the local head, the remote head and the platform's head, so the baseline
// agrees on every side; cases that want a disagreement change exactly one side.
constexpr const char* kHead = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Each test starts outside any checkout, because the session has no WorkspaceRoot until inside()
// runs. The platform holds one Workspace, kID1, whose repository's default branch is main at
// kHead. Git reports diagnostics that pass every doctor check.
class StatusTest : public ::testing::Test {
protected:
    StatusTest() {
        api.workspaces = {ws(kID1, "finance", "Finance")};
        // The repository record feeds both the remote URL and branch that git is asked to inspect
        // and the platform_head that the revision check compares against.
        api.repos[kID1] = ports::WorkspaceRepo{kID1, clone_url_of("finance"), "main", kHead};
        git.diagnostics = healthy();
    }
    // Diagnostics under which every git-dependent doctor row is ok; cases start from a fresh copy
    // and flip single fields, so no case leaks into the next.
    static git::Diagnostics healthy() {
        git::Diagnostics d;
        d.Remote = "origin";
        d.RemoteURL = clone_url_of("finance");
        d.RemoteReachable = true;
        d.CredentialHelper = true;
        d.CredentialUseHTTPPath = true;
        d.Branch = "main";
        d.Upstream = "origin/main";
        d.LocalHead = kHead;
        d.RemoteHead = kHead;
        d.Clean = true;
        return d;
    }
    // Sets the working directory's checkout root; with linked, it also binds that checkout to kID1
    // under profile "work" with the session's own tenant id. Without the link, Status stops at
    // "not linked".
    void inside(bool linked) {
        resolver.session.WorkspaceRoot = kRoot;
        if (linked) resolver.session.Link = profile::Link{kID1, "acme", resolver.session.TenantID, "work", kHost, 2};
    }
    // The doctor's rows as "check status detail" lines, then the verdict.
    Lines doctor() {
        // Doctor yields the rows paired with an overall verdict; a failure collapses to its single
        // outcome line, so a test compares one element instead of rows.
        auto r = svc.Doctor(bg, "work");
        if (!r.ok()) return {outcome(r)};
        Lines out;
        // Each row becomes "name status detail", which is why the expected lines below read like
        // "checkout ok working tree is clean".
        for (const auto& c : r->first) out.push_back(c.Name + " " + c.Status + " " + c.Detail);
        // The verdict is appended last, so a failed check shows up both in its row and here.
        out.push_back(r->second ? "healthy" : "unhealthy");
        return out;
    }

    const ctx::Context bg = ctx::Context::background();
    // A shared log; the resolver, platform and git fakes all append to it, so tests can check the
    // order of calls across all three.
    std::vector<std::string> calls;
    RecordingAPI api{calls};
    RecordingGit git{calls};
    FakeResolver resolver{calls};
    // No profile store and no filesystem: status and doctor reach only the resolver, the platform
    // and git here.
    Service svc{&resolver, &api, &git, nullptr, nullptr};
};

// Outside a checkout, Status and Doctor fail with code 4 while InspectStatus still succeeds,
// giving a document with nulls and a recovery hint; once inside but unlinked, only the checkout
// field fills in.
TEST_F(StatusTest, OutsideOrUnlinked) {
    // The result is dereferenced unchecked because InspectStatus is expected to succeed in every
    // directory, which is unlike Status and Doctor.
    auto doc = [&] { return json::compact(json::to_json(*svc.InspectStatus(bg, "work"))); };
    EXPECT_EQ(outcome(svc.Status(bg, "work")), "4: not inside a Git checkout");
    EXPECT_EQ(doctor(), Lines{"4: not inside a Git checkout"});
    EXPECT_EQ(doc(),
              R"({"schema_version":1,"profile":"work","checkout":null,"workspace":null,"linked":false,)"
              R"("recovery":"Change to an existing checkout, or run vexamoor workspace clone <workspace> <directory>.",)"
              R"("details":null})");
    // Root set but no link: the message now names the link command, and the recovery text changes
    // with it.
    inside(false);
    EXPECT_EQ(outcome(svc.Status(bg, "work")),
              "4: checkout is not linked -- run `vexamoor workspace link <workspace>`");
    // The unlinked error's safe message equals its full message, so it may be shown to users
    // unchanged.
    EXPECT_TRUE(is_public(svc.Status(bg, "work").error()));
    EXPECT_EQ(doc(),
              R"({"schema_version":1,"profile":"work","checkout":"/src/finance","workspace":null,"linked":false,)"
              R"("recovery":"Run vexamoor workspace link <workspace> to bind this checkout.","details":null})");
    // Nothing reached the platform or git.
    for (const auto& line : calls) EXPECT_EQ(line, "resolve work");
}

// A linked checkout goes through the resolver, the repository read and then one git inspect; git
// fields that come back empty turn into JSON null.
TEST_F(StatusTest, ALinkedCheckout) {
    inside(true);
    // Clearing upstream and remote head exercises the empty-to-null mapping for both fields at
    // once.
    git.diagnostics.Upstream.clear();
    git.diagnostics.RemoteHead.clear();
    auto st = svc.Status(bg, "work");
    ASSERT_TRUE(st.ok()) << outcome(st);
    // Git is asked with the root, the platform's clone URL and the platform's default branch, in
    // that order, after the platform read.
    EXPECT_EQ(calls, (Lines{"resolve work", "repo " + std::string(kID1),
                            "inspect " + std::string(kRoot) + " " + clone_url_of("finance") + " main"}));
    // Texts git gave none for are null, never empty strings.
    EXPECT_EQ(json::compact(json::to_json(*st)),
              std::string(R"({"profile":"work","tenant":"acme","tenant_id":"7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6",)") +
                  R"("workspace_id":")" + kID1 + R"(","checkout":"/src/finance","linked":true,"remote":"origin",)" +
                  R"("remote_url":")" + clone_url_of("finance") +
                  R"(","remote_reachable":true,"remote_error":null,"credential_helper":true,)"
                  R"("credential_use_http_path":true,"branch":"main","upstream":null,"local_head":")" +
                  kHead + R"(","remote_head":null,"platform_head":")" + kHead + R"(","clean":true})");

    // The context document for a linked checkout carries the Workspace, no recovery hint and the
    // same status as Status itself.
    auto doc = svc.InspectStatus(bg, "work");
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE(doc->Linked);
    EXPECT_EQ(doc->Checkout, std::optional<std::string>(kRoot));
    ASSERT_TRUE(doc->Workspace.has_value());
    EXPECT_EQ(doc->Workspace->ID, kID1);
    EXPECT_FALSE(doc->Recovery.has_value());
    ASSERT_TRUE(doc->Details.has_value());
    // Comparing serialized JSON checks that the embedded details match the standalone Status field
    // for field, nulls included.
    EXPECT_EQ(json::to_json(*doc->Details), json::to_json(*st));
}

// A platform read failure reaches all three entry points unchanged; a git inspect failure reaches
// InspectStatus and Doctor unchanged.
TEST_F(StatusTest, FailuresPassThroughAllThree) {
    inside(true);
    // Fake failures are keyed by the same text the call log records, here the repository read for
    // kID1.
    api.failures["repo " + std::string(kID1)] = ports::NewFailure(4, "workspace not found");
    EXPECT_EQ(outcome(svc.Status(bg, "work")), "4: workspace not found");
    EXPECT_EQ(outcome(svc.InspectStatus(bg, "work")), "4: workspace not found");
    EXPECT_EQ(doctor(), Lines{"4: workspace not found"});
    api.failures.clear();
    // Git failures are keyed by the verb alone, so any inspect call fails whatever its arguments.
    git.failures["inspect"] = clierr::New(3, "no Git remote matches");
    EXPECT_EQ(outcome(svc.InspectStatus(bg, "work")), "3: no Git remote matches");
    EXPECT_EQ(doctor(), Lines{"3: no Git remote matches"});
}

// The first four rows (profile, tenant, binding, remote) stay fixed. Each case only changes rows 5
// to 8 and the verdict, so the order of all eight is checked every time.
TEST_F(StatusTest, DoctorChecksInAFixedOrder) {
    inside(true);
    const std::string ok_head = "remote branch is " + std::string(kHead);
    struct Case {
        std::string name;
        std::function<void(git::Diagnostics&, ports::WorkspaceRepo&)> change;
        Lines checks;  // rows 5 to 8
        bool healthy;
    };
    const std::string helper_ok = "credential_helper ok host-scoped VexaMoor helper and HTTP path matching are configured";
    const std::string helper_error =
        "credential_helper error missing host-scoped helper; run `vexamoor auth login` or `vexamoor auth setup-git` for "
        "this host";
    // The revision row compares the remote's default-branch head with the platform's HeadSHA.
    const std::string same = "revision ok Git remote and platform report the same default-branch revision";
    const std::string differ = "revision error Git remote and platform default-branch revisions disagree";
    const std::string clean = "checkout ok working tree is clean";
    // A missing path-matching setting and a missing helper produce the same error row. An
    // unreachable remote fails the revision row too, though RemoteHead still equals the platform
    // head. Empty heads on both sides count as agreeing and stay healthy.
    const std::vector<Case> cases = {
        {"healthy", [](auto&, auto&) {}, {helper_ok, "reachability ok " + ok_head, same, clean}, true},
        {"dirty", [](auto& d, auto&) { d.Clean = false; },
         {helper_ok, "reachability ok " + ok_head, same, "checkout error working tree has changes"}, false},
        {"no path matching", [](auto& d, auto&) { d.CredentialUseHTTPPath = false; },
         {helper_error, "reachability ok " + ok_head, same, clean}, false},
        {"no helper", [](auto& d, auto&) { d.CredentialHelper = false; },
         {helper_error, "reachability ok " + ok_head, same, clean}, false},
        {"unreachable",
         [](auto& d, auto&) {
             // Unreachable with a message: the remote error is appended after the colon in the
             // reachability detail.
             d.RemoteReachable = false;
             d.RemoteError = "fatal: unable to access";
         },
         {helper_ok, "reachability error Git remote is unreachable: fatal: unable to access", differ, clean}, false},
        {"unreachable without a message", [](auto& d, auto&) { d.RemoteReachable = false; },
         {helper_ok, "reachability error Git remote is unreachable: ", differ, clean}, false},
        {"an empty repository on both sides",
         [](auto& d, auto& repo) {
             // Both heads empty: reachability reports an empty default branch instead of a
             // revision, and revision stays ok.
             d.RemoteHead.clear();
             repo.HeadSHA.clear();
         },
         {helper_ok, "reachability ok remote default branch is empty", same, clean}, true},
        {"the platform is ahead", [](auto&, auto& repo) { repo.HeadSHA = "0123"; },
         {helper_ok, "reachability ok " + ok_head, differ, clean}, false},
    };
    // The shared git and platform state is reset before every case, because each change lambda
    // mutates it in place.
    for (const auto& c : cases) {
        git.diagnostics = healthy();
        // A previous case may have rewritten the platform's HeadSHA, so it is restored to kHead
        // first.
        api.repos[kID1].HeadSHA = kHead;
        c.change(git.diagnostics, api.repos[kID1]);
        // Expected rows 1 to 4: the session's profile, its tenant id, the kID1 link and the remote
        // name with its URL.
        Lines want = {"profile ok using profile work", "tenant ok Tenant 7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6",
                      "binding ok linked to Workspace " + std::string(kID1),
                      "remote ok origin -> " + clone_url_of("finance")};
        want.insert(want.end(), c.checks.begin(), c.checks.end());
        want.push_back(c.healthy ? "healthy" : "unhealthy");
        // The case name is streamed into a failure so the failing row set can be identified.
        EXPECT_EQ(doctor(), want) << c.name;
    }
}

}  // namespace
}  // namespace vexamoor::workspace
