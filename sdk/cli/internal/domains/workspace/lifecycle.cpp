// The Workspace lifecycle: listing with clone URLs, showing, creating under an
// idempotency key (resent once after a lost exchange), changing and deleting,
// and the polling of the asynchronous operations behind creation and deletion.
#include "clierr/clierr.h"
#include "domains/pagination/pagination.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::workspace {
namespace {

// Each public operation resolves the profile to a session, turns a reference into a Workspace id
// where needed, and passes the session's host and token to every platform call. Listing adds a
// clone URL by issuing one repository request per Workspace, so a page of n Workspaces costs n+1
// calls. Create and Delete return at once when the platform's answer carries no operation.
// Otherwise waitForLifecycle polls, pacing itself by the platform's retry hint, or by
// kDefaultPollInterval when the hint is zero or negative. After a polled creation, the Workspace
// is read back by id.
std::chrono::nanoseconds interval_of(ports::Duration hint) {
    return hint > ports::Duration{0} ? hint : std::chrono::nanoseconds(kDefaultPollInterval);
}

// A given key trimmed, or a new one; blank and over-long keys are refused
// before anything is sent.
errs::Result<std::string> prepareIdempotencyKey(const std::optional<std::string>& given,
                                                const std::function<std::string()>& fresh) {
    // With no key given, the callback supplies one, and that generated key is neither trimmed nor
    // checked.
    if (!given) return fresh();
    std::string key = text::trim_space(*given);
    if (key.empty()) return clierr::NewPublic(clierr::kInvalidArgument, "--idempotency-key must not be blank");
    // Length is measured in bytes (std::string::size) after trimming.
    if (key.size() > kMaxIdempotencyKey) {
        return clierr::NewPublic(clierr::kInvalidArgument, "--idempotency-key must be at most 255 characters");
    }
    return key;
}

}  // namespace

errs::Result<ports::WorkspacePage> Service::listPage(const ctx::Context& c, const auth::Session& s, int64_t page,
                                                     int64_t size) {
    VX_ASSIGN_OR_RETURN(ports::WorkspacePage p, api_->ListWorkspaces(c, s.Host, s.Token, page, size));
    for (auto& w : p.Items) {
        // Any one repository failure fails the whole page; items already filled are discarded.
        VX_ASSIGN_OR_RETURN(ports::WorkspaceRepo repo, api_->WorkspaceRepo(c, s.Host, s.Token, w.ID));
        w.CloneURL = std::move(repo.CloneURL);
    }
    return p;
}

errs::Result<ports::WorkspacePage> Service::List(const ctx::Context& c, const std::string& profile, int64_t page,
                                                 int64_t size) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    return listPage(c, s, page, size);
}

errs::Result<std::vector<ports::Workspace>> Service::ListAll(const ctx::Context& c, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    pagination::PageFetcher<ports::Workspace> fetch =
        [&](const ctx::Context& pc, int page) -> errs::Result<pagination::Page<ports::Workspace>> {
        // Each page is fetched at kListPageSize and handed over as its items plus the platform's
        // page count, which pagination::Pages uses across pages.
        VX_ASSIGN_OR_RETURN(ports::WorkspacePage p, listPage(pc, s, page, kListPageSize));
        return pagination::Page<ports::Workspace>{std::move(p.Items), p.Pages};
    };
    return pagination::Pages<ports::Workspace>(c, fetch);
}

errs::Result<ports::Workspace> Service::Show(const ctx::Context& c, const std::string& reference,
                                             const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(std::string id, resolve(c, reference, false, s));
    VX_ASSIGN_OR_RETURN(ports::Workspace ws, api_->Workspace(c, s.Host, s.Token, id));
    // A separate repository read supplies the clone URL; a failure there fails Show even though
    // the Workspace was read.
    VX_ASSIGN_OR_RETURN(ports::WorkspaceRepo repo, api_->WorkspaceRepo(c, s.Host, s.Token, id));
    ws.CloneURL = std::move(repo.CloneURL);
    return ws;
}

errs::Result<ports::Workspace> Service::Update(const ctx::Context& c, const std::string& reference,
                                               const ports::WorkspaceUpdate& update, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(std::string id, resolve(c, reference, false, s));
    return api_->UpdateWorkspace(c, s.Host, s.Token, id, update);
}

errs::Result<ports::Workspace> Service::Create(const ctx::Context& c, const std::string& display_name,
                                               const std::optional<std::string>& description,
                                               const std::optional<std::string>& idempotency_key,
                                               const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    // The key is fixed before the first send, so the retry carries the same one.
    VX_ASSIGN_OR_RETURN(std::string key, prepareIdempotencyKey(idempotency_key, new_idempotency_key));
    ports::WorkspaceCreate in;
    in.DisplayName = display_name;
    in.Description = description;
    VX_ASSIGN_OR_RETURN(ports::WorkspaceLifecycleMutation answer, createWithOneNetworkRetry(c, s, in, key));
    // Created at once: nothing to wait for, nothing to read back.
    if (!answer.Operation) return std::move(answer.Workspace);
    // Only the wait's error is used; on success the operation record is dropped and the Workspace
    // is fetched afresh.
    VX_RETURN_IF_ERROR(waitForLifecycle(c, "provision", s, answer));
    return api_->Workspace(c, s.Host, s.Token, answer.Workspace.ID);
}

errs::Result<ports::WorkspaceLifecycleMutation> Service::createWithOneNetworkRetry(const ctx::Context& c,
                                                                                   const auth::Session& s,
                                                                                   const ports::WorkspaceCreate& in,
                                                                                   const std::string& key) {
    auto first = api_->CreateWorkspace(c, s.Host, s.Token, in, key);
    if (first.ok()) return first;
    // Only a lost exchange is resent, with the same key, so that the platform
    // answers the first request if it arrived.
    const auto* failure = errs::as<ports::Failure>(first.error());
    // Retries only on a ports::Failure with kNetwork while the context is still live; any other
    // error, or a cancelled context, returns the first result. Whatever the second send returns is
    // final, so there are at most two sends.
    if (failure == nullptr || failure->code() != clierr::kNetwork || c.err()) return first;
    return api_->CreateWorkspace(c, s.Host, s.Token, in, key);
}

errs::Status Service::Delete(const ctx::Context& c, const std::string& reference, const std::string& profile) {
    VX_ASSIGN_OR_RETURN(auth::Session s, auth_->Resolve(c, profile));
    VX_ASSIGN_OR_RETURN(std::string id, resolve(c, reference, false, s));
    VX_ASSIGN_OR_RETURN(ports::WorkspaceLifecycleMutation answer, api_->DeleteWorkspace(c, s.Host, s.Token, id));
    // No operation means the deletion is already complete.
    if (!answer.Operation) return errs::ok();
    VX_RETURN_IF_ERROR(waitForLifecycle(c, "delete", s, answer));
    return errs::ok();
}

errs::Result<ports::WorkspaceOperation> Service::waitForLifecycle(const ctx::Context& c, const std::string& kind,
                                                                  const auth::Session& s,
                                                                  const ports::WorkspaceLifecycleMutation& answer) {
    // Both callers reach here only when Operation is set.
    ports::WorkspaceOperation op = *answer.Operation;
    // The operation must belong to this Workspace and match the expected kind ("provision" or
    // "delete") before any polling.
    if (op.WorkspaceID != answer.Workspace.ID || op.Kind != kind) {
        return clierr::NewPublic(clierr::kFailure, "the platform returned an inconsistent Workspace lifecycle operation");
    }
    std::chrono::nanoseconds interval = interval_of(answer.RetryAfter);
    // No limit of its own: the command's context (--timeout, --deadline,
    // a signal) ends a wait that takes too long.
    for (;;) {
        // "succeeded" ends the wait with the operation. "failed" becomes an error. "queued" and
        // "running" keep polling, and any other status is an error.
        if (op.Status == "succeeded") return op;
        if (op.Status == "failed") {
            if (op.Failure) {
                return clierr::New(clierr::kFailure, "Workspace " + kind + " operation " + op.ID + " failed (" +
                                                         op.Failure->Code + "): " + op.Failure->Message);
            }
            return clierr::New(clierr::kFailure, "Workspace " + errs::outside(kind) + " operation " +
                                                     errs::outside(op.ID) +
                                                     " failed without structured failure details");
        }
        if (op.Status != "queued" && op.Status != "running") {
            return clierr::New(clierr::kFailure, "the platform returned unknown Workspace operation status " +
                                                     errs::outside(text::quote(op.Status)));
        }
        // A false return means the context ended during the wait, and its error is returned.
        if (!sleep(c, interval)) return c.err();
        VX_ASSIGN_OR_RETURN(ports::WorkspaceOperationPoll poll, api_->ReadWorkspaceOperation(c, s.Host, s.Token, op.ID));
        // Every poll must keep the same id, Workspace and kind as the operation being waited on.
        if (poll.Operation.ID != op.ID || poll.Operation.WorkspaceID != op.WorkspaceID || poll.Operation.Kind != op.Kind) {
            return clierr::NewPublic(clierr::kFailure,
                                     "the platform changed Workspace lifecycle operation identity while polling");
        }
        op = std::move(poll.Operation);
        // Each poll's own retry hint sets the next wait.
        interval = interval_of(poll.RetryAfter);
    }
}

}  // namespace vexamoor::workspace
