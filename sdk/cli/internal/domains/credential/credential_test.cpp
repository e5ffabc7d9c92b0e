// The credential service over recording fakes of its ports: the static
// update's check order, reference resolution, paging and grants.
#include "domains/credential/credential.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"

namespace vexamoor::credential {
namespace {

// The workspace ID the fake selector returns for every reference; grants, revokes and patches are
// checked for carrying it.
const std::string kWs = "11111111-1111-4111-8111-111111111111";
// A contract revision of 64 lower-case hex digits, which the revision check accepts; the cases
// below show that upper-case digits or 63 digits are refused.
const std::string kRevision(64, 'a');

// A fake selector that logs "select <ref>" and returns the same selection for any reference: the
// test host and kWs. `VerifySelection` accepts every selection.
class Selector final : public workspace::Selector {
public:
    // Shared with the fixture and the other fakes, so the log shows the order of calls across all
    // ports.
    std::vector<std::string>& calls;
    explicit Selector(std::vector<std::string>& c) : calls(c) {}
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool) override {
        calls.push_back("select " + ref);
        workspace::Selection s;
        s.Session.Host = "https://platform.test";
        s.WorkspaceID = kWs;
        return s;
    }
    // Forwards to `Select`, so optional selections are logged as "select" too.
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& ref,
                                                      const std::string& p) override {
        return Select(c, ref, p, true);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
};

// A fake resolver that logs "resolve <profile>" and returns a session carrying only the test host,
// with no workspace.
class Resolver final : public workspace::Resolver {
public:
    std::vector<std::string>& calls;
    explicit Resolver(std::vector<std::string>& c) : calls(c) {}
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        calls.push_back("resolve " + profile);
        auth::Session s;
        s.Host = "https://platform.test";
        return s;
    }
};

ports::Credential cred(std::string id, std::string slug, std::string name) {
    ports::Credential c;
    c.ID = std::move(id);
    c.Slug = std::move(slug);
    c.Name = std::move(name);
    return c;
}

// Implements both the credential API and the static update port, so a single log records listing,
// grants, contract reads and patches. `contract` is what the next contract read returns, and
// `sent` keeps the last patched request.
class Platform final : public API, public ports::StaticUpdateAPI {
public:
    std::vector<std::string>& calls;
    std::vector<ports::Credential> credentials;
    std::vector<ports::CredentialGrant> grants;
    ports::StaticUpdateContract contract;
    ports::StaticUpdateRequest sent;
    explicit Platform(std::vector<std::string>& c) : calls(c) {}

    errs::Result<ports::CredentialGrant> CreateGrant(const ctx::Context&, const std::string&, const std::string&,
                                                     const std::string& id, const std::string& ws) override {
        calls.push_back("grant " + id + " " + ws);
        ports::CredentialGrant g;
        g.CredentialID = id;
        g.WorkspaceID = ws;
        return g;
    }
    // Pages are one-based slices of `credentials`. For example, with 250 credentials and size 100,
    // Pages = (250+99)/100 = 3, and page 3 holds indices 200 to 249.
    errs::Result<ports::CredentialPage> ListCredentials(const ctx::Context&, const std::string&, const std::string&,
                                                        int64_t page, int64_t size) override {
        calls.push_back("list " + std::to_string(page) + "/" + std::to_string(size));
        ports::CredentialPage p;
        p.Page = page;
        p.Size = size;
        p.Total = static_cast<int64_t>(credentials.size());
        p.Pages = (p.Total + size - 1) / size;
        for (int64_t i = (page - 1) * size; i < std::min<int64_t>(page * size, p.Total); ++i) {
            p.Items.push_back(credentials[static_cast<size_t>(i)]);
        }
        return p;
    }
    // Returns every configured grant whatever the ID, so the service itself must choose the grant
    // for the selected workspace.
    errs::Result<std::vector<ports::CredentialGrant>> ListGrants(const ctx::Context&, const std::string&,
                                                                 const std::string&, const std::string& id) override {
        calls.push_back("grants " + id);
        return grants;
    }
    errs::Status RevokeGrant(const ctx::Context&, const std::string&, const std::string&, const std::string& id,
                             const std::string& grant) override {
        calls.push_back("revoke " + id + " " + grant);
        return {};
    }
    // Echoes the request's revision into the result. Together with `sent`, this lets a test see
    // which revision the service actually sent.
    errs::Result<ports::StaticUpdateResult> ApplyStaticUpdate(const ctx::Context&, const std::string&,
                                                              const std::string&, const ports::StaticUpdateTarget& t,
                                                              const ports::StaticUpdateRequest& r) override {
        calls.push_back("patch " + t.Resource.value + " " + t.CredentialID + " ws=" + t.WorkspaceID);
        sent = r;
        ports::StaticUpdateResult res;
        res.CredentialID = t.CredentialID;
        res.Revision = r.Revision;
        return res;
    }
    // The "contract" prefix in the log tells ChecksInOrder whether a failure came before or after
    // the server contract was read.
    errs::Result<ports::StaticUpdateContract> GetStaticUpdateContract(const ctx::Context&, const std::string&,
                                                                      const std::string&,
                                                                      const ports::StaticUpdateTarget& t) override {
        calls.push_back("contract " + t.Resource.value + " " + t.CredentialID + " ws=" + t.WorkspaceID);
        return contract;
    }
};

// A `std::nullopt` secret marks a field as unmarked; the cases show that the service treats it
// like a secret field for --field.
ports::SetupFieldRequirement requirement(std::string key, std::optional<bool> secret, std::string group) {
    ports::SetupFieldRequirement f;
    f.Key = std::move(key);
    f.Secret = secret;
    f.Group = std::move(group);
    return f;
}

// Members are constructed in declaration order, so `calls` must come before the fakes that hold a
// reference to it. `svc` gets the platform both as its API and as its static update port.
struct Fixture {
    std::vector<std::string> calls;
    Selector selector{calls};
    Resolver resolver{calls};
    Platform platform{calls};
    Service svc = New(&resolver, &platform, {WithWorkspaceSelector(&selector), WithStaticUpdates(&platform)});
    // Sets a valid, routing-editable contract with four fields: non-secret "region", secret
    // "api_key", unmarked "label", and "base_url" in the routing group.
    Fixture() {
        platform.contract.Revision = kRevision;
        platform.contract.RoutingEditable = true;
        platform.contract.Fields = {requirement("region", false, "connection_config"),
                                    requirement("api_key", true, "credentials"),
                                    requirement("label", std::nullopt, "connection_config"),
                                    requirement("base_url", false, "routing")};
    }
};

ports::StaticUpdateRequest with_name(std::string name) {
    ports::StaticUpdateRequest r;
    r.Name = std::move(name);
    return r;
}

// Each case changes an otherwise valid request or contract so that one check fails, or none does.
// Cases that pair two faults show which check wins, for example a blank header before a duplicate
// key, or a bad revision before routing.
TEST(ApplyStaticUpdate, ChecksInOrder) {
    struct Case {
        const char* what;
        std::function<void(ports::StaticUpdateRequest&, ports::StaticUpdateContract&)> set;
        int code;  // 0: sent
        const char* message;
        bool contract_read;
    };
    using R = ports::StaticUpdateRequest;
    using K = ports::StaticUpdateContract;
    // Checks on the request alone (nothing to change, blank metadata, a key in both maps) fail
    // with exit 2 before the contract read. Checks that need the contract follow it: a malformed
    // revision exits 1, and routing or field rules exit 2. A present but empty `AllowedHosts`
    // counts as a routing change. A later requirement with the same key overrides an earlier one,
    // so re-marking "label" as non-secret admits it through --field.
    const Case cases[] = {
        {"nothing to change", [](R& r, K&) { r.Name.reset(); }, 2,
         "supply a name, routing change, --field or --values-from -", false},
        {"blank name", [](R& r, K&) { r.Name = "   "; }, 2, "supplied update metadata cannot be blank", false},
        {"blank header before duplicate", [](R& r, K&) { r.InjectHeader = "\t"; r.Fields["a"] = "1"; r.Values["a"] = "2"; },
         2, "supplied update metadata cannot be blank", false},
        {"key in both maps", [](R& r, K&) { r.Fields["region"] = "us"; r.Values["region"] = "eu"; }, 2,
         "duplicate field input; supply each key once across --field and --values-from", false},
        {"upper-case revision", [](R&, K& k) { k.Revision = std::string(64, 'A'); }, 1,
         "server returned an invalid static update revision", true},
        {"63-digit revision", [](R&, K& k) { k.Revision = std::string(63, 'a'); }, 1,
         "server returned an invalid static update revision", true},
        {"revision checked before routing", [](R& r, K& k) { k.Revision = "r1"; k.RoutingEditable = false; r.BaseURL = "https://x"; },
         1, "server returned an invalid static update revision", true},
        {"routing not editable", [](R& r, K& k) { k.RoutingEditable = false; r.BaseURL = "https://b.example"; }, 2,
         "routing is catalog-controlled or unavailable for this credential", true},
        {"empty allowlist is a routing change", [](R& r, K& k) { k.RoutingEditable = false; r.AllowedHosts = std::vector<std::string>{}; },
         2, "routing is catalog-controlled or unavailable for this credential", true},
        {"name change proceeds without routing", [](R&, K& k) { k.RoutingEditable = false; }, 0, "", true},
        {"unknown field", [](R& r, K&) { r.Fields["colour"] = "red"; }, 2,
         "unknown update field; use the server's current setup requirements", true},
        {"routing-group field through --field", [](R& r, K&) { r.Fields["base_url"] = "https://x"; }, 2,
         "unknown update field; use the server's current setup requirements", true},
        {"routing-group field through values", [](R& r, K&) { r.Values["base_url"] = "https://x"; }, 2,
         "unknown update field; use the server's current setup requirements", true},
        {"secret field as metadata", [](R& r, K&) { r.Fields["api_key"] = "x"; }, 2,
         "secret fields require --values-from -; --field accepts non-secret metadata only", true},
        {"unmarked field as metadata", [](R& r, K&) { r.Fields["label"] = "x"; }, 2,
         "secret fields require --values-from -; --field accepts non-secret metadata only", true},
        {"non-secret field as metadata", [](R& r, K&) { r.Fields["region"] = "us"; }, 0, "", true},
        {"any known field through values", [](R& r, K&) { r.Values["api_key"] = "k"; r.Values["label"] = "l"; r.Values["region"] = "us"; },
         0, "", true},
        {"later requirement stands", [](R& r, K& k) { k.Fields.push_back(requirement("label", false, "x")); r.Fields["label"] = "l"; },
         0, "", true},
        {"allowlist entries are not checked", [](R& r, K&) { r.AllowedHosts = std::vector<std::string>{"  "}; }, 0, "", true},
    };
    // Each case gets a fresh fixture, so the call logs and contract changes of one case cannot
    // leak into the next.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Fixture f;
        ports::StaticUpdateRequest req = with_name("New name");
        // This value is overwritten: a successful case expects the contract's kRevision in the
        // request sent, not the caller's value.
        req.Revision = "chosen by caller";
        tc.set(req, f.platform.contract);
        auth::Session session;
        ports::StaticUpdateTarget t;
        t.Resource = ports::StaticUpdateResource(ports::kStaticUpdateCredential);
        t.CredentialID = "id";
        // Calls the free function directly with the platform as port and a target with no
        // workspace.
        auto got = ApplyStaticUpdate(ctx::Context::background(), &f.platform, session, t, req);
        // True when the first logged call is the contract read.
        const bool read = !f.calls.empty() && f.calls.front().rfind("contract", 0) == 0;
        EXPECT_EQ(read, tc.contract_read);
        if (tc.code == 0) {
            ASSERT_TRUE(got.ok()) << got.error()->message();
            // Exactly the contract read followed by the patch.
            ASSERT_EQ(f.calls.size(), 2u);
            EXPECT_EQ(f.platform.sent.Revision, kRevision);
            continue;
        }
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(clierr::ExitCode(got.error()), tc.code);
        EXPECT_EQ(got.error()->message(), tc.message);
        // These validation errors expose the same text as their safe message. The Resolve failures
        // below do not.
        EXPECT_EQ(got.error()->safe_message().value_or(""), tc.message);
        // At most the contract read was logged; no patch was sent.
        EXPECT_LE(f.calls.size(), 1u) << "nothing is patched";
    }
}

// Without a static update port the call fails with exit 1 before anything else happens.
TEST(ApplyStaticUpdate, WithoutThePortFailsWithOne) {
    auto got = ApplyStaticUpdate(ctx::Context::background(), nullptr, {}, {}, with_name("n"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(clierr::ExitCode(got.error()), 1);
    EXPECT_EQ(got.error()->message(), "static credential updates are unavailable");
}

// A UUID reference, in any case or inside braces, returns the lower-case ID without listing. Any
// other reference lists the credentials. An exact slug match beats a name match. Names compare
// case-insensitively, so "WAREHOUSE" finds b's name, while "Warehouse-Key" matches nothing because
// a dash is not a space. Two names equal to "crm" make the reference ambiguous (exit 2), and the
// message lists the slugs sorted. No match gives exit 4. Neither failure has a safe message.
TEST(Resolve, Rules) {
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
    const std::string b = "bbbbbbbb-0000-4000-8000-000000000002";
    const std::string c = "cccccccc-0000-4000-8000-000000000003";
    struct Case {
        const char* reference;
        std::string id;  // empty: failure
        int code;
        const char* message;
        bool listed;
    };
    const Case cases[] = {
        {"CCCCCCCC-0000-4000-8000-000000000003", c, 0, "", false},
        {"{dddddddd-0000-4000-8000-000000000004}", "dddddddd-0000-4000-8000-000000000004", 0, "", false},
        {"warehouse", a, 0, "", true},     // a's slug wins over b's name
        {"WAREHOUSE", b, 0, "", true},     // slugs compare exactly: b's name under lower-casing
        {"Warehouse-Key", "", 4, "no credential matches \"Warehouse-Key\"", true},
        {"WAREHOUSE KEY", a, 0, "", true},
        {"crm", "", 2,
         "\"crm\" is ambiguous (2 credentials share that name) -- pass the credential id or its unique ref (slug: "
         "crm-a, crm-b)",
         true},
        {"nothing", "", 4, "no credential matches \"nothing\"", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.reference);
        Fixture f;
        f.platform.credentials = {cred(a, "warehouse", "Warehouse Key"), cred(b, "wh", "warehouse"),
                                  cred(c, "crm-b", "CRM"), cred("e", "crm-a", "crm")};
        auto got = f.svc.Resolve(ctx::Context::background(), {}, tc.reference);
        EXPECT_EQ(!f.calls.empty(), tc.listed);
        if (tc.code == 0) {
            ASSERT_TRUE(got.ok()) << got.error()->message();
            EXPECT_EQ(*got, tc.id);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(clierr::ExitCode(got.error()), tc.code);
            EXPECT_EQ(got.error()->message(), tc.message);
            EXPECT_EQ(got.error()->safe_message().value_or(""), "");
        }
    }
}

// 250 credentials in pages of 100 take three list calls after the profile is resolved, and the
// listing stops after page 3.
TEST(Service, ListReadsEveryPageOfHundred) {
    Fixture f;
    for (int i = 0; i < 250; ++i) f.platform.credentials.push_back(cred("id" + std::to_string(i), "s", "n"));
    auto got = f.svc.List(ctx::Context::background(), "work");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), 250u);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve work", "list 1/100", "list 2/100", "list 3/100"}));
}

// Revoke selects the workspace, lists the credential's grants and revokes the grant whose
// workspace is the selected one. When no grant matches, it fails with exit 4 and does not call
// revoke.
TEST(Service, GrantsAndRevoke) {
    const std::string id = "aaaaaaaa-0000-4000-8000-000000000001";
    Fixture f;
    ports::CredentialGrant other;
    other.ID = "g-other";
    other.WorkspaceID = "22222222-2222-4222-8222-222222222222";
    f.platform.grants = {other};
    auto none = f.svc.Revoke(ctx::Context::background(), "p", id, "finance");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(clierr::ExitCode(none.error()), 4);
    EXPECT_EQ(none.error()->message(), "credential \"" + id + "\" is not granted to workspace \"finance\"");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "grants " + id}));

    f.calls.clear();
    ports::CredentialGrant mine;
    mine.ID = "g-mine";
    mine.WorkspaceID = kWs;
    f.platform.grants = {other, mine};
    auto revoked = f.svc.Revoke(ctx::Context::background(), "p", id, "finance");
    ASSERT_TRUE(revoked.ok());
    EXPECT_EQ(*revoked, id);
    // The grant for kWs is revoked by its grant ID, and the credential ID is returned.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "grants " + id, "revoke " + id + " g-mine"}));

    f.calls.clear();
    ASSERT_TRUE(f.svc.Grant(ctx::Context::background(), "p", id, "finance").ok());
    ASSERT_TRUE(f.svc.Grants(ctx::Context::background(), "p", id).ok());
    // Grant uses the selected workspace, while Grants only resolves the profile and needs no
    // workspace.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "grant " + id + " " + kWs, "resolve p",
                                                 "grants " + id}));
}

// An empty workspace resolves the profile and targets no workspace. A named one is selected and
// its ID goes into both the contract read and the patch.
TEST(Service, UpdateTargetsWithAndWithoutWorkspace) {
    const std::string id = "aaaaaaaa-0000-4000-8000-000000000001";
    Fixture f;
    ASSERT_TRUE(f.svc.Update(ctx::Context::background(), "p", "", id, with_name("n")).ok());
    EXPECT_EQ(f.calls, (std::vector<std::string>{"resolve p", "contract credential " + id + " ws=",
                                                 "patch credential " + id + " ws="}));
    f.calls.clear();
    ASSERT_TRUE(f.svc.Update(ctx::Context::background(), "p", "finance", id, with_name("n")).ok());
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "contract credential " + id + " ws=" + kWs,
                                                 "patch credential " + id + " ws=" + kWs}));
}

}  // namespace
}  // namespace vexamoor::credential
