// Workspace membership: selection, user resolution, then the platform.
#include "domains/member/member.h"

#include "clierr/clierr.h"
#include "domains/user/user.h"
#include "domains/workspace/api.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::member {
namespace {

// Only the first page of the user search is consulted.
constexpr int64_t kSearchSize = 50;

// The user id of a reference: a UUID as it is (canonical, unchecked), else
// the sole user of the search whose e-mail equals the reference under case
// folding, else the sole user the search found at all.
errs::Result<std::string> resolve_user(const Service& s, const ctx::Context& c, const workspace::Selection& sel,
                                       const std::string& reference) {
    // A UUID reference skips the search; its canonical string is returned without checking that
    // such a user exists.
    if (auto id = uuid::parse(reference); id.ok()) return id->str();
    // Only page 1 of 50 entries is read, so a user beyond the first fifty the search finds is
    // never considered.
    VX_ASSIGN_OR_RETURN(auto page, s.api->ListUsers(c, sel.Session.Host, sel.Session.Token, reference, 1, kSearchSize));
    std::vector<const ports::User*> exact;
    for (const auto& u : page.Items) {
        if (text::equal_fold(u.Email, reference)) exact.push_back(&u);
    }
    size_t candidates = exact.empty() ? page.Items.size() : exact.size();
    if (candidates == 1) return exact.empty() ? page.Items.front().ID : exact.front()->ID;
    // Zero and several candidates are both kNotFound; the second reports the count, as in "matched
    // 3 users".
    if (candidates == 0) {
        return clierr::New(clierr::kNotFound, "no user found matching " + errs::outside(text::quote(reference)));
    }
    return clierr::New(clierr::kNotFound, errs::outside(text::quote(reference)) + " matched " +
                                              errs::Message::own(std::to_string(candidates)) +
                                              " users -- pass the exact user UUID");
}

}  // namespace

// Copies id, e-mail and role; the name comes from user::DisplayName of first and last names.
Record ToRecord(const ports::WorkspaceMember& m) {
    return Record{.UserID = m.UserID,
                  .Email = m.Email,
                  .Name = user::DisplayName(m.FirstName, m.LastName),
                  .Role = m.Role};
}

errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref) const {
    // Selection comes first; its host, token and Workspace id feed the platform call.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto members, api->ListMembers(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID));
    std::vector<Record> out;
    // One record per member, so the size is known in advance.
    out.reserve(members.size());
    for (const auto& m : members) out.push_back(ToRecord(m));
    return out;
}

errs::Result<Record> Service::Add(const ctx::Context& c, const std::string& profile,
                                  const std::string& workspace_ref, const std::string& user,
                                  const std::string& access_level) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    // Resolution follows selection because the user search uses the selection's session; a failure
    // here stops before AddMember is called.
    VX_ASSIGN_OR_RETURN(auto user_id, resolve_user(*this, c, sel, user));
    VX_ASSIGN_OR_RETURN(auto m, api->AddMember(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, user_id,
                                               access_level));
    return ToRecord(m);
}

errs::Status Service::Remove(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                             const std::string& user) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto user_id, resolve_user(*this, c, sel, user));
    // The platform's status is returned as it is.
    return api->RemoveMember(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, user_id);
}

errs::Result<Record> Service::TransferOwner(const ctx::Context& c, const std::string& profile,
                                            const std::string& workspace_ref, const std::string& user) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto user_id, resolve_user(*this, c, sel, user));
    // Ownership transfer is a role update to "owner" for the resolved user.
    VX_ASSIGN_OR_RETURN(auto m, api->UpdateMemberRole(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID,
                                                      user_id, "owner"));
    return ToRecord(m);
}

}  // namespace vexamoor::member
