// The billing service: read-only views of the Tenant's billing: the plan with
// per-resource usage and limits, the metered usage ledger and the usage
// grants. Ledger filters are checked against the meter and resource tables
// (catalog.h) and the time bounds parsed before any credential is used, so
// a mistyped filter fails locally. It keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/billing/api.h"
#include "errs/result.h"
#include "timeutil/time.h"

namespace vexamoor::workspace {
class Resolver;
}

namespace vexamoor::billing {

// A ledger bound: RFC 3339 (2024-05-01T12:30:00Z, ...+02:00), a date-time
// without zone taken as UTC, or a date alone at midnight UTC; none when empty.
errs::Result<std::optional<timeutil::Time>> ParseTime(const std::string& text);

// The ledger query as the user typed it.
struct UsageQuery {
    std::string Meter{};     // empty: any
    std::string Resource{};  // empty: any
    std::string Since{};     // empty: no bound
    std::string Until{};
    int64_t Limit = 50;
    int64_t Offset = 0;  // ignored by UsageAll
};

// Filled once by the wiring.
struct Service {
    workspace::Resolver* auth = nullptr;
    API* api = nullptr;

    errs::Result<ports::BillingSummary> Plan(const ctx::Context& c, const std::string& profile) const;
    // One batch of the ledger.
    errs::Result<std::vector<ports::UsageLedgerEntry>> Usage(const ctx::Context& c, const std::string& profile,
                                                             const UsageQuery& q) const;
    // Every batch of the ledger from offset 0, Limit entries at a time.
    errs::Result<std::vector<ports::UsageLedgerEntry>> UsageAll(const ctx::Context& c, const std::string& profile,
                                                                const UsageQuery& q) const;
    errs::Result<std::vector<ports::UsageGrant>> Grants(const ctx::Context& c, const std::string& profile,
                                                        int64_t limit, int64_t offset) const;
    errs::Result<std::vector<ports::UsageGrant>> GrantsAll(const ctx::Context& c, const std::string& profile,
                                                           int64_t limit) const;

private:
    errs::Result<std::vector<ports::UsageLedgerEntry>> usage(const ctx::Context& c, const std::string& profile,
                                                             const UsageQuery& q, bool all) const;
};

}  // namespace vexamoor::billing
