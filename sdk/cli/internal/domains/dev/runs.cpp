// The local-run store and the invoker's bookkeeping around one harness run.
#include "domains/dev/runs.h"

#include <ctime>
#include <vector>

#include "digest/sha256.h"
#include "timeutil/time.h"
#include "uuid/uuid.h"

namespace vexamoor::dev {

// Hex-encodes n random bytes with the digest helper's formatter, without hashing them; 8 bytes
// give the 16 digits of a run ID.
std::string randomHex(size_t n) {
    std::vector<uint8_t> bytes(n);
    uuid::random_bytes(bytes.data(), bytes.size());
    return digest::Sha256::to_hex(bytes.data(), bytes.size());
}

std::string localTimestamp() {
    const timeutil::Time now = timeutil::Time::now();
    const std::time_t secs = static_cast<std::time_t>(now.unix_seconds());
    std::tm local{};
    int32_t offset = 0;
    // tm_gmtoff is the zone's offset east of UTC in seconds, for example 3600 for +01:00; if
    // localtime_r fails, the offset stays 0 and the time is printed as UTC.
    if (::localtime_r(&secs, &local) != nullptr) offset = static_cast<int32_t>(local.tm_gmtoff);
    // Zero nanoseconds makes the timestamp whole seconds.
    return timeutil::Time::from_unix(now.unix_seconds(), 0, offset).rfc3339();
}

json::Value cloneJSONMap(const json::Value& object) {
    return object;  // json::Value is a value: copying it copies every member
}

LocalRun snapshotLocalRun(const LocalRun& run) {
    LocalRun copy = run;
    copy.Result = cloneJSONMap(run.Result);
    return copy;
}

// The ID and the timestamp are made before the lock; the map gets its own copy, so later edits to
// the returned record never reach the store.
LocalRun runStore::create(const std::string& function) {
    LocalRun run;
    run.ID = "local-" + randomHex(8);
    run.Function = function;
    run.Status = "queued";
    run.CreatedAt = now_();
    std::lock_guard lk(mu_);
    runs_[run.ID] = snapshotLocalRun(run);
    return run;
}

std::pair<LocalRun, bool> runStore::get(const std::string& id) {
    std::lock_guard lk(mu_);
    const auto it = runs_.find(id);
    if (it == runs_.end()) return {LocalRun{}, false};
    return {snapshotLocalRun(it->second), true};
}

std::pair<LocalRun, bool> runStore::update(const std::string& id, const std::function<void(LocalRun&)>& change) {
    std::lock_guard lk(mu_);
    const auto it = runs_.find(id);
    if (it == runs_.end()) return {LocalRun{}, false};
    LocalRun edited = snapshotLocalRun(it->second);
    // change edits a copy, so the stored record is replaced only after change returns.
    change(edited);
    it->second = snapshotLocalRun(edited);
    return {std::move(edited), true};
}

}  // namespace vexamoor::dev
