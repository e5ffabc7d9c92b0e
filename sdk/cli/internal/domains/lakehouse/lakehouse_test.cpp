// The Lakehouse service over a scripted Workspace selector and platform:
// reference resolution (UUID, name, slug, aggregate scope), the deletion
// callback, and what reaches the platform.
#include "domains/lakehouse/lakehouse.h"

#include <gtest/gtest.h>

#include <map>

#include "clierr/clierr.h"
#include "domains/workspace/workspace.h"

namespace vexamoor::lakehouse {
namespace {

// kWs is the Workspace the fake selector picks for any non-empty reference; kOther hosts
// Lakehouses outside that selection.
const std::string kWs = "11111111-1111-4111-8111-111111111111";
const std::string kOther = "22222222-2222-4222-8222-222222222222";

// Counts selections, records whether the optional rule was used, and returns one fixed session
// whose host and token FakeAPI::Lakehouse checks; a set failure is returned before any selection
// is built.
class FakeSelector final : public workspace::Selector {
public:
    std::string selected = kWs;  // what a reference selects
    errs::Error failure;
    int select_calls = 0;
    bool last_optional = false;

    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool) override {
        ++select_calls;
        last_optional = false;
        return pick(ref);
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string& ref,
                                                      const std::string&) override {
        ++select_calls;
        last_optional = true;
        return pick(ref);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }

private:
    errs::Result<workspace::Selection> pick(const std::string& ref) {
        if (failure) return failure;
        workspace::Selection s;
        s.Session.Host = "https://platform.test";
        s.Session.Token = "tok";
        // An empty reference yields an empty WorkspaceID, mimicking an optional selection with no
        // Workspace, which makes the service list every Lakehouse.
        s.WorkspaceID = ref.empty() ? "" : selected;
        return s;
    }
};

// Builds a Lakehouse placed in kWs unless another Workspace is given.
ports::Lakehouse lh(std::string id, std::string name, std::string slug, std::string ws = kWs) {
    ports::Lakehouse l;
    l.ID = std::move(id);
    l.Name = std::move(name);
    l.Slug = std::move(slug);
    l.WorkspaceID = std::move(ws);
    return l;
}

// Logs every call as a string so tests can compare the exact request sequence; listing pages are
// cut by page_size, not by the size the service requests.
class FakeAPI final : public API {
public:
    std::vector<ports::Lakehouse> all;
    int64_t page_size = 100;  // platform's page size for the listing
    bool endless = false;     // every page says there is one more
    std::vector<std::string> calls;
    std::vector<std::string> deleted;

    errs::Result<ports::Lakehouse> CreateLakehouse(const ctx::Context&, const std::string&, const std::string&,
                                                   const ports::LakehouseCreate& in) override {
        calls.push_back("create " + in.Name + " " + in.WorkspaceID + " " + in.Description);
        // Every created Lakehouse gets the same fixed id and uses its name as its slug.
        auto l = lh("cccccccc-cccc-4ccc-8ccc-cccccccccccc", in.Name, in.Name, in.WorkspaceID);
        l.Description = in.Description;
        return l;
    }
    errs::Status DeleteLakehouse(const ctx::Context&, const std::string&, const std::string&,
                                 const std::string& id) override {
        calls.push_back("delete " + id);
        deleted.push_back(id);
        return {};
    }
    errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context&, const std::string& origin, const std::string& token,
                                             const std::string& id) override {
        calls.push_back("get " + id);
        EXPECT_EQ(origin, "https://platform.test");
        EXPECT_EQ(token, "tok");
        for (const auto& l : all) {
            if (l.ID == id) return l;
        }
        // An unknown id gives a public not-found error, which Resolve passes through with exit
        // code 4 and this message.
        return clierr::NewPublic(clierr::kNotFound, "resource not found");
    }
    errs::Result<std::vector<ports::LakehouseSchema>> LakehouseSchemas(const ctx::Context&, const std::string&,
                                                                       const std::string&, const std::string& id,
                                                                       int64_t size) override {
        calls.push_back("schemas " + id + " " + std::to_string(size));
        // Two schemas, the first with an empty description, so the test can check that
        // ToSchemaRecord leaves it absent.
        return std::vector<ports::LakehouseSchema>{{"s1", "Bronze", "bronze", ""}, {"s2", "Gold", "gold", "best"}};
    }
    errs::Result<ports::LakehousePage> ListLakehouses(const ctx::Context&, const std::string&, const std::string&,
                                                      const std::string& ws, int64_t page, int64_t size) override {
        // The logged size is the requested one, for example "list  1 100"; the double space comes
        // from an empty Workspace id.
        calls.push_back("list " + ws + " " + std::to_string(page) + " " + std::to_string(size));
        std::vector<ports::Lakehouse> mine;
        for (const auto& l : all) {
            if (ws.empty() || l.WorkspaceID == ws) mine.push_back(l);
        }
        ports::LakehousePage p;
        const int64_t n = int64_t(mine.size());
        p.Page = page;
        p.Size = size;
        p.Total = n;
        // The page count rounds up: four Lakehouses at page_size 2 give 2 pages, and none give 0.
        p.Pages = n == 0 ? 0 : (n + page_size - 1) / page_size;
        // Page numbers start at 1: page 2 with page_size 2 yields items 2 and 3 of the filtered
        // list.
        for (int64_t i = (page - 1) * page_size; i < n && i < page * page_size; ++i) p.Items.push_back(mine[size_t(i)]);
        // Each page reports one page more than itself and holds one Lakehouse named "page", so no
        // lookup for "sales" ever matches or ends on its own.
        if (endless) {
            p.Pages = page + 1;
            p.Items = {lh("p" + std::to_string(page), "page", "page")};
        }
        return p;
    }
};

struct Fixture {
    FakeSelector sel;
    FakeAPI api;
    // The service points at the two fakes above it, so they must be declared first.
    Service svc{&sel, &api};
    ctx::Context c = ctx::Context::background();
};

TEST(LakehouseResolve, ReferenceRules) {
    const std::string a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
                      x = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
    struct Case {
        std::string name, workspace, reference, want_id;
        int want_code;
        std::string want_message;
        std::vector<std::string> want_calls;
    } cases[] = {
        {"upper-case UUID read in canonical form", kWs, "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", a, 0, "", {"get " + a}},
        {"braced UUID", kWs, "{" + a + "}", a, 0, "", {"get " + a}},
        {"UUID outside the selected Workspace", kWs, x, "", 3,
         "Lakehouse " + x + " does not match the selected Workspace", {"get " + x}},
        {"UUID of any Workspace without a selection", "", x, x, 0, "", {"get " + x}},
        {"unknown UUID is the platform's not found", kWs, "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", "", 4,
         "resource not found", {"get eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee"}},
        {"name in another letter case", kWs, "SALES", a, 0, "", {"list " + kWs + " 1 100"}},
        {"slug that is nobody's name", kWs, "raw-events", b, 0, "", {"list " + kWs + " 1 100"}},
        {"earlier slug beats later name", "", "ledger", b, 0, "", {"list  1 100"}},
        {"no match after the last page", "", "nope", "", 4, "no Lakehouse matches \"nope\"",
         {"list  1 100", "list  2 100"}},
    };
    for (const auto& tc : cases) {
        Fixture f;
        f.api.page_size = 2;
        // Two pages at page_size 2: a and b in kWs on page one, f1 and x in kOther on page two;
        // f1's name "ledger" sits on the later page.
        f.api.all = {lh(a, "Sales", "sales"), lh(b, "Events", "raw-events"), lh("f1", "ledger", "ledger-2", kOther),
                     lh(x, "Other", "other", kOther)};
        // Only that case gives b the slug "ledger", placing a slug match on page one ahead of f1's
        // name match on page two.
        f.api.all[1].Slug = tc.name == "earlier slug beats later name" ? "ledger" : "raw-events";
        auth::Session s;
        s.Host = "https://platform.test";
        s.Token = "tok";
        auto got = f.svc.Resolve(f.c, s, tc.workspace, tc.reference);
        if (tc.want_code == 0) {
            ASSERT_TRUE(got.ok()) << tc.name << ": " << got.error()->message();
            EXPECT_EQ(*got, tc.want_id) << tc.name;
        } else {
            ASSERT_FALSE(got.ok()) << tc.name;
            EXPECT_EQ(clierr::ExitCode(got.error()), tc.want_code) << tc.name;
            EXPECT_EQ(got.error()->message(), tc.want_message) << tc.name;
        }
        // The exact call log shows that a name found on page one reads no second page, and that a
        // UUID reference makes no listing call.
        EXPECT_EQ(f.api.calls, tc.want_calls) << tc.name;
    }
}

TEST(LakehouseResolve, AggregateScopeRefusesAmbiguousNames) {
    Fixture f;
    // One Lakehouse per page, so the two conflicting matches sit on different pages.
    f.api.page_size = 1;
    // The second Lakehouse matches only through its upper-case slug, in another Workspace, with a
    // different id.
    f.api.all = {lh("a1", "Sales", "sales"), lh("a2", "other", "SALES", kOther)};
    auth::Session s;
    s.Host = "https://platform.test";
    s.Token = "tok";
    const ctx::Context all = auth::WithAggregateWorkspaceScope(f.c);
    auto got = f.svc.Resolve(all, s, "", "sales");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(clierr::ExitCode(got.error()), 2);
    EXPECT_EQ(got.error()->message(),
              "Lakehouse name is ambiguous across Workspaces; use its UUID from vexamoor lakehouse list --all-workspaces");
    // The ambiguity error is public, so its safe message is the full message.
    EXPECT_EQ(got.error()->safe_message(), got.error()->message());
    // Every page was read before deciding.
    EXPECT_EQ(f.api.calls, (std::vector<std::string>{"list  1 100", "list  2 100"}));

    // The same Lakehouse met twice is no conflict; no match is code 4.
    f.api.all = {lh("a1", "Sales", "sales"), lh("a1", "Sales", "sales")};
    // Two listings of the same id resolve to that id, and the upper-case reference still matches
    // under case folding.
    EXPECT_EQ(*f.svc.Resolve(all, s, "", "SALES"), "a1");
    auto none = f.svc.Resolve(all, s, "", "x");
    EXPECT_EQ(clierr::ExitCode(none.error()), 4);
}

TEST(LakehouseResolve, AListingThatNeverEndsStopsAtTheBound) {
    // A platform whose page count grows with every page: name lookups end at
    // the listing bound with its message instead of asking forever.
    for (const bool aggregate : {false, true}) {
        Fixture f;
        f.api.endless = true;
        auth::Session s;
        const ctx::Context c = aggregate ? auth::WithAggregateWorkspaceScope(f.c) : f.c;
        // kWs is selected, but the endless fake ignores the Workspace and keeps producing pages on
        // both paths.
        auto got = f.svc.Resolve(c, s, kWs, "sales");
        ASSERT_FALSE(got.ok()) << aggregate;
        EXPECT_EQ(clierr::ExitCode(got.error()), 2) << aggregate;
        EXPECT_EQ(errs::find_safe_message(got.error()), "--all exceeds the 1000-request limit; request individual pages")
            << aggregate;
        // One call per request, so the lookup stopped exactly at the bound of 1000 requests.
        EXPECT_EQ(f.api.calls.size(), 1000u) << aggregate;
    }
}

TEST(LakehouseService, DeleteAsksAfterReadingAndHonoursTheAnswer) {
    const std::string a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    Fixture f;
    f.api.all = {lh(a, "sales", "sales")};
    int asked = 0;
    auto decline = [&](const Record& r) -> errs::Result<bool> {
        ++asked;
        EXPECT_EQ(r.Name, "sales");
        return false;
    };
    // "finance" selects kWs through the fake, and "sales" resolves by name before the callback is
    // asked.
    auto got = f.svc.Delete(f.c, "", "finance", "sales", decline);
    ASSERT_FALSE(got.ok());
    // The cancellation is recognised by identity with the shared error object.
    EXPECT_TRUE(errs::is(got.error(), ErrDeletionCancelled()));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.api.deleted.empty());

    // A callback error ends the deletion with that error and no platform delete.
    auto fail = [](const Record&) -> errs::Result<bool> { return clierr::NewPublic(2, "confirmation required"); };
    EXPECT_EQ(f.svc.Delete(f.c, "", "finance", "sales", fail).error()->message(), "confirmation required");
    EXPECT_TRUE(f.api.deleted.empty());

    // nullptr converts to an empty ConfirmDelete, so the deletion goes ahead unasked and returns
    // the record read beforehand.
    auto done = f.svc.Delete(f.c, "", "finance", "sales", nullptr);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->ID, a);
    EXPECT_EQ(f.api.deleted, std::vector<std::string>{a});
}

TEST(LakehouseService, OperationsSelectAndMapRecords) {
    Fixture f;
    auto l = lh("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "sales", "sales");
    l.SchemaCount = 3;
    // With an empty Workspace name, the record's Workspace falls back to the id kWs.
    l.WorkspaceName = "";
    f.api.all = {l};

    // List passes page and size unchanged; no Workspace lists everything.
    auto listed = f.svc.List(f.c, "", "", 2, 500);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(f.api.calls.back(), "list  2 500");
    EXPECT_TRUE(f.sel.last_optional);

    // A record without Workspace name shows its id; an empty description is absent.
    auto shown = f.svc.Show(f.c, "", "finance", "sales");
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->Workspace, kWs);
    EXPECT_EQ(shown->Schemas, 3);
    EXPECT_FALSE(shown->Description.has_value());

    // Create selects with the required rule and sends the selected Workspace.
    auto created = f.svc.Create(f.c, "", "finance", "new", "");
    ASSERT_TRUE(created.ok());
    EXPECT_FALSE(f.sel.last_optional);
    // The trailing space is the empty description, which is still sent to the platform.
    EXPECT_EQ(f.api.calls.back(), "create new " + kWs + " ");

    // Schemas and explain ask for one page of 100.
    auto schemas = f.svc.Schemas(f.c, "", "finance", "sales");
    ASSERT_TRUE(schemas.ok());
    EXPECT_EQ(f.api.calls.back(), "schemas aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa 100");
    EXPECT_FALSE((*schemas)[0].Description.has_value());
    EXPECT_EQ((*schemas)[1].Description, "best");
    auto explained = f.svc.Explain(f.c, "", "finance", "sales");
    ASSERT_TRUE(explained.ok());
    EXPECT_EQ(explained->Lakehouse.Name, "sales");
    EXPECT_EQ(explained->Schemas.size(), 2u);

    // A selection failure comes back unchanged before any platform call.
    Fixture g;
    // A fresh fixture whose selector fails, so the call log holds only what this Create does.
    g.sel.failure = clierr::NewPublic(2, "no Workspace specified -- pass --workspace or run inside a linked checkout");
    auto refused = g.svc.Create(g.c, "", "", "x", "");
    // The error is compared by identity, showing the selector's failure is returned unwrapped.
    EXPECT_EQ(refused.error(), g.sel.failure);
    EXPECT_TRUE(g.api.calls.empty());
}

TEST(LakehouseService, ListAllCollectsEveryPage) {
    Fixture f;
    f.api.page_size = 100;
    // 250 Lakehouses at 100 per page give three pages, the last holding 50.
    for (int i = 0; i < 250; ++i) f.api.all.push_back(lh("id" + std::to_string(i), "n", "s"));
    auto got = f.svc.ListAll(f.c, "", "finance");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), 250u);
    EXPECT_EQ(f.api.calls, (std::vector<std::string>{"list " + kWs + " 1 100", "list " + kWs + " 2 100",
                                                     "list " + kWs + " 3 100"}));
}

}  // namespace
}  // namespace vexamoor::lakehouse
