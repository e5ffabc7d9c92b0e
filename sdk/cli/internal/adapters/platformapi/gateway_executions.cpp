// Gateway operations on executions and their logs, sandbox sessions and
// problem reports. One page or one record per call: the callers page.
#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"

namespace vexamoor::platformapi {
namespace {

// Maps one execution. Type, status and trigger source are copied as their raw value text, and the
// duration and record counters as given.
ports::Execution execution_record(const ExecutionRead& r) {
    ports::Execution out;
    out.ID = r.Id.str();
    out.Type = r.Type.value;
    out.Status = r.Status.value;
    out.Trigger = r.TriggerSource.value;
    out.CreatedAt = r.CreatedAt;
    out.DurationMS = r.DurationMs;
    out.RecordsRead = r.RecordsRead;
    out.RecordsWritten = r.RecordsWritten;
    return out;
}

}  // namespace

// Lists one page of executions. An empty workspace id sends no filter, and page and size are
// passed through unchecked.
errs::Result<ports::ExecutionPage> Gateway::ListExecutions(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& workspace_id,
                                                           int64_t page, int64_t size) {
    ReadExecutionsParams params;
    if (!workspace_id.empty()) {
        VX_ASSIGN_OR_RETURN(params.WorkspaceId, parse_uuid_arg(workspace_id, "Workspace"));
    }
    params.Page = page;
    params.Size = size;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadExecutionsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Unlike the Connection calls, the whole answer goes to mapped_page together with the parsed
    // 200 body and the mapper.
    return mapped_page(*r, r->JSON200, execution_record);
}

errs::Result<ports::Execution> Gateway::Execution(const ctx::Context& c, const std::string& origin,
                                                  const std::string& token, const std::string& execution_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(execution_id, "execution"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadExecutionWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // mapped_record receives the full answer and the parsed 200 body, and maps the body with
    // execution_record.
    return mapped_record(*r, r->JSON200, execution_record);
}

// Cancels an execution, where any 2xx status is success. On failure both status and body go to
// api_error, so the body is read here, unlike in the Connection calls.
errs::Status Gateway::CancelExecution(const ctx::Context& c, const std::string& origin, const std::string& token,
                                      const std::string& execution_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(execution_id, "execution"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.CancelExecutionWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (r->StatusCode() < 200 || r->StatusCode() > 299) return api_error(r->StatusCode(), r->Body);
    return {};
}

// Reads one slice of an execution's log, with limit and offset passed through unchanged.
errs::Result<ports::ExecutionLogPage> Gateway::ExecutionLogs(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& execution_id, int64_t limit,
                                                             int64_t offset) {
    ReadExecutionLogsParams params;
    VX_ASSIGN_OR_RETURN(params.ExecutionId, parse_uuid_arg(execution_id, "execution"));
    params.Limit = limit;
    params.Offset = offset;
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadExecutionLogsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    ports::ExecutionLogPage out;
    // A missing item list gives an empty page. Each line keeps its timestamp, level text and
    // message.
    if (r->JSON200->Items) {
        for (const auto& l : *r->JSON200->Items) out.Items.push_back({l.Timestamp, l.Level.value, l.Message});
    }
    // NextOffset is copied as the answer gives it, and the caller uses it to ask for the next
    // slice.
    out.NextOffset = r->JSON200->NextOffset;
    return out;
}

// Cancels a sandbox session, with "sandbox" naming the id in parse errors. Status handling is the
// same as in CancelExecution.
errs::Status Gateway::CancelSandbox(const ctx::Context& c, const std::string& origin, const std::string& token,
                                    const std::string& session_id) {
    VX_ASSIGN_OR_RETURN(auto id, parse_uuid_arg(session_id, "sandbox"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.CancelSandboxWithResponse(c, id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (r->StatusCode() < 200 || r->StatusCode() > 299) return api_error(r->StatusCode(), r->Body);
    return {};
}

// Files a problem report. The client is built before the body. Success means a 201 answer carrying
// the identifier and URL.
errs::Result<ports::ReportReceipt> Gateway::SubmitReport(const ctx::Context& c, const std::string& origin,
                                                         const std::string& token, const ports::ReportCreate& in) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    platformapi::ReportCreate body;
    body.Subject = in.Subject;
    // The subject is always sent, and an empty body text is left out.
    if (!in.Body.empty()) body.Body = in.Body;
    auto r = client.SubmitReportWithResponse(c, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON201) return api_error(r->StatusCode(), r->Body);
    return ports::ReportReceipt{r->JSON201->Identifier, r->JSON201->Url};
}

}  // namespace vexamoor::platformapi
