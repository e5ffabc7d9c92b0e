// Billing: local filter checks first, then the session, then the platform.
#include "domains/billing/billing.h"

#include <algorithm>

#include "clierr/clierr.h"
#include "domains/billing/catalog.h"
#include "domains/pagination/pagination.h"
#include "domains/workspace/api.h"
#include "text/text.h"

namespace vexamoor::billing {
namespace {

// Accepts an empty value, meaning no filter, or a value that exactly matches a table entry; the
// match is case-sensitive, so meter "Runs" fails although "runs" is listed. Otherwise it returns a
// kInvalidArgument error that names the value and lists the whole table in table order.
template <size_t N>
errs::Status check_listed(const std::string& value, const std::array<std::string_view, N>& table,
                          std::string_view what) {
    if (value.empty() || std::find(table.begin(), table.end(), value) != table.end()) return errs::ok();
    std::string listed;
    // listed.empty() is tested before the first append, so ", " goes before every entry except the
    // first. v is then appended to the same string.
    for (auto v : table) (listed += listed.empty() ? "" : ", ") += v;
    return clierr::New(clierr::kInvalidArgument, "unknown " + errs::outside(std::string(what)) + " " +
                                                     errs::outside(text::quote(value)) +
                                                     "; expected one of: " + errs::outside(listed));
}

}  // namespace

// Each candidate only adds a suffix to the text. Leading or trailing spaces, or a space in place
// of T, therefore fail all three attempts.
errs::Result<std::optional<timeutil::Time>> ParseTime(const std::string& text) {
    // Empty means no bound, so it succeeds with no value and an unset flag can be passed straight
    // through.
    if (text.empty()) return std::optional<timeutil::Time>();
    // With a zone; then without one (UTC); then a date alone (midnight UTC).
    for (const std::string& candidate : {text, text + "Z", text + "T00:00:00Z"}) {
        if (auto t = timeutil::parse_rfc3339(candidate); t.ok()) return std::optional<timeutil::Time>(*t);
    }
    // Reached only after all three candidates fail. The message quotes the user's original text,
    // not the last candidate tried.
    return clierr::New(clierr::kInvalidArgument,
                       "invalid timestamp " + errs::outside(text::quote(text)) + "; expected YYYY-MM-DD or ISO-8601");
}

// The session is resolved first. If resolution fails, its error is returned and the platform is
// never contacted.
errs::Result<ports::BillingSummary> Service::Plan(const ctx::Context& c, const std::string& profile) const {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    return api->BillingSummary(c, session.Host, session.Token);
}

errs::Result<std::vector<ports::UsageLedgerEntry>> Service::Usage(const ctx::Context& c, const std::string& profile,
                                                                  const UsageQuery& q) const {
    return usage(c, profile, q, false);
}

errs::Result<std::vector<ports::UsageLedgerEntry>> Service::UsageAll(const ctx::Context& c,
                                                                     const std::string& profile,
                                                                     const UsageQuery& q) const {
    return usage(c, profile, q, true);
}

// Shared by Usage and UsageAll. The checks run in a fixed order: the --all limit, meter, resource,
// since, until. The first failure wins, and all of them come before auth->Resolve, so a mistyped
// filter never touches credentials.
errs::Result<std::vector<ports::UsageLedgerEntry>> Service::usage(const ctx::Context& c, const std::string& profile,
                                                                  const UsageQuery& q, bool all) const {
    // Only --all demands a positive limit, because the batch loop needs it. A single batch passes
    // Limit 0 through to the platform unchanged.
    if (all && q.Limit <= 0) return pagination::non_positive_limit();
    VX_RETURN_IF_ERROR(check_listed(q.Meter, kMeterCodes, "meter code"));
    VX_RETURN_IF_ERROR(check_listed(q.Resource, kResourceIDs, "resource id"));
    VX_ASSIGN_OR_RETURN(auto since, ParseTime(q.Since));
    VX_ASSIGN_OR_RETURN(auto until, ParseTime(q.Until));
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    ports::UsageFilters filters{.Meter = q.Meter, .Resource = q.Resource, .Since = since, .Until = until,
                                .Limit = q.Limit, .Offset = q.Offset};
    // A single batch sends the query's own offset.
    if (!all) return api->UsageLedger(c, session.Host, session.Token, filters);
    // The lambda captures filters by reference, so q.Offset never reaches the platform. Each
    // request carries the offset that pagination::Offsets chooses, while meter, resource and times
    // stay fixed.
    return pagination::Offsets<ports::UsageLedgerEntry>(
        c, q.Limit, [&](const ctx::Context& bc, int64_t offset) {
            filters.Offset = offset;
            return api->UsageLedger(bc, session.Host, session.Token, filters);
        });
}

// Neither limit nor offset is checked here; a limit of 0 is sent as is.
errs::Result<std::vector<ports::UsageGrant>> Service::Grants(const ctx::Context& c, const std::string& profile,
                                                             int64_t limit, int64_t offset) const {
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    return api->UsageGrants(c, session.Host, session.Token, limit, offset);
}

errs::Result<std::vector<ports::UsageGrant>> Service::GrantsAll(const ctx::Context& c, const std::string& profile,
                                                                int64_t limit) const {
    // The same rule as the ledger's --all. It is checked before the session is resolved, so a
    // failure records no resolution.
    if (limit <= 0) return pagination::non_positive_limit();
    VX_ASSIGN_OR_RETURN(auto session, auth->Resolve(c, profile));
    // The limit stays the same for every batch; only the offset changes.
    return pagination::Offsets<ports::UsageGrant>(c, limit, [&](const ctx::Context& bc, int64_t offset) {
        return api->UsageGrants(bc, session.Host, session.Token, limit, offset);
    });
}

}  // namespace vexamoor::billing
