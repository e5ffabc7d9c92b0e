// Test support for the billing service (header only): a platform that serves
// numbered ledger entries and grants by offset and records each call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domains/billing/api.h"

namespace vexamoor::billing::testing {

// Serves `entries` ledger entries and `grants` grants by offset and limit.
// Serves `entries` ledger entries and `grants` grants (quantity = position)
// by offset and limit, and `summary`; records each call.
class RecordingAPI final : public API {
public:
    explicit RecordingAPI(std::vector<std::string>& calls) : calls_(calls) {}
    int entries = 0, grants = 0;
    ports::BillingSummary summary;

    errs::Result<ports::BillingSummary> BillingSummary(const ctx::Context&, const std::string&,
                                                       const std::string& token) override {
        calls_.push_back("summary as " + token);
        return summary;
    }
    errs::Result<std::vector<ports::UsageGrant>> UsageGrants(const ctx::Context&, const std::string&,
                                                             const std::string&, int64_t limit,
                                                             int64_t offset) override {
        calls_.push_back("grants limit=" + std::to_string(limit) + " offset=" + std::to_string(offset));
        std::vector<ports::UsageGrant> out;
        for (int64_t i = offset; i < offset + limit && i < grants; ++i) out.push_back({"t", "r", "m", "u", i, "why"});
        return out;
    }
    errs::Result<std::vector<ports::UsageLedgerEntry>> UsageLedger(const ctx::Context&, const std::string&,
                                                                   const std::string&,
                                                                   const ports::UsageFilters& f) override {
        auto when = [](const std::optional<timeutil::Time>& t) { return t ? t->rfc3339_nano() : std::string("-"); };
        calls_.push_back("ledger meter=" + f.Meter + " resource=" + f.Resource + " since=" + when(f.Since) +
                         " until=" + when(f.Until) + " limit=" + std::to_string(f.Limit) +
                         " offset=" + std::to_string(f.Offset));
        std::vector<ports::UsageLedgerEntry> out;
        for (int64_t i = f.Offset; i < f.Offset + f.Limit && i < entries; ++i) {
            out.push_back({"t", f.Resource, f.Meter, "u", i, "s"});
        }
        return out;
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace vexamoor::billing::testing
