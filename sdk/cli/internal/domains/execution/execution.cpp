// The execution operations: listing one page or all, reading one, cancelling,
// collecting the log and polling until the execution ends.
#include "domains/execution/execution.h"

#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "ports/failure.h"

namespace vexamoor::execution {
namespace {

// Page size ListAll asks for on every request; with pages of 100, 100 and 7 items, three requests
// collect 207 records.
constexpr int64_t kListingSize = 100;
// Pause handed to wait between two polls of Watch.
constexpr std::chrono::seconds kPollInterval{2};
// Measured from one reading of now taken after the session resolves. At 2 s a pause, 300 pauses
// reach exactly 10 minutes, which is not yet past the deadline, so one more poll and a 301st pause
// happen before the timeout.
constexpr std::chrono::minutes kWatchDeadline{10};

}  // namespace

// Copies the execution field by field and renders CreatedAt through rfc3339_nano. Without
// with_counts, RecordsRead and RecordsWritten stay nullopt, so the output cannot tell an absent
// count from a dropped one.
Record record(const ports::Execution& e, bool with_counts) {
    Record r;
    r.ID = e.ID;
    r.Type = e.Type;
    r.Status = e.Status;
    r.Trigger = e.Trigger;
    r.CreatedAt = e.CreatedAt.rfc3339_nano();
    r.DurationMS = e.DurationMS;
    if (with_counts) {
        r.RecordsRead = e.RecordsRead;
        r.RecordsWritten = e.RecordsWritten;
    }
    return r;
}

// Listing form of each execution, always without record counts.
std::vector<Record> records(const std::vector<ports::Execution>& es) {
    std::vector<Record> out;
    out.reserve(es.size());
    for (const auto& e : es) out.push_back(record(e, false));
    return out;
}

// Page and size go to the platform unchanged, 0 included. When no Workspace is selected,
// WorkspaceID is empty and the platform lists across every Workspace.
errs::Result<std::vector<Record>> Service::List(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref, int64_t page, int64_t size) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, workspace_ref, profile));
    VX_ASSIGN_OR_RETURN(auto got, api->ListExecutions(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID, page,
                                                      size));
    return records(got.Items);
}

// Selects once; every page request reuses the same session and Workspace id. got.Pages tells the
// collector how many pages exist, and the collector enforces its own page bound.
errs::Result<std::vector<Record>> Service::ListAll(const ctx::Context& c, const std::string& profile,
                                                   const std::string& workspace_ref) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->SelectOptional(c, workspace_ref, profile));
    pagination::PageFetcher<Record> fetch = [&](const ctx::Context& pc,
                                                int page) -> errs::Result<pagination::Page<Record>> {
        VX_ASSIGN_OR_RETURN(auto got, api->ListExecutions(pc, sel.Session.Host, sel.Session.Token, sel.WorkspaceID,
                                                          page, kListingSize));
        return pagination::Page<Record>{records(got.Items), got.Pages};
    };
    return pagination::Pages<Record>(c, fetch);
}

// Resolves only the session, with no Workspace selection, and keeps the record counts because
// with_counts is true.
errs::Result<Record> Service::View(const ctx::Context& c, const std::string& profile, const std::string& id) const {
    VX_ASSIGN_OR_RETURN(auto s, auth->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(auto e, api->Execution(c, s.Host, s.Token, id));
    return record(e, true);
}

// The platform's status comes back unchanged, including its exit code.
errs::Status Service::Cancel(const ctx::Context& c, const std::string& profile, const std::string& id) const {
    VX_ASSIGN_OR_RETURN(auto s, auth->Resolve(c, profile));
    return api->CancelExecution(c, s.Host, s.Token, id);
}

// limit is passed as the page size of every request.
errs::Result<std::vector<Log>> Service::Logs(const ctx::Context& c, const std::string& profile,
                                             const std::string& id, int64_t limit) const {
    VX_ASSIGN_OR_RETURN(auto s, auth->Resolve(c, profile));
    std::vector<Log> out;
    int64_t offset = 0;
    // request counts requests from 1, and the bound is checked only after the page's lines are
    // appended. With kMaxLogRequests at 1000, a log of exactly 1000 pages succeeds, while a 1000th
    // page that still names a next offset fails.
    for (int request = 1;; ++request) {
        VX_ASSIGN_OR_RETURN(auto page, api->ExecutionLogs(c, s.Host, s.Token, id, limit, offset));
        for (const auto& l : page.Items) out.push_back({l.Timestamp.rfc3339_nano(), l.Level, l.Message});
        // A page without a next offset ends the log, even if it held no lines.
        if (!page.NextOffset) return out;
        // A continuation that does not move on would be read forever.
        if (*page.NextOffset <= offset) {
            // Example: a first page read at offset 0 that names 0 as its next offset fails after
            // one request. Going back, as 200 then 100, fails too.
            return ports::NewPublicFailure(clierr::kNetwork,
                                           "execution logs returned inconsistent pagination; retry");
        }
        if (request >= kMaxLogRequests) {
            return ports::NewPublicFailure(clierr::kNetwork,
                                           "execution logs exceed the pagination limit; raise --limit");
        }
        // The platform's offset is followed as given, whatever limit was asked.
        offset = *page.NextOffset;
    }
}

errs::Result<Service::WatchResult> Service::Watch(const ctx::Context& c, const std::string& profile,
                                                  const std::string& id, const OnChange& on_change) const {
    VX_ASSIGN_OR_RETURN(auto s, auth->Resolve(c, profile));
    // The deadline is fixed once. Only the injected now is read, so a test clock controls the
    // timeout.
    const auto deadline = ctx::after(now(), kWatchDeadline);
    // Starts empty, so the first non-empty status is always reported.
    std::string last;
    while (true) {
        VX_ASSIGN_OR_RETURN(auto e, api->Execution(c, s.Host, s.Token, id));
        Record r = record(e, false);
        // on_change sees each run of equal statuses only once; queued, running, running, failed
        // reports three changes.
        if (r.Status != last) {
            // A callback error ends the watch at once, before any status check or pause.
            if (on_change) VX_RETURN_IF_ERROR(on_change(r));
            last = r.Status;
        }
        // Only completed, failed and cancelled end the loop; any other status keeps polling.
        // Failed is true for failed and cancelled.
        if (r.Status == "completed") return WatchResult{std::move(r), false};
        if (r.Status == "failed" || r.Status == "cancelled") return WatchResult{std::move(r), true};
        // Strictly past the deadline, so a poll taken exactly at it still waits once more.
        if (now() > deadline) {
            return ports::NewPublicFailure(clierr::kNetwork, "timed out waiting for the execution to finish");
        }
        // wait's error, for example a cancelled context, ends the watch.
        VX_RETURN_IF_ERROR(wait(c, kPollInterval));
    }
}

}  // namespace vexamoor::execution
