// The App service over a recording fake platform and Workspace selector:
// listing, reference resolution and containment of bound sessions.
#include "domains/apps/apps.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"

namespace vexamoor::apps {
namespace {

// kWs is what any Workspace reference selects; kOther places an App outside it.
const std::string kWs = "11111111-1111-4111-8111-111111111111";
const std::string kOther = "22222222-2222-4222-8222-222222222222";

using Log = std::vector<std::string>;

// Selects kWs for a reference, or `bound` (the bound session's Workspace) for none.
class FakeSelector final : public workspace::Selector {
public:
    // Entries read "select-optional <ref> <profile>", so an empty reference leaves a double space,
    // as in "select-optional  work".
    explicit FakeSelector(Log& log) : log_(log) {}
    std::string bound;
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string&, const std::string&,
                                              bool) override {
        // Fails on any call, since the service is expected to use only SelectOptional.
        return errs::make("unexpected");
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string& ref,
                                                      const std::string& profile) override {
        log_.push_back("select-optional " + ref + " " + profile);
        workspace::Selection s;
        s.Session.Host = "https://platform.test";
        s.Session.Token = "tok";
        // bound starts empty, so by default an empty reference models an unbound session with no
        // Workspace.
        s.WorkspaceID = ref.empty() ? bound : kWs;
        return s;
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return errs::ok(); }

private:
    Log& log_;
};

// n is zero-padded to twelve digits, so app(3) gets ID a0000000-0000-4000-8000-000000000003; the
// Workspace defaults to kWs and UpdatedAt is fixed.
ports::App app(int n, const std::string& name, const std::string& item, const std::string& ws = kWs) {
    ports::App a;
    char id[40];
    std::snprintf(id, sizeof id, "a0000000-0000-4000-8000-%012d", n);
    a.ID = id;
    a.Name = name;
    a.ItemID = item;
    a.WorkspaceID = ws;
    a.UpdatedAt = "2024-01-02T03:04:05+00:00";
    return a;
}

// Serves `apps` in pages of the asked size (reporting `pages` when set).
class FakeAPI final : public API {
public:
    explicit FakeAPI(Log& log) : log_(log) {}
    std::vector<ports::App> apps;
    std::optional<int64_t> pages;
    errs::Result<ports::App> App(const ctx::Context&, const std::string&, const std::string&,
                                 const std::string& id) override {
        log_.push_back("app " + id);
        for (const auto& a : apps) {
            if (a.ID == id) return a;
        }
        // An unknown ID fails with code 4, the same code the service uses for a missing name.
        return clierr::New(4, "resource not found");
    }
    errs::Result<ports::AppPage> ListApps(const ctx::Context&, const std::string&, const std::string&,
                                          const std::string& ws, int64_t page, int64_t size) override {
        log_.push_back("list " + ws + " " + std::to_string(page) + " " + std::to_string(size));
        ports::AppPage p;
        // Slices the one-based page: page 2 of size 7 serves indexes 7 to 13, so its first App is
        // app-8.
        for (int64_t i = (page - 1) * size; i < int64_t(apps.size()) && i < page * size; ++i) {
            p.Items.push_back(apps[size_t(i)]);
        }
        p.Page = page;
        p.Size = size;
        p.Total = int64_t(apps.size());
        // Without an override, this is the ceiling of Total over size: 151 Apps at 100 give 2
        // pages, 230 give 3.
        p.Pages = pages ? *pages : (p.Total + size - 1) / size;
        return p;
    }

private:
    Log& log_;
};

struct Fixture {
    Log log;
    FakeSelector selector{log};
    FakeAPI api{log};
    // Aggregate order: the selector fills workspaces, then the fake fills api.
    Service svc{&selector, &api};
    // Every show uses profile "work" and an empty Workspace reference.
    errs::Result<Record> show(const std::string& ref) { return svc.Show(ctx::Context::background(), "work", ref); }
};

TEST(Show, ResolvesReferences) {
    struct Case {
        std::string name, reference, want_id;  // want_id empty: not found
        Log calls;
    };
    Fixture f;
    // Apps 1 and 4 share the name sales; app 2's name equals app 3's item id; 146 fillers push far
    // (151) onto page 2 of 100.
    f.api.apps = {app(1, "sales", "apps/sales"), app(2, "apps/ops", "apps/ops-item"), app(3, "ops", "apps/ops"),
                  app(4, "sales", "apps/sales-2")};
    for (int n = 5; n <= 150; ++n) f.api.apps.push_back(app(n, "filler-" + std::to_string(n), ""));
    f.api.apps.push_back(app(151, "far", "apps/far"));
    const std::string a1 = "a0000000-0000-4000-8000-000000000001";
    // A UUID case makes no listing call; a miss scans both pages before failing.
    const std::vector<Case> cases = {
        {"uuid in braces and upper case", "{A0000000-0000-4000-8000-000000000003}",
         "a0000000-0000-4000-8000-000000000003", {"select-optional  work", "app a0000000-0000-4000-8000-000000000003"}},
        {"first of two with one name", "sales", a1, {"select-optional  work", "list  1 100", "app " + a1}},
        {"an item id equal to another's name: the first listed", "apps/ops", "a0000000-0000-4000-8000-000000000002",
         {"select-optional  work", "list  1 100", "app a0000000-0000-4000-8000-000000000002"}},
        {"on the second page", "far", "a0000000-0000-4000-8000-000000000151",
         {"select-optional  work", "list  1 100", "list  2 100", "app a0000000-0000-4000-8000-000000000151"}},
        {"letter case matters", "SALES", "", {"select-optional  work", "list  1 100", "list  2 100"}},
        {"no trimming", " sales", "", {"select-optional  work", "list  1 100", "list  2 100"}},
    };
    for (const auto& c : cases) {
        // Cleared per case so each expected log covers only this show.
        f.log.clear();
        auto got = f.show(c.reference);
        if (c.want_id.empty()) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(clierr::ExitCode(got.error()), 4) << c.name;
            EXPECT_EQ(got.error()->message(), "app \"" + c.reference + "\" not found") << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error()->message();
            EXPECT_EQ(got->ID, c.want_id) << c.name;
        }
        EXPECT_EQ(f.log, c.calls) << c.name;
    }

    // A page that reports no pages ends the search after one request.
    Fixture empty;
    // A reported page count of 0 makes the first page the last, so a missing name fails after one
    // request.
    empty.api.pages = 0;
    EXPECT_EQ(clierr::ExitCode(empty.show("x").error()), 4);
    EXPECT_EQ(empty.log, (Log{"select-optional  work", "list  1 100"}));
}

TEST(Show, BoundSessionsAreContained) {
    Fixture f;
    // A bound session: an empty reference now selects kWs.
    f.selector.bound = kWs;
    f.api.apps = {app(1, "mine", "apps/mine"), app(2, "theirs", "apps/theirs", kOther)};
    EXPECT_EQ(f.show("mine")->Name, "mine");
    // Index 1 follows the selection entry, so this is the first listing call.
    EXPECT_EQ(f.log[1], "list " + kWs + " 1 100") << "the listing is the bound Workspace's";
    // The fake lists every App; the platform would not list the other one,
    // but its UUID reads it back, which the service refuses.
    auto theirs = f.show("a0000000-0000-4000-8000-000000000002");
    ASSERT_FALSE(theirs.ok());
    EXPECT_EQ(clierr::ExitCode(theirs.error()), 5);
    EXPECT_EQ(errs::find_safe_message(theirs.error()), "App access is contained to the selected Workspace");
}

TEST(List, PagesAndRecords) {
    Fixture f;
    for (int n = 1; n <= 230; ++n) f.api.apps.push_back(app(n, "app-" + std::to_string(n), ""));
    f.api.apps[0].Description = "first";
    f.api.apps[0].PublishedURL = "https://x.apps.test";
    // The reference finance selects kWs; page 2 of size 7 holds apps 8 to 14.
    auto page = f.svc.List(ctx::Context::background(), "work", "finance", 2, 7);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->size(), 7u);
    EXPECT_EQ(page->front().Name, "app-8");
    // Unbound and without a reference: the empty Workspace id, then 230 Apps fetched as three
    // pages of 100.
    auto all = f.svc.ListAll(ctx::Context::background(), "work", "");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 230u);
    EXPECT_EQ(f.log, (Log{"select-optional finance work", "list " + kWs + " 2 7", "select-optional  work",
                          "list  1 100", "list  2 100", "list  3 100"}));
    const Record& r = all->front();
    EXPECT_EQ(r.Description, "first");
    EXPECT_EQ(r.PublishedURL, "https://x.apps.test");
    EXPECT_EQ(r.ItemID, std::nullopt) << "empty texts are absent";
    EXPECT_EQ(r.BuildStatus, std::nullopt);
    EXPECT_EQ(r.UpdatedAt, "2024-01-02T03:04:05+00:00");
}

}  // namespace
}  // namespace vexamoor::apps
