// Test support for the member service (header only): a platform that answers
// user searches from a list and records each call.
#pragma once

#include <string>
#include <vector>

#include "domains/member/api.h"
#include "domains/workspace/workspace_testing.h"

namespace vexamoor::member::testing {

// Answers every user search with `found`; records each call.
// Answers every user search with `found` (one page of nine) and the
// membership calls with a member named " Ada "; records each call.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    std::vector<ports::User> found;
    std::vector<ports::WorkspaceMember> members;
    errs::Error failure;

    errs::Result<ports::WorkspaceMember> AddMember(const ctx::Context&, const std::string&, const std::string&,
                                                   const std::string& ws, const std::string& id,
                                                   const std::string& role) override {
        calls_.push_back("add " + id + " to " + ws + " as " + role);
        return answer(id, role);
    }
    errs::Result<std::vector<ports::WorkspaceMember>> ListMembers(const ctx::Context&, const std::string&,
                                                                  const std::string&, const std::string& ws) override {
        calls_.push_back("members of " + ws);
        if (failure) return failure;
        return members;
    }
    errs::Result<ports::UserPage> ListUsers(const ctx::Context&, const std::string&, const std::string&,
                                            const std::string& search, int64_t page, int64_t size) override {
        calls_.push_back("users search=" + search + " page=" + std::to_string(page) + " size=" + std::to_string(size));
        ports::UserPage p;
        p.Items = found;
        p.Page = 1;
        p.Pages = 9;
        return p;
    }
    errs::Status RemoveMember(const ctx::Context&, const std::string&, const std::string&, const std::string& ws,
                              const std::string& id) override {
        calls_.push_back("remove " + id + " from " + ws);
        return failure ? errs::Status(failure) : errs::ok();
    }
    errs::Result<ports::WorkspaceMember> UpdateMemberRole(const ctx::Context&, const std::string&,
                                                          const std::string&, const std::string& ws,
                                                          const std::string& id, const std::string& role) override {
        calls_.push_back("update " + id + " in " + ws + " to " + role);
        return answer(id, role);
    }

private:
    errs::Result<ports::WorkspaceMember> answer(const std::string& id, const std::string& role) {
        if (failure) return failure;
        return ports::WorkspaceMember{id, workspace::testing::kWorkspaceID, "someone@example.com", "  Ada ", "", role};
    }
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::member::testing
