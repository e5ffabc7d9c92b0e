// Tenant users: the session, then one platform call (or every page).
#include "domains/user/user.h"

#include "domains/pagination/pagination.h"
#include "domains/workspace/api.h"
#include "redact/redact.h"
#include "text/text.h"

namespace vexamoor::user {
namespace {

// Page size for each ListAll request. With 230 users the test shows pages 1, 2 and 3 requested at
// size 100.
constexpr int64_t kListingSize = 100;

// Maps the users one for one, keeping the platform order.
std::vector<Record> records(const std::vector<ports::User>& users) {
    std::vector<Record> out;
    out.reserve(users.size());
    for (const auto& u : users) out.push_back(ToRecord(u));
    return out;
}

}  // namespace

// Joins with one space and then trims only the ends, so a missing first or last name leaves no
// stray space. Inner whitespace survives: " Ada  " and " Lovelace\t" give "Ada    Lovelace";
// all-blank input gives absent.
std::optional<std::string> DisplayName(std::string_view first, std::string_view last) {
    std::string name = text::trim_space(std::string(first) + " " + std::string(last));
    if (name.empty()) return std::nullopt;
    return name;
}

Record ToRecord(const ports::User& u) {
    return Record{.ID = u.ID,
                  .Email = u.Email,
                  .Name = DisplayName(u.FirstName, u.LastName),
                  .Active = u.Active,
                  .Verified = u.Verified};
}

errs::Result<Record> Service::Invite(const ctx::Context& c, const std::string& profile,
                                     const InviteInput& in) const {
    // Registered before the session is resolved or anything is sent, so any later failure text,
    // including one echoing the password, can be redacted. With a null registry this step is
    // skipped.
    if (secrets != nullptr) secrets->Add(in.Password);
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    // The values go out untrimmed and unchecked; validation is left to the platform.
    const ports::UserCreate create{
        .Email = in.Email, .Password = in.Password, .FirstName = in.FirstName, .LastName = in.LastName};
    VX_ASSIGN_OR_RETURN(auto created, api->CreateUser(c, session.Host, session.Token, create));
    return ToRecord(created);
}

errs::Status Service::Deactivate(const ctx::Context& c, const std::string& profile,
                                 const std::string& user_id) const {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    // The user record the platform returns is not needed.
    VX_RETURN_IF_ERROR(api->DeactivateUser(c, session.Host, session.Token, user_id));
    return errs::ok();
}

errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& search, int64_t page, int64_t size) const {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto got, api->ListUsers(c, session.Host, session.Token, search, page, size));
    // Only the page's items are returned; the page count from the platform is dropped.
    return records(got.Items);
}

errs::Result<std::vector<Record>> Service::ListAll(const ctx::Context& c, const std::string& profile,
                                                   const std::string& search) const {
    // Resolved once, then reused by every page request.
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    // The lambda captures session and search by reference, which holds because Pages runs to
    // completion within this call.
    pagination::PageFetcher<ports::User> fetch =
        [&](const ctx::Context& pc, int page) -> errs::Result<pagination::Page<ports::User>> {
        VX_ASSIGN_OR_RETURN(auto got, api->ListUsers(pc, session.Host, session.Token, search, page, kListingSize));
        // Hands the platform's page count to the pager along with the items.
        return pagination::Page<ports::User>{std::move(got.Items), got.Pages};
    };
    VX_ASSIGN_OR_RETURN(auto all, pagination::Pages<ports::User>(c, fetch));
    return records(all);
}

}  // namespace vexamoor::user
