// Test support for the user service (header only): a platform that serves
// numbered users in pages and records each call.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "domains/user/api.h"

namespace vexamoor::user::testing {

// The id of user n.
inline std::string uid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0e000000-0000-4000-8000-%012d", n);
    return buf;
}

// Serves users 1 to `total` in pages (user n is uN@example.com, last name
// "Odd" when n is odd, verified when n is a multiple of 3), creates user 1;
// records each call; `failure`, when set, answers every call.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    int total = 0;  // users served by ListUsers, numbered from 1
    errs::Error failure;

    errs::Result<ports::User> CreateUser(const ctx::Context&, const std::string&, const std::string& token,
                                         const ports::UserCreate& in) override {
        calls_.push_back("create [" + in.Email + "][" + in.Password + "][" + in.FirstName + "][" + in.LastName +
                         "] as " + token);
        if (failure) return failure;
        return ports::User{uid(1), in.Email, in.FirstName, in.LastName, true, false};
    }
    errs::Result<ports::User> DeactivateUser(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& id) override {
        calls_.push_back("deactivate " + id);
        if (failure) return failure;
        return ports::User{id, "x@example.com", "", "", false, true};
    }
    errs::Result<ports::UserPage> ListUsers(const ctx::Context&, const std::string&, const std::string&,
                                            const std::string& search, int64_t page, int64_t size) override {
        calls_.push_back("users search=" + search + " page=" + std::to_string(page) + " size=" + std::to_string(size));
        if (failure) return failure;
        ports::UserPage p;
        p.Page = page;
        p.Pages = (total + size - 1) / size;
        for (int64_t i = (page - 1) * size + 1; i <= page * size && i <= total; ++i) {
            p.Items.push_back({uid(int(i)), "u" + std::to_string(i) + "@example.com", "", i % 2 ? "Odd" : "", true,
                               i % 3 == 0});
        }
        return p;
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::user::testing
