// Users, roles, Workspace members, billing and Connections through the
// gateway over real loopback HTTP against the fake platform: exact requests,
// record mapping, identifier checks in order, failure mapping, and that
// nothing a Connection request carries can come back in a message.
#include <gtest/gtest.h>

#include <functional>

#include "adapters/httpclient/client.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/gateway_testutil.h"
#include "clierr/clierr.h"
#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"

namespace vexamoor::platformapi {
namespace {
namespace gateway_people {

using testsupport::Exchange;
using testsupport::FakePlatform;
using testsupport::RecordedRequest;

// The bearer token the fixture tells the fake to accept.
const char* kToken = "token-people";
// A Workspace the fixture registers; it is the usual home of members and Connections.
const char* kWs = "3f1c2a8e-6b0d-4c55-9a2e-1d2f3a4b5c6d";
// A second registered Workspace. It is the target of moves and the "other Workspace" that must not
// see kWs's Connections.
const char* kWs2 = "4e2d3b9f-7c1e-4d66-8b3f-2e3f4a5b6c7d";
const char* kOwner = "0f1e2d3c-4b5a-4968-8776-655443322110";  // the fake's seeded owner
const char* kRole = "7a000000-0000-4000-8000-000000000002";   // the fake's "developer" role
// A well-formed UUID that the fake has no record for. It passes local parsing and reaches the
// platform, which answers 404.
const char* kAbsent = "99999999-9999-4999-8999-999999999999";
// The fragment makes client_with refuse this origin. Passing it shows which checks run before the
// origin is examined.
const char* kBadOrigin = "https://h.example#frag";
// The exact message the origin check gives for kBadOrigin.
const char* kBadOriginText = "platform host \"https://h.example#frag\" is not an absolute HTTP(S) URL";

// The platform member comes from StrictPlatformTest. Each test gets a fresh fake, client and
// gateway.
struct PeopleFixture : testutil::StrictPlatformTest {
    // One HTTP client with a ten-second timeout, passed to all three of the gateway's client
    // references.
    std::unique_ptr<httpclient::Client> http = httpclient::New(std::chrono::seconds(10));
    Gateway gw{*http, *http, *http};
    ctx::Context c = ctx::Context::background();

    // Seeds the fake with the accepted token and two Workspaces before each test.
    PeopleFixture() {
        platform.accept_token(kToken);
        platform.add_workspace({kWs, "finance", "Finance", "money", 1});
        platform.add_workspace({kWs2, "sales", "Sales", "", 1});
    }

    // Returns the most recent request the fake recorded. Call it only after a request reached the
    // fake, because back() on an empty list is undefined.
    RecordedRequest last() { return platform.server().requests().back(); }
    // Used around calls that must send nothing, to show the count did not move.
    size_t count() { return platform.server().request_count(); }

    // Answers "METHOD path" with one JSON body.
    void script(const std::string& method, const std::string& path, int status, const std::string& body) {
        // override_route replaces the fake's own answer for that method and path in every later
        // call.
        platform.override_route(method, path, status, body);
    }
};

using testutil::expect_failure;

// --- users --------------------------------------------------------------------------

TEST_F(PeopleFixture, ListUsersSendsSearchOnlyWhenGiven) {
    // Page 0 and size 0 are passed through unchanged; the gateway does not clamp them.
    auto all = gw.ListUsers(c, platform.url(), kToken, "", 0, 0);
    ASSERT_TRUE(all.ok()) << all.error()->message();
    EXPECT_EQ(last().target, "/api/users?page=0&size=0");
    EXPECT_EQ(last().header("Authorization"), std::string("Bearer ") + kToken);
    // Each request carries a 36-character X-Request-ID, the length of a UUID in text form.
    EXPECT_EQ(last().header("X-Request-ID").size(), 36u);
    ASSERT_EQ(all->Items.size(), 1u);
    // Comparing compact JSON checks every field of the record in one assertion.
    EXPECT_EQ(json::compact(json::to_json(all->Items[0])),
              json::compact(json::to_json(ports::User{kOwner, "owner@example.com", "Olive", "Owner", true, true})));
    EXPECT_EQ(all->Total, 1);
    EXPECT_EQ(all->Pages, 1);

    // The search text has a space, an ampersand and an equals sign. The expected query shows form
    // encoding: the space becomes + and the others become %26 and %3D.
    auto found = gw.ListUsers(c, platform.url(), kToken, "olive o&=", 2, 10);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(last().target, "/api/users?page=2&size=10&search=olive+o%26%3D");
    EXPECT_TRUE(found->Items.empty());
    // Page and Size echo the request even when no item matched.
    EXPECT_EQ(found->Page, 2);
    EXPECT_EQ(found->Size, 10);
}

// The first case sends no names; the second uses the display-name form. The expected bodies list
// keys alphabetically, and the second one keeps only the bare address.
TEST_F(PeopleFixture, CreateUserBodyAndMapping) {
    const struct {
        ports::UserCreate in;
        std::string body;
        std::string first, last;
    } cases[] = {
        {{"ann@example.com", "pw-1", "", ""}, R"({"email":"ann@example.com","password":"pw-1"})", "", ""},
        {{"Bob Builder <bob@example.com>", "pw-2", "Bob", "Builder"},
         R"({"email":"bob@example.com","first_name":"Bob","last_name":"Builder","password":"pw-2"})", "Bob",
         "Builder"},
    };
    for (const auto& cs : cases) {
        auto u = gw.CreateUser(c, platform.url(), kToken, cs.in);
        ASSERT_TRUE(u.ok()) << cs.body << ": " << u.error()->message();
        EXPECT_EQ(last().method, "POST");
        EXPECT_EQ(last().target, "/api/users");
        EXPECT_EQ(last().body, cs.body);
        // The fake assigns the id, so the test only checks its UUID length.
        EXPECT_EQ(u->ID.size(), 36u);
        EXPECT_EQ(u->FirstName, cs.first);
        EXPECT_EQ(u->LastName, cs.last);
        EXPECT_TRUE(u->Active);
        // The fake creates users active but not verified.
        EXPECT_FALSE(u->Verified);
    }
    // Searching "bob" finds the user made above, which shows the create reached the fake's store.
    auto listed = gw.ListUsers(c, platform.url(), kToken, "bob", 1, 50);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->Items.size(), 1u);
    EXPECT_EQ(listed->Items[0].Email, "bob@example.com");

    // The platform's own refusal keeps the common mapping and its detail.
    expect_failure(gw.CreateUser(c, platform.url(), kToken, {"ann@example.com", "x", "", ""}).error(), 2,
                   "the server rejected the request: REGISTER_USER_ALREADY_EXISTS");
    // Created is only 201 with its body.
    script("POST", "/api/users", 200, "{}");
    // With the route scripted to answer 200, creation fails with code 1 even though the body
    // parses.
    expect_failure(gw.CreateUser(c, platform.url(), kToken, {"c@example.com", "x", "", ""}).error(), 1,
                   "the server returned HTTP 200");
}

// A success answer that names no user or role is malformed (code 6), not an
// all-zero id.
TEST_F(PeopleFixture, RecordAnswersWithoutAnIdAreMalformed) {
    // A user record that is complete except for its id.
    const std::string user_no_id = R"({"email":"a@example.com","is_active":true,"is_verified":false})";
    const std::string users = "/api/users", roles = "/api/roles", assign = std::string("/api/roles/") + kRole + "/users";
    const struct {
        std::string name, method, path;
        int status;
        std::string body;
        std::function<errs::Error()> call;
    } cases[] = {
        {"null created user", "POST", users, 201, "null",
         [&] { return gw.CreateUser(c, platform.url(), kToken, {"a@example.com", "pw", "", ""}).error(); }},
        {"created user without id", "POST", users, 201, user_no_id,
         [&] { return gw.CreateUser(c, platform.url(), kToken, {"a@example.com", "pw", "", ""}).error(); }},
        {"deactivated user without id", "PUT", users + "/" + kOwner, 200, user_no_id,
         [&] { return gw.DeactivateUser(c, platform.url(), kToken, kOwner).error(); }},
        {"assigned user without id", "POST", assign, 201, user_no_id,
         [&] { return gw.AssignRole(c, platform.url(), kToken, kRole, kOwner).error(); }},
        {"listed user without id", "GET", users, 200,
         R"({"items":[)" + user_no_id + R"(],"page":1,"pages":1,"size":50,"total":1})",
         [&] { return gw.ListUsers(c, platform.url(), kToken, "", 1, 50).error(); }},
        {"null role listing", "GET", roles, 200, "null",
         [&] { return gw.ListRoles(c, platform.url(), kToken, 1, 50).error(); }},
        {"listed role without id", "GET", roles, 200,
         R"({"items":[{"name":"admin"}],"page":1,"pages":1,"size":50,"total":1})",
         [&] { return gw.ListRoles(c, platform.url(), kToken, 1, 50).error(); }},
    };
    // Each case scripts its own route, then makes the call. Every case must end in the same
    // malformed-answer failure with code 6.
    for (const auto& cs : cases) {
        script(cs.method, cs.path, cs.status, cs.body);
        const errs::Error e = cs.call();
        ASSERT_TRUE(e) << cs.name;
        expect_failure(e, 6, "the VexaMoor platform returned a malformed answer");
    }
}

TEST_F(PeopleFixture, CreateUserRefusesAnInvalidAddressBeforeSending) {
    const size_t before = count();
    // The bad inputs are: empty, no at-sign, two at-signs, an unclosed angle bracket, and a list
    // of two addresses.
    for (const char* bad : {"", "not-an-address", "a@b@c", "Ann <ann@example.com", "ann@example.com, bob@example.com"}) {
        auto u = gw.CreateUser(c, platform.url(), kToken, {bad, "secret-pw", "", ""});
        ASSERT_FALSE(u.ok()) << bad;
        // The address is quoted as a JSON string, so the expected text is built the same way, with
        // compact on json::Value.
        expect_failure(u.error(), 2, std::string("email address ") + json::compact(json::Value(bad)) +
                                         " is not a valid e-mail address");
        // The password must not leak into the refusal.
        EXPECT_EQ(u.error()->message().find("secret-pw"), std::string::npos);
    }
    // Local refusals send nothing, so the request count is unchanged.
    EXPECT_EQ(count(), before) << "nothing may reach the platform";
    // The origin is still examined first.
    expect_failure(gw.CreateUser(c, kBadOrigin, kToken, {"bad", "pw", "", ""}).error(), 2, kBadOriginText);
}

TEST_F(PeopleFixture, DeactivateUserSendsOnlyIsActiveFalse) {
    auto made = gw.CreateUser(c, platform.url(), kToken, {"dee@example.com", "pw", "Dee", ""});
    ASSERT_TRUE(made.ok());
    // The id comes from the user the fake just created, so the PUT targets a real record.
    auto off = gw.DeactivateUser(c, platform.url(), kToken, made->ID);
    ASSERT_TRUE(off.ok()) << off.error()->message();
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().target, "/api/users/" + made->ID);
    EXPECT_EQ(last().body, R"({"is_active":false})");
    EXPECT_FALSE(off->Active);
    // The returned record keeps the fields that were not sent, which shows the answer is mapped
    // rather than built from the request.
    EXPECT_EQ(off->FirstName, "Dee");
    EXPECT_EQ(off->Email, "dee@example.com");
    // An unknown user id reaches the platform and maps to code 4 with the platform's detail.
    expect_failure(gw.DeactivateUser(c, platform.url(), kToken, kAbsent).error(), 4,
                   "resource not found: Not Found");
}

// --- roles ------------------------------------------------------------------------------

TEST_F(PeopleFixture, RolesListAssignAndRevoke) {
    // The fake holds three roles. With a size of 2 that gives two pages, and page 1 holds the
    // first two roles.
    auto roles = gw.ListRoles(c, platform.url(), kToken, 1, 2);
    ASSERT_TRUE(roles.ok()) << roles.error()->message();
    EXPECT_EQ(last().target, "/api/roles?page=1&size=2");
    ASSERT_EQ(roles->Items.size(), 2u);
    EXPECT_EQ(roles->Items[1].ID, kRole);
    EXPECT_EQ(roles->Items[1].Name, "developer");
    EXPECT_EQ(roles->Items[1].Description, "The developer role");
    EXPECT_EQ(roles->Total, 3);
    EXPECT_EQ(roles->Pages, 2);
    auto rest = gw.ListRoles(c, platform.url(), kToken, 2, 2);
    ASSERT_TRUE(rest.ok());
    ASSERT_EQ(rest->Items.size(), 1u);
    EXPECT_EQ(rest->Items[0].Description, "") << "an absent description is empty";

    // kOwner gets the developer role. The body names only the user, and the role goes into the
    // path.
    auto assigned = gw.AssignRole(c, platform.url(), kToken, kRole, kOwner);
    ASSERT_TRUE(assigned.ok()) << assigned.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, std::string("/api/roles/") + kRole + "/users");
    EXPECT_EQ(last().body, std::string(R"({"user_id":")") + kOwner + "\"}");
    EXPECT_EQ(assigned->ID, kOwner);
    EXPECT_EQ(assigned->Email, "owner@example.com");
    // Assigning the same role twice draws a 409 that the shared mapping cannot use, so the result
    // is code 1 with the retry hint.
    expect_failure(gw.AssignRole(c, platform.url(), kToken, kRole, kOwner).error(), 1,
                   "the server returned HTTP 409 without a usable rejection; retry once, then contact VexaMoor "
                   "support if it persists");

    EXPECT_TRUE(gw.RevokeRole(c, platform.url(), kToken, kRole, kOwner).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().target, std::string("/api/roles/") + kRole + "/users/" + kOwner);
    // After the revoke, a second one finds nothing, which gives 404 and code 4.
    expect_failure(gw.RevokeRole(c, platform.url(), kToken, kRole, kOwner).error(), 4,
                   "resource not found: Not Found");
    // Only 204 is the platform's success.
    script("DELETE", std::string("/api/roles/") + kRole + "/users/" + kOwner, 200, "{}");
    expect_failure(gw.RevokeRole(c, platform.url(), kToken, kRole, kOwner).error(), 1, "the server returned HTTP 200");
}

// --- members ------------------------------------------------------------------------------

TEST_F(PeopleFixture, MemberLifecycle) {
    // All member calls share this path; per-member calls add the user id.
    const std::string members = std::string("/api/workspaces/") + kWs + "/members";
    auto list = gw.ListMembers(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(list.ok()) << list.error()->message();
    EXPECT_EQ(last().target, members);
    // The fake seeds each Workspace with only its owner.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(json::compact(json::to_json((*list)[0])),
              json::compact(json::to_json(
                  ports::WorkspaceMember{kOwner, kWs, "owner@example.com", "Olive", "Owner", "owner"})));

    auto user = gw.CreateUser(c, platform.url(), kToken, {"mo@example.com", "pw", "", ""});
    ASSERT_TRUE(user.ok());
    // An empty role is sent as such; the platform judges it.
    expect_failure(gw.AddMember(c, platform.url(), kToken, kWs, user->ID, "").error(), 2,
                   "the server rejected the request");
    // The empty role is present in the body as "role":"".
    EXPECT_EQ(last().body, R"({"role":"","user_id":")" + user->ID + "\"}");

    auto added = gw.AddMember(c, platform.url(), kToken, kWs, user->ID, "viewer");
    ASSERT_TRUE(added.ok()) << added.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, members);
    EXPECT_EQ(added->UserID, user->ID);
    EXPECT_EQ(added->WorkspaceID, kWs);
    EXPECT_EQ(added->Role, "viewer");
    // The user was created without names, so the member's names are empty strings.
    EXPECT_EQ(added->FirstName, "");
    EXPECT_EQ(added->LastName, "");

    auto changed = gw.UpdateMemberRole(c, platform.url(), kToken, kWs, user->ID, "member");
    ASSERT_TRUE(changed.ok()) << changed.error()->message();
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().target, members + "/" + user->ID);
    EXPECT_EQ(last().body, R"({"role":"member"})");
    EXPECT_EQ(changed->Role, "member");
    // The owner plus the new member make two.
    ASSERT_EQ(gw.ListMembers(c, platform.url(), kToken, kWs)->size(), 2u);

    EXPECT_TRUE(gw.RemoveMember(c, platform.url(), kToken, kWs, user->ID).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().target, members + "/" + user->ID);
    EXPECT_EQ(gw.ListMembers(c, platform.url(), kToken, kWs)->size(), 1u);
    expect_failure(gw.RemoveMember(c, platform.url(), kToken, kWs, user->ID).error(), 4,
                   "resource not found: Not Found");
    // An unknown Workspace id reaches the platform and comes back as 404.
    expect_failure(gw.ListMembers(c, platform.url(), kToken, kAbsent).error(), 4, "resource not found: Not Found");
    // Removal succeeds only on 204.
    script("DELETE", members + "/" + user->ID, 200, "{}");
    expect_failure(gw.RemoveMember(c, platform.url(), kToken, kWs, user->ID).error(), 1,
                   "the server returned HTTP 200");
    // An answer in another shape than the declared list is a failed call.
    script("GET", members, 200, R"({"items":[]})");
    // An object where a list is declared fails decoding, and the test pins code 6 and this message
    // for it.
    expect_failure(gw.ListMembers(c, platform.url(), kToken, kWs).error(), 6, "could not reach the VexaMoor platform");
}

// --- billing --------------------------------------------------------------------------------

TEST_F(PeopleFixture, BillingSummaryFlattensUsageLines) {
    // These values come from the fake's default billing answer.
    auto s = gw.BillingSummary(c, platform.url(), kToken);
    ASSERT_TRUE(s.ok()) << s.error()->message();
    EXPECT_EQ(last().target, "/api/billing/summary");
    EXPECT_EQ(s->Tenant, "acme");
    EXPECT_EQ(s->PlanID, "pro");
    EXPECT_EQ(s->PlanName, "Pro");
    EXPECT_EQ(s->Status, "active");
    EXPECT_FALSE(s->Blocked);
    EXPECT_EQ(s->BlockReason, "");
    EXPECT_EQ(s->PeriodStart, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(s->PeriodEnd, "2024-02-01T00:00:00+00:00");
    ASSERT_EQ(s->Resources.size(), 2u) << "the document resource has no usage line";
    EXPECT_EQ(json::compact(json::to_json(s->Resources[1])),
              json::compact(json::to_json(
                  ports::BillingResourceUsage{"llm:chat-fast", "output_tokens", "tokens", "month", 4000, 3600, 0, 400})));

    // Builds one usage line with meter "mN" and used N. The limit is 2^53+1, which cannot survive
    // a trip through a double, and the extra counters must be ignored.
    auto usage = [](int n) {
        return R"({"meter_code":"m)" + std::to_string(n) + R"(","unit":"u","period":"p","used":)" +
               std::to_string(n) +
               R"(,"limit":9007199254740993,"remaining":-1,"overage":0,"granted":1,"included":2,"reserved":3})";
    };
    // Builds one resource; an empty lines argument gives "usage":[].
    auto resource = [](const std::string& id, const std::string& lines) {
        return R"({"resource_id":")" + id + R"(","resource_kind":"k","resource_name":"n","enabled":true,"usage":[)" +
               lines + "]}";
    };
    // The shared head of a scripted summary, with a blocked past_due plan and fixed period
    // strings.
    const std::string head = R"({"tenant_id":"tid","tenant_slug":"slug","plan_id":"enterprise","plan_name":"E",)"
                             R"("status":"past_due","blocked":true,"block_reason":"unpaid",)"
                             R"("billing_period":{"start":"s","end":"e"},"resources":[)";
    script("GET", "/api/billing/summary", 200,
           head + resource("r1", usage(1) + "," + usage(2)) + "," + resource("r2", "") + "," +
               resource("r3", usage(3) + "," + usage(4)) + "]}");
    auto four = gw.BillingSummary(c, platform.url(), kToken);
    ASSERT_TRUE(four.ok()) << four.error()->message();
    EXPECT_EQ(four->Tenant, "slug");
    EXPECT_EQ(four->BlockReason, "unpaid");
    EXPECT_TRUE(four->Blocked);
    EXPECT_EQ(four->PeriodStart + four->PeriodEnd, "se");
    ASSERT_EQ(four->Resources.size(), 4u);
    // The expected owner of each flattened line, in answer order.
    const char* owners[] = {"r1", "r1", "r3", "r3"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(four->Resources[i].Resource, owners[i]);
        EXPECT_EQ(four->Resources[i].Meter, "m" + std::to_string(i + 1));
        EXPECT_EQ(four->Resources[i].Used, int64_t(i + 1));
        // An exact 64-bit compare, so losing precision through a double would fail here.
        EXPECT_EQ(four->Resources[i].Limit, 9007199254740993LL);
        EXPECT_EQ(four->Resources[i].Remaining, -1);
    }
    // A single resource with an empty usage list flattens to nothing.
    script("GET", "/api/billing/summary", 200, head + resource("r1", "") + "]}");
    auto none = gw.BillingSummary(c, platform.url(), kToken);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->Resources.empty());
}

TEST_F(PeopleFixture, UsageLedgerAndGrantsQueries) {
    // The filters fill UsageFilters by position: meter, resource, since, until, limit, offset.
    // Here only limit and offset are set, and both are still sent.
    auto all = gw.UsageLedger(c, platform.url(), kToken, {"", "", std::nullopt, std::nullopt, 50, 0});
    ASSERT_TRUE(all.ok()) << all.error()->message();
    EXPECT_EQ(last().target, "/api/billing/usage-ledger?limit=50&offset=0");
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ(json::compact(json::to_json((*all)[2])),
              json::compact(json::to_json(ports::UsageLedgerEntry{"2024-01-05T12:00:00+00:00", "document:parse",
                                                                  "pages", "pages", 12, "function"})));

    // The fractional second and the +02:00 offset must be sent as written, not normalised to UTC.
    const auto since = timeutil::parse_rfc3339("2024-01-04T00:00:00.5+02:00");
    const auto until = timeutil::parse_rfc3339("2024-01-06T00:00:00Z");
    ASSERT_TRUE(since.ok() && until.ok());
    auto some = gw.UsageLedger(c, platform.url(), kToken, {"output_tokens", "llm:chat-fast", *since, *until, 0, 0});
    ASSERT_TRUE(some.ok()) << some.error()->message();
    // The parameters come in a fixed order: resource_id, meter_code, from, to, limit, offset. The
    // colon and the plus sign are percent-encoded.
    EXPECT_EQ(last().target,
              "/api/billing/usage-ledger?resource_id=llm%3Achat-fast&meter_code=output_tokens&"
              "from=2024-01-04T00%3A00%3A00.5%2B02%3A00&to=2024-01-06T00%3A00%3A00Z&limit=0&offset=0");

    // Only the resource filter is set; with limit 1 and offset 1 the fake returns its second
    // matching entry.
    auto ledger = gw.UsageLedger(c, platform.url(), kToken, {"", "llm:chat-fast", std::nullopt, std::nullopt, 1, 1});
    ASSERT_TRUE(ledger.ok());
    EXPECT_EQ(last().target, "/api/billing/usage-ledger?resource_id=llm%3Achat-fast&limit=1&offset=1");
    ASSERT_EQ(ledger->size(), 1u);
    EXPECT_EQ((*ledger)[0].Meter, "output_tokens");

    // A limit of 0 makes the fake return no grants, and the result is an empty list.
    auto grants = gw.UsageGrants(c, platform.url(), kToken, 0, 0);
    ASSERT_TRUE(grants.ok()) << grants.error()->message();
    EXPECT_EQ(last().target, "/api/billing/usage-grants?limit=0&offset=0");
    EXPECT_TRUE(grants->empty());
    grants = gw.UsageGrants(c, platform.url(), kToken, 10, 0);
    ASSERT_TRUE(grants.ok());
    ASSERT_EQ(grants->size(), 2u);
    EXPECT_EQ(json::compact(json::to_json((*grants)[1])),
              json::compact(json::to_json(ports::UsageGrant{"2024-01-09T00:00:00+00:00", "document:parse", "pages",
                                                            "pages", 1024, "support goodwill"})));

    script("GET", "/api/billing/usage-grants", 403, R"({"detail":"billing admins only"})");
    // 403 maps to code 5, with the platform's detail appended to the message.
    expect_failure(gw.UsageGrants(c, platform.url(), kToken, 10, 0).error(), 5,
                   "permission denied for this operation: billing admins only");
    script("GET", "/api/billing/usage-ledger", 503, "");
    // A default-constructed filter set is enough to reach the 503 mapping, which gives code 6.
    expect_failure(gw.UsageLedger(c, platform.url(), kToken, {}).error(), 6,
                   "the VexaMoor platform is temporarily unavailable");
}

// --- identifier checks -------------------------------------------------------------------

TEST_F(PeopleFixture, ChecksComeBeforeAnyRequestInOrder) {
    // Every call below uses the bad origin. Each case expects the first failing check in that
    // method's order, and no call may send a request.
    const size_t before = count();
    // A Connection id that is not a UUID, so SubmitSetup must fail on it after the Workspace id.
    ports::SetupRequest bad_conn;
    bad_conn.Target = ports::SetupTarget("custom_connection");
    bad_conn.ConnectionID = "c1";
    // No Connection id, so SubmitSetup gets past the id checks and fails on the origin.
    ports::SetupRequest good;
    good.Target = ports::SetupTarget("custom_connection");
    const std::string bo = kBadOrigin;
    const struct {
        const char* name;
        errs::Error err;
        std::string message;
    } cases[] = {
        {"list users origin", gw.ListUsers(c, bo, kToken, "", 1, 1).error(), kBadOriginText},
        {"deactivate", gw.DeactivateUser(c, bo, kToken, "u").error(), "user id \"u\" is not a UUID"},
        {"deactivate origin", gw.DeactivateUser(c, bo, kToken, kOwner).error(), kBadOriginText},
        {"roles origin", gw.ListRoles(c, bo, kToken, 1, 1).error(), kBadOriginText},
        {"assign: role first", gw.AssignRole(c, bo, kToken, "r", "u").error(), "role id \"r\" is not a UUID"},
        {"assign: user", gw.AssignRole(c, bo, kToken, kRole, "u").error(), "user id \"u\" is not a UUID"},
        {"assign: origin", gw.AssignRole(c, bo, kToken, kRole, kOwner).error(), kBadOriginText},
        {"revoke: role first", gw.RevokeRole(c, bo, kToken, "r", "u").error(), "role id \"r\" is not a UUID"},
        {"revoke: user", gw.RevokeRole(c, bo, kToken, kRole, "u").error(), "user id \"u\" is not a UUID"},
        {"members", gw.ListMembers(c, bo, kToken, "w").error(), "workspace id \"w\" is not a UUID"},
        {"add: workspace first", gw.AddMember(c, bo, kToken, "w", "u", "x").error(),
         "workspace id \"w\" is not a UUID"},
        {"add: user", gw.AddMember(c, bo, kToken, kWs, "u", "x").error(), "user id \"u\" is not a UUID"},
        {"remove: workspace first", gw.RemoveMember(c, bo, kToken, "w", "u").error(),
         "workspace id \"w\" is not a UUID"},
        {"remove: user", gw.RemoveMember(c, bo, kToken, kWs, "u").error(), "user id \"u\" is not a UUID"},
        {"update: workspace first", gw.UpdateMemberRole(c, bo, kToken, "w", "u", "x").error(),
         "workspace id \"w\" is not a UUID"},
        {"update: user", gw.UpdateMemberRole(c, bo, kToken, kWs, "u", "x").error(), "user id \"u\" is not a UUID"},
        {"update: origin", gw.UpdateMemberRole(c, bo, kToken, kWs, kOwner, "x").error(), kBadOriginText},
        {"billing", gw.BillingSummary(c, bo, kToken).error(), kBadOriginText},
        {"ledger", gw.UsageLedger(c, bo, kToken, {}).error(), kBadOriginText},
        {"grants", gw.UsageGrants(c, bo, kToken, 1, 0).error(), kBadOriginText},
        {"connection: workspace first", gw.Connection(c, bo, kToken, "w", "c").error(),
         "workspace id \"w\" is not a UUID"},
        {"connection: connection", gw.Connection(c, bo, kToken, kWs, "c").error(),
         "connection id \"c\" is not a UUID"},
        {"connection: origin", gw.Connection(c, bo, kToken, kWs, kAbsent).error(), kBadOriginText},
        {"delete: workspace first", gw.DeleteConnection(c, bo, kToken, "w", "c").error(),
         "workspace id \"w\" is not a UUID"},
        {"delete: connection", gw.DeleteConnection(c, bo, kToken, kWs, "c").error(),
         "connection id \"c\" is not a UUID"},
        {"probe: workspace first", gw.ConnectionProbeContract(c, bo, kToken, "w", "c", "", false).error(),
         "workspace id \"w\" is not a UUID"},
        {"probe: connection", gw.ConnectionProbeContract(c, bo, kToken, kWs, "c", "", false).error(),
         "connection id \"c\" is not a UUID"},
        {"call session", gw.CreateConnectionCallSession(c, bo, kToken, "w").error(),
         "workspace id \"w\" is not a UUID"},
        {"call session origin", gw.CreateConnectionCallSession(c, bo, kToken, kWs).error(), kBadOriginText},
        {"list: workspace before origin", gw.ListConnections(c, bo, kToken, "12").error(),
         "workspace id \"12\" is not a UUID"},
        {"list: origin", gw.ListConnections(c, bo, kToken, "").error(), kBadOriginText},
        {"move: source first", gw.MoveConnection(c, bo, kToken, "s", "c", "t").error(),
         "source workspace id \"s\" is not a UUID"},
        {"move: target before connection", gw.MoveConnection(c, bo, kToken, kWs, "c", "t").error(),
         "target workspace id \"t\" is not a UUID"},
        {"move: connection", gw.MoveConnection(c, bo, kToken, kWs, "c", kWs2).error(),
         "connection id \"c\" is not a UUID"},
        {"move: origin", gw.MoveConnection(c, bo, kToken, kWs, kAbsent, kWs2).error(), kBadOriginText},
        {"setup contracts", gw.ListSetupContracts(c, bo, kToken).error(), kBadOriginText},
        {"setup contract", gw.SetupContract(c, bo, kToken, ports::SetupTarget("not a target"), "").error(),
         kBadOriginText},
        {"submit: workspace first", gw.SubmitSetup(c, bo, kToken, "w", bad_conn).error(),
         "workspace id \"w\" is not a UUID"},
        {"submit: connection", gw.SubmitSetup(c, bo, kToken, kWs, bad_conn).error(),
         "connection id \"c1\" is not a UUID"},
        {"submit: origin", gw.SubmitSetup(c, bo, kToken, kWs, good).error(), kBadOriginText},
    };
    // Every local refusal must map to exit code 2.
    for (const auto& cs : cases) {
        ASSERT_TRUE(cs.err) << cs.name;
        EXPECT_EQ(cs.err->message(), cs.message) << cs.name;
        EXPECT_EQ(clierr::ExitCode(cs.err), 2) << cs.name;
    }
    // No case may have sent anything.
    EXPECT_EQ(count(), before);
}

// --- Connections ------------------------------------------------------------------------

TEST_F(PeopleFixture, SetupContractsAreMapped) {
    // The fake offers four setup contracts, and the first is the GitHub catalog entry.
    auto all = gw.ListSetupContracts(c, platform.url(), kToken);
    ASSERT_TRUE(all.ok()) << all.error()->message();
    EXPECT_EQ(last().target, "/api/connections/setup-contracts");
    ASSERT_EQ(all->size(), 4u);
    const ports::SetupContract& gh = (*all)[0];
    EXPECT_EQ(gh.Target.value, "catalog_connection");
    EXPECT_EQ(gh.ProviderID, "github");
    EXPECT_EQ(gh.Description, std::optional<std::string>("Repositories and issues"));
    EXPECT_TRUE(gh.Capabilities.Proxyable);
    EXPECT_EQ(gh.PossibleActions, (std::vector<std::string>{"open_redirect", "await_callback", "complete"}));
    ASSERT_EQ(gh.AuthOptions.size(), 1u);
    EXPECT_EQ(gh.AuthOptions[0].AuthorizationKind, "oauth2_code");
    EXPECT_TRUE(gh.AuthOptions[0].Fields.empty());
    ASSERT_TRUE(gh.Authorization);
    EXPECT_EQ(gh.Authorization->Kind, "oauth2_code");
    EXPECT_EQ(gh.Authorization->KnownScopes, (std::vector<std::string>{"repo", "read:org"}));
    EXPECT_EQ(gh.Authorization->BYOAllowed, std::optional<bool>(true));
    // The custom contract has no description and no authorization, and it lists no actions.
    const ports::SetupContract& custom = (*all)[2];
    EXPECT_EQ(custom.ProviderID, "");
    EXPECT_FALSE(custom.Description);
    EXPECT_FALSE(custom.Authorization);
    EXPECT_TRUE(custom.PossibleActions.empty());

    // The provider id travels as a query parameter and the target as a path segment.
    auto pg = gw.SetupContract(c, platform.url(), kToken, ports::SetupTarget("catalog_connection"), "postgres");
    ASSERT_TRUE(pg.ok()) << pg.error()->message();
    EXPECT_EQ(last().target, "/api/connections/setup-contracts/catalog_connection?provider_id=postgres");
    ASSERT_EQ(pg->AuthOptions.size(), 1u);
    const auto& fields = pg->AuthOptions[0].Fields;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].Key, "port");
    // Field optionals such as default, pattern and required are carried through when the platform
    // sends them.
    EXPECT_EQ(fields[1].Default, std::optional<std::string>("5432"));
    EXPECT_EQ(fields[1].Pattern, std::optional<std::string>("^[0-9]+$"));
    EXPECT_EQ(fields[1].Required, std::optional<bool>(false));
    EXPECT_FALSE(fields[1].Placeholder);
    EXPECT_EQ(fields[2].InputType, "secret");
    EXPECT_EQ(fields[2].Secret, std::optional<bool>(true));
    EXPECT_EQ(fields[2].Group, "credentials");

    auto secret = gw.SetupContract(c, platform.url(), kToken, ports::SetupTarget("secret"), "");
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(last().target, "/api/connections/setup-contracts/secret");
    EXPECT_TRUE(secret->AuthOptions.empty());
    EXPECT_TRUE(secret->Capabilities.Revealable);
    // The target goes into the path as one escaped segment, unchecked.
    expect_failure(gw.SetupContract(c, platform.url(), kToken, ports::SetupTarget("a/b c"), "").error(), 4,
                   "resource not found");
    // In a path the slash becomes %2F and the space becomes %20, unlike the + used in query
    // values.
    EXPECT_EQ(last().target, "/api/connections/setup-contracts/a%2Fb%20c");
    // 422 with the platform's validation body: status alone.
    expect_failure(gw.SetupContract(c, platform.url(), kToken, ports::SetupTarget("catalog_connection"), "").error(),
                   2, "the server rejected the request");

    // A field answer with every optional left out.
    script("GET", "/api/connections/setup-contracts", 200,
           R"([{"contract_version":2,"target":"catalog_connection","display_name":"D","capabilities":)"
           R"({"proxyable":false,"revealable":false},"auth_options":[{"auth_method":"m","label":"L","fields":)"
           R"([{"key":"k","label":"l","choices":[]}]},{"auth_method":"n","label":"N","fields":[]}],)"
           R"("authorization":{"kind":"oauth2_code","recommended_scopes":[]}}])");
    // The scripted answer below leaves out every optional a field can carry.
    auto bare = gw.ListSetupContracts(c, platform.url(), kToken);
    ASSERT_TRUE(bare.ok()) << bare.error()->message();
    const ports::SetupFieldRequirement& f = (*bare)[0].AuthOptions[0].Fields[0];
    // Absent optionals and an empty choices list all drop out of the serialised field.
    EXPECT_EQ(json::compact(json::to_json(f)), R"({"key":"k","label":"l"})");
    // An auth option without an authorization kind maps to an empty string.
    EXPECT_EQ((*bare)[0].AuthOptions[0].AuthorizationKind, "");
    EXPECT_EQ((*bare)[0].ContractVersion, 2);
    // A missing platform_available reads as false.
    EXPECT_FALSE((*bare)[0].Authorization->PlatformAvailable);
    EXPECT_TRUE((*bare)[0].Authorization->RecommendedScopes.empty());
    // An empty array is an empty list, not a failure.
    script("GET", "/api/connections/setup-contracts", 200, "[]");
    auto empty = gw.ListSetupContracts(c, platform.url(), kToken);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST_F(PeopleFixture, SubmitSetupBody) {
    // The Workspace id closes every expected body, because the keys are serialised alphabetically.
    const std::string ws = std::string(R"("workspace_id":")") + kWs + "\"";
    ports::SetupRequest bare;
    bare.Target = ports::SetupTarget("secret");
    ports::SetupRequest full;
    full.Target = ports::SetupTarget("custom_connection");
    full.ProviderID = "p";
    // An upper-case id is sent in lower case.
    full.ConnectionID = "ABCDEF00-0000-4000-8000-000000000000";
    full.Name = "n";
    full.Ref = "r";
    full.AuthMethod = "api_key";
    // Values given as b then a are sent as a then b.
    full.Values = {{"b", "2"}, {"a", "1"}};
    full.Routing = ports::SetupRouting{"https://api.example", {"api.example"}, false};
    full.OAuth = {{"s1", "s2"}, "id", "sec", "popup"};
    // A copy of bare with an empty routing block, to show that an empty routing is still sent
    // while an absent one is left out.
    ports::SetupRequest routing_only = bare;
    routing_only.Routing = ports::SetupRouting{};
    const struct {
        const char* name;
        ports::SetupRequest in;
        std::string body;
    } cases[] = {
        {"bare", bare, R"({"oauth":{},"target":"secret","values":{},)" + ws + "}"},
        {"empty routing", routing_only, R"({"oauth":{},"routing":{},"target":"secret","values":{},)" + ws + "}"},
        {"full", full,
         R"({"auth_method":"api_key","connection_id":"abcdef00-0000-4000-8000-000000000000","name":"n",)"
         R"("oauth":{"byo_client_id":"id","byo_client_secret":"sec","completion":"popup","scopes":["s1","s2"]},)"
         R"("provider_id":"p","ref":"r","routing":{"allow_reveal":false,"allowed_hosts":["api.example"],)"
         R"("base_url":"https://api.example"},"target":"custom_connection","values":{"a":"1","b":"2"},)" +
             ws + "}"},
    };
    for (const auto& cs : cases) {
        // A fixed answer is installed for each case, so only the request body varies.
        platform.handle("POST", "/api/connections/setup", [](Exchange& ex) {
            ex.respond(200, {{"Content-Type", "application/json"}}, R"({"next_action":"provide_fields"})");
        });
        auto r = gw.SubmitSetup(c, platform.url(), kToken, kWs, cs.in);
        ASSERT_TRUE(r.ok()) << cs.name << ": " << r.error()->message();
        EXPECT_EQ(last().target, "/api/connections/setup") << cs.name;
        EXPECT_EQ(last().body, cs.body) << cs.name;
        EXPECT_EQ(r->NextAction.value, "provide_fields");
        // A provide_fields answer carries no Connection.
        EXPECT_FALSE(r->Connection);
    }
}

TEST_F(PeopleFixture, SetupResponses) {
    // Fields first: the platform names what is missing and what it does not know.
    ports::SetupRequest pg;
    pg.Target = ports::SetupTarget("catalog_connection");
    pg.ProviderID = "postgres";
    // host is known, password is missing and colour is unknown, so the fake names password as
    // missing and colour as unknown.
    pg.Values = {{"host", "db.example"}, {"colour", "blue"}};
    auto fields = gw.SubmitSetup(c, platform.url(), kToken, kWs, pg);
    ASSERT_TRUE(fields.ok()) << fields.error()->message();
    EXPECT_EQ(fields->NextAction.value, "provide_fields");
    EXPECT_EQ(fields->MissingFields, std::vector<std::string>{"password"});
    EXPECT_EQ(fields->UnknownFields, std::vector<std::string>{"colour"});
    // Neither a redirect nor a setup id comes with a fields answer.
    EXPECT_EQ(fields->RedirectURL + fields->SetupID, "");

    pg.Values = {{"host", "db.example"}, {"password", "hunter2"}};
    auto done = gw.SubmitSetup(c, platform.url(), kToken, kWs, pg);
    ASSERT_TRUE(done.ok()) << done.error()->message();
    // Once the password is supplied, the same setup completes and returns the new Connection.
    EXPECT_EQ(done->NextAction.value, "complete");
    EXPECT_TRUE(done->MissingFields.empty());
    ASSERT_TRUE(done->Connection);
    EXPECT_EQ(done->Connection->ProviderID, "postgres");
    EXPECT_EQ(done->Connection->WorkspaceName, "finance");
    EXPECT_TRUE(done->Connection->GrantedScopes.empty());
    auto listed = gw.ListConnections(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(json::compact(json::to_json((*listed)[0])), json::compact(json::to_json(*done->Connection)))
        << "a setup's Connection maps like a listed one";

    ports::SetupRequest gh;
    gh.Target = ports::SetupTarget("catalog_connection");
    gh.ProviderID = "github";
    auto redirect = gw.SubmitSetup(c, platform.url(), kToken, kWs, gh);
    ASSERT_TRUE(redirect.ok());
    EXPECT_EQ(redirect->NextAction.value, "open_redirect");
    // A redirect answer carries a setup id of UUID length, and the redirect URL embeds it.
    EXPECT_EQ(redirect->SetupID.size(), 36u);
    EXPECT_EQ(redirect->RedirectURL, platform.url("/oauth/authorize?setup_id=" + redirect->SetupID));

    // The "secret" entry of an answer never reaches the result.
    ports::SetupRequest sec;
    sec.Target = ports::SetupTarget("secret");
    sec.Name = "api keys";
    sec.Values = {{"token", "t0ps3cret"}};
    auto secret = gw.SubmitSetup(c, platform.url(), kToken, kWs, sec);
    ASSERT_TRUE(secret.ok()) << secret.error()->message();
    EXPECT_EQ(secret->NextAction.value, "complete");
    EXPECT_FALSE(secret->Connection);
    EXPECT_NE(platform.server().requests().size(), 0u);
    // The Connection's name must appear nowhere in the serialised result.
    EXPECT_EQ(json::compact(json::to_json(*secret)).find("api keys"), std::string::npos);

    // Re-authorising names the existing Connection; another Workspace's is not found.
    ports::SetupRequest again = pg;
    again.ConnectionID = done->Connection->ID;
    auto re = gw.SubmitSetup(c, platform.url(), kToken, kWs, again);
    ASSERT_TRUE(re.ok());
    EXPECT_EQ(re->Connection->ID, done->Connection->ID);
    // The same Connection id under another Workspace is not found.
    expect_failure(gw.SubmitSetup(c, platform.url(), kToken, kWs2, again).error(), 4, "resource not found");
    // The same ref twice in one Workspace is a conflict: code 4.
    pg.Values = {{"host", "h"}, {"password", "p"}};
    expect_failure(gw.SubmitSetup(c, platform.url(), kToken, kWs, pg).error(), 4,
                   "the requested resource conflicts with an existing resource");
}

TEST_F(PeopleFixture, ConnectionLifecycle) {
    ports::SetupRequest in;
    in.Target = ports::SetupTarget("custom_connection");
    in.Name = "Weather API";
    // Routing with no allowed hosts but reveal allowed; the result must be revealable.
    in.Routing = ports::SetupRouting{"https://weather.example", {}, true};
    auto made = gw.SubmitSetup(c, platform.url(), kToken, kWs, in);
    ASSERT_TRUE(made.ok()) << made.error()->message();
    ASSERT_TRUE(made->Connection);
    const ports::Connection conn = *made->Connection;
    EXPECT_TRUE(conn.IsCustom);
    EXPECT_FALSE(conn.IsSecret);
    // The fake derives the slug from the name: "Weather API" becomes "weather-api".
    EXPECT_EQ(conn.Slug, "weather-api");
    EXPECT_EQ(conn.ProviderID, "");
    EXPECT_TRUE(conn.Revealable);

    // An empty Workspace id lists every Connection and sends no query.
    auto all = gw.ListConnections(c, platform.url(), kToken, "");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(last().target, "/api/connections");
    EXPECT_EQ(all->size(), 1u);
    auto none = gw.ListConnections(c, platform.url(), kToken, kWs2);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(last().target, std::string("/api/connections?workspace_id=") + kWs2);
    EXPECT_TRUE(none->empty());

    auto one = gw.Connection(c, platform.url(), kToken, kWs, conn.ID);
    ASSERT_TRUE(one.ok()) << one.error()->message();
    // Reading one Connection sends its Workspace as a query parameter.
    EXPECT_EQ(last().target, "/api/connections/" + conn.ID + "?workspace_id=" + kWs);
    EXPECT_EQ(one->Name, "Weather API");
    expect_failure(gw.Connection(c, platform.url(), kToken, kWs2, conn.ID).error(), 4, "resource not found");

    // An empty bucket is left out of the query, but after_connectivity is always sent.
    auto probe = gw.ConnectionProbeContract(c, platform.url(), kToken, kWs, conn.ID, "", false);
    ASSERT_TRUE(probe.ok()) << probe.error()->message();
    EXPECT_EQ(last().target,
              "/api/connections/" + conn.ID + "/probe-contract?workspace_id=" + kWs + "&after_connectivity=false");
    EXPECT_FALSE(probe->Configured);
    EXPECT_EQ(probe->Reason, std::optional<std::string>("custom Connections have no probe"));
    EXPECT_TRUE(probe->Probes.empty());

    auto session = gw.CreateConnectionCallSession(c, platform.url(), kToken, kWs);
    ASSERT_TRUE(session.ok()) << session.error()->message();
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().target, "/api/connections/call-session");
    EXPECT_EQ(last().body, std::string(R"({"workspace_id":")") + kWs + "\"}");
    // The call-session token starts with "egress-".
    EXPECT_EQ(session->Token.rfind("egress-", 0), 0u);
    EXPECT_EQ(session->EgressEndpoint, platform.url("/egress"));
    EXPECT_EQ(session->ExpiresAt.rfc3339(), "2030-01-02T03:04:05Z");

    auto moved = gw.MoveConnection(c, platform.url(), kToken, kWs, conn.ID, kWs2);
    ASSERT_TRUE(moved.ok()) << moved.error()->message();
    EXPECT_EQ(last().target, "/api/connections/" + conn.ID + "/move");
    // Body keys are alphabetical, so the target comes before the source.
    EXPECT_EQ(last().body, std::string(R"({"to_workspace_id":")") + kWs2 + R"(","workspace_id":")" + kWs + "\"}");
    EXPECT_EQ(moved->WorkspaceID, kWs2);
    EXPECT_EQ(moved->WorkspaceName, "sales");
    // After the move the Connection lives in kWs2, so moving it again from kWs fails.
    expect_failure(gw.MoveConnection(c, platform.url(), kToken, kWs, conn.ID, kWs2).error(), 4, "resource not found");

    // Deletion must name the Workspace the Connection now lives in.
    EXPECT_TRUE(gw.DeleteConnection(c, platform.url(), kToken, kWs2, conn.ID).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().target, "/api/connections/" + conn.ID + "?workspace_id=" + kWs2);
    expect_failure(gw.DeleteConnection(c, platform.url(), kToken, kWs2, conn.ID).error(), 4, "resource not found");
    EXPECT_TRUE(gw.ListConnections(c, platform.url(), kToken, "")->empty());

    // Any 2xx is a deletion, whatever the body.
    const std::string path = "/api/connections/" + conn.ID;
    for (int status : {200, 202, 204}) {
        // A 204 with no body and 200 or 202 with a body that is not JSON must all count as
        // success.
        script("DELETE", path, status, status == 204 ? "" : "not json");
        EXPECT_TRUE(gw.DeleteConnection(c, platform.url(), kToken, kWs2, conn.ID).ok()) << status;
    }
    script("DELETE", path, 409, R"({"detail":"in use"})");
    // 409 maps to code 4, and the platform's detail is not added to the message.
    expect_failure(gw.DeleteConnection(c, platform.url(), kToken, kWs2, conn.ID).error(), 4,
                   "the requested resource conflicts with an existing resource");
}

TEST_F(PeopleFixture, ProbeContractMapping) {
    ports::SetupRequest pg;
    pg.Target = ports::SetupTarget("catalog_connection");
    pg.ProviderID = "postgres";
    pg.Values = {{"host", "h"}, {"password", "p"}};
    auto made = gw.SubmitSetup(c, platform.url(), kToken, kWs, pg);
    ASSERT_TRUE(made.ok() && made->Connection);
    const std::string id = made->Connection->ID;

    auto first = gw.ConnectionProbeContract(c, platform.url(), kToken, kWs, id, "raw data", false);
    ASSERT_TRUE(first.ok()) << first.error()->message();
    // A bucket value with a space is form-encoded as raw+data.
    EXPECT_EQ(last().target, "/api/connections/" + id + "/probe-contract?workspace_id=" + kWs +
                                 "&bucket=raw+data&after_connectivity=false");
    EXPECT_EQ(first->SchemaVersion, 1);
    EXPECT_EQ(first->ConnectionID, id);
    EXPECT_EQ(first->WorkspaceID, kWs);
    EXPECT_EQ(first->ProviderID, "postgres");
    EXPECT_TRUE(first->Configured);
    EXPECT_TRUE(first->RefreshAfterConnectivity);
    EXPECT_FALSE(first->Reason);
    ASSERT_EQ(first->Probes.size(), 1u);
    // The fake builds the probe path from the bucket; max_bytes is 65536 here.
    EXPECT_EQ(json::compact(json::to_json(first->Probes[0])),
              R"({"id":"reachable","purpose":"connectivity","method":"GET","path":"/raw data","query":{},)"
              R"("max_bytes":65536})");

    auto after = gw.ConnectionProbeContract(c, platform.url(), kToken, kWs, id, "", true);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(last().target, "/api/connections/" + id + "/probe-contract?workspace_id=" + kWs +
                                 "&after_connectivity=true");
    // Asking after connectivity gives the second probe and no further refresh request.
    EXPECT_FALSE(after->RefreshAfterConnectivity);
    ASSERT_EQ(after->Probes.size(), 2u);
    EXPECT_EQ(after->Probes[1].Purpose, "authentication");
    EXPECT_EQ(after->Probes[1].MaxBytes, 4096);
    EXPECT_EQ(after->Probes[1].Query, (std::map<std::string, std::string>{{"fields", "login"}}));

    // Absent schema version, method and byte limit take their defaults; a 0 limit stays 0.
    script("GET", "/api/connections/" + id + "/probe-contract", 200,
           std::string(R"({"connection_id":")") + id + R"(","workspace_id":")" + kWs +
               R"(","configured":true,"probes":[{"id":"a","purpose":"p","path":"/"},)"
               R"({"id":"b","purpose":"p","path":"/","method":"HEAD","max_bytes":0}]})");
    auto bare = gw.ConnectionProbeContract(c, platform.url(), kToken, kWs, id, "", false);
    ASSERT_TRUE(bare.ok()) << bare.error()->message();
    EXPECT_EQ(bare->SchemaVersion, 1);
    EXPECT_EQ(bare->ProviderID, "");
    EXPECT_FALSE(bare->RefreshAfterConnectivity);
    ASSERT_EQ(bare->Probes.size(), 2u);
    EXPECT_EQ(bare->Probes[0].Method, "GET");
    EXPECT_EQ(bare->Probes[0].MaxBytes, 65536);
    EXPECT_EQ(bare->Probes[1].Method, "HEAD");
    EXPECT_EQ(bare->Probes[1].MaxBytes, 0);
}

TEST_F(PeopleFixture, ConnectionRecordMapping) {
    // The full record has an upper-case id, an unknown status and a null refresh time; all must be
    // accepted.
    const std::string full =
        std::string(R"({"id":"ABCDEF00-0000-4000-8000-000000000000","workspace_id":")") + kWs +
        R"(","workspace_name":"w","name":"n","slug":"s","display_name":"d","provider_id":"p","auth_method":"a",)"
        R"("status":"weird","connected":true,"proxyable":true,"revealable":true,"is_custom":true,"is_secret":true,)"
        R"("granted_scopes":["x","y"],"created_at":"2024-01-01T00:00:00Z","last_refreshed_at":null})";
    // The bare record leaves out provider_id, is_custom and is_secret.
    const std::string bare = std::string(R"({"id":"abcdef00-0000-4000-8000-000000000001","workspace_id":")") + kWs +
                             R"(","workspace_name":"w","name":"n","slug":"s","display_name":"d","auth_method":"a",)"
                             R"("status":"s","connected":false,"proxyable":false,"revealable":false,)"
                             R"("granted_scopes":[]})";
    script("GET", "/api/connections", 200, "[" + full + "," + bare + "]");
    auto list = gw.ListConnections(c, platform.url(), kToken, "");
    ASSERT_TRUE(list.ok()) << list.error()->message();
    ASSERT_EQ(list->size(), 2u);
    // Expected records filled by position: the id is lower-cased, the status "weird" passes
    // through and the flags are copied.
    const ports::Connection want_full{"abcdef00-0000-4000-8000-000000000000", kWs, "w", "n", "s", "d", "p", "a",
                                      "weird", true, true, true, true, true, {"x", "y"}};
    // The absent provider becomes empty and the absent flags become false.
    const ports::Connection want_bare{"abcdef00-0000-4000-8000-000000000001", kWs, "w", "n", "s", "d", "", "a",
                                      "s", false, false, false, false, false, {}};
    EXPECT_EQ(json::compact(json::to_json((*list)[0])), json::compact(json::to_json(want_full)));
    EXPECT_EQ(json::compact(json::to_json((*list)[1])), json::compact(json::to_json(want_bare)));

    script("GET", "/api/connections", 200, "[]");
    auto empty = gw.ListConnections(c, platform.url(), kToken, "");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    // The same body labelled text/plain is not decoded, which gives code 1 and "HTTP 200".
    platform.override_route("GET", "/api/connections", 200, "[]", {{"Content-Type", "text/plain"}});
    expect_failure(gw.ListConnections(c, platform.url(), kToken, "").error(), 1, "the server returned HTTP 200");
    script("GET", "/api/connections", 200, R"([{"id":"nope"}])");
    // A record whose id is not a UUID fails decoding and is reported with code 6.
    expect_failure(gw.ListConnections(c, platform.url(), kToken, "").error(), 6,
                   "could not reach the VexaMoor platform");
}

// Connection requests carry credentials, and a platform may echo what it was
// sent (or what it stores) in a refusal. Whatever a failed answer holds must
// never reach a message, a safe message or a hint.
TEST_F(PeopleFixture, ConnectionFailuresNeverCarryTheAnswerBody) {
    // A distinctive text placed in every setup field, so any echo of it in a failure shows up.
    const std::string marker = "MARKER-7f3a";
    const std::string conn = "abcdef00-0000-4000-8000-000000000000";
    ports::SetupRequest setup;
    setup.Target = ports::SetupTarget("custom_connection");
    setup.Name = "name " + marker;
    setup.Ref = "ref-" + marker;
    setup.AuthMethod = "api_key";
    setup.Values = {{"api_key", marker}, {"config", "{\"dsn\":\"" + marker + "\"}"}};
    setup.Routing = ports::SetupRouting{"https://" + marker + ".example", {marker + ".example"}, true};
    // Scopes, client id, client secret and completion mode each carry the marker as well.
    setup.OAuth = {{marker}, "client-" + marker, "secret-" + marker, "page"};

    // Nine Connection operations, each with the method and path its handler intercepts.
    const struct {
        const char* name;
        std::string method, path;
        std::function<errs::Error()> call;
    } ops[] = {
        {"submit", "POST", "/api/connections/setup",
         [&] { return gw.SubmitSetup(c, platform.url(), kToken, kWs, setup).error(); }},
        {"show", "GET", "/api/connections/" + conn,
         [&] { return gw.Connection(c, platform.url(), kToken, kWs, conn).error(); }},
        {"probe", "GET", "/api/connections/" + conn + "/probe-contract",
         [&] { return gw.ConnectionProbeContract(c, platform.url(), kToken, kWs, conn, marker, true).error(); }},
        {"call session", "POST", "/api/connections/call-session",
         [&] { return gw.CreateConnectionCallSession(c, platform.url(), kToken, kWs).error(); }},
        {"delete", "DELETE", "/api/connections/" + conn,
         [&] { return gw.DeleteConnection(c, platform.url(), kToken, kWs, conn).error(); }},
        {"list", "GET", "/api/connections",
         [&] { return gw.ListConnections(c, platform.url(), kToken, kWs).error(); }},
        {"setup contracts", "GET", "/api/connections/setup-contracts",
         [&] { return gw.ListSetupContracts(c, platform.url(), kToken).error(); }},
        {"move", "POST", "/api/connections/" + conn + "/move",
         [&] { return gw.MoveConnection(c, platform.url(), kToken, kWs, conn, kWs2).error(); }},
        {"setup contract", "GET", "/api/connections/setup-contracts/custom_connection",
         [&] {
             return gw.SetupContract(c, platform.url(), kToken, ports::SetupTarget("custom_connection"), marker)
                 .error();
         }},
    };
    // status 0: the connection is dropped without an answer.
    const struct {
        // Status, expected exit code and expected message. Distinct statuses can share a code, for
        // example 400 and 422 both give 2.
        int status;
        int code;
        const char* message;
    } answers[] = {
        {400, 2, "the server rejected the request"},
        {401, 3, "not authenticated -- run `vexamoor auth login`"},
        {403, 5, "permission denied for this operation"},
        {404, 4, "resource not found"},
        {409, 4, "the requested resource conflicts with an existing resource"},
        {422, 2, "the server rejected the request"},
        {500, 1, "the server returned HTTP 500"},
        {502, 6, "the VexaMoor platform is temporarily unavailable"},
        {0, 6, "could not reach the VexaMoor platform"},
    };
    for (const auto& op : ops) {
        for (const auto& a : answers) {
            const int status = a.status;
            // Replaces the route for each operation and status pair. The handler answers with the
            // request body plus the marker in every field the shared mapping would quote.
            platform.handle(op.method, op.path, [status, marker](Exchange& ex) {
                if (status == 0) return ex.close();
                // A JSON string literal, so it can be spliced into each body.
                const std::string echo = json::compact(json::Value(ex.request().body + " " + marker));
                // Bodies the common mapping would quote: a rejection envelope,
                // a detail text, a validation list.
                const std::string body =
                    status == 422
                        ? R"({"detail":[{"loc":["body",)" + echo + R"(],"msg":)" + echo + R"(,"type":"value_error"}]})"
                        : R"({"message":)" + echo + R"(,"detail":)" + echo + R"(,"error":{"code":"IDEMPOTENCY_KEY_REUSED",)" +
                              R"("message":)" + echo + "}}";
                ex.respond(status, {{"Content-Type", "application/json"}}, body);
            });
            // Counted before the call, to show exactly one request went out.
            const size_t before = count();
            errs::Error e = op.call();
            ASSERT_TRUE(e) << op.name << " " << status;
            // A dropped keep-alive connection may be retried by the HTTP client.
            if (status != 0) {
                // A real status must cost exactly one request, with no retry.
                EXPECT_EQ(count(), before + 1) << op.name << " " << status;
            }
            EXPECT_EQ(e->message(), a.message) << op.name << " " << status;
            EXPECT_EQ(clierr::ExitCode(e), a.code) << op.name << " " << status;
            // Checks the full error text, the safe message and the safe hint together.
            const std::string text = errs::text(e) + errs::find_safe_message(e).value_or("") +
                                     errs::find_safe_hint(e).value_or("");
            EXPECT_EQ(text.find(marker), std::string::npos) << op.name << " " << status << ": " << text;
        }
    }
    // The marker did travel: in the setup body, the probe's bucket and the contract's provider.
    bool sent = false;
    // Looks for the marker in the recorded setup bodies.
    for (const auto& r : platform.server().requests()) {
        if (r.path == "/api/connections/setup" && r.body.find("secret-" + marker) != std::string::npos) sent = true;
    }
    EXPECT_TRUE(sent);
}

}  // namespace gateway_people
}  // namespace
}  // namespace vexamoor::platformapi
