// The local broker's App capabilities: minting a dev session, live queries in
// a cached Workspace selection, local runs of deliberate Functions and their
// status, and the proxy to the HTTP routes of the Functions the loop serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "ports/http_server.h"
#include "timeutil/time.h"

namespace vexamoor::dev {

struct loop;
struct FunctionPlan;
class LakeQuerier;

// How long a cached selection serves live queries.
inline constexpr std::chrono::seconds kQuerySelectionReuse{60};
// Row limit of a query that names none.
inline constexpr int64_t kDefaultBrokerMaxRows = 1000;
inline constexpr size_t kMaxQueryLakehouses = 7;
// The most of a proxied body, each way.
inline constexpr int64_t kFunctionRouteBodyLimit = 32 * 1024 * 1024;
// The time one exchange with a Function route may take, whole.
inline constexpr std::chrono::seconds kFunctionRouteTimeout{120};

// The Workspace selection live queries reuse.
struct brokerQueryTarget {
    std::mutex mutex;  // held across the opening of a new selection
    std::optional<workspace::Selection> target;
    timeutil::Time openedAt;
    std::function<timeutil::Time()> now;  // none: the system clock

    // The cached selection when it is younger than 60 s and its credential
    // does not expire within 60 s, else a new one (true: just opened).
    errs::Result<std::pair<bool, workspace::Selection>> get(const ctx::Context& c, LakeQuerier& querier,
                                                            const std::string& profile);
    void drop();
};

// Whether an OAuth credential expires within 60 seconds of now.
bool credentialExpiring(const timeutil::Time& now, const auth::Session& session);

// The handler a run uses ("action" or "sync"), or an error code and message.
struct runHandlerChoice {
    std::string handler;
    std::string code;  // empty on success
    std::string message;
};
runHandlerChoice resolveLocalRunHandler(const std::optional<std::string>& handler, const FunctionPlan& plan);

// The routes' handlers; each is registered behind the cross-origin gate.
void handleSessionMint(loop& l, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleQuery(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleFunctionRun(loop& l, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleFunctionRunGet(loop& l, ports::ServerRequest& r, ports::ResponseWriter& w);
void handleFunctionRoute(loop& l, const ctx::Context& c, ports::ServerRequest& r, ports::ResponseWriter& w);

// The plan of the declared Function with that slug (none under --no-functions).
std::optional<FunctionPlan> functionPlan(loop& l, const std::string& slug);
// The port of the supervised HTTP Function with that slug.
std::optional<int> functionPort(loop& l, const std::string& slug);

// The rest of a Function route's path as the request spelled it (still
// percent-encoded): what follows "/v1/functions/{slug}/routes/".
std::string rawRouteRest(std::string_view path);

}  // namespace vexamoor::dev
