// The linked Workspace's identity: catalogue, default Lakehouse, viewer and
// the lines and failures of each way it can go.
#include "domains/dev/identity.h"

#include <gtest/gtest.h>

#include "domains/dev/service.h"
#include "errs/error.h"
#include "ports/failure.h"

namespace vexamoor::dev {
namespace {

// Fake lister that checks it is asked for profile "work" and Workspace "ws-1". It then returns its
// scripted records, or a failure with code 6 when fail is set.
class Lister final : public LakehouseLister {
public:
    errs::Result<std::vector<lakehouse::Record>> ListAll(const ctx::Context&, const std::string& profile,
                                                         const std::string& workspace) override {
        EXPECT_EQ(profile, "work");
        EXPECT_EQ(workspace, "ws-1");
        if (fail) return ports::NewFailure(6, "platform unreachable");
        return records;
    }
    std::vector<lakehouse::Record> records;
    bool fail = false;
};

// Fake viewer reader that checks the session's host and token and the Workspace id. It then
// returns a fixed member viewer, or a plain error when fail is set.
class Viewers final : public ViewerReader {
public:
    errs::Result<ports::WorkspaceViewer> WorkspaceViewer(const ctx::Context&, const std::string& host,
                                                         const std::string& token,
                                                         const std::string& workspace) override {
        EXPECT_EQ(host, "https://platform.test");
        EXPECT_EQ(token, "tok");
        EXPECT_EQ(workspace, "ws-1");
        if (fail) return errs::make("viewer lookup failed");
        ports::WorkspaceViewer v;
        v.TenantUserID = "u-1";
        v.AccessLevel = "member";
        return v;
    }
    bool fail = false;
};

// Builds a Lakehouse record with only its id, slug and name set.
lakehouse::Record lh(const std::string& id, const std::string& slug, const std::string& name) {
    lakehouse::Record r;
    r.ID = id;
    r.Slug = slug;
    r.Name = name;
    return r;
}

TEST(WorkspaceIdentity, Table) {
    // One row per path through resolveWorkspaceIdentity. The defaults describe a signed-in session
    // bound to ws-1, with no records, no requested Lakehouse and no failures.
    struct Case {
        const char* name;
        bool session = true;
        std::string bound = "ws-1";
        std::string link = {};  // the checkout link's Workspace id
        std::vector<lakehouse::Record> records = {};
        std::string requested = {};
        bool listFails = false, viewerFails = false;
        std::string wantLines = {}, wantDefault = {}, wantError = {};
        int wantCode = 0;
        size_t wantCatalog = 0;
        bool wantViewer = false;
    };
    // Worked examples. Two records and no reference leave the default empty. "SALES" matches slug
    // "sales" ignoring case. "ops" is the name of id-1 and the slug of id-2, so it matches twice
    // and gives the ambiguity error with code 2. A failing viewer lookup still stores the default,
    // but leaves no viewer.
    const std::vector<Case> cases = {
        {.name = "one Lakehouse becomes the default",
         .records = {lh("id-1", "sales", "Sales")},
         .wantLines = "lakehouse: using sales as the default binding lakehouse\n",
         .wantDefault = "sales", .wantCatalog = 1, .wantViewer = true},
        {.name = "the checkout link stands in for a bound Workspace", .bound = "", .link = "ws-1",
         .records = {lh("id-1", "sales", "Sales")},
         .wantLines = "lakehouse: using sales as the default binding lakehouse\n",
         .wantDefault = "sales", .wantCatalog = 1, .wantViewer = true},
        {.name = "two and no reference leave it empty",
         .records = {lh("id-2", "ops", "Ops"), lh("id-1", "sales", "Sales")},
         .wantCatalog = 2, .wantViewer = true},
        {.name = "a reference in another case matches quietly",
         .records = {lh("id-2", "ops", "Ops"), lh("id-1", "sales", "Sales")},
         .requested = "SALES", .wantDefault = "sales", .wantCatalog = 2, .wantViewer = true},
        {.name = "a name of one and the slug of another is ambiguous",
         .records = {lh("id-1", "sales", "ops"), lh("id-2", "ops", "Operations")},
         .requested = "ops",
         .wantError = "--lakehouse \"ops\" is ambiguous in the linked Workspace; use a Lakehouse slug or ID",
         .wantCode = 2},
        {.name = "a listing failure keeps its status",
         .listFails = true,
         .wantError = "discover Lakehouses in the linked Workspace: platform unreachable", .wantCode = 6},
        {.name = "a failing viewer lookup is printed and passed over",
         .records = {lh("id-1", "sales", "Sales")}, .requested = "id-1", .viewerFails = true,
         .wantLines = "viewer: local Apps get no signed-in viewer (viewer lookup failed)\n",
         .wantDefault = "sales", .wantCatalog = 1},
        {.name = "no session with a reference", .session = false, .requested = "sales",
         .wantError = "--lakehouse requires an authenticated linked Workspace so the default can be resolved inside "
                      "its catalog; run `vexamoor workspace link <workspace>` here first",
         .wantCode = 2},
        {.name = "no session without a reference", .session = false},
        {.name = "a session without a linked Workspace", .bound = "",
         .wantLines = "lakehouse: this checkout is not linked to a Workspace, so Apps get an empty Lakehouse catalog "
                      "and their Queries fail; run `vexamoor workspace link <workspace>` here\n"},
    };
    // Each case builds a fresh loop and fresh fakes, so no state carries from one row to the next.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        iox::StringWriter out;
        Lister lister;
        lister.records = tc.records;
        lister.fail = tc.listFails;
        Viewers viewers;
        viewers.fail = tc.viewerFails;
        loop l;
        // Lines go to an in-memory writer, so each case can compare the exact printed text.
        l.output = std::make_unique<lineOutput>(&out);
        l.options.Profile = "work";
        l.options.Lakehouse = tc.requested;
        l.lakehouses = &lister;
        l.viewers = &viewers;
        // Seeding a stale default proves every successful path overwrites it, either with the
        // chosen slug or by clearing it.
        l.defaultLakehouse = "stale";
        if (tc.session) {
            auth::Session s;
            s.Host = "https://platform.test";
            s.Token = "tok";
            s.BoundWorkspaceID = tc.bound;
            // A link is set only when a case names one, so a bound id and a link id can be tested
            // apart.
            if (!tc.link.empty()) {
                s.Link = profile::Link{};
                s.Link->WorkspaceID = tc.link;
            }
            l.currentSession = s;
        }
        auto st = resolveWorkspaceIdentity(ctx::Context::background(), l);
        // Error cases check only the text and the exit code, then skip the state checks.
        if (!tc.wantError.empty()) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(errs::text(st.error()), tc.wantError);
            EXPECT_EQ(errs::find_exit_code(st.error()), tc.wantCode);
            continue;
        }
        ASSERT_TRUE(st.ok()) << errs::text(st.error());
        EXPECT_EQ(out.str(), tc.wantLines);
        EXPECT_EQ(l.defaultLakehouse, tc.wantDefault);
        EXPECT_EQ(l.lakehouseCatalog.size(), tc.wantCatalog);
        EXPECT_EQ(l.viewer.has_value(), tc.wantViewer);
        // The expected id is the bound Workspace, else the link's Workspace, and empty without a
        // session.
        EXPECT_EQ(l.workspaceID, tc.session ? (tc.bound.empty() ? tc.link : tc.bound) : "");
    }
}

}  // namespace
}  // namespace vexamoor::dev
