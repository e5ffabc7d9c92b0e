// Test support for services that select a Workspace or resolve a session
// (header only): a selector and a session resolver that answer from a table
// and record every call as a line of text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "domains/workspace/api.h"

namespace vexamoor::workspace::testing {

inline constexpr const char* kHost = "https://platform.test";
inline constexpr const char* kToken = "tok";
inline constexpr const char* kWorkspaceID = "11111111-1111-4111-8111-111111111111";

// Selects `ids[reference]`, else kWorkspaceID for any other non-empty
// reference and no Workspace for the empty one; `failure`, when set, answers
// every call. Records "select REF", "select-optional REF".
class RecordingSelector final : public Selector {
public:
    explicit RecordingSelector(std::vector<std::string>& calls) : calls_(calls) {}
    std::map<std::string, std::string> ids;
    errs::Error failure;

    errs::Result<Selection> Select(const ctx::Context&, const std::string& ref, const std::string&, bool) override {
        calls_.push_back("select " + ref);
        return pick(ref);
    }
    errs::Result<Selection> SelectOptional(const ctx::Context&, const std::string& ref, const std::string&) override {
        calls_.push_back("select-optional " + ref);
        return pick(ref);
    }
    errs::Status VerifySelection(const ctx::Context&, const Selection&) override { return {}; }

private:
    errs::Result<Selection> pick(const std::string& ref) const {
        if (failure) return failure;
        Selection s;
        s.Session.Host = kHost;
        s.Session.Token = kToken;
        const auto it = ids.find(ref);
        s.WorkspaceID = it != ids.end() ? it->second : ref.empty() ? "" : kWorkspaceID;
        return s;
    }
    std::vector<std::string>& calls_;
};

// Resolves every profile to one session (or `failure`); records "resolve PROFILE".
class RecordingResolver final : public Resolver {
public:
    explicit RecordingResolver(std::vector<std::string>& calls) : calls_(calls) {}
    errs::Error failure;

    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        calls_.push_back("resolve " + profile);
        if (failure) return failure;
        auth::Session s;
        s.ProfileName = profile;
        s.Host = kHost;
        s.Token = kToken;
        return s;
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::workspace::testing
