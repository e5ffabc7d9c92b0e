// The billing command group: the plan, the usage ledger and the usage grants.
// "billing plan" and "billing usage" are leaves under the legacy grammar and
// nouns with the verbs show and list under the canonical one; "billing
// grants" is the retired spelling of "billing grant list". The records, their
// binding to the tree and the run functions; the tables and Leaf objects are
// in billing_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::billing {
struct Service;
}

namespace vexamoor::command {

struct billingPlanCommand {};
inline constexpr std::array<Field<billingPlanCommand>, 0> kBillingPlanFields{};

struct billingUsageCommand {
    bool all = false;
    std::string meter;
    std::string resource;
    std::string since;
    std::string until;
    std::int64_t limit = 50;
    std::int64_t offset = 0;
};
inline constexpr std::array kBillingUsageFields{
    field("all", &billingUsageCommand::all),           field("meter", &billingUsageCommand::meter),
    field("resource", &billingUsageCommand::resource), field("since", &billingUsageCommand::since),
    field("until", &billingUsageCommand::until),       field("limit", &billingUsageCommand::limit),
    field("offset", &billingUsageCommand::offset),
};

struct billingGrantsCommand {
    bool all = false;
    std::int64_t limit = 50;
    std::int64_t offset = 0;
};
inline constexpr std::array kBillingGrantsFields{
    field("all", &billingGrantsCommand::all),
    field("limit", &billingGrantsCommand::limit),
    field("offset", &billingGrantsCommand::offset),
};

errs::Status run_billing_plan(RuntimeContext& rt, billing::Service& svc, billingPlanCommand cmd);
// The parse is asked for only to apply the --all rule (with --offset).
errs::Status run_billing_usage(RuntimeContext& rt, billing::Service& svc, const ParseContext& pc,
                               billingUsageCommand cmd);
errs::Status run_billing_grants(RuntimeContext& rt, billing::Service& svc, const ParseContext& pc,
                                billingGrantsCommand cmd);

}  // namespace vexamoor::command
