// The billing commands: the plan summary followed by its per-resource usage,
// the usage ledger and the usage grants, through the billing service.
#include "command/billing_commands.h"

#include "command/flags.h"
#include "command/leaf_output.h"
#include "command/tree_tables.h"
#include "domains/billing/billing.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// With --all, limit is the batch size; kOffsetPaging names offset as the paging flag that
// validate_all_options checks against --all.
constexpr Flag kGrantFlags[] = {
    {.name = "all", .help = kOffsetAllHelp, .kind = K::kBool},
    {.name = "limit", .help = "Max grants per request; with --all, the size of each batch.", .kind = K::kInt,
     .def = "50"},
    {.name = "offset", .help = "Grants to skip.", .kind = K::kInt, .def = "0"},
};
constexpr Flag kUsageFlags[] = {
    {.name = "all", .help = kOffsetAllHelp, .kind = K::kBool},
    {.name = "meter", .help = "Filter by meter code."},
    {.name = "resource", .help = "Filter by resource id."},
    {.name = "since", .help = "Only entries at/after this time.", .placeholder = "DATETIME"},
    {.name = "until", .help = "Only entries before this time.", .placeholder = "DATETIME"},
    {.name = "limit", .help = "Max entries per request; with --all, the size of each batch.", .kind = K::kInt,
     .def = "50"},
    {.name = "offset", .help = "Entries to skip.", .kind = K::kInt, .def = "0"},
};
}  // namespace

constexpr Leaf kBillingGrants = make_leaf<kBillingGrantsFields, run_billing_grants>(
    {LeafId::kBillingGrants, "billingGrantsCommand", {}, kGrantFlags});
constexpr Leaf kBillingPlan =
    make_leaf<kBillingPlanFields, run_billing_plan>({LeafId::kBillingPlan, "billingPlanCommand"});
constexpr Leaf kBillingUsage = make_leaf<kBillingUsageFields, run_billing_usage>(
    {LeafId::kBillingUsage, "billingUsageCommand", {}, kUsageFlags});

namespace {

// The one paging flag name handed to validate_all_options by both usage and grants.
constexpr std::string_view kOffsetPaging[] = {"offset"};

}  // namespace

// Renders twice: the plan summary as one record, then its metered resources as rows.
errs::Status run_billing_plan(RuntimeContext& rt, billing::Service& svc, billingPlanCommand) {
    VX_ASSIGN_OR_RETURN(auto plan, svc.Plan(rt.context, rt.flags.profile_name));
    presentation::Row summary = {{"tenant", plan.Tenant},           {"plan_id", plan.PlanID},
                                 {"plan_name", plan.PlanName},      {"status", plan.Status},
                                 {"blocked", plan.Blocked},         {"period_start", plan.PeriodStart},
                                 {"period_end", plan.PeriodEnd}};
    // block_reason is set only when non-empty, though it stays in the column list below.
    if (!plan.BlockReason.empty()) summary["block_reason"] = plan.BlockReason;
    VX_RETURN_IF_ERROR(renderer(rt).record(summary, {"tenant", "plan_id", "plan_name", "status", "blocked",
                                                     "period_start", "period_end", "block_reason"}));
    std::vector<presentation::Row> rows;
    rows.reserve(plan.Resources.size());
    for (const auto& r : plan.Resources) {
        rows.push_back({{"resource", r.Resource}, {"meter", r.Meter}, {"unit", r.Unit}, {"period", r.Period},
                        {"used", r.Used}, {"limit", r.Limit}, {"remaining", r.Remaining}, {"overage", r.Overage}});
    }
    // Two YAML documents: a mapping followed directly by a list is no YAML.
    if (rt.flags.output == presentation::kYAML) VX_RETURN_IF_ERROR(rt.output.write("---\n"));
    // A plan without metered resources prints this message in place of rows.
    return renderer(rt).records(rows, "No metered resources on this plan.",
                                {"resource", "meter", "unit", "period", "used", "limit", "remaining", "overage"});
}

errs::Status run_billing_usage(RuntimeContext& rt, billing::Service& svc, const ParseContext& pc,
                               billingUsageCommand cmd) {
    // Validation runs before any service call, so a refused flag mix sends no request.
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kOffsetPaging));
    const billing::UsageQuery q{.Meter = cmd.meter,
                                .Resource = cmd.resource,
                                .Since = cmd.since,
                                .Until = cmd.until,
                                .Limit = cmd.limit,
                                .Offset = cmd.offset};
    // --all fetches through UsageAll with the same query, where limit is the size of each batch;
    // otherwise one page at the given offset.
    auto got = cmd.all ? svc.UsageAll(rt.context, rt.flags.profile_name, q)
                       : svc.Usage(rt.context, rt.flags.profile_name, q);
    if (!got.ok()) return got.error();
    std::vector<presentation::Row> rows;
    rows.reserve(got->size());
    for (const auto& e : *got) {
        rows.push_back({{"observed_at", e.ObservedAt}, {"resource", e.Resource}, {"meter", e.Meter},
                        {"unit", e.Unit}, {"quantity", e.Quantity}, {"source", e.Source}});
    }
    // An empty result prints this message instead of an empty table.
    return renderer(rt).records(rows, "No usage recorded for this filter.",
                                {"observed_at", "resource", "meter", "unit", "quantity", "source"});
}

errs::Status run_billing_grants(RuntimeContext& rt, billing::Service& svc, const ParseContext& pc,
                                billingGrantsCommand cmd) {
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kOffsetPaging));
    // GrantsAll takes only the limit as its batch size and no offset, while Grants fetches one
    // page from limit and offset.
    auto got = cmd.all ? svc.GrantsAll(rt.context, rt.flags.profile_name, cmd.limit)
                       : svc.Grants(rt.context, rt.flags.profile_name, cmd.limit, cmd.offset);
    if (!got.ok()) return got.error();
    std::vector<presentation::Row> rows;
    rows.reserve(got->size());
    for (const auto& g : *got) {
        rows.push_back({{"created_at", g.CreatedAt}, {"resource", g.Resource}, {"meter", g.Meter},
                        {"unit", g.Unit}, {"quantity", g.Quantity}, {"reason", g.Reason}});
    }
    // An empty result prints this message instead of an empty table.
    return renderer(rt).records(rows, "No usage grants for this tenant.",
                                {"created_at", "resource", "meter", "unit", "quantity", "reason"});
}

}  // namespace vexamoor::command
