// The command application: runs one command line from start to end. It parses
// the arguments against the command tree (with retired spellings rewritten
// and announced), resolves the common flags, turns --timeout and --deadline
// into deadlines, runs exactly one leaf and maps its result to the exit status
// and, on failure, to the legacy error text or the JSON error document.
#pragma once

#include <functional>
#include <type_traits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "command/errordoc.h"
#include "command/flags.h"
#include "command/input.h"
#include "command/parser.h"
#include "command/prompt.h"
#include "ctx/context.h"
#include "iox/io.h"
#include "text/text.h"

namespace vexamoor::agent {
struct Service;
}
namespace vexamoor::apps {
struct Service;
}
namespace vexamoor::ask {
class Service;
}
namespace vexamoor::auth {
struct Runtime;
struct Service;
}
namespace vexamoor::billing {
struct Service;
}
namespace vexamoor::build {
class Service;
}
namespace vexamoor::connection {
class Service;
}
namespace vexamoor::credential {
class Service;
}
namespace vexamoor::secret {
class Service;
}
namespace vexamoor::dev {
class Service;
}
namespace vexamoor::docs {
class Service;
}
namespace vexamoor::doctor {
struct Service;
}
namespace vexamoor::release {
class BuildToolchainResolver;
}
namespace vexamoor::execution {
struct Service;
}
namespace vexamoor::function {
class Service;
}
namespace vexamoor::scaffold {
class Service;
}
namespace vexamoor::generate {
class Service;
}
namespace vexamoor::lake {
struct Service;
}
namespace vexamoor::lakehouse {
class Service;
}
namespace vexamoor::lineage {
struct Service;
}
namespace vexamoor::member {
struct Service;
}
namespace vexamoor::profile {
class Store;
}
namespace vexamoor::publication {
class Service;
}
namespace vexamoor::release {
class Service;
}
namespace vexamoor::report {
struct Service;
}
namespace vexamoor::role {
struct Service;
}
namespace vexamoor::shortcut {
struct Service;
}
namespace vexamoor::sandbox {
struct Service;
}
namespace vexamoor::user {
struct Service;
}
namespace vexamoor::workspace {
class Service;
}

namespace vexamoor::command {

struct CompletionScripts;

// The release service of `version --check` and `update`. The wiring always
// builds one; in a build without release configuration (no trusted key) the
// service's own configuration check refuses an update, and the check answers
// that it is unavailable.
struct Releases {
    std::shared_ptr<release::Service> service;
    bool configured = true;
};

struct UpdateNotice {
    std::string current_version;
    std::string available_version;
};

// Tells whether a newer release should be announced after the bare help. Never fails.
class UpdateNoticeProvider {
public:
    virtual ~UpdateNoticeProvider() = default;
    // The notice and whether to announce it.
    virtual std::pair<UpdateNotice, bool> notice(const ctx::Context& c) = 0;
};

// Announces nothing (a build without release configuration).
class SilentUpdateNotices final : public UpdateNoticeProvider {
public:
    std::pair<UpdateNotice, bool> notice(const ctx::Context&) override { return {{}, false}; }
};

// What the wiring hands to the command application: the services that leaf
// commands use and the start-up facts that the common flags resolve against.
struct RuntimeContext;

struct Services {
    std::shared_ptr<UpdateNoticeProvider> update_notices;
    // The build's release version ("" in development builds).
    std::string release_version;
    // The authentication facts the common flags resolve against.
    ResolutionFacts facts;
    // The services the wiring built, each created once per process. A
    // service that is absent leaves its commands unavailable (exit status 9).
    std::shared_ptr<docs::Service> documentation;
    std::shared_ptr<auth::Service> auth;
    std::shared_ptr<profile::Store> profiles;
    std::shared_ptr<workspace::Service> workspaces;
    std::shared_ptr<lakehouse::Service> lakehouses;
    std::shared_ptr<lake::Service> lake;
    std::shared_ptr<lineage::Service> lineage;
    std::shared_ptr<shortcut::Service> shortcuts;
    std::shared_ptr<member::Service> members;
    std::shared_ptr<role::Service> roles;
    std::shared_ptr<user::Service> users;
    std::shared_ptr<billing::Service> billing;
    std::shared_ptr<report::Service> reports;
    std::shared_ptr<function::Service> functions;
    std::shared_ptr<execution::Service> executions;
    std::shared_ptr<sandbox::Service> sandboxes;
    std::shared_ptr<connection::Service> connections;
    std::shared_ptr<credential::Service> credentials;
    std::shared_ptr<secret::Service> secret_store;
    std::shared_ptr<agent::Service> agents;
    std::shared_ptr<build::Service> builds;
    std::shared_ptr<generate::Service> generation;
    std::shared_ptr<apps::Service> apps;
    std::shared_ptr<publication::Service> publications;
    std::shared_ptr<ask::Service> ask;
    std::shared_ptr<scaffold::Service> scaffolding;
    std::shared_ptr<doctor::Service> doctor;
    std::shared_ptr<dev::Service> dev;
    std::shared_ptr<release::BuildToolchainResolver> toolchains;
    std::shared_ptr<const CompletionScripts> completion_scripts;
    // The credentials the process holds, kept out of every failure's
    // presentation; the authentication service adds to it as it goes.
    std::shared_ptr<redact::Registry> secrets;
    Releases releases;
    // The rest of the wiring: fills the services and facts still missing.
    // The wiring makes at once only what help, the version and the unwired
    // leaves use (Leaf::unwired); the application calls this once, before
    // the first command line that needs more. Absent when nothing is missing.
    std::function<void(Services&)> complete;
};

// The service of each type that a run function may ask for (command/leaf.h),
// or null when the wiring did not build it.
inline docs::Service* bound_service(const Services& s, std::type_identity<docs::Service>) {
    return s.documentation.get();
}
inline auth::Service* bound_service(const Services& s, std::type_identity<auth::Service>) { return s.auth.get(); }
// The authentication facts read at start-up (those of the authentication service).
const auth::Runtime* bound_service(const Services& s, std::type_identity<auth::Runtime>);
inline profile::Store* bound_service(const Services& s, std::type_identity<profile::Store>) {
    return s.profiles.get();
}
inline workspace::Service* bound_service(const Services& s, std::type_identity<workspace::Service>) {
    return s.workspaces.get();
}
inline lakehouse::Service* bound_service(const Services& s, std::type_identity<lakehouse::Service>) {
    return s.lakehouses.get();
}
inline lake::Service* bound_service(const Services& s, std::type_identity<lake::Service>) { return s.lake.get(); }
inline lineage::Service* bound_service(const Services& s, std::type_identity<lineage::Service>) {
    return s.lineage.get();
}
inline shortcut::Service* bound_service(const Services& s, std::type_identity<shortcut::Service>) {
    return s.shortcuts.get();
}
inline member::Service* bound_service(const Services& s, std::type_identity<member::Service>) {
    return s.members.get();
}
inline role::Service* bound_service(const Services& s, std::type_identity<role::Service>) { return s.roles.get(); }
inline user::Service* bound_service(const Services& s, std::type_identity<user::Service>) { return s.users.get(); }
inline billing::Service* bound_service(const Services& s, std::type_identity<billing::Service>) {
    return s.billing.get();
}
inline report::Service* bound_service(const Services& s, std::type_identity<report::Service>) {
    return s.reports.get();
}
inline dev::Service* bound_service(const Services& s, std::type_identity<dev::Service>) { return s.dev.get(); }
inline doctor::Service* bound_service(const Services& s, std::type_identity<doctor::Service>) {
    return s.doctor.get();
}
inline release::BuildToolchainResolver* bound_service(const Services& s,
                                                      std::type_identity<release::BuildToolchainResolver>) {
    return s.toolchains.get();
}
inline function::Service* bound_service(const Services& s, std::type_identity<function::Service>) {
    return s.functions.get();
}
inline execution::Service* bound_service(const Services& s, std::type_identity<execution::Service>) {
    return s.executions.get();
}
inline sandbox::Service* bound_service(const Services& s, std::type_identity<sandbox::Service>) {
    return s.sandboxes.get();
}
inline connection::Service* bound_service(const Services& s, std::type_identity<connection::Service>) {
    return s.connections.get();
}
inline credential::Service* bound_service(const Services& s, std::type_identity<credential::Service>) {
    return s.credentials.get();
}
inline secret::Service* bound_service(const Services& s, std::type_identity<secret::Service>) {
    return s.secret_store.get();
}
inline agent::Service* bound_service(const Services& s, std::type_identity<agent::Service>) {
    return s.agents.get();
}
inline build::Service* bound_service(const Services& s, std::type_identity<build::Service>) {
    return s.builds.get();
}
inline generate::Service* bound_service(const Services& s, std::type_identity<generate::Service>) {
    return s.generation.get();
}
inline apps::Service* bound_service(const Services& s, std::type_identity<apps::Service>) { return s.apps.get(); }
inline publication::Service* bound_service(const Services& s, std::type_identity<publication::Service>) {
    return s.publications.get();
}
inline ask::Service* bound_service(const Services& s, std::type_identity<ask::Service>) { return s.ask.get(); }
inline scaffold::Service* bound_service(const Services& s, std::type_identity<scaffold::Service>) {
    return s.scaffolding.get();
}
inline const CompletionScripts* bound_service(const Services& s, std::type_identity<CompletionScripts>) {
    return s.completion_scripts.get();
}
inline const Releases* bound_service(const Services& s, std::type_identity<Releases>) { return &s.releases; }
// The credentials the process holds, for leaves that show platform text
// outside the renderer and the failure presentation.
inline const redact::Registry* bound_service(const Services& s, std::type_identity<redact::Registry>) {
    return s.secrets.get();
}

// The per-command state bound into the leaf that runs.
struct RuntimeContext {
    CommonFlags flags;  // resolved
    ctx::Context context;
    std::optional<ctx::Context> operation_context;  // made for --timeout
    std::optional<ctx::Context> overall_context;    // made for --deadline
    InputReader& input;
    iox::Writer& output;  // standard output, observed
    iox::Writer& errors;
    std::string file_destination{};
    bool file_destination_supplied = false;
    bool file_output_empty = false;
    std::string update_version{};
    bool version_check = false;
    std::string release_version{};

    PromptIO prompt_io() const { return PromptIO{context, flags.no_input, input, errors}; }
    // The --timeout duration when given, else fallback (operation-scoped routes).
    text::Duration operation_budget(text::Duration fallback) const { return command::operation_budget(flags, fallback); }
};

class Application {
public:
    // input_fd is the descriptor behind input (-1 when there is none).
    Application(iox::Reader& input, int input_fd, iox::Writer& output, iox::Writer& errors, Services services,
                const Environment* environment = nullptr);

    virtual ~Application() = default;

    // Runs one command line (without the program name) and returns the exit status.
    int run_context(const ctx::Context& process, std::span<const std::string> args);

protected:
    // Runs the selected leaf; tests override it to stand in for any leaf.
    virtual errs::Status run_selected(RuntimeContext& rc, const ParseContext& pc);

private:
    // Builds the services still missing (Services::complete), once.
    void complete_services();

    InputReader input_;
    iox::Writer& output_;
    iox::Writer& errors_;
    Services services_;
    ProcessEnvironment process_env_;
    const Environment* env_;
};

}  // namespace vexamoor::command
