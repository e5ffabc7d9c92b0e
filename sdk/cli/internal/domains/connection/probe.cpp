// Provider probes: the platform's probe contract, checked strictly, run as
// proxied GET calls one by one (at most two stages and three calls) and
// classified into a report whose verdict is true, false or unknown.
#include <algorithm>
#include <set>

#include "clierr/clierr.h"
#include "domains/connection/connection.h"
#include "ports/failure.h"

namespace vexamoor::connection {
namespace {

// Upper bound for each probe's MaxBytes, 32 * 1024 * 1024 = 33554432 bytes; a contract asking for
// more, or for less than 1, is rejected as a whole.
constexpr int64_t kMaxProbeBytes = 32 * 1024 * 1024;
constexpr char kTooLargeHint[] =
    "Inspect the provider with connection call --max-bytes using a deliberate limit, then update the server's probe "
    "definition.";

errs::Error invalid_contract() {
    return clierr::NewPublic(clierr::kFailure, "the server returned an invalid Connection probe contract");
}

// Matches CR, LF or ESC anywhere in the text; used on probe ids and on query keys and values.
bool has_control(std::string_view s) { return s.find_first_of("\r\n\x1b") != std::string_view::npos; }

bool valid_probe_path(const std::string& p) {
    // Accepts "/v1/me". Rejects "", "v1/me", "//host/x" and any path longer than 2048 bytes.
    if (p.empty() || p.size() > 2048 || p[0] != '/' || p.rfind("//", 0) == 0) return false;
    // Query strings and fragments must arrive through the probe's Query pairs, never inside the
    // path.
    if (p.find_first_of("?#\r\n\x1b") != std::string::npos) return false;
    // A reference with a scheme would read "scheme:" before any "/"; the
    // leading "/" rules that out, and "//" (a host) is refused above.
    return true;
}

// Integer division truncates, so 1.9 ms of nanoseconds reports as 1.
int64_t elapsed_ms(timeutil::Time from, timeutil::Time to) { return (to.unix_nanos() - from.unix_nanos()) / 1000000; }

}  // namespace

// Every failed check returns the same public invalid-contract error, so the user never sees which
// rule broke. The identity check needs the report's ConnectionID, WorkspaceID and ProviderID
// filled in before this is called.
errs::Status ValidateProbeContract(int stage, const ports::ConnectionProbeContract& k, const ProbeReport& report) {
    if (k.SchemaVersion != 1) return invalid_contract();
    if (k.ConnectionID != report.ConnectionID || k.WorkspaceID != report.WorkspaceID ||
        k.ProviderID != report.ProviderID) {
        return invalid_contract();
    }
    // At most two probes per stage, so at most three calls in all: one connectivity probe in stage
    // 0 plus up to two in the refreshed stage 1.
    if (k.Probes.size() > 2) return invalid_contract();
    // A refresh may only be requested in stage 0, and only by a contract with exactly one probe
    // whose purpose is connectivity. A stage-1 contract can therefore never ask for another
    // refresh.
    if (k.RefreshAfterConnectivity &&
        (stage != 0 || k.Probes.size() != 1 || k.Probes[0].Purpose != "connectivity")) {
        return invalid_contract();
    }
    // An unconfigured contract must carry no probes and no refresh request; it only supplies
    // Reason and Hint.
    if (!k.Configured && (!k.Probes.empty() || k.RefreshAfterConnectivity)) return invalid_contract();
    std::set<std::string> ids;
    for (const auto& p : k.Probes) {
        if (p.Method != "GET") return invalid_contract();
        // Ids must be 1 to 80 bytes with no control characters. set::insert returns false for a
        // repeated id, which rejects duplicates.
        if (p.ID.empty() || p.ID.size() > 80 || has_control(p.ID) || !ids.insert(p.ID).second) {
            return invalid_contract();
        }
        if (p.Purpose != "connectivity" && p.Purpose != "authentication") return invalid_contract();
        if (p.MaxBytes < 1 || p.MaxBytes > kMaxProbeBytes) return invalid_contract();
        if (!valid_probe_path(p.Path)) return invalid_contract();
        // Up to 16 query pairs. Keys must be non-empty, but values may be empty.
        if (p.Query.size() > 16) return invalid_contract();
        for (const auto& [key, value] : p.Query) {
            if (key.empty() || key.size() > 256 || value.size() > 2048 || has_control(key) || has_control(value)) {
                return invalid_contract();
            }
        }
    }
    return errs::ok();
}

// The timeout covers the whole probe, including Select and every call, because all of them run
// under the derived context c.
errs::Result<ProbeReport> Service::Probe(const ctx::Context& parent, const ProbeRequest& req) {
    if (req.Timeout <= ports::Duration::zero()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "probe timeout must be positive");
    }
    const ctx::Context c = parent.with_timeout(std::chrono::duration_cast<ctx::Clock::duration>(req.Timeout));
    const timeutil::Time start = now();
    const CallFn call = [this](const ctx::Context& cc, const ports::ConnectionCallRequest& r) { return Call(cc, r); };
    auto t = Select(c, req.Profile, req.Workspace, req.Reference);
    auto out = t.ok() ? probe_selected(c, start, call, req, t->Selection, t->Connection)
                      : errs::Result<ProbeReport>(t.error());
    // Releases the derived deadline context before returning, whether or not the probe succeeded.
    c.cancel();
    // Measured from before Select, so ElapsedMS includes the time spent selecting the workspace
    // and connection.
    if (out.ok()) out->ElapsedMS = elapsed_ms(start, now());
    return out;
}

errs::Result<std::vector<ports::Connection>> Service::ListForInspection(const ctx::Context& c,
                                                                        const workspace::Selection& selection) {
    return api->ListConnections(c, selection.Session.Host, selection.Session.Token, selection.WorkspaceID);
}

errs::Result<ProbeReport> Service::ProbeForInspection(const ctx::Context& c, const ProbeRequest& req,
                                                      const workspace::Selection& selection,
                                                      const ports::Connection& connection) {
    if (req.Timeout <= ports::Duration::zero()) {
        return clierr::NewPublic(clierr::kInvalidArgument, "probe timeout must be positive");
    }
    const timeutil::Time start = now();
    // Sends each call through CallSelected with the selection and connection already chosen, so no
    // Select happens per call.
    const CallFn call = [&](const ctx::Context& cc, const ports::ConnectionCallRequest& r) {
        return CallSelected(cc, r, selection, connection);
    };
    auto out = probe_selected(c, start, call, req, selection, connection);
    if (out.ok()) out->ElapsedMS = elapsed_ms(start, now());
    return out;
}

// Stage 0 fetches the contract and runs its probes in order. If that contract asked for a refresh
// and every probe passed, stage 1 fetches a refreshed contract (the last argument is true) and
// runs its probes too. Observations from both stages accumulate in report.Probes.
errs::Result<ProbeReport> Service::probe_selected(const ctx::Context& c, timeutil::Time start, const CallFn& call,
                                                  const ProbeRequest& req, const workspace::Selection& selection,
                                                  const ports::Connection& connection) {
    ProbeReport report;
    report.ConnectionID = connection.ID;
    report.WorkspaceID = selection.WorkspaceID;
    report.ProviderID = connection.ProviderID;
    report.CheckedAt = start.utc();
    const auto& s = selection.Session;
    for (int stage = 0;; ++stage) {
        // Limits the loop to two contract fetches.
        if (stage >= 2) return clierr::NewPublic(clierr::kFailure, "invalid Connection probe refresh sequence");
        VX_ASSIGN_OR_RETURN(auto k, api->ConnectionProbeContract(c, s.Host, s.Token, selection.WorkspaceID,
                                                                 connection.ID, req.Bucket, stage == 1));
        VX_RETURN_IF_ERROR(ValidateProbeContract(stage, k, report));
        // A stage-1 contract overwrites the Reason and Hint taken from stage 0.
        report.Configured = k.Configured;
        report.Reason = k.Reason;
        report.Hint = k.Hint;
        if (!k.Configured) {
            report.Healthy = false;
            return report;
        }
        for (const auto& p : k.Probes) {
            ports::ConnectionCallRequest r;
            r.Reference = connection.ID;
            r.Method = p.Method;
            r.Path = p.Path;
            for (const auto& [key, value] : p.Query) r.Query.push_back({key, value});  // a map: in key order
            r.Timeout = req.Timeout;
            r.MaxBytes = p.MaxBytes;
            r.Profile = req.Profile;
            r.Workspace = selection.WorkspaceID;
            const timeutil::Time began = now();
            auto got = call(c, r);
            // Starts with no status and no error; exactly one of the two is filled below,
            // depending on whether the call succeeded.
            ProbeObservation o{p.ID, p.Purpose, std::nullopt, elapsed_ms(began, now()), std::nullopt};
            if (!got.ok()) {
                // Unlike the other failure paths, Healthy is not set here, so the verdict stays
                // unknown rather than false.
                if (errs::is(got.error(), ports::ErrResponseTooLarge())) {
                    o.Error = "provider response exceeded the probe byte limit; health is unknown";
                    report.Probes.push_back(std::move(o));
                    report.Reason = "probe_response_too_large";
                    report.Hint = kTooLargeHint;
                    return report;
                }
                // c.done() tells a deadline or cancellation apart from any other call failure.
                o.Error = c.done() ? "probe deadline exceeded"
                                   : "probe request failed; check Connection access and egress connectivity";
                report.Probes.push_back(std::move(o));
                report.Reason = "probe_failed";
                report.Healthy = false;
                return report;
            }
            o.Status = got->StatusCode;
            report.Probes.push_back(std::move(o));
            const bool auth = p.Purpose == "authentication";
            // Any 2xx counts as a pass. An authentication probe that passes marks auth as
            // verified, and the next probe runs.
            if (got->StatusCode >= 200 && got->StatusCode <= 299) {
                if (auth) report.AuthVerified = true;
                continue;
            }
            report.Healthy = false;
            report.Reason = "probe_http_failure";
            // Only 401 or 403 on an authentication probe sets AuthVerified to false. A 500 on that
            // probe leaves auth unknown while Healthy becomes false.
            if (auth && (got->StatusCode == 401 || got->StatusCode == 403)) report.AuthVerified = false;
            return report;
        }
        // Every stage-0 probe passed (the one connectivity probe), so the loop moves on to fetch
        // the refreshed stage-1 contract.
        if (k.RefreshAfterConnectivity) continue;
        // Healthy and Connected become true only if some authentication probe returned 2xx. When
        // only connectivity probes pass, Healthy stays unset.
        if (report.AuthVerified.value_or(false)) {
            report.Healthy = true;
            report.Connected = true;
        }
        return report;
    }
}

}  // namespace vexamoor::connection
