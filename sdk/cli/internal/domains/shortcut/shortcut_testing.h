// Test support for the shortcut service (header only): a Lakehouse resolver
// and a platform that record each call.
#pragma once

#include <string>
#include <vector>

#include "clierr/clierr.h"
#include "domains/shortcut/api.h"

namespace vexamoor::shortcut::testing {

// The Workspaces the tests select, two Lakehouses and a grant.
inline const std::string kFinance = "11111111-1111-4111-8111-111111111111";
inline const std::string kMarketing = "22222222-2222-4222-8222-222222222222";
inline const std::string kSales = "aaaaaaaa-0000-4000-8000-000000000001";
inline const std::string kCampaigns = "aaaaaaaa-0000-4000-8000-000000000002";
inline const std::string kGrant = "9e000000-0000-4000-8000-000000000001";

// Knows "sales" (by name or id) in any selection and "campaigns" only
// without a Workspace or in marketing; records "resolve REF in WS".
class RecordingResolver final : public LakehouseResolver {
public:
    explicit RecordingResolver(std::vector<std::string>& calls) : calls_(calls) {}
    errs::Result<std::string> Resolve(const ctx::Context&, const auth::Session& s, const std::string& ws,
                                      const std::string& ref) override {
        calls_.push_back("resolve " + ref + " in " + ws + " as " + s.Token);
        if (ref == "sales" || ref == kSales) return kSales;
        if (ref == "campaigns" && (ws.empty() || ws == kMarketing)) return kCampaigns;
        return clierr::New(clierr::kNotFound, "no Lakehouse matches " + ref);
    }

private:
    std::vector<std::string>& calls_;
};

// Records each call; answers a creation with kGrant and a listing with
// `grants`; `failure`, when set, answers every call.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    std::vector<ports::ShortcutGrant> grants;
    errs::Error failure;

    errs::Result<ports::ShortcutGrant> CreateShortcutGrant(const ctx::Context&, const std::string&,
                                                           const std::string& token, const std::string& lakehouse,
                                                           const ports::ShortcutGrantCreate& in) override {
        calls_.push_back("create in " + lakehouse + " from " + in.SourceLakehouseID + " [" + in.SourceSchema + "][" +
                         in.SourceTable + "][" + in.Alias + "] as " + token);
        if (failure) return failure;
        return ports::ShortcutGrant{.ID = kGrant, .Alias = in.Alias,
                                    .Tables = {{in.SourceSchema, in.SourceTable}},
                                    .SourceLakehouseID = in.SourceLakehouseID, .SourceWorkspaceID = kMarketing,
                                    .Mode = "read", .Status = "active", .OwnerTenantUserID = "",
                                    .ConsumerTenantUserID = "c0000000-0000-4000-8000-000000000001"};
    }
    errs::Status DeleteShortcutGrant(const ctx::Context&, const std::string&, const std::string&,
                                     const std::string& lakehouse, const std::string& grant) override {
        calls_.push_back("delete " + grant + " in " + lakehouse);
        return failure ? errs::Status(failure) : errs::Status();
    }
    errs::Result<std::vector<ports::ShortcutGrant>> ListShortcutGrants(const ctx::Context&, const std::string&,
                                                                       const std::string&,
                                                                       const std::string& lakehouse) override {
        calls_.push_back("list in " + lakehouse);
        if (failure) return failure;
        return grants;
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::shortcut::testing
