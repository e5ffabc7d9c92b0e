// Local Function runs of the development loop: the in-memory store of run
// records the broker hands out, and the invoker that runs one deliberate
// Function handler through the Function runtime's run harness and the
// exchange files it shares with `function invoke --local`.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ctx/context.h"
#include "domains/dev/plan.h"
#include "domains/localrun/exchange.h"
#include "errs/result.h"
#include "json/record.h"
#include "json/value.h"
#include "ports/files.h"
#include "ports/process.h"

namespace vexamoor::dev {

// The harness's own account of a failed run {"kind", "message"}.
using LocalRunError = localrun::RunError;

// One local run; every key is written, absent values as null.
struct LocalRun {
    std::string ID;        // "local-" and 16 hexadecimal characters
    std::string Function;  // the Function's slug
    std::string Status;    // "queued", "running", "completed" or "failed"
    json::Value Result;    // an object when completed, else null
    std::optional<LocalRunError> Error;
    std::optional<std::string> ErrorMessage;
    std::string CreatedAt;  // RFC 3339, whole seconds, local zone
    std::optional<std::string> StartedAt;
    std::optional<std::string> CompletedAt;
    VX_FIELDS(LocalRun, VX_F(ID, "id"), VX_F(Function, "function"), VX_F(Status, "status"), VX_F(Result, "result"),
              VX_F(Error, "error"), VX_F(ErrorMessage, "error_message"), VX_F(CreatedAt, "created_at"),
              VX_F(StartedAt, "started_at"), VX_F(CompletedAt, "completed_at"))
};

// n bytes of the cryptographic random source as 2n lower-case hex digits.
std::string randomHex(size_t n);

// Now as RFC 3339 with whole seconds in the machine's local zone.
std::string localTimestamp();

// A deep copy of a JSON object (absent stays absent).
json::Value cloneJSONMap(const json::Value& object);
// A deep copy of a record.
LocalRun snapshotLocalRun(const LocalRun& run);

// The local runs of one loop; records handed out are copies. Runs stay until
// the loop ends.
class runStore {
public:
    explicit runStore(std::function<std::string()> now = localTimestamp) : now_(std::move(now)) {}
    LocalRun create(const std::string& function);
    std::pair<LocalRun, bool> get(const std::string& id);
    // Applies change to a copy of the record and stores it; false for an
    // unknown id. change runs under the store's lock and must be short.
    std::pair<LocalRun, bool> update(const std::string& id, const std::function<void(LocalRun&)>& change);
    std::string now() const { return now_(); }

private:
    std::mutex mu_;
    std::map<std::string, LocalRun> runs_;
    std::function<std::string()> now_;
};

// The decoded result document of the run harness.
using localRunResult = localrun::RunResult;

// Prefix of a run's private exchange directory in the temporary directory.
inline constexpr std::string_view kDevRunExchangePrefix = "vexamoor-dev-run-";
inline constexpr std::chrono::minutes kLocalRunTimeout{10};

// Runs deliberate Function handlers through the run harness.
struct invoker {
    ports::ProcessRunner* runner = nullptr;
    ports::Filesystem* files = nullptr;  // the exchange directory and its files
    std::string root;                     // the harness's working directory
    std::function<std::string()> runtimeExecutable;  // empty while no runtime is prepared
    std::function<errs::Error()> runtimeError;       // met while preparing the runtime
    std::function<std::vector<std::string>()> environment;
    std::chrono::milliseconds timeout = kLocalRunTimeout;

    // Runs the stored run to its end and records the outcome in the store.
    void Invoke(const ctx::Context& c, runStore& store, const std::string& id, const std::string& handler,
                const std::optional<json::Value>& input, const FunctionPlan& plan) const;
    // One harness run through a fresh exchange directory, removed on every path.
    errs::Result<localRunResult> execute(const ctx::Context& c, const std::string& handler,
                                         const std::optional<json::Value>& input, const FunctionPlan& plan) const;
};

}  // namespace vexamoor::dev
