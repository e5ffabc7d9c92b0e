// The execution service: lists, shows, watches and cancels executions (the
// platform's records of units of work) and collects their log lines. It
// keeps no state; every operation resolves the session (or optionally
// selects a Workspace) and calls the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/execution/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "ports/records_functions.h"

namespace vexamoor::execution {

// One execution. The record counts are filled only by View.
struct Record {
    std::string ID;
    std::string Type;
    std::string Status;
    std::string Trigger;
    std::string CreatedAt;  // RFC 3339 in the platform's offset, fraction only as far as it is not zero
    std::optional<int64_t> DurationMS;
    std::optional<int64_t> RecordsRead;
    std::optional<int64_t> RecordsWritten;
};

// One captured log line.
struct Log {
    std::string Timestamp;
    std::string Level;
    std::string Message;
};

// One execution as a record, with or without its record counts.
Record record(const ports::Execution& e, bool with_counts);
std::vector<Record> records(const std::vector<ports::Execution>& es);

// The bounds of a log read: requests, as the listing collector bounds --all.
inline constexpr int kMaxLogRequests = 1000;

// Filled by the wiring.
struct Service {
    workspace::Resolver* auth = nullptr;
    workspace::Selector* workspaces = nullptr;
    API* api = nullptr;
    // The pause between polls of Watch: the duration, or the context's error
    // when it ends first.
    std::function<errs::Status(const ctx::Context&, std::chrono::nanoseconds)> wait = [](const ctx::Context& c,
                                                                                         std::chrono::nanoseconds d) {
        if (c.sleep_for(std::chrono::duration_cast<ctx::Clock::duration>(d))) return errs::Status();
        return errs::Status(c.err() ? c.err() : ctx::Canceled());
    };
    // The clock of Watch's deadline.
    std::function<ctx::Clock::time_point()> now = [] { return ctx::Clock::now(); };

    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, int64_t page, int64_t size) const;
    errs::Result<std::vector<Record>> ListAll(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref) const;
    errs::Result<Record> View(const ctx::Context& c, const std::string& profile, const std::string& id) const;
    errs::Status Cancel(const ctx::Context& c, const std::string& profile, const std::string& id) const;
    // Every log line, following the platform's next offsets `limit` lines a
    // request. A next offset that does not move past the last one, and more
    // than kMaxLogRequests requests, fail with code 6.
    errs::Result<std::vector<Log>> Logs(const ctx::Context& c, const std::string& profile, const std::string& id,
                                        int64_t limit) const;

    using OnChange = std::function<errs::Status(const Record&)>;
    struct WatchResult {
        Record Last;
        bool Failed = false;  // ended failed or cancelled
    };
    errs::Result<WatchResult> Watch(const ctx::Context& c, const std::string& profile, const std::string& id,
                                    const OnChange& on_change) const;
};

}  // namespace vexamoor::execution
