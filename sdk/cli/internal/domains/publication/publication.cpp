// The publication operations and the texts that word their outcomes.
#include "domains/publication/publication.h"

#include <algorithm>

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "ports/failure.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::publication {

namespace messages {

// The texts fill the verb, noun, title, past-tense and retry-phrase slots read below. The final
// flag is w.mutating: kRead and kFollow are false, which picks the membership wording for
// permission refusals.
const Wording kPublish{"publish", "Publish", "Publish", "published", "publish again", true};
const Wording kRollBack{"roll back", "rollback", "Rollback", "rolled back", "roll back again", true};
const Wording kRead{"read", "read", "Read", "read", "read it again", false};
const Wording kFollow{"follow", "follow", "Follow", "followed", "follow it again", false};

namespace {

// Turns a char pointer into a std::string so that + concatenates it, where a literal plus a
// pointer would not compile.
std::string s(const char* t) { return std::string(t); }

// An empty result means the code has no special wording, and RequestFailure then falls back to
// class_refusal_message. With kRollBack, publish_in_progress ends "then roll back again once it
// finishes."
std::string coded_refusal_message(const std::string& code, const Wording& w) {
    if (code == "publish_in_progress") {
        return "another delivery or rollback is already running in this Workspace. Follow it with `vexamoor "
               "publication show`, then " + s(w.retry_phrase) + " once it finishes.";
    }
    if (code == "publication_not_retained") {
        return "the selected Deployment Manifest has left the retention window and can no longer be reactivated.";
    }
    if (code == "publish_attempt_not_found") return "no such delivery attempt or Deployment Manifest in this Workspace.";
    if (code == "publish_nothing_to_publish") {
        return "nothing to publish: the protected branch is already the active Publication and this Draft Change "
               "has no work it does not have.";
    }
    if (code == "publish_protected_head_moved") {
        return "the protected branch advanced while the Draft was being reconciled, so the revision it read is no "
               "longer the head. Nothing was activated and no attempt was recorded; push the newer revision to "
               "`main` with Git.";
    }
    if (code == "publish_workspace_not_active") {
        return "this Workspace cannot " + s(w.verb) + ": it is deleted, or it is still provisioning. Nothing was " +
               s(w.past_tense) + ".";
    }
    return "";
}

// Order matters: the read-only permission case must come before the general permission case, or
// kRead and kFollow would get the owner-authority text.
std::string class_refusal_message(const ports::PublishRefusal& r, const Wording& w) {
    if (r.cls() == clierr::kAuthRequired) return "not authenticated -- run `vexamoor auth login`";
    if (r.cls() == clierr::kNotFound) {
        return "that Workspace was not found. It may have been deleted, or you may not be a member of it.";
    }
    if (r.cls() == clierr::kPermissionDenied && !w.mutating) {
        return "you may not read this Workspace's delivery attempts: that needs Workspace membership. Ask a "
               "Workspace owner to add you.";
    }
    if (r.cls() == clierr::kPermissionDenied) {
        return "you may not " + s(w.verb) +
               " this Workspace: rollback requires Workspace OWNER authority. Ask an owner to perform the "
               "rollback, or have ownership transferred with `vexamoor member transfer-owner`.";
    }
    // For code "c" and message "m" with kPublish, this gives "could not publish this Workspace
    // (c): m".
    if (!r.code().empty()) return "could not " + s(w.verb) + " this Workspace (" + r.code() + "): " + r.message();
    return "could not " + s(w.verb) + " this Workspace: " + r.message();
}

// The path list is added only when the platform sent at least one path. The text always ends with
// the show command for this attempt's id.
std::string conflict_message(const Attempt& a) {
    std::string m =
        "Publish stopped on a merge conflict (conflict). Nothing was published and the previous Publication is "
        "still serving.\n"
        "The protected branch advanced while this Draft Change was being published, so the Workspace Agent has "
        "been asked to reconcile the Draft inside the Workspace.\n";
    if (a.ConflictPaths && !a.ConflictPaths->empty()) {
        m += "Conflicting paths:\n";
        for (const auto& p : *a.ConflictPaths) m += "  " + p + "\n";
    }
    return m + "Follow this attempt with `vexamoor publication show " + a.ID +
           "`, then push the reconciled revision to `main` with Git once the Agent has saved it.";
}

// True only when the value is there and not empty, so an empty failure code or reason counts as
// missing.
bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// A rollback attempt gets the rollback wording, and any other kind the publish wording. With no
// failure code, "publish_failed" is reported. It matches none of the branches, so for a rollback
// the first line is "Rollback failed." and the second names the attempt with (publish_failed).
std::string failed_message(const Attempt& a) {
    const Wording& w = a.Kind == "rollback" ? kRollBack : kPublish;
    const std::string code = present(a.FailureCode) ? *a.FailureCode : "publish_failed";
    std::string first;
    if (code == "publish_timed_out") {
        first = "The platform stopped retrying this " + s(w.noun) + " attempt.";
    } else if (code == "publish_build_failed") {
        first = "Publish failed because the Workspace Build of the accepted revision did not succeed.";
        if (a.BuildID) first += " The Build is " + *a.BuildID + ".";
    } else if (code == "publish_build_missing") {
        first = "Publish failed because no Workspace Build exists for the accepted revision, so there are no "
                "artifacts to activate.";
    } else if (code == "publication_not_retained") {
        first = "The selected Deployment Manifest has left the retention window, so it can no longer be "
                "reactivated. Choose a Deployment Manifest that is still retained.";
    } else if (code == "publish_app_host_unavailable") {
        first = "Publish failed because the App host route for this Workspace could not be prepared.";
    } else if (code == "publish_workspace_not_active") {
        first = s(w.title) + " failed because this Workspace is deleted or is not active.";
    } else if (code == "publish_accepted_revision_missing") {
        first = "Publish failed because the accepted revision could not be read back from the Workspace repository.";
    } else {
        first = s(w.title) + " failed.";
    }
    std::string m = first + "\nAttempt " + a.ID + " (" + code + "). Nothing was " + s(w.past_tense) +
                    " and the previous Publication is still serving.";
    if (present(a.FailureReason)) m += "\nPlatform reason: " + *a.FailureReason;
    return m;
}

}  // namespace

// Errors that are not platform refusals pass through unchanged. A refusal keeps its class, and so
// its exit status, but gets the wording for this operation.
errs::Error RequestFailure(const errs::Error& err, const Wording& w) {
    const auto* r = errs::as<ports::PublishRefusal>(err);
    if (r == nullptr) return err;
    std::string m = coded_refusal_message(r->code(), w);
    if (m.empty()) m = class_refusal_message(*r, w);
    return clierr::New(r->cls(), std::move(m));
}

// Anything that is neither conflict nor succeeded is worded as a failure, so this expects an
// attempt already known to be terminal.
std::string TerminalReport(const Attempt& a) {
    if (a.State == "conflict") return conflict_message(a);
    if (a.State == "succeeded") {
        return "Attempt " + a.ID + " has already succeeded, so there is nothing left to follow.";
    }
    return failed_message(a);
}

// Reported with the network class. last_poll is set only when the newest poll failed to reach the
// platform, so the extra line says the state shown may be out of date.
errs::Error WaitTimeoutFailure(Duration timeout, const errs::Error& last_poll, const Attempt& a) {
    std::string m = "Delivery attempt " + a.ID + " is still " + a.State + " after " + text::format_duration(timeout) +
                    " (publish_wait_timed_out). It has not failed: the platform is still working on it.\n";
    if (last_poll) {
        m += "That is the newest state this wait could read; the last read did not reach the platform: " +
             errs::text(last_poll) + "\n";
    }
    m += "Follow it with `vexamoor publication show " + a.ID + "`, or allow more time with --timeout.";
    return clierr::New(clierr::kNetwork, std::move(m));
}

}  // namespace messages

namespace {

using messages::Wording;

// A missing time stays missing instead of becoming text.
std::optional<std::string> time_text(const std::optional<timeutil::Time>& t) {
    if (!t) return std::nullopt;
    return t->rfc3339_nano();
}

// Terminal or not; an unknown state is an error.
errs::Result<bool> is_terminal(const std::string& state) {
    // The only states known as terminal.
    if (state == "failed" || state == "conflict" || state == "succeeded") return true;
    // Known states that are still in progress. Any other state becomes an error rather than being
    // waited on for ever.
    if (state == "activating" || state == "reconciling") return false;
    return clierr::New(clierr::kFailure,
                       "the platform returned unknown delivery attempt state " + errs::outside(text::quote(state)));
}

errs::Error terminal_failure(const Attempt& a) {
    // A null error means success, so only conflicts and failures turn into errors.
    if (a.State == "succeeded") return nullptr;
    return clierr::New(clierr::kFailure, messages::TerminalReport(a));
}

// Names the attempt for the foreign and unattributable messages. Kinds with no wording are quoted
// as the platform sent them.
std::string describe_attempt(const Attempt& a) {
    if (a.Kind == "push") return "an accepted-main delivery";
    if (a.Kind == "publish") return "a legacy Publish delivery";
    if (a.Kind == "rollback") {
        if (a.DeploymentManifestID) return "a rollback to Deployment Manifest " + *a.DeploymentManifestID;
        return "a rollback";
    }
    return "an attempt of unknown kind " + text::quote(a.Kind);
}

// Used when the platform answers with an attempt that is not the one this command asked for, so it
// is reported without being credited to this command.
errs::Error foreign_attempt(const std::string& description, const Wording& w, const Attempt& a) {
    return clierr::New(clierr::kFailure,
                       "this " + errs::outside(std::string(w.noun)) +
                           " was NOT recorded: " + errs::outside(description) +
                           " is already running in this Workspace and the platform answered with it. Nothing was " +
                           errs::outside(w.past_tense) + ".\nFollow attempt " + errs::outside(a.ID) +
                           " with `vexamoor publication show " + errs::outside(a.ID) + "`, then " +
                           errs::outside(w.retry_phrase) + " once it finishes.");
}

// Used when the attempt has no requester, so ownership cannot be proved either way.
errs::Error unattributable_attempt(const Wording& w, const Attempt& a) {
    return clierr::New(clierr::kFailure,
                       "this " + errs::outside(std::string(w.noun)) +
                           " cannot be attributed: the platform recorded attempt " + errs::outside(a.ID) +
                           " without the operator who requested it, so the CLI cannot tell it apart from " +
                           errs::outside(describe_attempt(a)) +
                           " another operator already had in flight. It is NOT reported as this command's own "
                           "result.\nInspect attempt " +
                           errs::outside(a.ID) + " with `vexamoor publication show " + errs::outside(a.ID) +
                           "` before you " + errs::outside(w.retry_phrase) + ".");
}

// Only a session with a tenant user id may make a change, because require_own_attempt later
// compares the attempt's requester with that id.
errs::Status require_attributable_session(const auth::Session& s, const Wording& w) {
    if (!s.TenantUserID.empty()) return errs::ok();
    const std::string kind =
        s.CredentialKind.empty() ? "" : " (credential kind " + text::quote(s.CredentialKind.str()) + ")";
    return clierr::New(
        clierr::kAuthRequired,
        "this session may not " + errs::outside(std::string(w.verb)) +
            " this Workspace: it authenticates as a shared user with no tenant-scoped identity" + errs::outside(kind) +
            ", and the platform's answer to a " + errs::outside(w.noun) +
            " does not say whether the attempt it returns was created by that request or was already running for "
            "another operator. Reporting one as the other would credit this caller with a pointer move it never "
            "made, so nothing was requested and nothing was " +
            errs::outside(w.past_tense) +
            ".\nLog in with the device flow -- `vexamoor auth login` WITHOUT `--token-stdin`, which is the only "
            "login that returns a tenant-scoped identity -- and " +
            errs::outside(w.verb) +
            " from that profile. This session can still read: `vexamoor publication show` inspects whatever "
            "attempt this Workspace is running.");
}

// Requester ids are compared ignoring case. A missing or empty requester is never taken as this
// caller's.
errs::Status require_own_attempt(const std::string& tenant_user_id, const Wording& w, const Attempt& a) {
    if (!a.RequestedBy || a.RequestedBy->empty()) return unattributable_attempt(w, a);
    if (text::equal_fold(*a.RequestedBy, tenant_user_id)) return errs::ok();
    return foreign_attempt(describe_attempt(a) + " requested by another operator (" + *a.RequestedBy + ")", w, a);
}

// sleep_for returns false when woken early. The context's own error is preferred, with a plain
// cancellation when it has none.
errs::Status sleep_context(const ctx::Context& c, Duration d) {
    if (c.sleep_for(std::chrono::duration_cast<ctx::Clock::duration>(d))) return errs::ok();
    if (auto e = c.err()) return e;
    return ctx::Canceled();
}

}  // namespace

// Copies the platform attempt field by field. Times become RFC 3339 text with nanoseconds, and a
// missing finish time stays missing.
Attempt ToAttempt(const ports::WorkspacePublishAttempt& a) {
    Attempt out;
    out.ID = a.ID;
    out.WorkspaceID = a.WorkspaceID;
    out.Kind = a.Kind;
    out.State = a.State;
    out.RequestedBy = a.RequestedBy;
    out.DraftSHA = a.DraftSHA;
    out.BaseSHA = a.BaseSHA;
    out.AcceptedSHA = a.AcceptedSHA;
    out.BuildID = a.BuildID;
    out.DeploymentManifestID = a.DeploymentManifestID;
    out.PublicationID = a.PublicationID;
    out.PointerGeneration = a.PointerGeneration;
    out.ConflictPaths = a.ConflictPaths;
    out.FailureCode = a.FailureCode;
    out.FailureReason = a.FailureReason;
    out.CreatedAt = a.CreatedAt.rfc3339_nano();
    out.UpdatedAt = a.UpdatedAt.rfc3339_nano();
    out.FinishedAt = time_text(a.FinishedAt);
    return out;
}

// Surrounding spaces are trimmed. The id is returned in the parser's canonical text, so the later
// comparison with the attempt's manifest id compares canonical forms.
errs::Result<std::string> CanonicalManifestID(const std::string& in) {
    const std::string t = text::trim_space(in);
    if (t.empty()) return clierr::NewPublic(clierr::kInvalidArgument, "a Deployment Manifest id is required");
    auto id = uuid::parse(t);
    if (!id.ok()) {
        return clierr::New(clierr::kInvalidArgument,
                           "Deployment Manifest id " + errs::outside(text::quote(t)) + " is not a UUID");
    }
    return id->str();
}

// The defaults for sleep and now are set first, and the options run afterwards so that they can
// replace them.
Service::Service(workspace::Selector* w, API* a, const std::vector<Option>& options)
    : workspaces(w), api(a), sleep(sleep_context), now([] { return std::chrono::steady_clock::now(); }) {
    for (const auto& o : options) o(*this);
}

errs::Result<Attempt> Service::Show(const ctx::Context& c, const std::string& attempt_id, const Request& req) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, req.Workspace, req.Profile, false));
    const auto& s = sel.Session;
    const std::string id = text::trim_space(attempt_id);
    // An explicit attempt id, with spaces trimmed, is fetched as given. A blank one asks for the
    // Workspace's latest attempt instead.
    if (!id.empty()) {
        auto got = api->WorkspacePublishAttempt(c, s.Host, s.Token, sel.WorkspaceID, id);
        if (!got.ok()) return messages::RequestFailure(got.error(), messages::kRead);
        return ToAttempt(*got);
    }
    auto got = api->LatestWorkspacePublishAttempt(c, s.Host, s.Token, sel.WorkspaceID);
    if (!got.ok()) return messages::RequestFailure(got.error(), messages::kRead);
    // The platform answered null: the Workspace has never had an attempt.
    if (!*got) {
        return clierr::NewPublic(clierr::kNotFound,
                                 "this Workspace has no delivery attempt yet; push an accepted revision to `main` "
                                 "with Git");
    }
    return ToAttempt(**got);
}

// Every error path returns an empty Result until the platform has answered. After that the attempt
// goes back with the error, so the caller can still show what the platform returned.
std::pair<Result, errs::Error> Service::Rollback(const ctx::Context& c, const std::string& manifest_id,
                                                 const Request& req) const {
    const Wording& w = messages::kRollBack;
    // The manifest id is checked before any Workspace is selected, so a bad id fails straight
    // away.
    auto canonical = CanonicalManifestID(manifest_id);
    if (!canonical.ok()) return {Result{}, canonical.error()};
    auto sel = workspaces->Select(c, req.Workspace, req.Profile, false);
    if (!sel.ok()) return {Result{}, sel.error()};
    const auth::Session& s = sel->Session;
    // The session must be attributable before anything is sent, so a shared-user session never
    // starts a rollback it could not claim.
    if (auto st = require_attributable_session(s, w); !st.ok()) return {Result{}, st.error()};
    auto got = api->RollbackWorkspacePublication(c, s.Host, s.Token, sel->WorkspaceID, *canonical);
    if (!got.ok()) return {Result{}, messages::RequestFailure(got.error(), w)};
    Result out;
    out.Attempt = ToAttempt(got->Attempt);
    const Attempt& a = out.Attempt;
    // An answer of another kind, or for another manifest, is an attempt already running and not
    // this request's, so it is not followed.
    if (a.Kind != "rollback" || !a.DeploymentManifestID || *a.DeploymentManifestID != *canonical) {
        return {out, foreign_attempt(describe_attempt(a), w, a)};
    }
    if (auto st = require_own_attempt(s.TenantUserID, w, a); !st.ok()) return {out, st.error()};
    return follow(c, req, s, sel->WorkspaceID, out.Attempt);
}

// Without Wait, an attempt still running returns with no error and only a terminal one gets a
// report. With Wait, the attempt is polled until it reaches a terminal state or the deadline
// passes.
std::pair<Result, errs::Error> Service::follow(const ctx::Context& c, const Request& req,
                                               const auth::Session& session, const std::string& workspace_id,
                                               Attempt attempt) const {
    Result out;
    out.Attempt = std::move(attempt);
    if (!req.Wait) {
        auto terminal = is_terminal(out.Attempt.State);
        if (!terminal.ok()) return {out, terminal.error()};
        if (!*terminal) return {out, nullptr};
        out.TerminalReport = messages::TerminalReport(out.Attempt);
        return {out, terminal_failure(out.Attempt)};
    }
    if (req.Timeout <= Duration::zero()) {
        return {out, clierr::NewPublic(clierr::kInvalidArgument, "--timeout must be a positive duration")};
    }
    out.Waited = true;
    // now is a steady clock by default, so changes to the wall clock do not move the deadline.
    const auto deadline = now() + req.Timeout;
    Duration delay = std::chrono::seconds(1);
    errs::Error last_poll;
    while (true) {
        auto terminal = is_terminal(out.Attempt.State);
        if (!terminal.ok()) return {out, terminal.error()};
        if (*terminal) return {out, terminal_failure(out.Attempt)};
        // The deadline is checked before each sleep. With a 5 s timeout and instant polls, polls
        // happen at about 1, 3 and 7 s, and the check after the third reports a timeout.
        if (!(now() < deadline)) {
            out.TimedOut = true;
            return {out, messages::WaitTimeoutFailure(req.Timeout, last_poll, out.Attempt)};
        }
        if (auto st = sleep(c, delay); !st.ok()) return {out, st.error()};
        auto got = api->WorkspacePublishAttempt(c, session.Host, session.Token, workspace_id, out.Attempt.ID);
        if (got.ok()) {
            out.Attempt = ToAttempt(*got);
            last_poll = nullptr;
        } else if (clierr::ExitCode(got.error()) == clierr::kNetwork) {
            last_poll = got.error();
        } else {
            return {out, messages::RequestFailure(got.error(), messages::kFollow)};
        }
        // The delay doubles from 1 s up to 10 s: 1, 2, 4, 8, 10, 10 and so on.
        delay = std::min<Duration>(delay * 2, std::chrono::seconds(10));
    }
}

}  // namespace vexamoor::publication
