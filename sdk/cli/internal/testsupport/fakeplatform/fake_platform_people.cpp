// The fake platform's tenant administration and Connections: users (one
// seeded owner, more by creation), three fixed roles, Workspace members (the
// owner belongs to every Workspace until removed), a fixed billing period,
// ledger and grants over the client's own meter and resource tables; setup contracts of a few providers, the setup lifecycle
// that creates Connections, and Connections kept from their setup to their
// deletion, with moves, call sessions and probe contracts. Scripted routes
// (override_route, handle) and the token check stay with the rest of the chain.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "domains/billing/catalog.h"
#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// Answers a validation error whose message and field both name the given field; the handlers below
// report bad or missing input through it or through not_found.
void invalid_field(Exchange& ex, const std::string& field) {
    fakeutil::validation_error(ex, "invalid " + field, field);
}

// The seeded owner and the fixed roles; tests refer to these ids.
const char* kOwnerID = "0f1e2d3c-4b5a-4968-8776-655443322110";
// The seeded owner's e-mail, also reported as granted_by on both usage grants.
const char* kOwnerEmail = "owner@example.com";
// kRoleIDs and kRoleNames are parallel arrays: index i names the same role in both, and
// serve_roles lists the roles by that index.
const char* kRoleIDs[] = {"7a000000-0000-4000-8000-000000000001", "7a000000-0000-4000-8000-000000000002",
                          "7a000000-0000-4000-8000-000000000003"};
const char* kRoleNames[] = {"admin", "developer", "analyst"};

// A tenant user. The seeded owner is active and verified, while users created by POST start active
// but unverified.
struct User {
    std::string id, email, first, last;
    bool active = true, verified = false;
};

// One Workspace membership. Its role is a member role (owner, member or viewer), separate from the
// three tenant roles above.
struct Member {
    std::string workspace_id, user_id, role;
};

// A Connection as the fake keeps it. slug is the ref that setup and move compare within a
// Workspace, and the flags are echoed by connection_json.
struct Conn {
    std::string id, workspace_id, name, slug, display_name, provider_id, auth_method;
    bool is_custom = false, is_secret = false, proxyable = true, revealable = false;
    std::vector<std::string> scopes;
    // The OAuth leg: "pending" until the authorization URL is fetched, then
    // connected but "authorizing" for two more listings, then "active".
    std::string status = "active";
    // False only while an OAuth Connection waits for its authorization page to be fetched. The
    // listing advances status only for connected Connections.
    bool connected = true;
    // The listings left before an authorizing Connection turns active. The authorization page sets
    // it to 2, so the first listing after that still shows authorizing and the second shows
    // active.
    int reads_until_active = 0;
};

// The mutable state of these routes, shared by the bearer routes, the egress gateway, the
// authorization page and add_connection. mu is taken before the handlers touch these fields.
struct PeopleState {
    std::mutex mu;
    // Starts with the seeded owner only. POST adds users and none of these routes removes one.
    std::vector<User> users{{kOwnerID, kOwnerEmail, "Olive", "Owner", true, true}};
    // Filled on demand: the role routes index it with operator[], so any role id that is seen
    // creates an empty entry.
    std::map<std::string, std::vector<std::string>> role_users;  // role id -> user ids
    // Rows for all Workspaces in insertion order; a listing of one Workspace filters this vector.
    std::vector<Member> members;
    // Remembers which Workspaces already got the owner row, so deleting the owner is not undone on
    // the next request.
    std::set<std::string> seeded_workspaces;  // Workspaces whose owner membership exists
    std::vector<Conn> connections;
    // An issued token stays accepted by the gateway, because nothing here removes entries.
    std::set<std::string> egress_tokens;  // issued with call sessions
};

using Snapshot = FakeAreaView;

// Lowercases byte by byte. The cast to unsigned char keeps tolower defined for bytes above 127,
// which would otherwise be negative chars.
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds a JSON array of strings in the given order. It is used for scopes, field names and action
// lists.
json::Value strings(const std::vector<std::string>& xs) {
    json::Value a = json::Value::array();
    for (const auto& x : xs) a.push_back(x);
    return a;
}

// --- users, roles and members ------------------------------------------------------

json::Value user_json(const User& u) {
    // Empty first or last names are written as JSON null rather than empty strings. Avatar and
    // locale are the same for every user.
    json::Value v;
    v.set("id", u.id);
    v.set("email", u.email);
    v.set("first_name", u.first.empty() ? json::Value() : json::Value(u.first));
    v.set("last_name", u.last.empty() ? json::Value() : json::Value(u.last));
    v.set("is_active", u.active);
    v.set("is_verified", u.verified);
    v.set("avatar_url", nullptr);
    v.set("locale", "en");
    return v;
}

// Linear search by id. Returns a pointer into st.users, which stays valid only while no user is
// added, or null for an unknown id.
User* find_user(PeopleState& st, const std::string& id) {
    for (auto& u : st.users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

// The members of a Workspace, the seeded owner added the first time it is seen.
void seed_members(PeopleState& st, const std::string& workspace_id) {
    // insert reports whether the id was new, so the owner row is added once per Workspace for the
    // life of the state.
    if (st.seeded_workspaces.insert(workspace_id).second) st.members.push_back({workspace_id, kOwnerID, "owner"});
}

// Looks up the member's user by id. A member whose user is not found still renders, with an empty
// email and null names.
json::Value member_json(const PeopleState& st, const Member& m, const FakeWorkspace& w) {
    const User* u = nullptr;
    for (const auto& x : st.users) {
        if (x.id == m.user_id) u = &x;
    }
    json::Value v;
    v.set("user_id", m.user_id);
    v.set("workspace_id", m.workspace_id);
    v.set("workspace_name", w.name);
    v.set("email", u ? u->email : std::string());
    v.set("first_name", u && !u->first.empty() ? json::Value(u->first) : json::Value());
    v.set("last_name", u && !u->last.empty() ? json::Value(u->last) : json::Value());
    v.set("role", m.role);
    return v;
}

// These are the membership roles only; they differ from the tenant roles (admin, developer,
// analyst) served by serve_roles.
bool valid_member_role(const std::string& r) { return r == "owner" || r == "member" || r == "viewer"; }

// Handles GET and POST on /api/users and PUT on /api/users/<id>, all under st.mu. Any other path
// or method returns false so serve_people can try the next handler.
bool serve_users(Exchange& ex, PeopleState& st) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    std::lock_guard lk(st.mu);
    if (path == "/api/users" && req.method == "GET") {
        // The term is percent-decoded and lowercased, then matched as a substring of the
        // lowercased "email first last" text. A term can therefore span fields: "ann b" matches a
        // user with first name Ann and last name Bell.
        const std::string search = lower(fakeutil::percent_decode(query_param(req.target, "search")));
        std::vector<User> sel;
        for (const auto& u : st.users) {
            if (search.empty() || lower(u.email + " " + u.first + " " + u.last).find(search) != std::string::npos) {
                sel.push_back(u);
            }
        }
        // page_json does the paging, with page 1 and size 50 when the query omits them.
        ex.respond(200, kJSON,
                   json::compact(page_json(sel, int_param(req.target, "page", 1), int_param(req.target, "size", 50),
                                           user_json)));
        return true;
    }
    if (path == "/api/users" && req.method == "POST") {
        // An unparsable body becomes an empty value. Each later field check then fails and reports
        // that field instead of a parse error.
        auto in = json::parse(req.body);
        const json::Value body = in.ok() ? *in : json::Value();
        const std::string email = str_member(body, "email");
        // Only a shallow check: the address needs an '@' and must contain no space.
        if (email.find('@') == std::string::npos || email.find(' ') != std::string::npos) {
            invalid_field(ex, "email");
            return true;
        }
        const std::string password = str_member(body, "password");
        if (password.empty()) {
            invalid_field(ex, "password");
            return true;
        }
        // Like some real platforms, this refusal echoes the password it judged.
        const std::string name = lower(email.substr(0, email.find('@')));
        if (!name.empty() && lower(password).find(name) != std::string::npos) {
            fakeutil::detail_error(ex, 422, "the password " + password + " must not contain the e-mail name");
            return true;
        }
        // Duplicates are found case-insensitively, so Ann@host and ann@host clash. The answer is a
        // 400 with a fixed detail code, not a validation error.
        for (const auto& u : st.users) {
            if (lower(u.email) == lower(email)) {
                ex.respond(400, kJSON, R"({"detail":"REGISTER_USER_ALREADY_EXISTS"})");
                return true;
            }
        }
        // New users get a random id. Missing names are stored empty and therefore come out as
        // null.
        User u{uuid::random_string(), email, str_member(body, "first_name"), str_member(body, "last_name"), true, false};
        st.users.push_back(u);
        ex.respond(201, kJSON, json::compact(user_json(u)));
        return true;
    }
    const std::string prefix = "/api/users/";
    // Under /api/users/, only PUT is served; any other method falls through to false.
    if (path.rfind(prefix, 0) == 0 && req.method == "PUT") {
        User* u = find_user(st, path.substr(prefix.size()));
        if (!u) {
            not_found(ex);
            return true;
        }
        auto in = json::parse(req.body);
        // A body that is not an object is refused as a whole. Inside an object, a field changes
        // only when it is present with the right JSON type; other keys and mistyped values are
        // ignored silently.
        if (!in.ok() || !in->is_object()) {
            invalid_field(ex, "body");
            return true;
        }
        if (const json::Value* a = in->find("is_active"); a && a->is_bool()) u->active = a->as_bool();
        if (const json::Value* f = in->find("first_name"); f && f->is_string()) u->first = f->as_string();
        if (const json::Value* l = in->find("last_name"); l && l->is_string()) u->last = l->as_string();
        ex.respond(200, kJSON, json::compact(user_json(*u)));
        return true;
    }
    return false;
}

// Serves the fixed role list and role assignment under /api/roles/<role id>/users, all under
// st.mu.
bool serve_roles(Exchange& ex, PeopleState& st) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    std::lock_guard lk(st.mu);
    if (path == "/api/roles" && req.method == "GET") {
        // Indices into the parallel role arrays. The third role, analyst, is written without a
        // description.
        std::vector<int> all = {0, 1, 2};
        ex.respond(200, kJSON,
                   json::compact(page_json(all, int_param(req.target, "page", 1), int_param(req.target, "size", 50),
                                           [](int i) {
                                               json::Value v;
                                               v.set("id", kRoleIDs[i]);
                                               v.set("name", kRoleNames[i]);
                                               if (i != 2) v.set("description", std::string("The ") + kRoleNames[i] + " role");
                                               v.set("created_at", kStamp);
                                               v.set("updated_at", kStamp);
                                               return v;
                                           })));
        return true;
    }
    const std::string prefix = "/api/roles/";
    // Splits <role id> from the tail. /api/roles/<id> alone has an empty tail and falls through to
    // false below.
    if (path.rfind(prefix, 0) != 0) return false;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    const std::string role_id = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    if (tail.rfind("/users", 0) != 0) return false;
    // The known roles are the three fixed ids. Parsing succeeds first, so an unknown role answers
    // 404 instead of falling through.
    const bool known_role = std::find(std::begin(kRoleIDs), std::end(kRoleIDs), role_id) != std::end(kRoleIDs);
    // operator[] creates an empty holder list for any role id, known or not. The reference is
    // taken before the method is checked.
    auto& holders = st.role_users[role_id];
    if (tail == "/users" && req.method == "POST") {
        auto in = json::parse(req.body);
        const std::string user_id = in.ok() ? str_member(*in, "user_id") : std::string();
        // user_id is checked before the role, so a missing id reports a validation error even on
        // an unknown role.
        if (user_id.empty()) {
            invalid_field(ex, "user_id");
            return true;
        }
        User* u = find_user(st, user_id);
        if (!known_role || !u) {
            not_found(ex);
            return true;
        }
        // Holding a role twice is refused with 409. holders keeps the assignment order.
        if (std::find(holders.begin(), holders.end(), user_id) != holders.end()) {
            fakeutil::detail_error(ex, 409, "the user already has this role");
            return true;
        }
        holders.push_back(user_id);
        ex.respond(201, kJSON, json::compact(user_json(*u)));
        return true;
    }
    // tail is "/users/<user id>". 7 is the length of "/users/", so the user id starts there, and
    // an empty id never reaches this branch.
    if (tail.size() > 7 && req.method == "DELETE") {
        const std::string user_id = tail.substr(7);
        auto it = std::find(holders.begin(), holders.end(), user_id);
        // An unknown role and a user without the role both answer 404.
        if (!known_role || it == holders.end()) {
            not_found(ex);
            return true;
        }
        holders.erase(it);
        ex.respond(204);
        return true;
    }
    return false;
}

// Serves /api/workspaces/<id>/members and /members/<user id>. The Workspace must exist in the
// snapshot, and that is checked before st.mu is taken.
bool serve_members(Exchange& ex, PeopleState& st, const Snapshot& s) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    const std::string prefix = "/api/workspaces/";
    if (path.rfind(prefix, 0) != 0) return false;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string ws_id = rest.substr(0, slash), tail = rest.substr(slash);
    // Accepts only "/members" or "/members/..."; the tail[8] check keeps paths such as /membersX
    // from matching. For example, tail "/members/u1" gives user_id "u1", while "/members/" gives
    // an empty id and is treated as the collection.
    if (tail.rfind("/members", 0) != 0 || (tail.size() > 8 && tail[8] != '/')) return false;
    const std::string user_id = tail.size() > 9 ? tail.substr(9) : std::string();
    // An unknown Workspace answers 404, even for methods this handler would not serve.
    const FakeWorkspace* w = fakeutil::find_workspace(s.workspaces, ws_id);
    if (!w) {
        not_found(ex);
        return true;
    }
    std::lock_guard lk(st.mu);
    // Seeding runs on every entry, so the first request of any kind on a Workspace already shows
    // the owner as a member.
    seed_members(st, ws_id);
    // Found before the branches. The POST branch appends to members without using it, while DELETE
    // and PATCH use it without changing the vector first.
    auto member = std::find_if(st.members.begin(), st.members.end(), [&](const Member& m) {
        return m.workspace_id == ws_id && m.user_id == user_id;
    });
    if (user_id.empty() && req.method == "GET") {
        json::Value list = json::Value::array();
        for (const auto& m : st.members) {
            if (m.workspace_id == ws_id) list.push_back(member_json(st, m, *w));
        }
        ex.respond(200, kJSON, json::compact(list));
        return true;
    }
    if (user_id.empty() && req.method == "POST") {
        auto in = json::parse(req.body);
        const json::Value body = in.ok() ? *in : json::Value();
        const std::string uid = str_member(body, "user_id");
        // A missing or non-string role defaults to member, but a string outside owner, member and
        // viewer is refused.
        const json::Value* role = body.is_object() ? body.find("role") : nullptr;
        const std::string r = role && role->is_string() ? role->as_string() : std::string("member");
        // Checks run in this order: user id, role, user existence, duplicate membership. The first
        // failure answers.
        if (uid.empty()) return invalid_field(ex, "user_id"), true;
        if (!valid_member_role(r)) return invalid_field(ex, "role"), true;
        if (!find_user(st, uid)) return not_found(ex), true;
        for (const auto& m : st.members) {
            if (m.workspace_id == ws_id && m.user_id == uid) return fakeutil::detail_error(ex, 409, "already a member"), true;
        }
        st.members.push_back({ws_id, uid, r});
        ex.respond(201, kJSON, json::compact(member_json(st, st.members.back(), *w)));
        return true;
    }
    // Any other method on the collection falls through.
    if (user_id.empty()) return false;
    // An unknown member answers 404 before the method is checked, so even unsupported methods on a
    // missing member get 404.
    if (member == st.members.end()) return not_found(ex), true;
    // Removing the seeded owner is allowed and lasts, because seeded_workspaces keeps the
    // Workspace from being seeded again.
    if (req.method == "DELETE") {
        st.members.erase(member);
        ex.respond(204);
        return true;
    }
    if (req.method == "PATCH") {
        auto in = json::parse(req.body);
        // PATCH requires a valid role string. A missing role or a bad body gives an empty string,
        // which valid_member_role refuses.
        const std::string r = in.ok() ? str_member(*in, "role") : std::string();
        if (!valid_member_role(r)) return invalid_field(ex, "role"), true;
        member->role = r;
        ex.respond(200, kJSON, json::compact(member_json(st, *member, *w)));
        return true;
    }
    return false;
}

// --- billing ---------------------------------------------------------------------

json::Value usage_line(const char* meter, const char* unit, const char* period, int64_t used, int64_t limit) {
    // remaining and overage are each clamped at zero. Used 1200 of 3600 gives remaining 2400 and
    // overage 0; used 4000 of 3600 gives remaining 0 and overage 400. included always equals the
    // limit.
    json::Value v;
    v.set("meter_code", meter);
    v.set("unit", unit);
    v.set("period", period);
    v.set("used", used);
    v.set("limit", limit);
    v.set("remaining", std::max<int64_t>(0, limit - used));
    v.set("overage", std::max<int64_t>(0, used - limit));
    v.set("granted", 0);
    v.set("included", limit);
    v.set("reserved", 0);
    return v;
}

// Returns the same summary on every call: one enabled model whose output meter is over its limit,
// and one disabled service with no usage.
json::Value billing_summary() {
    json::Value period;
    period.set("start", "2024-01-01T00:00:00+00:00");
    period.set("end", "2024-02-01T00:00:00+00:00");
    json::Value chat;
    chat.set("resource_id", "llm:chat-fast");
    chat.set("resource_kind", "model");
    chat.set("resource_name", "Fast chat");
    chat.set("enabled", true);
    chat.set("limits", json::Value::array());
    json::Value usage = json::Value::array();
    usage.push_back(usage_line("input_tokens", "tokens", "month", 1200, 3600));
    usage.push_back(usage_line("output_tokens", "tokens", "month", 4000, 3600));
    chat.set("usage", usage);
    json::Value parse;
    parse.set("resource_id", "document:parse");
    parse.set("resource_kind", "service");
    parse.set("resource_name", "Document parsing");
    parse.set("enabled", false);
    parse.set("usage", json::Value::array());
    json::Value resources = json::Value::array();
    resources.push_back(chat);
    resources.push_back(parse);
    json::Value v;
    v.set("tenant_id", "tenant-0001");
    v.set("tenant_slug", "acme");
    v.set("plan_id", "pro");
    v.set("plan_name", "Pro");
    v.set("status", "active");
    v.set("blocked", false);
    v.set("billing_period", period);
    v.set("resources", resources);
    return v;
}

// One fixture ledger entry. Its string fields point to literals, so rows can be copied freely into
// the selection.
struct LedgerRow {
    const char* observed_at;
    const char* resource;
    const char* meter;
    const char* unit;
    int64_t quantity;
    const char* source;
};

// Fixture rows in ascending time order, all in the same text form that the time filters below
// compare.
const LedgerRow kLedger[] = {
    {"2024-01-03T10:00:00+00:00", "llm:chat-fast", "input_tokens", "tokens", 30, "agent"},
    {"2024-01-04T11:00:00+00:00", "llm:chat-fast", "output_tokens", "tokens", 600, "ask"},
    {"2024-01-05T12:00:00+00:00", "document:parse", "pages", "pages", 12, "function"},
};

// Filters the fixture by resource, meter and a half-open time window, then pages the result by
// offset and limit.
void serve_ledger(Exchange& ex) {
    const std::string& t = ex.request().target;
    const std::string resource = fakeutil::percent_decode(query_param(t, "resource_id")), meter = fakeutil::percent_decode(query_param(t, "meter_code"));
    const std::string from = fakeutil::percent_decode(query_param(t, "from")), to = fakeutil::percent_decode(query_param(t, "to"));
    // limit defaults to 50 and offset to 0. The id fields below number rows by their index in the
    // filtered selection, so the same row can get a different id under different filters.
    const int64_t limit = int_param(t, "limit", 50), offset = int_param(t, "offset", 0);
    // The platform's enumerations refuse values outside its tables.
    const auto listed = [](const auto& table, const std::string& v) {
        return v.empty() || std::find(table.begin(), table.end(), v) != table.end();
    };
    // Unknown resource or meter values are refused before filtering. An empty value means no
    // filter.
    if (!listed(billing::kResourceIDs, resource)) return invalid_field(ex, "resource_id");
    if (!listed(billing::kMeterCodes, meter)) return invalid_field(ex, "meter_code");
    std::vector<LedgerRow> sel;
    for (const auto& r : kLedger) {
        if (!resource.empty() && resource != r.resource) continue;
        if (!meter.empty() && meter != r.meter) continue;
        // Same offset and shape in the fixture, so text order is time order.
        if (!from.empty() && std::string(r.observed_at).substr(0, 19) < from.substr(0, 19)) continue;
        if (!to.empty() && std::string(r.observed_at).substr(0, 19) >= to.substr(0, 19)) continue;
        sel.push_back(r);
    }
    json::Value items = json::Value::array();
    // Example: three matching rows with limit 2 and offset 1 give rows 1 and 2. A negative offset
    // starts at row 0 but still counts in offset + limit.
    for (int64_t i = std::max<int64_t>(0, offset); i < int64_t(sel.size()) && i < offset + limit; ++i) {
        const LedgerRow& r = sel[size_t(i)];
        json::Value v;
        v.set("usage_entry_id", "entry-" + std::to_string(i));
        v.set("usage_line_id", "line-" + std::to_string(i));
        v.set("tenant_id", "tenant-0001");
        v.set("tenant_slug", "acme");
        v.set("idempotency_key", "key-" + std::to_string(i));
        v.set("observed_at", r.observed_at);
        v.set("resource_id", r.resource);
        v.set("meter_code", r.meter);
        v.set("unit", r.unit);
        v.set("quantity", r.quantity);
        v.set("source", r.source);
        items.push_back(v);
    }
    json::Value v;
    v.set("items", items);
    // has_more holds when rows remain past offset + limit; with three rows, limit 2 and offset 0,
    // it is true.
    v.set("has_more", offset + limit < int64_t(sel.size()));
    v.set("limit", limit);
    v.set("offset", offset);
    ex.respond(200, kJSON, json::compact(v));
}

// Pages two fixed grants by offset and limit, the same way as the ledger. Other query parameters
// are ignored.
void serve_usage_grants(Exchange& ex) {
    const std::string& t = ex.request().target;
    const int64_t limit = int_param(t, "limit", 50), offset = int_param(t, "offset", 0);
    json::Value items = json::Value::array();
    const char* reasons[] = {"launch credit", "support goodwill"};
    for (int64_t i = std::max<int64_t>(0, offset); i < 2 && i < offset + limit; ++i) {
        json::Value v;
        v.set("grant_id", "grant-" + std::to_string(i));
        v.set("tenant_id", "tenant-0001");
        v.set("tenant_slug", "acme");
        v.set("resource_id", i == 0 ? "llm:chat-fast" : "document:parse");
        v.set("meter_code", i == 0 ? "input_tokens" : "pages");
        v.set("unit", i == 0 ? "tokens" : "pages");
        v.set("quantity", i == 0 ? 600 : 1024);
        v.set("reason", reasons[i]);
        v.set("granted_by", kOwnerEmail);
        v.set("period_start", "2024-01-01T00:00:00+00:00");
        v.set("created_at", i == 0 ? "2024-01-02T00:00:00+00:00" : "2024-01-09T00:00:00+00:00");
        items.push_back(v);
    }
    json::Value v;
    v.set("items", items);
    // With limit 1 and offset 0, one grant is returned and has_more is true; with offset 1 it
    // becomes false.
    v.set("has_more", offset + limit < 2);
    v.set("limit", limit);
    v.set("offset", offset);
    ex.respond(200, kJSON, json::compact(v));
}

// --- Connections -------------------------------------------------------------------

json::Value connection_field_json(const char* key, const char* label, const char* input_type, bool secret,
                                  bool required) {
    // Secret fields are grouped as credentials and the rest as connection_config, so the group
    // always follows the secret flag.
    json::Value f;
    f.set("key", key);
    f.set("label", label);
    f.set("input_type", input_type);
    f.set("secret", secret);
    f.set("required", required);
    f.set("group", secret ? "credentials" : "connection_config");
    return f;
}

// The setup contracts the fake knows: two catalog providers (one by OAuth,
// one by fields), custom Connections and secrets.
std::vector<json::Value> setup_contracts() {
    // Built fresh on each call. Callers search the vector by target and provider_id, and
    // submit_setup reads the first auth option of a catalog contract to choose between OAuth and
    // fields.
    std::vector<json::Value> out;
    json::Value caps;
    caps.set("proxyable", true);
    caps.set("revealable", false);

    // The OAuth provider. Its only auth option has authorization_kind oauth2_code, which sends
    // submit_setup down the redirect path.
    json::Value github;
    github.set("contract_version", 1);
    github.set("target", "catalog_connection");
    github.set("provider_id", "github");
    github.set("display_name", "GitHub");
    github.set("description", "Repositories and issues");
    github.set("capabilities", caps);
    github.set("possible_actions", strings({"open_redirect", "await_callback", "complete"}));
    json::Value oauth_opt;
    oauth_opt.set("auth_method", "oauth2");
    oauth_opt.set("label", "Sign in with GitHub");
    oauth_opt.set("authorization_kind", "oauth2_code");
    json::Value opts = json::Value::array();
    opts.push_back(oauth_opt);
    github.set("auth_options", opts);
    json::Value authz;
    authz.set("kind", "oauth2_code");
    authz.set("recommended_scopes", strings({"repo"}));
    authz.set("known_scopes", strings({"repo", "read:org"}));
    authz.set("platform_available", true);
    authz.set("byo_allowed", true);
    github.set("authorization", authz);
    out.push_back(github);

    // The field-based provider: host and password are required, and port is optional with a
    // default and a digits-only pattern. The default and pattern are only advertised; submit_setup
    // checks required keys and unknown keys.
    json::Value pg;
    pg.set("contract_version", 1);
    pg.set("target", "catalog_connection");
    pg.set("provider_id", "postgres");
    pg.set("display_name", "PostgreSQL");
    json::Value pg_caps;
    pg_caps.set("proxyable", false);
    pg_caps.set("revealable", true);
    pg.set("capabilities", pg_caps);
    pg.set("possible_actions", strings({"provide_fields", "complete"}));
    json::Value fields = json::Value::array();
    fields.push_back(connection_field_json("host", "Host", "text", false, true));
    json::Value port = connection_field_json("port", "Port", "text", false, false);
    port.set("default", "5432");
    port.set("pattern", "^[0-9]+$");
    fields.push_back(port);
    fields.push_back(connection_field_json("password", "Password", "secret", true, true));
    json::Value pw_opt;
    pw_opt.set("auth_method", "password");
    pw_opt.set("label", "User and password");
    pw_opt.set("fields", fields);
    json::Value pg_opts = json::Value::array();
    pg_opts.push_back(pw_opt);
    pg.set("auth_options", pg_opts);
    out.push_back(pg);

    // Has no auth options. submit_setup builds custom Connections from the request's routing
    // object instead of from a contract.
    json::Value custom;
    custom.set("contract_version", 1);
    custom.set("target", "custom_connection");
    custom.set("display_name", "Custom Connection");
    custom.set("capabilities", caps);
    custom.set("possible_actions", json::Value::array());
    out.push_back(custom);

    // The secret target: not proxyable but revealable. submit_setup answers it without storing a
    // Connection.
    json::Value secret;
    secret.set("contract_version", 1);
    secret.set("target", "secret");
    secret.set("display_name", "Secret");
    json::Value none;
    none.set("proxyable", false);
    none.set("revealable", true);
    secret.set("capabilities", none);
    out.push_back(secret);
    return out;
}

// A Connection whose Workspace is missing from the snapshot renders with an empty workspace_name.
// provider_id and is_custom are omitted when empty or false, and created_at is the shared fixed
// stamp.
json::Value connection_json(const Conn& c, const Snapshot& s) {
    const FakeWorkspace* w = fakeutil::find_workspace(s.workspaces, c.workspace_id);
    json::Value v;
    v.set("id", c.id);
    v.set("workspace_id", c.workspace_id);
    v.set("workspace_name", w ? w->name : std::string());
    v.set("name", c.name);
    v.set("slug", c.slug);
    v.set("display_name", c.display_name);
    if (!c.provider_id.empty()) v.set("provider_id", c.provider_id);
    v.set("auth_method", c.auth_method);
    v.set("status", c.status);
    v.set("connected", c.connected);
    v.set("proxyable", c.proxyable);
    v.set("revealable", c.revealable);
    if (c.is_custom) v.set("is_custom", true);
    v.set("is_secret", c.is_secret);
    v.set("granted_scopes", strings(c.scopes));
    v.set("created_at", kStamp);
    return v;
}

// Lowercases the name and replaces each non-alphanumeric byte with '-', without collapsing runs:
// "My  DB!" becomes "my--db-".
std::string connection_slug(const std::string& name) {
    std::string out;
    for (char ch : lower(name)) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
    return out;
}

// Looks up a key only on objects, so a body or routing value that is not an object yields null
// instead of being searched.
const json::Value* member_of(const json::Value& body, const char* key) {
    return body.is_object() ? body.find(key) : nullptr;
}

// Every setup reply is a 200 carrying next_action. The optional parts are written only when
// non-empty or non-null, so a reply never carries an empty missing_fields list or an empty
// redirect.
void setup_answer(Exchange& ex, const char* next, const json::Value* connection,
                  const std::vector<std::string>& missing = {}, const std::vector<std::string>& unknown = {},
                  const std::string& redirect = "", const std::string& setup_id = "",
                  const json::Value* secret = nullptr) {
    json::Value v;
    v.set("next_action", next);
    if (!missing.empty()) v.set("missing_fields", strings(missing));
    if (!unknown.empty()) v.set("unknown_fields", strings(unknown));
    if (!redirect.empty()) v.set("redirect_url", redirect);
    if (!setup_id.empty()) v.set("setup_id", setup_id);
    if (connection) v.set("connection", *connection);
    if (secret) v.set("secret", *secret);
    ex.respond(200, kJSON, json::compact(v));
}

// Runs one step of the setup lifecycle. It checks the target and Workspace, then either restarts
// an existing Connection when connection_id is given, or creates a secret, a custom Connection or
// a catalog Connection. Only catalog OAuth setups and completed custom or field-based setups store
// a Connection.
void submit_setup(Exchange& ex, PeopleState& st, const Snapshot& s) {
    auto in = json::parse(ex.request().body);
    const json::Value body = in.ok() ? *in : json::Value();
    const std::string target = str_member(body, "target"), ws = str_member(body, "workspace_id");
    // The target is checked before the Workspace, so an unknown target on an unknown Workspace
    // reports the target.
    if (target != "catalog_connection" && target != "custom_connection" && target != "secret") {
        return invalid_field(ex, "target");
    }
    if (!fakeutil::find_workspace(s.workspaces, ws)) return not_found(ex);
    const json::Value* values = member_of(body, "values");
    std::map<std::string, std::string> given;
    // Values become strings. A non-string value is stored empty, which counts as missing if its
    // field is required.
    if (values && values->is_object()) {
        for (const auto& [k, x] : values->as_object()) given[k] = x.is_string() ? x.as_string() : std::string();
    }
    // The lock is taken only after the checks that need no state. Everything from here reads or
    // writes st.connections.
    std::lock_guard lk(st.mu);
    // With connection_id the setup reconnects. A GitHub Connection goes back to pending and gets a
    // new redirect carrying its own id; any other matching Connection is returned complete and
    // unchanged.
    if (const std::string cid = str_member(body, "connection_id"); !cid.empty()) {
        for (auto& c : st.connections) {
            if (c.id == cid && c.workspace_id == ws) {
                if (c.provider_id == "github") {
                    c.status = "pending";
                    c.connected = false;
                    return setup_answer(ex, "open_redirect", nullptr, {}, {},
                                        s.origin + "/oauth/authorize?setup_id=" + c.id, c.id);
                }
                const json::Value conn = connection_json(c, s);
                return setup_answer(ex, "complete", &conn);
            }
        }
        // A connection_id not found in the given Workspace answers 404.
        return not_found(ex);
    }
    Conn c;
    c.id = uuid::random_string();
    c.workspace_id = ws;
    c.auth_method = str_member(body, "auth_method");
    c.name = str_member(body, "name");
    // Secrets are answered but never pushed to st.connections, so they do not appear in listings.
    // field_keys comes from the map and is therefore sorted by key.
    if (target == "secret") {
        if (c.name.empty()) return setup_answer(ex, "provide_fields", nullptr, {"name"});
        std::vector<std::string> keys;
        for (const auto& [k, x] : given) keys.push_back(k);
        json::Value secret;
        secret.set("id", c.id);
        secret.set("name", c.name);
        secret.set("slug", connection_slug(c.name));
        secret.set("status", "active");
        secret.set("workspace_id", ws);
        secret.set("workspace_name", fakeutil::find_workspace(s.workspaces, ws)->name);
        secret.set("field_keys", strings(keys));
        return setup_answer(ex, "complete", nullptr, {}, {}, "", "", &secret);
    }
    if (target == "custom_connection") {
        const json::Value* routing = member_of(body, "routing");
        const std::string base = routing ? str_member(*routing, "base_url") : std::string();
        // Both name and routing.base_url are required. The missing list names name before
        // base_url.
        if (base.empty() || c.name.empty()) {
            std::vector<std::string> missing;
            if (c.name.empty()) missing.push_back("name");
            if (base.empty()) missing.push_back("base_url");
            return setup_answer(ex, "provide_fields", nullptr, missing);
        }
        c.is_custom = true;
        c.display_name = c.name;
        if (c.auth_method.empty()) c.auth_method = "api_key";
        // allow_reveal changes revealable only when it is a JSON boolean. Otherwise a custom
        // Connection stays proxyable and not revealable.
        if (const json::Value* r = member_of(*routing, "allow_reveal"); r && r->is_bool()) c.revealable = r->as_bool();
    } else {
        const std::string provider = str_member(body, "provider_id");
        const json::Value* contract = nullptr;
        const auto all = setup_contracts();
        // The loop does not stop at a match, so the last matching contract wins. An unknown
        // provider leaves contract null and answers 404.
        for (const auto& k : all) {
            if (str_member(k, "target") == target && str_member(k, "provider_id") == provider) contract = &k;
        }
        if (!contract) return not_found(ex);
        c.provider_id = provider;
        c.display_name = str_member(*contract, "display_name");
        if (c.name.empty()) c.name = c.display_name;
        const json::Value* opts = contract->find("auth_options");
        // The catalog contracts built by setup_contracts each carry one auth option, and only the
        // first one is read.
        const json::Value& opt = opts->as_array().front();
        if (c.auth_method.empty()) c.auth_method = str_member(opt, "auth_method");
        // OAuth Connections are stored at once, pending and not connected. The reply carries the
        // authorize URL, whose setup_id is the Connection id that serve_authorize looks for.
        if (str_member(opt, "authorization_kind") == "oauth2_code") {
            // The Connection waits for its authorization URL to be fetched.
            c.slug = str_member(body, "ref").empty() ? connection_slug(c.name) : str_member(body, "ref");
            c.status = "pending";
            c.connected = false;
            // Requested scopes are copied as given; non-string entries become empty strings.
            if (const json::Value* o = member_of(body, "oauth"); o && o->find("scopes") && o->find("scopes")->is_array()) {
                for (const auto& x : o->find("scopes")->as_array()) c.scopes.push_back(x.is_string() ? x.as_string() : "");
            }
            st.connections.push_back(c);
            return setup_answer(ex, "open_redirect", nullptr, {}, {}, s.origin + "/oauth/authorize?setup_id=" + c.id,
                                c.id);
        }
        std::vector<std::string> missing, unknown;
        std::set<std::string> known;
        // Example with the PostgreSQL contract: values {host: "db", extra: "1"} give missing
        // [password] and unknown [extra]. given[key] inserts empty entries for absent fields, but
        // those keys are known, so they never show up as unknown.
        for (const auto& f : opt.find("fields")->as_array()) {
            const std::string key = str_member(f, "key");
            known.insert(key);
            const json::Value* req = f.find("required");
            if (req && req->is_bool() && req->as_bool() && given[key].empty()) missing.push_back(key);
        }
        for (const auto& [k, x] : given) {
            if (!known.count(k)) unknown.push_back(k);
        }
        if (!missing.empty() || !unknown.empty()) return setup_answer(ex, "provide_fields", nullptr, missing, unknown);
        // Field-based Connections take the PostgreSQL capabilities: not proxyable, revealable.
        c.proxyable = false;
        c.revealable = true;
    }
    // ref, when given, is used as the slug exactly as sent; otherwise the name is slugged.
    c.slug = str_member(body, "ref").empty() ? connection_slug(c.name) : str_member(body, "ref");
    // A slug already used in the same Workspace answers 409, and nothing is stored.
    for (const auto& other : st.connections) {
        if (other.workspace_id == ws && other.slug == c.slug) return fakeutil::detail_error(ex, 409, "a connection with this ref exists");
    }
    st.connections.push_back(c);
    const json::Value conn = connection_json(c, s);
    setup_answer(ex, "complete", &conn);
}

// Custom Connections get configured false and no probes. Others get a connectivity probe on "/" or
// "/<bucket>", plus a whoami probe when after is true; when after is false,
// refresh_after_connectivity is set instead.
json::Value probe_contract(const Conn& c, const std::string& bucket, bool after) {
    json::Value v;
    v.set("schema_version", 1);
    v.set("connection_id", c.id);
    v.set("workspace_id", c.workspace_id);
    if (!c.provider_id.empty()) v.set("provider_id", c.provider_id);
    json::Value probes = json::Value::array();
    if (c.is_custom) {
        v.set("configured", false);
        v.set("reason", "custom Connections have no probe");
        v.set("hint", "call an endpoint of the service with `vexamoor connection call`");
    } else {
        v.set("configured", true);
        json::Value conn;
        conn.set("id", "reachable");
        conn.set("purpose", "connectivity");
        conn.set("path", bucket.empty() ? "/" : "/" + bucket);
        probes.push_back(conn);
        if (after) {
            json::Value auth;
            auth.set("id", "whoami");
            auth.set("purpose", "authentication");
            auth.set("method", "GET");
            auth.set("path", "/user");
            auth.set("max_bytes", 4096);
            json::Value q;
            q.set("fields", "login");
            auth.set("query", q);
            probes.push_back(auth);
        } else {
            v.set("refresh_after_connectivity", true);
        }
    }
    v.set("probes", probes);
    return v;
}

// Routes everything under /api/connections. Contract lookups, setup and call sessions come first
// and take st.mu only where they touch state; the listing and per-Connection routes below run
// under one lock.
bool serve_connections(Exchange& ex, PeopleState& st, const Snapshot& s) {
    const RecordedRequest& req = ex.request();
    const std::string& path = req.path;
    const std::string base = "/api/connections";
    if (path != base && path.rfind(base + "/", 0) != 0) return false;
    // rest is the path after "/api/connections/", e.g. "abc/move". A bare /api/connections gives
    // an empty rest.
    const std::string rest = path.size() > base.size() ? path.substr(base.size() + 1) : std::string();
    const std::string ws = query_param(req.target, "workspace_id");

    if (rest == "setup-contracts" && req.method == "GET") {
        json::Value list = json::Value::array();
        for (auto& k : setup_contracts()) list.push_back(k);
        ex.respond(200, kJSON, json::compact(list));
        return true;
    }
    if (rest.rfind("setup-contracts/", 0) == 0 && req.method == "GET") {
        // 16 is the length of "setup-contracts/"; the remainder is the target, percent-decoded.
        const std::string target = fakeutil::percent_decode(rest.substr(16));
        const std::string provider = fakeutil::percent_decode(query_param(req.target, "provider_id"));
        // Only catalog contracts need provider_id. Other targets are matched with the provider
        // exactly as sent.
        if (target == "catalog_connection" && provider.empty()) return invalid_field(ex, "provider_id"), true;
        for (auto& k : setup_contracts()) {
            if (str_member(k, "target") == target && str_member(k, "provider_id") == provider) {
                ex.respond(200, kJSON, json::compact(k));
                return true;
            }
        }
        not_found(ex);
        return true;
    }
    if (rest == "setup" && req.method == "POST") {
        submit_setup(ex, st, s);
        return true;
    }
    if (rest == "call-session" && req.method == "POST") {
        auto in = json::parse(req.body);
        const std::string w = in.ok() ? str_member(*in, "workspace_id") : std::string();
        if (w.empty()) return invalid_field(ex, "workspace_id"), true;
        if (!fakeutil::find_workspace(s.workspaces, w)) return not_found(ex), true;
        json::Value v;
        // Each call gets a random token kept in egress_tokens. expires_at is a fixed stamp that
        // the gateway does not check.
        const std::string token = "egress-" + uuid::random_string();
        {
            std::lock_guard lk(st.mu);
            st.egress_tokens.insert(token);
        }
        v.set("token", token);
        v.set("egress_endpoint", s.origin + "/egress");
        v.set("expires_at", "2030-01-02T03:04:05Z");
        ex.respond(201, kJSON, json::compact(v));
        return true;
    }
    // The lock is held until this call returns, across the listing, move, probe contract, read and
    // delete.
    std::lock_guard lk(st.mu);
    if (rest.empty() && req.method == "GET") {
        json::Value list = json::Value::array();
        for (auto& c : st.connections) {
            // Listing advances OAuth Connections: a connected one that is not yet active loses one
            // read and turns active when its count reaches zero. This runs for every Connection
            // before the Workspace filter, so a listing of any Workspace advances them all.
            if (c.connected && c.status != "active" && --c.reads_until_active <= 0) c.status = "active";
            if (ws.empty() || c.workspace_id == ws) list.push_back(connection_json(c, s));
        }
        ex.respond(200, kJSON, json::compact(list));
        return true;
    }
    const size_t slash = rest.find('/');
    // id is the segment after /api/connections/ and tail is the rest; for example,
    // "abc/probe-contract" gives id "abc" and tail "/probe-contract".
    const std::string id = rest.substr(0, slash), tail = slash == std::string::npos ? "" : rest.substr(slash);
    auto conn = std::find_if(st.connections.begin(), st.connections.end(), [&](const Conn& c) { return c.id == id; });
    // The body must name the current Workspace and the target. A wrong current Workspace, an
    // unknown Connection or an unknown target all answer 404, and a slug already used in the
    // target answers 409.
    if (tail == "/move" && req.method == "POST") {
        auto in = json::parse(req.body);
        const json::Value body = in.ok() ? *in : json::Value();
        const std::string from = str_member(body, "workspace_id"), to = str_member(body, "to_workspace_id");
        if (from.empty() || to.empty()) return invalid_field(ex, "workspace_id"), true;
        if (conn == st.connections.end() || conn->workspace_id != from || !fakeutil::find_workspace(s.workspaces, to)) {
            return not_found(ex), true;
        }
        for (const auto& other : st.connections) {
            if (other.workspace_id == to && other.slug == conn->slug) {
                return fakeutil::detail_error(ex, 409, "a connection with this ref exists"), true;
            }
        }
        conn->workspace_id = to;
        ex.respond(200, kJSON, json::compact(connection_json(*conn, s)));
        return true;
    }
    // Other tails fall through. The remaining routes need workspace_id in the query and a
    // Connection in that Workspace.
    if (tail != "" && tail != "/probe-contract") return false;
    if (ws.empty()) return invalid_field(ex, "workspace_id"), true;
    if (conn == st.connections.end() || conn->workspace_id != ws) return not_found(ex), true;
    if (tail == "/probe-contract" && req.method == "GET") {
        // Only the exact text "true" selects the later probe set.
        const bool after = query_param(req.target, "after_connectivity") == "true";
        ex.respond(200, kJSON,
                   json::compact(probe_contract(*conn, fakeutil::percent_decode(query_param(req.target, "bucket")), after)));
        return true;
    }
    if (tail.empty() && req.method == "GET") {
        ex.respond(200, kJSON, json::compact(connection_json(*conn, s)));
        return true;
    }
    if (tail.empty() && req.method == "DELETE") {
        // Erasing ends the Connection; any later probe, read, move or authorization for this id
        // finds nothing.
        st.connections.erase(conn);
        ex.respond(204);
        return true;
    }
    return false;
}

// Billing routes need no state and are answered first. The other handlers are tried in order, each
// returning false when the path is not its own, so the first handler that claims a request ends
// the chain.
bool serve_people(Exchange& ex, PeopleState& st, const Snapshot& s) {
    const std::string& path = ex.request().path;
    if (path == "/api/billing/summary" && ex.request().method == "GET") {
        ex.respond(200, kJSON, json::compact(billing_summary()));
        return true;
    }
    if (path == "/api/billing/usage-ledger" && ex.request().method == "GET") {
        serve_ledger(ex);
        return true;
    }
    if (path == "/api/billing/usage-grants" && ex.request().method == "GET") {
        serve_usage_grants(ex);
        return true;
    }
    return serve_users(ex, st) || serve_roles(ex, st) || serve_members(ex, st, s) || serve_connections(ex, st, s);
}

// --- the egress gateway and the OAuth provider's page ---------------------------

// The egress gateway at /egress/v1/egress/<slug><path>, for call-session
// tokens only. It does not reach any provider: the path after the slug picks
// an answer (gzip, a redirect, bodies of a given size, a gzip bomb, exact
// numbers, a status, binary bytes, a slow answer), and any other path echoes
// the method, the raw request target, the headers and the body as JSON.
void serve_egress(Exchange& ex, PeopleState& st) {
    // Only the bearer token is checked under st.mu. The lock is released before any answer is
    // built, so the slow answer does not hold up other requests.
    const RecordedRequest& req = ex.request();
    const std::string auth = req.header("Authorization");
    {
        std::lock_guard lk(st.mu);
        if (auth.rfind("Bearer ", 0) != 0 || !st.egress_tokens.count(auth.substr(7))) {
            ex.respond(401, kJSON, R"({"detail":"invalid call session"})");
            return;
        }
    }
    // The path after the fixed prefix starts with the slug. rest is what follows the slug, or "/"
    // when nothing follows, which falls through to the echo.
    const std::string after = req.path.substr(std::string("/egress/v1/egress/").size());
    const size_t slash = after.find('/');
    const std::string rest = slash == std::string::npos ? "/" : after.substr(slash);
    // Parses the decimal number after a prefix; for example, "/bytes/10" gives 10.
    auto number_after = [&](const std::string& prefix) {
        return std::stoll(rest.substr(prefix.size()));
    };
    if (rest == "/gzip") {
        ex.respond(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                   gzip(R"({"compressed":true})"));
    } else if (rest == "/redirect") {
        ex.respond(302, {{"Location", "https://example.invalid/elsewhere"}}, "");
    } else if (rest.rfind("/bytes/", 0) == 0) {
        // Exactly n bytes of 'a', so "/bytes/3" answers "aaa".
        ex.respond(200, {{"Content-Type", "text/plain"}}, std::string(size_t(number_after("/bytes/")), 'a'));
    } else if (rest == "/bomb") {
        // 64 MiB of zero bytes, compressed: the body on the wire is small while its expansion is
        // large.
        ex.respond(200, {{"Content-Type", "application/octet-stream"}, {"Content-Encoding", "gzip"}},
                   gzip(std::string(size_t(64) << 20, '\0')));
    } else if (rest == "/numbers") {
        // The integer exceeds the signed 64-bit range and the price keeps a trailing zero, served
        // under a JSON-family content type.
        ex.respond(200, {{"Content-Type", "application/problem+json"}},
                   R"({"big":12345678901234567890,"price":1.50,"tags":["<a&b>"]})");
    } else if (rest == "/numbers-as-text") {
        // The same large number, labelled as plain text instead of JSON.
        ex.respond(200, {{"Content-Type", "text/plain"}}, R"({"big":12345678901234567890})");
    } else if (rest.rfind("/status/", 0) == 0) {
        // The status is whatever number follows; for example, "/status/503" answers 503.
        ex.respond(int(number_after("/status/")), kJSON, R"({"error":"as asked"})");
    } else if (rest == "/binary") {
        // Four raw bytes including a zero byte; the explicit length keeps everything after that
        // zero byte.
        ex.respond(200, {{"Content-Type", "application/octet-stream"}}, std::string("\xff\xfe\x00\x01", 4));
    } else if (rest.rfind("/large/", 0) == 0) {
        // A JSON array of objects of about the given size.
        const size_t want = size_t(number_after("/large/"));
        // Objects are appended until the text reaches the wanted size, then the closing bracket is
        // added, so the body is at least want + 1 bytes; want 0 gives "[]".
        std::string body = "[";
        for (int i = 0; body.size() < want; ++i) {
            if (i) body += ',';
            body += R"({"id":)" + std::to_string(i) + R"(,"amount":)" + std::to_string(i) + R"(.50,"name":"row )" +
                    std::to_string(i) + R"(","ok":true})";
        }
        body += "]";
        ex.respond(200, kJSON, body);
    } else if (rest == "/slow") {
        // Waits three seconds, without st.mu held, before answering an empty object.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ex.respond(200, kJSON, "{}");
    } else {
        // Header names are lowercased and the Authorization value is replaced, so the echoed JSON
        // never carries the call-session token.
        json::Value headers;
        for (const auto& [name, value] : req.headers) {
            headers.set(lower(name), lower(name) == "authorization" ? std::string("Bearer <call session>") : value);
        }
        json::Value v;
        v.set("method", req.method);
        v.set("target", req.target);
        v.set("headers", headers);
        v.set("body", req.body);
        ex.respond(200, kJSON, json::compact(v));
    }
}

// The provider's authorization page: fetching it authorizes the pending
// Connection named by setup_id.
void serve_authorize(Exchange& ex, PeopleState& st) {
    // Only a pending Connection matches. It becomes connected and authorizing with two listings
    // left, so a second fetch of the same page finds nothing pending and answers 404.
    const std::string id = query_param(ex.request().target, "setup_id");
    std::lock_guard lk(st.mu);
    for (auto& c : st.connections) {
        if (c.id == id && c.status == "pending") {
            c.connected = true;
            c.status = "authorizing";
            c.reads_until_active = 2;
            ex.respond(200, {{"Content-Type", "text/plain"}}, "authorized; return to the terminal\n");
            return;
        }
    }
    ex.respond(404, {{"Content-Type", "text/plain"}}, "no pending authorization\n");
}

}  // namespace

// Forwards to the function that install_people_routes sets, which writes into the same state the
// routes serve.
void FakePlatform::add_connection(const FakeConnection& f) { add_connection_(f); }

void FakePlatform::install_people_routes() {
    // One state per install. The closures below share it through the shared pointer, so it lives
    // as long as any of them.
    auto state = std::make_shared<PeopleState>();
    // Seeds a ready Connection: active and connected by default, custom when no provider is given,
    // and oauth2 for github or api_key otherwise. The slug is made from the name.
    add_connection_ = [state](const FakeConnection& f) {
        Conn c;
        c.id = f.id.empty() ? uuid::random_string() : f.id;
        c.workspace_id = f.workspace_id;
        c.name = c.display_name = f.name;
        c.slug = connection_slug(f.name);
        c.provider_id = f.provider_id;
        c.is_custom = f.provider_id.empty();
        c.auth_method = f.provider_id == "github" ? "oauth2" : "api_key";
        std::lock_guard lk(state->mu);
        state->connections.push_back(std::move(c));
    };
    // The people routes sit behind the bearer check and receive the platform's area view.
    chain_bearer_area([state](Exchange& ex, const FakeAreaView& view) { return serve_people(ex, *state, view); });
    // The egress gateway and the authorization page take no platform token.
    chain_area([this, state](Exchange& ex, const Handler& next) {
        const RecordedRequest& req = ex.request();
        // Scripted routes win. The check runs under the platform's mu_, and a scripted request is
        // passed on untouched even when its path is the gateway or the authorize page.
        bool scripted = false;
        {
            std::lock_guard lk(mu_);
            scripted = scripted_locked(req);
        }
        if (scripted) return next(ex);
        if (req.path.rfind("/egress/v1/egress/", 0) == 0) return serve_egress(ex, *state);
        if (req.path == "/oauth/authorize" && req.method == "GET") return serve_authorize(ex, *state);
        // Any other request continues down the chain.
        next(ex);
    });
}

}  // namespace vexamoor::testsupport
