// Tenant roles: the session, role resolution by name, then the platform.
#include "domains/role/role.h"

#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "domains/workspace/api.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::role {
namespace {

// Used as the page size for every name lookup and for ListAll, so 250 roles take three listing
// calls of 100.
constexpr int64_t kListingSize = 100;

// An empty string becomes no value, so an empty description, first name or last name is absent
// rather than "".
std::optional<std::string> present(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

Record to_record(const ports::Role& r) { return Record{r.ID, r.Name, present(r.Description)}; }

std::vector<Record> records(const std::vector<ports::Role>& roles) {
    std::vector<Record> out;
    out.reserve(roles.size());
    for (const auto& r : roles) out.push_back(to_record(r));
    return out;
}

// The returned fetcher captures api and session by reference, so it must not outlive either;
// resolve and ListAll only use it while their session is alive. Each call asks for the given page
// at kListingSize and passes on the platform's page count.
pagination::PageFetcher<ports::Role> role_pages(API& api, const auth::Session& session) {
    return [&api, &session](const ctx::Context& c, int page) -> errs::Result<pagination::Page<ports::Role>> {
        VX_ASSIGN_OR_RETURN(auto got, api.ListRoles(c, session.Host, session.Token, page, kListingSize));
        return pagination::Page<ports::Role>{std::move(got.Items), got.Pages};
    };
}

// Only a parseable UUID is accepted. The parser's canonical form is returned, so
// "0E000000000040008000000000000001" goes to the platform in lower case with hyphens. Any other
// reference fails with kInvalidArgument, and the quoted reference is kept outside the safe
// message.
errs::Result<std::string> require_user_id(const std::string& reference) {
    auto id = uuid::parse(reference);
    if (!id.ok()) {
        return clierr::New(clierr::kInvalidArgument,
                           "user must be a UUID, got " + errs::outside(text::quote(reference)));
    }
    return id->str();
}

// A UUID as it is; else the first role, page by page, whose name equals the
// reference in lower case. Reading stops at the page that holds it.
errs::Result<std::string> resolve(API& api, const ctx::Context& c, const auth::Session& session,
                                  const std::string& reference) {
    // A UUID makes no listing call, even if no role has that ID.
    if (auto id = uuid::parse(reference); id.ok()) return id->str();
    // Both sides are lower-cased, so "AUDITORS" matches a role named "Auditors".
    const std::string key = text::lower(reference);
    std::string found;
    // The visitor returns true to stop paging, so the first match wins. A second role with the
    // same name on a later page is never read.
    VX_RETURN_IF_ERROR(pagination::EachPage<ports::Role>(c, role_pages(api, session), [&](std::vector<ports::Role>& page) {
        for (const auto& r : page) {
            if (text::lower(r.Name) == key) {
                found = r.ID;
                return true;
            }
        }
        return false;
    }));
    // found stays empty only when every page was read without a match.
    if (found.empty()) {
        return clierr::New(clierr::kNotFound, "no role matches " + errs::outside(text::quote(reference)));
    }
    return found;
}

struct Target {
    auth::Session session;
    std::string role_id, user_id;
};

// The order matters. The user is checked first, so a bad user ID makes no calls at all. The
// session must come before the role, because name resolution lists roles with it.
errs::Result<Target> target(const Service& s, const ctx::Context& c, const std::string& profile,
                            const std::string& role, const std::string& user) {
    VX_ASSIGN_OR_RETURN(auto user_id, require_user_id(user));
    VX_ASSIGN_OR_RETURN(auto session, s.auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto role_id, resolve(*s.api, c, session, role));
    return Target{std::move(session), std::move(role_id), std::move(user_id)};
}

}  // namespace

// Page and size go to the platform unchanged; there is no bounds check here.
errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile, int64_t page,
                                                int64_t size) const {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto got, api->ListRoles(c, session.Host, session.Token, page, size));
    return records(got.Items);
}

errs::Result<std::vector<Record>> Service::ListAll(const ctx::Context& c, const std::string& profile) const {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto all, pagination::Pages<ports::Role>(c, role_pages(*api, session)));
    return records(all);
}

errs::Result<AssignedUser> Service::Assign(const ctx::Context& c, const std::string& profile,
                                           const std::string& role, const std::string& user) const {
    VX_ASSIGN_OR_RETURN(auto t, target(*this, c, profile, role, user));
    VX_ASSIGN_OR_RETURN(auto u, api->AssignRole(c, t.session.Host, t.session.Token, t.role_id, t.user_id));
    // Empty first or last names from the platform come back absent.
    return AssignedUser{.ID = u.ID,
                        .Email = u.Email,
                        .FirstName = present(u.FirstName),
                        .LastName = present(u.LastName),
                        .Active = u.Active};
}

errs::Status Service::Revoke(const ctx::Context& c, const std::string& profile, const std::string& role,
                             const std::string& user) const {
    // Revoke shares target resolution with Assign, so it has the same UUID rule for the user and
    // the same name lookup for the role.
    VX_ASSIGN_OR_RETURN(auto t, target(*this, c, profile, role, user));
    return api->RevokeRole(c, t.session.Host, t.session.Token, t.role_id, t.user_id);
}

}  // namespace vexamoor::role
