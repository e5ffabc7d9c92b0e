// The platform operations of the billing service, served by the gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::billing {

// Abstract platform interface that the billing Service calls. Every operation takes the resolved
// session's host as origin and its token, so an implementation does no credential lookup of its
// own. RecordingAPI implements it for tests.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::BillingSummary> BillingSummary(const ctx::Context& c, const std::string& origin,
                                                               const std::string& token) = 0;
    // Offset paging. Limit and offset are passed through unchanged, and GrantsAll calls this
    // repeatedly with a fixed limit and a growing offset.
    virtual errs::Result<std::vector<ports::UsageGrant>> UsageGrants(const ctx::Context& c,
                                                                     const std::string& origin,
                                                                     const std::string& token, int64_t limit,
                                                                     int64_t offset) = 0;
    // Here paging travels inside filters as Limit and Offset rather than as separate arguments.
    // UsageAll rewrites filters.Offset between calls.
    virtual errs::Result<std::vector<ports::UsageLedgerEntry>> UsageLedger(const ctx::Context& c,
                                                                           const std::string& origin,
                                                                           const std::string& token,
                                                                           const ports::UsageFilters& filters) = 0;
};

}  // namespace vexamoor::billing
