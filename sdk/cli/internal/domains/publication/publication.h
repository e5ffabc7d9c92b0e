// The publication service: reads one delivery attempt of a Workspace (or its
// newest), requests a rollback to a retained Deployment Manifest and follows
// the attempt to its end. Every refusal, terminal failure and attempt the
// caller cannot prove to be its own becomes a fixed, operation-specific
// message, so nobody is told that a pointer move happened on their behalf
// when it did not. It keeps no state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/publication/api.h"
#include "errs/result.h"

namespace vexamoor::auth {
struct Session;
}
namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::publication {

using Duration = std::chrono::nanoseconds;

// What the commands pass in.
struct Request {
    std::string Workspace;  // reference as given, may be empty
    std::string Profile;
    bool Wait = false;      // follow the attempt to a terminal state
    Duration Timeout{};     // the follow budget
};

// One delivery attempt as the service hands it out; times are RFC 3339 texts.
struct Attempt {
    std::string ID;
    std::string WorkspaceID;
    std::string Kind;   // push, publish or rollback
    std::string State;  // activating, reconciling, succeeded, failed or conflict
    std::optional<std::string> RequestedBy;
    std::optional<std::string> DraftSHA;
    std::optional<std::string> BaseSHA;
    std::optional<std::string> AcceptedSHA;
    std::optional<std::string> BuildID;
    std::optional<std::string> DeploymentManifestID;
    std::optional<std::string> PublicationID;
    std::optional<int64_t> PointerGeneration;
    std::optional<std::vector<std::string>> ConflictPaths;  // absent stays absent
    std::optional<std::string> FailureCode;
    std::optional<std::string> FailureReason;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::optional<std::string> FinishedAt;
};

// What Rollback returns beside its error.
struct Result {
    publication::Attempt Attempt;  // the newest state read; empty ID when none was obtained
    bool Waited = false;        // the attempt was followed
    std::string TerminalReport; // without waiting, when the attempt was already terminal
    bool TimedOut = false;      // the follow budget ran out first
};

// The attempt as the service hands it out.
Attempt ToAttempt(const ports::WorkspacePublishAttempt& a);

// A Deployment Manifest id in canonical lower-case form: code 2 when empty
// (public) or not a UUID.
errs::Result<std::string> CanonicalManifestID(const std::string& text);

class Service {
public:
    using Sleep = std::function<errs::Status(const ctx::Context&, Duration)>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    using Option = std::function<void(Service&)>;

    // The wiring passes no options; tests replace the clock and the sleep.
    Service(workspace::Selector* workspaces, API* api, const std::vector<Option>& options = {});

    // The attempt with this id (trimmed), or the newest one when it is empty.
    errs::Result<Attempt> Show(const ctx::Context& c, const std::string& attempt_id, const Request& req) const;
    // Requests the rollback and, with Wait, follows the attempt. The Result
    // holds the newest attempt read whenever one was obtained, also beside an
    // error.
    std::pair<Result, errs::Error> Rollback(const ctx::Context& c, const std::string& manifest_id,
                                            const Request& req) const;

    workspace::Selector* workspaces;
    API* api;
    Sleep sleep;
    Now now;

private:
    std::pair<Result, errs::Error> follow(const ctx::Context& c, const Request& req, const auth::Session& session,
                                          const std::string& workspace_id, Attempt attempt) const;
};

// The message texts, exposed for their table of cases.
namespace messages {

struct Wording {
    const char* verb;
    const char* noun;
    const char* title;
    const char* past_tense;
    const char* retry_phrase;
    bool mutating;
};
extern const Wording kPublish;
extern const Wording kRollBack;
extern const Wording kRead;
extern const Wording kFollow;

// A platform refusal in the operation's words (its class kept); any other
// error unchanged.
errs::Error RequestFailure(const errs::Error& err, const Wording& w);
// The text of an attempt that is already terminal.
std::string TerminalReport(const Attempt& a);
// Code 6: the follow budget ran out; `last_poll` is the last poll's failure or null.
errs::Error WaitTimeoutFailure(Duration timeout, const errs::Error& last_poll, const Attempt& a);

}  // namespace messages

}  // namespace vexamoor::publication
