// Test support for the role service (header only): a platform that serves
// a role list in pages and records each call.
#pragma once

#include <string>
#include <vector>

#include "domains/role/api.h"

namespace vexamoor::role::testing {

// Serves `roles` in pages of the requested size; records each call.
// Serves `roles` in pages of the requested size; records each call.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    std::vector<ports::Role> roles;
    errs::Error failure;

    errs::Result<ports::User> AssignRole(const ctx::Context&, const std::string&, const std::string&,
                                         const std::string& role, const std::string& user) override {
        calls_.push_back("assign " + role + " to " + user);
        if (failure) return failure;
        return ports::User{.ID = user, .Email = "ada@example.com", .FirstName = "", .LastName = "Lovelace",
                           .Active = true, .Verified = false};
    }
    errs::Result<ports::RolePage> ListRoles(const ctx::Context&, const std::string&, const std::string&,
                                            int64_t page, int64_t size) override {
        calls_.push_back("roles page=" + std::to_string(page) + " size=" + std::to_string(size));
        if (failure) return failure;
        ports::RolePage p;
        p.Page = page;
        p.Pages = (int64_t(roles.size()) + size - 1) / size;
        for (int64_t i = (page - 1) * size; i < page * size && i < int64_t(roles.size()); ++i) {
            p.Items.push_back(roles[size_t(i)]);
        }
        return p;
    }
    errs::Status RevokeRole(const ctx::Context&, const std::string&, const std::string&, const std::string& role,
                            const std::string& user) override {
        calls_.push_back("revoke " + role + " from " + user);
        return failure ? errs::Status(failure) : errs::ok();
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::role::testing
