// The lake service's queries and tables: the settings gate, query checks, the
// one query call (its own deadline, the query endpoint as origin), timed
// repeats, table discovery and reads, and the Lakehouse lookups of file
// operations and of query capture.
#include "domains/lake/lake.h"

#include "clierr/clierr.h"
#include "domains/lakehouse/lakehouse.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::lake {
namespace {

// Built with clierr::New rather than NewPublic, so errs::find_safe_message yields "" for it,
// unlike the SQL and Lakehouse messages. ValidateQuery and Repeat both use it, so both report the
// same text, e.g. "--max-rows must be between 1 and 50000" with exit code 2.
errs::Error max_rows_failure() {
    return clierr::New(clierr::kInvalidArgument,
                       "--max-rows must be between 1 and " + errs::Message::own(std::to_string(kMaxQueryRows)));
}

// Both bounds are inclusive: 0 and 50001 fail, 1 and 50000 pass. ReadTable applies the same range
// to its Limit, which it then also uses as MaxRows.
bool valid_max_rows(int64_t n) { return n >= 1 && n <= kMaxQueryRows; }

// The Lakehouse listing of a session (one Workspace, or all when the id is empty).
lakehouse::ListingPage listing(API& api, const auth::Session& s, const std::string& workspace_id) {
    // The page function captures api, s and workspace_id by reference, so it must not outlive the
    // caller's objects. Both callers use it only within their own call. Each call fetches one page
    // of the given number and size, and an empty workspace_id lists every Workspace.
    return [&api, &s, &workspace_id](const ctx::Context& c, int64_t page, int64_t size) {
        return api.ListDataLakehouses(c, s.Host, s.Token, workspace_id, page, size);
    };
}

}  // namespace

// Only the start-up parse failure stops anything, and it is returned as is, so callers see the
// joined settings error with its own code (2). Tables, VerifyWorkspace, ResolveCaptureLakehouses,
// Files and DeleteFile never reach this gate.
errs::Status Service::settings_gate() const {
    if (runtime.InitializationError) return runtime.InitializationError;
    return errs::ok();
}

// The checks run in a fixed order: the settings gate first, then blank SQL, then the Lakehouse
// list, then the row cap. No platform call is made, so every failure here leaves nothing recorded.
errs::Status Service::ValidateQuery(const QueryRequest& in) const {
    VX_RETURN_IF_ERROR(settings_gate());
    // Trimming is used only for the test of emptiness: " \t\n" fails, but "  select *\nfrom t  "
    // is sent with its whitespace intact.
    if (text::trim_space(in.SQL).empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "SQL must not be empty");
    }
    // Only the number of entries counts; a list holding one empty reference passes and is sent as
    // is.
    if (in.Lakehouses.empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "at least one --lakehouse is required");
    }
    if (!valid_max_rows(in.MaxRows)) return max_rows_failure();
    return errs::ok();
}

// Validation precedes selection, so a bad request never resolves a session. A failure from Select
// is returned unchanged.
errs::Result<ports::LakeQueryResult> Service::Query(const ctx::Context& c, const QueryRequest& in) const {
    VX_RETURN_IF_ERROR(ValidateQuery(in));
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, in.Workspace, in.Profile, false));
    return run(c, sel, in);
}

// Runs the gate and the selection but no query checks, since no request exists yet. The caller
// then passes the Selection to VerifyWorkspace and QueryIn, so the Workspace is resolved only once
// per loop.
errs::Result<Selection> Service::OpenQuery(const ctx::Context& c, const std::string& workspace_ref,
                                           const std::string& profile) const {
    VX_RETURN_IF_ERROR(settings_gate());
    return workspaces->Select(c, workspace_ref, profile, false);
}

// Not behind the settings gate; the selector's result, success or failure, passes straight
// through.
errs::Status Service::VerifyWorkspace(const ctx::Context& c, const Selection& s) const {
    return workspaces->VerifySelection(c, s);
}

// The Workspace id sent comes from `s` via lake_request, so in.Workspace and in.Profile have no
// effect here. No selection call is made.
errs::Result<ports::LakeQueryResult> Service::QueryIn(const ctx::Context& c, const Selection& s,
                                                      const QueryRequest& in) const {
    VX_RETURN_IF_ERROR(ValidateQuery(in));
    return run(c, s, in);
}

std::string Service::query_origin(const Selection& s) const {
    std::string origin = text::trim_space(runtime.LakeQueryGateway);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin.empty() ? s.Session.Host : origin;
}

// The Workspace id is taken from the selection, never from the request. ClientTimeout travels in
// the request as well as bounding the call's context in run.
ports::LakeQueryRequest Service::lake_request(const Selection& s, const QueryRequest& in) const {
    ports::LakeQueryRequest out;
    out.WorkspaceID = s.WorkspaceID;
    out.Lakehouses = in.Lakehouses;
    out.SQL = in.SQL;
    out.Params = in.Params;
    out.MaxRows = in.MaxRows;
    out.ClientTimeout = runtime.ClientTimeout;
    return out;
}

// A child context with its own deadline of ClientTimeout from now bounds the single QueryLake
// call. It is cancelled once the call returns, and the result or error is returned untouched.
errs::Result<ports::LakeQueryResult> Service::run(const ctx::Context& c, const Selection& s,
                                                  const QueryRequest& in) const {
    const std::string origin = query_origin(s);
    ctx::Context query = c.with_timeout(runtime.ClientTimeout);
    auto got = api->QueryLake(query, origin, s.Session.Token, lake_request(s, in));
    query.cancel();
    return got;
}

// `out` is reset before any check, so every early return leaves it empty. The order is: the gate,
// then the run count (1 to 200), then SQL and Lakehouses, then the row cap. One selection and one
// origin then serve every run. Run j's failure returns "run j of runs: " wrapped around the
// platform error, with `out` holding only the earlier durations.
errs::Status Service::Repeat(const ctx::Context& c, const QueryRequest& in, int64_t runs, Timed& out) const {
    out = Timed{};
    VX_RETURN_IF_ERROR(settings_gate());
    if (runs < 1 || runs > kMaxRepeat) {
        return clierr::New(clierr::kInvalidArgument,
                           "--repeat must be between 1 and " + errs::Message::own(std::to_string(kMaxRepeat)));
    }
    // One combined message covers both blank SQL and an empty Lakehouse list, unlike the two
    // separate messages of ValidateQuery.
    if (text::trim_space(in.SQL).empty() || in.Lakehouses.empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "a named Query and at least one Lakehouse are required");
    }
    if (!valid_max_rows(in.MaxRows)) return max_rows_failure();
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, in.Workspace, in.Profile, false));
    const std::string origin = query_origin(sel);
    for (int64_t j = 1; j <= runs; ++j) {
        // Each run gets a fresh deadline, so a series of N runs may take up to N times
        // ClientTimeout in total.
        ctx::Context query = c.with_timeout(runtime.ClientTimeout);
        const auto start = now();
        auto got = api->QueryLake(query, origin, sel.Session.Token, lake_request(sel, in));
        // The duration is the difference of two readings of the injectable clock taken around the
        // call, so tests can substitute a clock that steps by a fixed amount.
        const auto elapsed = now() - start;
        query.cancel();
        if (!got.ok()) {
            return errs::wrap_prefix(
                "run " + errs::Message::own(std::to_string(j)) + " of " + errs::Message::own(std::to_string(runs)),
                got.error());
        }
        out.Durations.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
        // Only the final run's result is kept (moved in); results of the earlier runs are
        // discarded after their timing is recorded.
        if (j == runs) out.Last = std::move(*got);
    }
    return errs::ok();
}

// With a Workspace reference, SelectOptional supplies the session and a Workspace id that may be
// empty. Without one, only the profile's session is resolved. Discovery uses `c` directly, with no
// per-call deadline. Tables are then kept if they match the Lakehouse filter (case-folded name, id
// or qualified ref) and, when an id is known, belong to that Workspace exactly.
errs::Result<std::vector<ports::LakeTable>> Service::Tables(const ctx::Context& c,
                                                            const TableListRequest& in) const {
    auth::Session session;
    std::string workspace_id;
    if (!in.Workspace.empty()) {
        VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, in.Workspace, in.Profile));
        session = std::move(sel.Session);
        workspace_id = std::move(sel.WorkspaceID);
    } else {
        VX_ASSIGN_OR_RETURN(session, auth->Resolve(c, in.Profile));
    }
    VX_ASSIGN_OR_RETURN(auto tables, api->DiscoverLake(c, session.Host, session.Token));
    // With neither filter there is nothing to drop, so the discovered list is returned whole, in
    // discovery order.
    if (in.Lakehouse.empty() && workspace_id.empty()) return tables;
    std::vector<ports::LakeTable> out;
    for (auto& t : tables) {
        // An empty filter matches every table. Otherwise any one of the three fields may match
        // under equal_fold, so "SALES" matches name "sales" and "Finance.Sales" matches ref
        // "finance.sales". Folding does not expand ß, so "STRASSE" misses "straße".
        const bool named = in.Lakehouse.empty() || text::equal_fold(in.Lakehouse, t.Lakehouse) ||
                           text::equal_fold(in.Lakehouse, t.LakehouseID) ||
                           text::equal_fold(in.Lakehouse, t.QualifiedRef);
        if (named && (workspace_id.empty() || t.WorkspaceID == workspace_id)) out.push_back(std::move(t));
    }
    return out;
}

// Exactly one dot is required, with text on both sides: "a.b.c", ".orders", "sales." and "orders"
// all fail, and so does "". A NUL is refused next. Each part is then wrapped in double quotes with
// inner quotes doubled, so `sa"les.orders` gives `"sa""les"."orders"`. Spaces and other characters
// stay inside the quotes: "x.y; DROP TABLE z" gives `"x"."y; DROP TABLE z"`.
errs::Result<std::string> quoteQualifiedTable(const std::string& table) {
    const auto dot = table.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == table.size() ||
        table.find('.', dot + 1) != std::string::npos) {
        return clierr::NewPublic(clierr::kInvalidArgument, "table must be qualified as schema.table");
    }
    if (table.find('\0') != std::string::npos) {
        return clierr::NewPublic(clierr::kInvalidArgument, "table identifier contains an invalid character");
    }
    auto quoted = [](std::string_view part) {
        std::string q = "\"";
        for (char ch : part) {
            if (ch == '"') q += '"';
            q += ch;
        }
        return q + '"';
    };
    const std::string_view t(table);
    return quoted(t.substr(0, dot)) + "." + quoted(t.substr(dot + 1));
}

// The limit is checked before the table name and before the settings gate, so "a.b.c" with limit 0
// reports the limit. The query is then built from the quoted name and goes through Query, which
// applies the gate, validation and selection. For example, "sales.orders" with limit 100 sends
// SELECT * FROM "sales"."orders" LIMIT 100 with MaxRows 100 and no Params.
errs::Result<ports::LakeQueryResult> Service::ReadTable(const ctx::Context& c, const TableReadRequest& in) const {
    if (!valid_max_rows(in.Limit)) {
        return clierr::New(clierr::kInvalidArgument,
                           "--limit must be between 1 and " + errs::Message::own(std::to_string(kMaxQueryRows)));
    }
    VX_ASSIGN_OR_RETURN(auto name, quoteQualifiedTable(in.Table));
    QueryRequest q;
    q.SQL = "SELECT * FROM " + name + " LIMIT " + std::to_string(in.Limit);
    q.Lakehouses = {in.Lakehouse};
    q.Workspace = in.Workspace;
    q.MaxRows = in.Limit;
    q.Profile = in.Profile;
    return Query(c, q);
}

// A reference that parses as a UUID is read directly. Otherwise, under aggregate Workspace scope,
// the whole listing must name exactly one Lakehouse. Otherwise, name candidates are read back one
// by one until one belongs to the selected Workspace. Any failing read or listing call ends the
// lookup with that error.
errs::Result<Service::Resolved> Service::resolveLakehouse(const ctx::Context& c, const std::string& reference,
                                                          const std::string& workspace_ref,
                                                          const std::string& profile) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, workspace_ref, profile));
    const auth::Session& s = sel.Session;
    // uuid::parse accepts upper-case and braced forms, and id->str() is what is requested, so
    // "{id}" and an upper-case id are both read by the same id the tests expect.
    if (auto id = uuid::parse(reference); id.ok()) {
        VX_ASSIGN_OR_RETURN(auto l, api->Lakehouse(c, s.Host, s.Token, id->str()));
        // With no Workspace selected, any Workspace's Lakehouse is accepted. With one selected, a
        // mismatch gives kNotFound (code 4), naming the reference.
        if (!sel.WorkspaceID.empty() && l.WorkspaceID != sel.WorkspaceID) {
            return clierr::New(clierr::kNotFound, "no Lakehouse matches " + errs::outside(text::quote(reference)) +
                                                      " in the selected Workspace");
        }
        return Resolved{std::move(sel), std::move(l)};
    }
    // The listing is scoped to the selected Workspace id, or unscoped when it is empty.
    const lakehouse::ListingPage list = listing(*api, s, sel.WorkspaceID);
    // The scope is a property of the context (set by auth::WithAggregateWorkspaceScope). In that
    // mode a name shared across Workspaces is reported as ambiguous instead of being resolved to
    // one of them.
    if (auth::AggregateWorkspaceScope(c)) {
        VX_ASSIGN_OR_RETURN(auto id, lakehouse::FindAcrossWorkspaces(c, list, reference));
        VX_ASSIGN_OR_RETURN(auto l, api->Lakehouse(c, s.Host, s.Token, id));
        return Resolved{std::move(sel), std::move(l)};
    }
    // The first candidate that reads back in the selected Workspace (any
    // Workspace when none is selected).
    std::optional<ports::Lakehouse> found;
    // The callback returns false to skip a candidate that reads back in another Workspace and true
    // to stop. `found` is set only just before true is returned, so `matched` being true
    // guarantees that `found` holds a value.
    VX_ASSIGN_OR_RETURN(bool matched,
                        lakehouse::EachNameCandidate(c, list, reference,
                                                     [&](const ports::Lakehouse& l) -> errs::Result<bool> {
                                                         VX_ASSIGN_OR_RETURN(
                                                             auto read, api->Lakehouse(c, s.Host, s.Token, l.ID));
                                                         if (!sel.WorkspaceID.empty() &&
                                                             read.WorkspaceID != sel.WorkspaceID) {
                                                             return false;
                                                         }
                                                         found = std::move(read);
                                                         return true;
                                                     }));
    if (!matched) return lakehouse::NoLakehouseMatches(reference);
    return Resolved{std::move(sel), std::move(*found)};
}

// Given references are returned unchanged with no call, even empty ones. Otherwise Select (not
// SelectOptional) requires a Workspace, and its failure passes through unchanged. Every page is
// then listed, and exactly one Lakehouse must exist. Its ID is returned, since the caller needs a
// reference the platform accepts.
errs::Result<std::vector<std::string>> Service::ResolveCaptureLakehouses(
    const ctx::Context& c, const std::string& workspace_ref, const std::string& profile,
    const std::vector<std::string>& lakehouses) const {
    if (!lakehouses.empty()) return lakehouses;
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    const lakehouse::ListingPage list = listing(*api, sel.Session, sel.WorkspaceID);
    auto all = lakehouse::ListEvery(c, list);
    // Only listing failures get this prefix, e.g. "discover Lakehouses for query capture:
    // permission denied".
    if (!all.ok()) return errs::wrap_prefix("discover Lakehouses for query capture", all.error());
    if (all->empty()) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "query capture found no Lakehouse in the linked Workspace; create or grant one, or "
                                 "pass --lakehouse");
    }
    if (all->size() > 1) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "query capture found multiple Lakehouses in the linked Workspace; pass --lakehouse "
                                 "to select one");
    }
    return std::vector<std::string>{all->front().ID};
}

}  // namespace vexamoor::lake
