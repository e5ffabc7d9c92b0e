/*
 * Implements the broker's App-facing handlers over the shared loop record: minting dev sessions,
 * live lake queries, local Function runs and their status lookup, plus the helpers they use. Each
 * handler copies what it needs from the loop under l.mu and releases it before any slow work, so
 * l.mu is not held across a query or a run. Live queries go through brokerQueryTarget, which
 * caches one Workspace selection; queryWithTarget verifies a reused selection before querying and
 * reopens it once when its credential is refused. A run is created in the run store and handed to
 * the loop's supervision, so the request gets the run record back without waiting unless no thread
 * is available.
 */
#include "domains/dev/broker.h"

#include <algorithm>
#include <thread>

#include "clierr/clierr.h"
#include "domains/dev/access.h"
#include "domains/dev/loop.h"
#include "domains/dev/service.h"

namespace vexamoor::dev {

namespace {

// Body of the session mint request; "app" is passed to Mint along with the Origin header.
struct sessionRequest {
    std::string App;
    VX_FIELDS(sessionRequest, VX_F(App, "app"))
};

// Body of a live query; a MaxRows of zero or less is later replaced by kDefaultBrokerMaxRows.
struct queryRequest {
    std::vector<std::string> Lakehouses;
    std::string SQL;
    std::map<std::string, json::Value> Params;
    int64_t MaxRows = 0;
    VX_FIELDS(queryRequest, VX_F(Lakehouses, "lakehouses"), VX_F(SQL, "sql"), VX_F(Params, "params"),
              VX_F(MaxRows, "max_rows"))
};

// Body of a local run; a missing Handler lets resolveLocalRunHandler choose, and Input must be
// null or a JSON object.
struct runRequest {
    std::string Function;
    std::optional<std::string> Handler;
    json::Value Input;
    VX_FIELDS(runRequest, VX_F(Function, "function"), VX_F(Handler, "handler"), VX_F(Input, "input"))
};

// True for the empty string as well, because all_of holds on an empty range, so "" and "  \t" are
// both rejected as Lakehouse references.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// A fresh selection has just been opened and skips verification; a reused one is checked with
// VerifyWorkspace first, so a stale selection fails before the query runs.
errs::Result<ports::LakeQueryResult> queryVerified(loop& l, const ctx::Context& c, bool fresh,
                                                   const workspace::Selection& selection,
                                                   const lake::QueryRequest& request) {
    if (!fresh) VX_RETURN_IF_ERROR(l.lakeQuerier->VerifyWorkspace(c, selection));
    return l.lakeQuerier->QueryIn(c, selection, request);
}

// Validates before touching the cache, so a malformed query never opens or reuses a selection.
errs::Result<ports::LakeQueryResult> queryWithTarget(loop& l, const ctx::Context& c,
                                                     const lake::QueryRequest& request) {
    if (!l.lakeQuerier) return errs::make("live queries are not available in this build");
    VX_RETURN_IF_ERROR(l.lakeQuerier->ValidateQuery(request));
    VX_ASSIGN_OR_RETURN(auto got, l.queryTarget.get(c, *l.lakeQuerier, l.options.Profile));
    auto result = queryVerified(l, c, got.first, got.second, request);
    // Retries only when the selection was reused and the failure carries exit code 3; errors from
    // a fresh selection, and any other error, are returned unchanged.
    if (result.ok() || got.first || clierr::ExitCode(result.error()) != 3) return result;
    // The reused selection's credential was refused: select once more.
    l.queryTarget.drop();
    VX_ASSIGN_OR_RETURN(auto again, l.queryTarget.get(c, *l.lakeQuerier, l.options.Profile));
    // The second attempt passes fresh as true, so it skips VerifyWorkspace, and it is never
    // retried again.
    return queryVerified(l, c, true, again.second, request);
}

}  // namespace

// Only OAuth sessions with a set expiry can expire; for example, with now at 12:00:00, an
// ExpiresAt of 12:00:45 or earlier counts as expiring.
bool credentialExpiring(const timeutil::Time& now, const auth::Session& session) {
    if (session.CredentialKind.str() != "oauth" || session.ExpiresAt.is_zero()) return false;
    return session.ExpiresAt <= now.add_nanos(std::chrono::nanoseconds(std::chrono::seconds(60)).count());
}

errs::Result<std::pair<bool, workspace::Selection>> brokerQueryTarget::get(const ctx::Context& c,
                                                                           LakeQuerier& querier,
                                                                           const std::string& profile) {
    // The lock covers OpenQuery too, so concurrent queries wait for one opening instead of each
    // opening their own selection.
    std::lock_guard lk(mutex);
    // The injectable clock lets the 60-second reuse window be driven without waiting.
    const timeutil::Time at = now ? now() : timeutil::Time::now();
    const int64_t reuse = std::chrono::nanoseconds(kQuerySelectionReuse).count();
    // Reuses the cached selection only while all three hold: it exists, it was opened less than
    // kQuerySelectionReuse ago, and its credential is not within 60 s of expiry.
    if (target && at < openedAt.add_nanos(reuse) && !credentialExpiring(at, target->Session)) {
        return std::make_pair(false, *target);
    }
    auto opened = querier.OpenQuery(c, "", profile);
    // A failed open also discards the old selection, so the next call tries to open again rather
    // than reusing one that is past its window.
    if (!opened.ok()) {
        target.reset();
        return opened.error();
    }
    target = *opened;
    // The reuse window is counted from the time this call started, not from when OpenQuery
    // returned.
    openedAt = at;
    return std::make_pair(true, *target);
}

void brokerQueryTarget::drop() {
    std::lock_guard lk(mutex);
    target.reset();
}

// An explicit handler must be "action" or "sync" and declared by the plan. Without one, a plan
// with exactly one handler uses it, a plan with both needs the caller to pick, and a plan with
// neither is refused.
runHandlerChoice resolveLocalRunHandler(const std::optional<std::string>& handler, const FunctionPlan& plan) {
    if (handler) {
        if ((*handler == "action" && plan.Action) || (*handler == "sync" && plan.Sync)) return {*handler, "", ""};
        return {"", "unknown_run_handler",
                brokerMessage("function %q does not declare the selected %q handler", plan.Slug, *handler)};
    }
    if (plan.Action && plan.Sync) {
        return {"", "handler_selector_required",
                brokerMessage("function %q declares both action and sync handlers; select handler=\"action\" or "
                              "handler=\"sync\"",
                              plan.Slug)};
    }
    if (plan.Action) return {"action", "", ""};
    if (plan.Sync) return {"sync", "", ""};
    return {"", "function_not_deliberate", brokerMessage("function %q declares no action or sync handler", plan.Slug)};
}

// Returns a copy of the first plan whose slug matches, taken under l.mu, so the caller can use it
// after the lock is released.
std::optional<FunctionPlan> functionPlan(loop& l, const std::string& slug) {
    std::lock_guard lk(l.mu);
    if (l.options.NoFunctions) return std::nullopt;
    for (const auto& f : l.plan.Functions) {
        if (f.Slug == slug) return f;
    }
    return std::nullopt;
}

std::optional<int> functionPort(loop& l, const std::string& slug) {
    std::lock_guard lk(l.mu);
    auto it = l.functions.find(slug);
    if (it == l.functions.end()) return std::nullopt;
    return it->second.port;
}

// Refuses requests without an Origin header before reading the body, because the session is minted
// for that origin.
void handleSessionMint(loop& l, ports::ServerRequest& r, ports::ResponseWriter& w) {
    const std::string origin = r.Header.get("Origin");
    if (origin.empty()) {
        return writeBrokerError(w, 403, "origin_required",
                                "dev sessions are minted for launched App origins; send the browser Origin header");
    }
    sessionRequest body;
    if (!decodeJSONBody(w, r, body)) return;
    auto [token, ttl] = l.devSessions.Mint(origin, body.App);

    json::Value workspace = json::Value::object();
    json::Value defaultLakehouse;
    json::Value lakehouses = json::Value::array();
    json::Value viewer;
    {
        std::lock_guard lk(l.mu);
        workspace.set("authenticated", l.currentSession.has_value());
        workspace.set("id", l.workspaceID.empty() ? json::Value() : json::Value(l.workspaceID));
        if (!l.defaultLakehouse.empty()) defaultLakehouse = l.defaultLakehouse;
        for (const auto& e : l.lakehouseCatalog) {
            json::Value entry = json::Value::object();
            entry.set("id", e.id);
            entry.set("slug", e.slug);
            entry.set("name", e.name);
            entry.set("sql_catalog_alias", e.sqlCatalogAlias);
            lakehouses.push_back(std::move(entry));
        }
        if (l.viewer) viewer = json::to_json(*l.viewer);
    }
    json::Value doc = json::Value::object();
    doc.set("capabilities", json::Value(json::Array{"query", "function_run", "function_route"}));
    doc.set("default_lakehouse", std::move(defaultLakehouse));
    // The TTL is truncated to whole seconds, so 90.9 s is reported as 90.
    doc.set("expires_in_seconds",
            static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(ttl).count()));
    doc.set("lakehouses", std::move(lakehouses));
    doc.set("protocol_version", 2);
    doc.set("session_token", token);
    doc.set("viewer", std::move(viewer));
    doc.set("workspace", std::move(workspace));
    writeJSON(w, 200, doc);
}

void handleQuery(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w) {
    // Capability auth runs before the body is decoded, so a request without a valid session never
    // has its body parsed.
    if (!requireCapabilityAuth(l, w, r)) return;
    queryRequest body;
    if (!decodeJSONBody(w, r, body)) return;
    bool authenticated;
    {
        std::lock_guard lk(l.mu);
        authenticated = l.currentSession.has_value();
    }
    // The CLI's own login is a separate check from the App's session: without a CLI session the
    // answer is 503, not an auth error.
    if (!authenticated) {
        return writeBrokerError(w, 503, "cli_unauthenticated",
                                "the CLI is not authenticated; run `vexamoor auth login` and restart `vexamoor dev` "
                                "to enable live queries");
    }
    if (body.Lakehouses.empty()) {
        return writeBrokerError(w, 400, "lakehouses_required",
                                "select at least one Lakehouse from the Workspace catalog for this query");
    }
    if (body.Lakehouses.size() > kMaxQueryLakehouses) {
        return writeBrokerError(w, 400, "lakehouses_limit_exceeded", "a query may select at most seven Lakehouses");
    }
    for (const auto& ref : body.Lakehouses) {
        if (blank(ref)) {
            return writeBrokerError(w, 400, "lakehouse_reference_invalid",
                                    "every selected Lakehouse reference must be a non-empty string");
        }
    }
    lake::QueryRequest request;
    request.SQL = body.SQL;
    request.Lakehouses = body.Lakehouses;
    request.Params = body.Params;
    // For example, max_rows 0 or -5 becomes 1000, while 50 stays 50.
    request.MaxRows = body.MaxRows <= 0 ? kDefaultBrokerMaxRows : body.MaxRows;
    request.Profile = l.options.Profile;
    auto result = queryWithTarget(l, c, request);
    // Every query failure, including a validation error from the querier, is reported as 502
    // query_failed with the error text.
    if (!result.ok()) return writeBrokerError(w, 502, "query_failed", "%v", result.error());
    json::Value doc = json::Value::object();
    doc.set("columns", json::to_json(result->Columns));
    doc.set("rows", json::to_json(result->Rows));
    doc.set("row_count", result->RowCount);
    writeJSON(w, 200, doc);
}

void handleFunctionRun(loop& l, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireCapabilityAuth(l, w, r)) return;
    runRequest body;
    if (!decodeJSONBody(w, r, body)) return;
    // A missing or null input is allowed and is passed to the run as no input at all.
    if (!body.Input.is_null() && !body.Input.is_object()) {
        return writeInvalidBody(w, errs::make("\"input\" must be a JSON object"));
    }
    auto plan = functionPlan(l, body.Function);
    if (!plan) {
        return writeBrokerError(w, 404, "unknown_function", "function %q is not declared in this Workspace",
                                body.Function);
    }
    // A plan that is not deliberate is refused here, before resolveLocalRunHandler, so that check
    // does not decide the error for such plans.
    if (!plan->Deliberate) {
        return writeBrokerError(w, 422, "function_not_deliberate", "function %q declares no action or sync handler",
                                plan->Slug);
    }
    const runHandlerChoice choice = resolveLocalRunHandler(body.Handler, *plan);
    if (!choice.code.empty()) return writeBrokerErrorText(w, 422, choice.code, choice.message);

    LocalRun run = l.runs->create(plan->Slug);
    std::optional<json::Value> input;
    if (!body.Input.is_null()) input = std::move(body.Input);
    // The run belongs to the loop, not to the request: it runs under the
    // loop's context and the loop waits for it when it stops.
    auto invoke = [&l, id = run.ID, handler = choice.handler, input = std::move(input), fp = *plan] {
        l.runInvoker.Invoke(l.runContext, *l.runs, id, handler, input, fp);
    };
    // When Go refuses the task, the run executes on this request's thread before the answer is
    // written.
    if (!l.supervision->Go(invoke)) invoke();  // no thread to spare: the request waits for the run
    json::Value doc = json::Value::object();
    // The answer is built from `run` as create returned it; the run's later progress is read
    // through handleFunctionRunGet.
    doc.set("run", json::to_json(run));
    writeJSON(w, 200, doc);
}

void handleFunctionRunGet(loop& l, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (!requireCapabilityAuth(l, w, r)) return;
    const std::string id = r.PathValue("id");
    auto [run, found] = l.runs->get(id);
    if (!found) return writeBrokerError(w, 404, "unknown_run", "no local run %q", id);
    writeJSON(w, 200, run);
}

// Skips past five slashes and returns the rest unchanged. For example,
// "/v1/functions/abc/routes/x%2Fy" yields "x%2Fy"; a path with fewer than five slashes, such as
// "/v1/functions/abc/routes", yields "".
std::string rawRouteRest(std::string_view path) {
    // "/v1/functions/{slug}/routes/" holds four slashes after the first.
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        at = path.find('/', at);
        if (at == std::string_view::npos) return {};
        ++at;
    }
    return std::string(path.substr(at));
}

}  // namespace vexamoor::dev
