// Workspace selection against a scripted platform and a real profile store:
// bound sessions, UUID spellings, the checkout link, the lookup cache and its
// verification, and the listing lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "clierr/clierr.h"
#include "domains/profile/profile.h"
#include "domains/workspace/workspace.h"

namespace vexamoor::workspace {
namespace {

// Every FakeAPI call asserts this origin and kToken, so any request built from another session
// fails the test.
constexpr const char* kHost = "https://h.example";
constexpr const char* kToken = "tok-secret";
// Canonical lower-case UUIDs; the fake compares ids exactly, so a selection succeeds only if the
// service canonicalizes the reference first.
constexpr const char* kID1 = "0a1b2c3d-0000-4000-8000-000000000001";
constexpr const char* kID2 = "0a1b2c3d-0000-4000-8000-000000000002";
constexpr const char* kID3 = "0a1b2c3d-0000-4000-8000-000000000003";

// The display name defaults to empty, and ListingMatchRules shows that an empty display name never
// matches a reference.
ports::Workspace ws(std::string id, std::string name, std::string display = "") {
    ports::Workspace w;
    w.ID = std::move(id);
    w.Name = std::move(name);
    w.DisplayName = std::move(display);
    return w;
}

// A platform holding Workspaces in listing order, with failures per id.
class FakeAPI final : public API {
public:
    // Listing order matters: the first Workspace that matches by Name or DisplayName wins.
    std::vector<ports::Workspace> workspaces;
    std::map<std::string, errs::Error> read_failures;  // by id as asked
    // A non-null error here makes every listing fail with it; nullptr turns the failure off.
    errs::Error list_failure;
    int64_t reported_pages = -1;  // -1: computed from the page size
    // Each id asked for by Workspace(), in order, including reads that then fail.
    std::vector<std::string> reads;
    // Each listing request as (page, size), for checking pagination.
    std::vector<std::pair<int64_t, int64_t>> lists;

    // Checks origin and token, records the id, returns a scripted failure if one is set, then
    // looks for an exact ID match, and otherwise answers not found (code 4).
    errs::Result<ports::Workspace> Workspace(const ctx::Context&, const std::string& origin, const std::string& token,
                                             const std::string& id) override {
        EXPECT_EQ(origin, kHost);
        EXPECT_EQ(token, kToken);
        reads.push_back(id);
        if (auto it = read_failures.find(id); it != read_failures.end()) return it->second;
        for (const auto& w : workspaces) {
            if (w.ID == id) return w;
        }
        return clierr::New(clierr::kNotFound, "workspace not found");
    }
    errs::Result<ports::WorkspacePage> ListWorkspaces(const ctx::Context&, const std::string& origin,
                                                      const std::string& token, int64_t page, int64_t size) override {
        EXPECT_EQ(origin, kHost);
        EXPECT_EQ(token, kToken);
        lists.emplace_back(page, size);
        if (list_failure) return list_failure;
        ports::WorkspacePage p;
        p.Page = page;
        p.Size = size;
        p.Total = int64_t(workspaces.size());
        // Without a scripted count, pages is the ceiling of total over size: 250 items at size 100
        // gives (250 + 99) / 100 = 3.
        p.Pages = reported_pages >= 0 ? reported_pages : (p.Total + size - 1) / size;
        // The slice for a 1-based page: page 3 at size 100 covers indexes 200 to 249, clipped to
        // the total.
        for (int64_t i = (page - 1) * size; i < page * size && i < p.Total; ++i) p.Items.push_back(workspaces[size_t(i)]);
        return p;
    }
    // Selection and lookup must not create, delete, mint, poll, update or read repositories; each
    // of these records a test failure.
    errs::Result<ports::WorkspaceLifecycleMutation> CreateWorkspace(const ctx::Context&, const std::string&,
                                                                    const std::string&, const ports::WorkspaceCreate&,
                                                                    const std::string&) override {
        return unused();
    }
    errs::Result<ports::WorkspaceLifecycleMutation> DeleteWorkspace(const ctx::Context&, const std::string&,
                                                                    const std::string&, const std::string&) override {
        return unused();
    }
    errs::Result<ports::GitSession> MintGitSession(const ctx::Context&, const std::string&, const std::string&,
                                                   const std::string&) override {
        return unused();
    }
    errs::Result<ports::WorkspaceOperationPoll> ReadWorkspaceOperation(const ctx::Context&, const std::string&,
                                                                       const std::string&,
                                                                       const std::string&) override {
        return unused();
    }
    errs::Result<ports::Workspace> UpdateWorkspace(const ctx::Context&, const std::string&, const std::string&,
                                                   const std::string&, const ports::WorkspaceUpdate&) override {
        return unused();
    }
    errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context&, const std::string&, const std::string&,
                                                     const std::string&) override {
        return unused();
    }

    // Total platform requests, reads plus listings, for tests that count calls regardless of kind.
    int calls() const { return int(reads.size() + lists.size()); }

private:
    static errs::Error unused() {
        ADD_FAILURE() << "selection must not call this operation";
        return clierr::New(clierr::kFailure, "unused");
    }
};

// Returns a copy of the scripted session, or the scripted failure, recording the profile name each
// time it is asked.
class FakeResolver final : public Resolver {
public:
    auth::Session session;
    errs::Error failure;
    std::vector<std::string> profiles;
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        profiles.push_back(profile);
        if (failure) return failure;
        return session;
    }
};

// The process exit code the CLI would use for this error.
int code_of(const errs::Error& e) { return clierr::ExitCode(e); }
// Public means the error carries a non-empty safe message identical to its full message, so it may
// be shown unchanged; an error with no safe message or a differing one is not public.
bool is_public(const errs::Error& e) {
    auto f = clierr::find(e);
    return f && !f->safe_message.empty() && f->safe_message == f->message;
}

// Selection runs against a real profile store rooted in a fresh temporary directory and the OS
// filesystem. The session is an oauth profile credential for tenant T1. The service has no git,
// and its clock is the fixture's clock field.
class SelectTest : public ::testing::Test {
protected:
    SelectTest() {
        // mkdtemp replaces the X's in the template in place, and root copies the resulting
        // directory name.
        char tmpl[] = "/tmp/vx-workspace-XXXXXX";
        root = ::mkdtemp(tmpl);
        // The store keeps its files under root/config, which is where cache_file() reads
        // cache.json.
        store = std::make_unique<profile::Store>(root + "/config", &os, &locker, nullptr);
        resolver.session.ProfileName = "work";
        resolver.session.Host = kHost;
        resolver.session.Token = kToken;
        resolver.session.TenantID = "T1";
        // An oauth profile credential; EnvironmentTokenNeitherReadsNorWritesTheCache shows that an
        // env credential turns the lookup cache off.
        resolver.session.CredentialKind = profile::CredentialKind("oauth");
        svc = std::make_unique<Service>(&resolver, &api, nullptr, store.get(), &os);
        // The lambda reads clock through this, so a test that advances clock changes what the
        // service sees as now.
        svc->now = [this] { return clock; };
    }
    // Removes the temporary tree, with the error_code overload so a failed cleanup does not throw.
    ~SelectTest() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // A sandbox session: bound to one Workspace id and carrying an environment credential.
    void bind(const std::string& id) {
        resolver.session.BoundWorkspaceID = id;
        resolver.session.CredentialKind = profile::CredentialKind("env");
    }
    // A checkout link to the id under profile "work", as if the working directory were a linked
    // checkout.
    void link(const std::string& id) {
        profile::Link l;
        l.WorkspaceID = id;
        l.Profile = "work";
        resolver.session.Link = l;
    }
    // The stored id for a name in the work/host/T1 cache, or "" when there is none, so tests can
    // compare with an empty string.
    std::string cached(const std::string& name) {
        return store->CachedWorkspace("work", kHost, "T1", name, timeutil::Time::from_unix(0)).value_or("");
    }
    // Stores an entry with an explicit remembered-at time, which lets tests place entries at
    // chosen ages relative to clock.
    void remember(const std::string& name, const std::string& id, timeutil::Time at) {
        ASSERT_TRUE(store->RememberWorkspace(bg, "work", kHost, "T1", name, id, at).ok());
    }
    // The raw bytes of cache.json; an absent file reads as "", which shows that nothing was ever
    // written.
    std::string cache_file() {
        std::ifstream in(root + "/config/cache.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    const ctx::Context bg = ctx::Context::background();
    // The fixed "now" for every selection; the cache-age tests measure entries against it.
    timeutil::Time clock = timeutil::Time::from_unix(1800000000);
    std::string root;
    filesystem::OS os;
    filesystem::Locker locker{std::chrono::milliseconds(10)};
    std::unique_ptr<profile::Store> store;
    FakeAPI api;
    FakeResolver resolver;
    std::unique_ptr<Service> svc;
};

// --- bound sessions ----------------------------------------------------------

TEST_F(SelectTest, BoundSessionWithoutReferenceSelectsItsWorkspaceWhateverTheLinkSays) {
    api.workspaces = {ws(kID1, "finance"), ws(kID2, "sales")};
    // The binding is spelled as 32 upper-case hex digits without hyphens, yet the selection
    // reports the canonical kID2.
    bind("0A1B2C3D00004000800000000000000" "2");  // 32 digits, upper case
    link(kID1);
    // With no reference, a bound session selects its Workspace whether or not allow_none is set,
    // and the link to kID1 is ignored.
    for (bool allow_none : {false, true}) {
        auto sel = svc->Select(bg, "", "work", allow_none);
        ASSERT_TRUE(sel.ok()) << sel.error()->message();
        EXPECT_EQ(sel->WorkspaceID, kID2);
        // The session is carried into the selection unchanged, binding spelling included.
        EXPECT_EQ(sel->Session.BoundWorkspaceID, resolver.session.BoundWorkspaceID);
    }
    auto opt = svc->SelectOptional(bg, "", "work");
    ASSERT_TRUE(opt.ok());
    EXPECT_EQ(opt->WorkspaceID, kID2);
    // Three selections, three read-backs of the canonical id and no listing: the bound id is read
    // back every time, never looked up by name.
    EXPECT_EQ(api.reads, (std::vector<std::string>{kID2, kID2, kID2}));
    EXPECT_TRUE(api.lists.empty());
    EXPECT_EQ(resolver.profiles, (std::vector<std::string>{"work", "work", "work"}));
}

// In a bound session, a reference resolves only against the bound Workspace. Names and display
// names match case-insensitively, and UUID spellings canonicalize, each for one read. Another
// Workspace's id is refused with code 5 and no platform call.
TEST_F(SelectTest, BoundSessionReferences) {
    api.workspaces = {ws(kID1, "finance", "Finance Team"), ws(kID2, "sales")};
    struct Case {
        std::string reference;
        int code;  // 0: selects kID1
        int platform_calls;
        std::string message;
    } cases[] = {
        {"finance", 0, 1, ""},
        {"FINANCE", 0, 1, ""},
        {"fINANCE tEAM", 0, 1, ""},
        {kID1, 0, 1, ""},
        {"{0A1B2C3D-0000-4000-8000-000000000001}", 0, 1, ""},
        {"urn:uuid:0a1b2c3d-0000-4000-8000-000000000001", 0, 1, ""},
        {" finance", 4, 1, "no Workspace matches \" finance\""},  // no trimming
        {"sales", 4, 1, "no Workspace matches \"sales\""},
        {kID2, 5, 0, "sandbox access is contained to its own Workspace"},
    };
    // Bound to kID1, so "sales" and kID2 both point outside the binding.
    bind(kID1);
    for (const auto& c : cases) {
        api.reads.clear();
        auto sel = svc->Select(bg, c.reference, "work", false);
        // Only reads are cleared per case; listings must stay at zero throughout, which the check
        // after the loop confirms.
        EXPECT_EQ(api.calls(), c.platform_calls) << c.reference;
        if (c.code == 0) {
            ASSERT_TRUE(sel.ok()) << c.reference << ": " << sel.error()->message();
            EXPECT_EQ(sel->WorkspaceID, kID1);
            continue;
        }
        ASSERT_FALSE(sel.ok()) << c.reference;
        EXPECT_EQ(code_of(sel.error()), c.code) << c.reference;
        EXPECT_EQ(sel.error()->message(), c.message);
        // Among the failures, only the sandbox refusal is public; the no-match errors are not.
        EXPECT_EQ(is_public(sel.error()), c.code == 5) << c.reference;
    }
    EXPECT_TRUE(api.lists.empty());
}

TEST_F(SelectTest, BoundSessionFailures) {
    // A binding that is not a UUID.
    bind("not-a-uuid");
    // A malformed binding fails with code 3 before any platform call, even though allow_none would
    // otherwise tolerate having no Workspace.
    auto bad = svc->Select(bg, "finance", "work", true);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(code_of(bad.error()), 3);
    EXPECT_EQ(bad.error()->message(), "sandbox credentials are missing a valid Workspace binding");
    EXPECT_TRUE(is_public(bad.error()));
    EXPECT_EQ(api.calls(), 0);

    // The bound Workspace's read-back failure passes through, for names too.
    bind(kID1);
    // A network failure reading the bound Workspace maps to exit code 6 and is returned as is.
    api.read_failures[kID1] = clierr::New(clierr::kNetwork, "platform unreachable");
    // Both the no-reference path and the name path read the bound Workspace first, so both see the
    // failure.
    for (const char* ref : {"", "finance"}) {
        auto sel = svc->SelectOptional(bg, ref, "work");
        ASSERT_FALSE(sel.ok());
        EXPECT_EQ(code_of(sel.error()), 6);
        EXPECT_EQ(sel.error()->message(), "platform unreachable");
    }
}

// A bound session ignores the remembered "sales" entry, neither using nor rewriting it, so the
// cache file's bytes stay identical.
TEST_F(SelectTest, BoundSessionNeverTouchesTheLookupCache) {
    api.workspaces = {ws(kID1, "finance"), ws(kID2, "sales")};
    remember("sales", kID2, clock);
    const std::string before = cache_file();
    bind(kID1);
    // The binding decides, whatever the credential kind: switching back to oauth does not bring
    // the cache into play.
    resolver.session.CredentialKind = profile::CredentialKind("oauth");  // even a profile credential
    EXPECT_FALSE(svc->Select(bg, "sales", "work", false).ok());
    ASSERT_TRUE(svc->Select(bg, "finance", "work", false).ok());
    // Two selections, two read-backs of the bound id: the failing "sales" reference still reads
    // the bound Workspace once.
    EXPECT_EQ(api.reads, (std::vector<std::string>{kID1, kID1}));
    EXPECT_TRUE(api.lists.empty());
    EXPECT_EQ(cache_file(), before);
}

// --- references, the checkout link and allow-none ------------------------------

TEST_F(SelectTest, UUIDSpellingsReadBackTheCanonicalFormAndCarryThePlatformsID) {
    // The platform answers with its own form of the id.
    api.workspaces = {ws(kID3, "finance")};
    // Canonical, upper case, braces, a urn:uuid prefix in mixed case and 32 bare digits all read
    // back kID3 exactly once.
    for (const std::string& ref : {std::string(kID3), std::string("0A1B2C3D-0000-4000-8000-000000000003"),
                                  std::string("{0a1b2c3d-0000-4000-8000-000000000003}"),
                                  std::string("urn:uuid:0A1B2C3D-0000-4000-8000-000000000003"),
                                  std::string("0a1b2c3d000040008000000000000003")}) {
        api.reads.clear();
        auto sel = svc->Select(bg, ref, "work", false);
        ASSERT_TRUE(sel.ok()) << ref;
        EXPECT_EQ(sel->WorkspaceID, kID3);
        EXPECT_EQ(api.reads, std::vector<std::string>{kID3}) << ref;
    }
    EXPECT_TRUE(api.lists.empty());
    EXPECT_EQ(cached("finance"), "");  // a UUID is never remembered

    // A read-back failure of a UUID passes through; no listing follows.
    api.read_failures[kID1] = clierr::New(clierr::kPermissionDenied, "forbidden");
    // Permission denied on a UUID read-back gives exit code 5 and does not fall back to a listing.
    auto sel = svc->Select(bg, kID1, "work", false);
    ASSERT_FALSE(sel.ok());
    EXPECT_EQ(code_of(sel.error()), 5);
    EXPECT_TRUE(api.lists.empty());
}

TEST_F(SelectTest, CheckoutLinkAndNoReference) {
    api.workspaces = {ws(kID1, "finance"), ws(kID2, "sales")};

    // No reference, no link.
    auto none = svc->Select(bg, "", "work", true);
    // With allow_none, no reference and no link give an empty id but still a resolved session.
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->WorkspaceID, "");
    EXPECT_EQ(none->Session.ProfileName, "work");
    // Without allow_none, the same situation is a public usage error with exit code 2.
    auto refused = svc->Select(bg, "", "work", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(code_of(refused.error()), 2);
    EXPECT_EQ(refused.error()->message(),
              "no Workspace specified -- pass --workspace or run inside a linked checkout");
    EXPECT_TRUE(is_public(refused.error()));
    // Neither outcome reached the platform.
    EXPECT_EQ(api.calls(), 0);

    // With a link: Select takes it, SelectOptional ignores it, a reference beats it.
    link(kID1);
    // Select falls back to the link whether or not allow_none is set.
    for (bool allow_none : {false, true}) {
        auto sel = svc->Select(bg, "", "work", allow_none);
        ASSERT_TRUE(sel.ok());
        EXPECT_EQ(sel->WorkspaceID, kID1);
    }
    // SelectOptional never consults the link, so with no reference the id stays empty.
    auto opt = svc->SelectOptional(bg, "", "work");
    ASSERT_TRUE(opt.ok());
    EXPECT_EQ(opt->WorkspaceID, "");
    // An explicit reference takes precedence over the link for both Select and SelectOptional.
    auto named = svc->Select(bg, "sales", "work", false);
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->WorkspaceID, kID2);
    auto opt_named = svc->SelectOptional(bg, kID2, "work");
    ASSERT_TRUE(opt_named.ok());
    EXPECT_EQ(opt_named->WorkspaceID, kID2);
}

// The resolver's own error object is returned unchanged (errs::is identity) by both entry points,
// before any platform call.
TEST_F(SelectTest, ResolverFailurePassesThrough) {
    resolver.failure = clierr::NewPublic(clierr::kAuthRequired, "not logged in");
    for (int i = 0; i < 2; ++i) {
        // The first pass uses Select with a reference, the second SelectOptional without one.
        auto sel = i == 0 ? svc->Select(bg, "x", "p", true) : svc->SelectOptional(bg, "", "p");
        ASSERT_FALSE(sel.ok());
        EXPECT_TRUE(errs::is(sel.error(), resolver.failure));
    }
    EXPECT_EQ(api.calls(), 0);
}

// VerifySelection reads the selected id back each time; a read failure is returned as the same
// error object.
TEST_F(SelectTest, VerifySelection) {
    api.workspaces = {ws(kID1, "finance")};
    Selection s{resolver.session, kID1};
    EXPECT_TRUE(svc->VerifySelection(bg, s).ok());
    api.read_failures[kID1] = clierr::New(clierr::kNotFound, "workspace not found");
    auto st = svc->VerifySelection(bg, s);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(errs::is(st.error(), api.read_failures[kID1]));
    EXPECT_EQ(api.reads, (std::vector<std::string>{kID1, kID1}));
}

// --- the lookup cache -----------------------------------------------------------

TEST_F(SelectTest, NameIsListedReadBackAndRememberedThenServedFromTheCache) {
    // "finance" matches Name "Finance" case-insensitively, and the first Workspace listed,
    // "sales", is skipped.
    api.workspaces = {ws(kID1, "sales"), ws(kID2, "Finance")};
    auto first = svc->Select(bg, "finance", "work", false);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->WorkspaceID, kID2);
    // A first lookup costs one listing and one read-back of the found id, and then remembers the
    // name.
    EXPECT_EQ(api.lists.size(), 1u);
    EXPECT_EQ(api.reads, std::vector<std::string>{kID2});
    EXPECT_EQ(cached("finance"), kID2);

    api.reads.clear();
    api.lists.clear();
    // One hour later (3600 × 10⁹ ns), well inside the 168-hour lifetime.
    clock = clock.add_nanos(int64_t(3600) * 1000000000);
    auto second = svc->Select(bg, "FINANCE", "work", false);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->WorkspaceID, kID2);
    // The cached id is still read back, but no listing is needed; the upper-case reference hits
    // the same entry.
    EXPECT_EQ(api.reads, std::vector<std::string>{kID2});  // one read, no listing
    EXPECT_TRUE(api.lists.empty());
}

TEST_F(SelectTest, CachedIDThatIsGoneOrRefusedIsForgottenAndListedAgain) {
    // Not found (4) and permission denied (5) both mean the cached id is dropped and the name is
    // listed again.
    for (int code : {4, 5}) {
        SCOPED_TRACE(code);
        api.reads.clear();
        api.lists.clear();
        api.read_failures.clear();
        api.workspaces = {ws(kID2, "finance")};
        remember("finance", kID1, clock);
        api.read_failures[kID1] = clierr::New(code, "gone or refused");
        auto sel = svc->Select(bg, "finance", "work", false);
        ASSERT_TRUE(sel.ok()) << sel.error()->message();
        EXPECT_EQ(sel->WorkspaceID, kID2);
        // First the stale cached id fails, then the listed match is read back.
        EXPECT_EQ(api.reads, (std::vector<std::string>{kID1, kID2}));
        EXPECT_EQ(api.lists.size(), 1u);
        // The entry now points at the Workspace the listing found.
        EXPECT_EQ(cached("finance"), kID2);

        // Nothing has the name any more: the entry is gone and the listing fails.
        remember("finance", kID1, clock);
        api.workspaces.clear();
        auto missing = svc->Select(bg, "finance", "work", false);
        ASSERT_FALSE(missing.ok());
        // The final error is the listing's non-public no-match (code 4), and the stale entry is
        // removed rather than kept.
        EXPECT_EQ(code_of(missing.error()), 4);
        EXPECT_EQ(missing.error()->message(), "no Workspace matches \"finance\"");
        EXPECT_FALSE(is_public(missing.error()));
        EXPECT_EQ(cached("finance"), "");
    }
}

// A network failure on the cached id is returned at once, without a listing, and the entry is kept
// for later.
TEST_F(SelectTest, CachedIDThatCannotBeReachedFailsAtOnce) {
    api.workspaces = {ws(kID2, "finance")};
    remember("finance", kID1, clock);
    api.read_failures[kID1] = clierr::New(clierr::kNetwork, "platform unreachable");
    auto sel = svc->Select(bg, "finance", "work", false);
    ASSERT_FALSE(sel.ok());
    EXPECT_TRUE(errs::is(sel.error(), api.read_failures[kID1]));
    EXPECT_TRUE(api.lists.empty());
    EXPECT_EQ(cached("finance"), kID1);  // kept
}

TEST_F(SelectTest, StaleEntryIsNotUsedAndIsReplaced) {
    api.workspaces = {ws(kID1, "old"), ws(kID2, "finance")};
    // Remembered 168 hours plus 1 ns before now, just past kLookupLifetime, so the entry is
    // skipped without reading kID1.
    remember("finance", kID1, clock.add_nanos(-(int64_t(168) * 3600 * 1000000000 + 1)));
    auto sel = svc->Select(bg, "finance", "work", false);
    ASSERT_TRUE(sel.ok());
    EXPECT_EQ(sel->WorkspaceID, kID2);
    EXPECT_EQ(api.reads, std::vector<std::string>{kID2});
    EXPECT_EQ(api.lists.size(), 1u);
    EXPECT_EQ(cached("finance"), kID2);

    // Exactly 168 hours old is still fresh.
    api.reads.clear();
    api.lists.clear();
    // Exactly 168 hours old: the boundary counts as fresh, so no listing happens.
    remember("finance", kID2, clock.add_nanos(-int64_t(168) * 3600 * 1000000000));
    ASSERT_TRUE(svc->Select(bg, "finance", "work", false).ok());
    EXPECT_TRUE(api.lists.empty());
}

// A match made through DisplayName is never remembered, so each selection lists again and the
// cache file is never created.
TEST_F(SelectTest, DisplayNameMatchesAreNeverRemembered) {
    api.workspaces = {ws(kID1, "fin-2024", "Finance")};
    for (int i = 0; i < 2; ++i) {
        auto sel = svc->Select(bg, "finance", "work", false);
        ASSERT_TRUE(sel.ok());
        EXPECT_EQ(sel->WorkspaceID, kID1);
    }
    EXPECT_EQ(api.lists.size(), 2u);
    EXPECT_EQ(cached("finance"), "");
    EXPECT_EQ(cache_file(), "");
}

// With an env credential the wrong "sales" entry is not used (the listing finds kID2), and nothing
// is written back.
TEST_F(SelectTest, EnvironmentTokenNeitherReadsNorWritesTheCache) {
    api.workspaces = {ws(kID1, "finance"), ws(kID2, "sales")};
    remember("sales", kID1, clock);  // a wrong entry an env session must not see
    const std::string before = cache_file();
    resolver.session.CredentialKind = profile::CredentialKind("env");
    auto sales = svc->Select(bg, "sales", "work", false);
    ASSERT_TRUE(sales.ok());
    EXPECT_EQ(sales->WorkspaceID, kID2);
    ASSERT_TRUE(svc->Select(bg, "finance", "work", false).ok());
    // One listing per selection, because no lookup is served from the cache.
    EXPECT_EQ(api.lists.size(), 2u);
    EXPECT_EQ(cache_file(), before);
}

// With a null store, every name reference costs a listing.
TEST_F(SelectTest, WithoutAStoreEveryNameIsListed) {
    Service bare(&resolver, &api, nullptr, nullptr, &os);
    api.workspaces = {ws(kID1, "finance")};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(bare.Select(bg, "finance", "work", false).ok());
    EXPECT_EQ(api.lists.size(), 2u);
}

// root/file is a regular file, so the store's directory beneath it cannot be created and every
// cache write fails.
TEST_F(SelectTest, AnUnwritableCacheNeverFailsASelection) {
    // The configuration home is a file: every cache change fails.
    std::ofstream(root + "/file") << "x";
    profile::Store broken(root + "/file/config", &os, &locker, nullptr);
    Service bad(&resolver, &api, nullptr, &broken, &os);
    api.workspaces = {ws(kID1, "finance")};
    // Both selections succeed despite the failing writes, and each one lists because nothing was
    // stored.
    for (int i = 0; i < 2; ++i) {
        auto sel = bad.Select(bg, "finance", "work", false);
        ASSERT_TRUE(sel.ok()) << sel.error()->message();
        EXPECT_EQ(sel->WorkspaceID, kID1);
    }
    EXPECT_EQ(api.lists.size(), 2u);
}

// A cached id is used only while its Workspace still carries the name.
TEST_F(SelectTest, CachedIDOfARenamedWorkspaceIsNotActedOn) {
    // Each case remembers "finance" → kID1, then presents the platform as it stands after a rename
    // of kID1.
    struct Case {
        const char* what;
        std::vector<ports::Workspace> now;
        std::string selected;  // empty: not found
    } cases[] = {
        {"renamed, name unused", {ws(kID1, "finance-old")}, ""},
        {"renamed, name reused", {ws(kID1, "finance-old"), ws(kID2, "Finance")}, kID2},
        {"renamed, name kept as display name", {ws(kID1, "finance-old", "finance")}, kID1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        api.reads.clear();
        api.lists.clear();
        // The read-back of kID1 shows a different Name, so the cached id is not acted on and one
        // listing follows.
        api.workspaces = c.now;
        remember("finance", kID1, clock);
        auto sel = svc->Select(bg, "finance", "work", false);
        EXPECT_EQ(api.lists.size(), 1u);
        if (c.selected.empty()) {
            ASSERT_FALSE(sel.ok());
            EXPECT_EQ(code_of(sel.error()), 4);
            // With no match left, the entry is forgotten and the selection fails with code 4.
            EXPECT_EQ(cached("finance"), "");
            continue;
        }
        ASSERT_TRUE(sel.ok()) << sel.error()->message();
        EXPECT_EQ(sel->WorkspaceID, c.selected);
        // Only a Name match is remembered again.
        EXPECT_EQ(cached("finance"), c.selected == kID2 ? kID2 : "");
    }
}

TEST_F(SelectTest, CachedIDIsCheckedUnderCaseFolding) {
    // A Cyrillic name stays a cache hit across letter case; a padded reference
    // leaves the right entry alone but does not select through it.
    api.workspaces = {ws(kID1, "ФИНАНСЫ")};
    // The upper-case Cyrillic Name matches a lower-case reference and is remembered under it.
    auto first = svc->Select(bg, "финансы", "work", false);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(cached("финансы"), kID1);
    api.lists.clear();
    api.reads.clear();
    auto again = svc->Select(bg, "финансы", "work", false);
    ASSERT_TRUE(again.ok());
    // The second selection is served from the cache, since the read-back name still matches under
    // case folding.
    EXPECT_TRUE(api.lists.empty());

    api.workspaces = {ws(kID1, "finance")};
    remember("finance", kID1, clock);
    // The reference is not trimmed: " finance " neither hits the "finance" entry nor matches in
    // the listing, and that entry stays untouched.
    auto padded = svc->Select(bg, " finance ", "work", false);
    ASSERT_FALSE(padded.ok());
    EXPECT_EQ(padded.error()->message(), "no Workspace matches \" finance \"");
    EXPECT_EQ(cached("finance"), kID1);
}

// --- the listing lookup -----------------------------------------------------------

TEST_F(SelectTest, ListingPages) {
    // Each case places the wanted Workspace last. The reported page count bounds how many pages
    // are read: a reported 0 still reads page 1, and a count of 0 with the target on page 2 means
    // it is never found.
    struct Case {
        const char* what;
        int count;             // Workspaces; the wanted one is last
        int64_t pages;         // reported page count, -1: computed
        size_t requests;
        bool found;
    } cases[] = {
        {"pages 0", 1, 0, 1, true},
        {"pages 1", 1, 1, 1, true},
        {"pages 0, no match on page 1", 150, 0, 1, false},
        {"three pages", 250, -1, 3, true},
        {"exactly one full page", 100, -1, 1, true},
        // A reported count beyond the listing bound ends the lookup with the
        // bound's failure instead of reading on.
        {"page count beyond the bound", 150, 1001, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        api.lists.clear();
        api.reads.clear();
        api.reported_pages = c.pages;
        api.workspaces.clear();
        // Filler Workspaces named w0, w1, … before the target.
        for (int i = 0; i < c.count - 1; ++i) api.workspaces.push_back(ws("id-" + std::to_string(i), "w" + std::to_string(i)));
        api.workspaces.push_back(ws(kID3, "target"));
        // Calling resolveWorkspace directly exercises the listing alone; the upper-case reference
        // matches "target" case-insensitively.
        auto sel = svc->resolveWorkspace(bg, "TARGET", false, resolver.session);
        EXPECT_EQ(sel.ok(), c.found);
        ASSERT_EQ(api.lists.size(), c.requests);
        for (size_t i = 0; i < api.lists.size(); ++i) {
            // Pages are requested in order from 1, always at the listing page size of 100.
            EXPECT_EQ(api.lists[i], std::make_pair(int64_t(i + 1), int64_t(100)));
        }
        // The listing lookup itself performs no read-back.
        EXPECT_TRUE(api.reads.empty());
    }
}

// Across Name and DisplayName, the first listed Workspace wins; Git-path mode matches Name only.
// Matching uses Unicode lower case without trimming.
TEST_F(SelectTest, ListingMatchRules) {
    struct Case {
        const char* what;
        std::vector<ports::Workspace> listed;
        std::string reference;
        bool git_path;
        std::string id;  // empty: not found
    } cases[] = {
        {"first listed wins across Name and DisplayName",
         {ws(kID1, "a", "Finance"), ws(kID2, "finance")}, "finance", false, kID1},
        {"Git path ignores DisplayName", {ws(kID1, "a", "Finance"), ws(kID2, "finance")}, "finance", true, kID2},
        {"Git path without a Name match", {ws(kID1, "a", "Finance")}, "finance", true, ""},
        {"no trimming", {ws(kID1, "finance")}, "finance ", false, ""},
        {"Unicode lower case", {ws(kID1, "ÉTÉ-ΣΟΦΊΑ")}, "été-σοφία", false, kID1},
        {"Kelvin sign lower-cases to k", {ws(kID1, "\u212Aelvin")}, "kelvin", false, kID1},
        {"empty display names do not match", {ws(kID1, "a", "")}, "b", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        api.workspaces = c.listed;
        auto found = svc->resolveWorkspace(bg, c.reference, c.git_path, resolver.session);
        if (c.id.empty()) {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(code_of(found.error()), 4);
            EXPECT_FALSE(is_public(found.error()));
            // The message names the mode: Git-path lookups say "name matches Git path", the others
            // "matches".
            EXPECT_EQ(found.error()->message(), std::string(c.git_path ? "no Workspace name matches Git path "
                                                                       : "no Workspace matches ") +
                                                    "\"" + c.reference + "\"");
            continue;
        }
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found->ID, c.id);
    }

    // %q escapes quotes and control characters.
    api.workspaces.clear();
    // The reference in the message is escaped: the quote and the newline come out as backslash
    // sequences.
    auto odd = svc->resolveWorkspace(bg, "a\"b\n", false, resolver.session);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error()->message(), "no Workspace matches \"a\\\"b\\n\"");
}

TEST_F(SelectTest, ListingAndReadBackFailuresPassThrough) {
    // A listing failure is returned as the same error object.
    api.list_failure = clierr::New(clierr::kNetwork, "listing failed");
    auto listed = svc->Select(bg, "finance", "work", false);
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(errs::is(listed.error(), api.list_failure));

    // Clears the listing failure so the next selection reaches the read-back.
    api.list_failure = nullptr;
    api.workspaces = {ws(kID1, "finance")};
    api.read_failures[kID1] = clierr::New(clierr::kPermissionDenied, "forbidden");
    auto read = svc->Select(bg, "finance", "work", false);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(errs::is(read.error(), api.read_failures[kID1]));
    // A failed read-back leaves nothing remembered.
    EXPECT_EQ(cached("finance"), "");
}

TEST_F(SelectTest, ResolveGivesIDs) {
    api.workspaces = {ws(kID1, "finance", "Money")};
    // A UUID in braces and upper case comes back canonical and lower case without any platform
    // call, though no listed Workspace has that id.
    auto by_uuid = svc->resolve(bg, "{0A1B2C3D-0000-4000-8000-000000000009}", false, resolver.session);
    ASSERT_TRUE(by_uuid.ok());
    EXPECT_EQ(*by_uuid, "0a1b2c3d-0000-4000-8000-000000000009");
    EXPECT_EQ(api.calls(), 0);  // existence is not checked

    // Outside Git-path mode, a display-name match yields the listed id.
    auto by_display = svc->resolve(bg, "money", false, resolver.session);
    ASSERT_TRUE(by_display.ok());
    EXPECT_EQ(*by_display, kID1);
    auto git = svc->resolve(bg, "money", true, resolver.session);
    ASSERT_FALSE(git.ok());
    EXPECT_EQ(git.error()->message(), "no Workspace name matches Git path \"money\"");
    // resolve never reads a found Workspace back.
    EXPECT_TRUE(api.reads.empty());
}

// --- construction ---------------------------------------------------------------------

TEST(ServiceTest, DefaultsAndOptions) {
    FakeResolver main, clone;
    FakeAPI api;
    filesystem::OS os;
    // With no options, cloning uses the main resolver.
    Service plain(&main, &api, nullptr, nullptr, &os);
    EXPECT_EQ(plain.auth(), &main);
    EXPECT_EQ(plain.clone_auth(), &main);
    // A default key is 36 characters long, and two calls give different keys.
    auto key = plain.new_idempotency_key();
    EXPECT_EQ(key.size(), 36u);
    EXPECT_NE(key, plain.new_idempotency_key());
    // The default clone directory resolver joins relative paths to the working directory and
    // cleans them: "a/./b/../c/" becomes cwd + "/a/c".
    auto abs = plain.clone_directory()("a/./b/../c/");
    ASSERT_TRUE(abs.ok());
    EXPECT_EQ(*abs, std::filesystem::current_path().string() + "/a/c");
    // A trailing slash is removed, an empty path is the working directory, and "/" stays "/".
    EXPECT_EQ(*plain.clone_directory()("/x/y/"), "/x/y");
    EXPECT_EQ(*plain.clone_directory()(""), std::filesystem::current_path().string());
    EXPECT_EQ(*plain.clone_directory()("/"), "/");
    // The default sleep returns true after waiting out the duration on a live context.
    EXPECT_TRUE(plain.sleep(ctx::Context::background(), std::chrono::milliseconds(1)));
    auto done = ctx::Context::background().with_cancel();
    done.cancel(nullptr);
    // On a cancelled context the default sleep reports false.
    EXPECT_FALSE(plain.sleep(done, std::chrono::seconds(5)));

    // Options are applied at construction; with a custom directory resolver, a null filesystem is
    // accepted here.
    Service with(&main, &api, nullptr, nullptr, nullptr,
                 {WithCloneResolver(&clone),
                  WithCloneDirectoryResolver([](const std::string& p) -> errs::Result<std::string> { return "/d/" + p; })});
    EXPECT_EQ(with.auth(), &main);
    EXPECT_EQ(with.clone_auth(), &clone);
    EXPECT_EQ(*with.clone_directory()("x"), "/d/x");
}

}  // namespace
}  // namespace vexamoor::workspace
