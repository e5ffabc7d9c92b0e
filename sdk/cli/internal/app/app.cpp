// The wiring: every adapter and service is built here once, in a fixed order,
// and lives until the process exits; all but the few that help and the
// version use wait for the first command line that needs them. Nothing fails
// here: a problem met while building (no home directory, an unusable setting,
// no checkout) is kept by the value that needs it and reported by the
// commands that use that value.
#include "app/app.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "adapters/filesystem/installation.h"
#include "adapters/browser/browser.h"
#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/filesystem/private_files.h"
#include "adapters/filetransfer/filetransfer.h"
#include "adapters/git/native.h"
#include "adapters/httpserver/server.h"
#include "adapters/loopback/loopback.h"
#include "adapters/httpclient/client.h"
#include "adapters/keyring/keyring.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/process/process.h"
#include "adapters/terminal/terminal.h"
#include "adapters/websocket/dialer.h"
#include "buildconfig/release.h"
#include "command/completion_commands.h"
#include "command/errordoc.h"
#include "command/settings.h"
#include "domains/agent/agent.h"
#include "domains/auth/auth.h"
#include "domains/billing/billing.h"
#include "domains/build/build.h"
#include "domains/connection/connection.h"
#include "domains/docs/docs.h"
#include "domains/execution/execution.h"
#include "domains/function/function.h"
#include "domains/doctor/doctor.h"
#include "domains/generate/generate.h"
#include "domains/scaffold/scaffold.h"
#include "domains/git/git.h"
#include "domains/apps/apps.h"
#include "domains/ask/ask.h"
#include "domains/lake/lake.h"
#include "domains/credential/credential.h"
#include "domains/dev/broker.h"
#include "domains/dev/frame_check.h"
#include "domains/dev/run.h"
#include "domains/dev/service.h"
#include "domains/lakehouse/lakehouse.h"
#include "domains/publication/publication.h"
#include "domains/secret/secret.h"
#include "domains/lineage/lineage.h"
#include "domains/member/member.h"
#include "domains/profile/profile.h"
#include "domains/release/notice.h"
#include "domains/release/release.h"
#include "domains/release/runtime.h"
#include "domains/release/buildtoolchain_resolver.h"
#include "domains/report/report.h"
#include "domains/role/role.h"
#include "domains/runtimecredential/owner.h"
#include "domains/sandbox/sandbox.h"
#include "domains/shortcut/shortcut.h"
#include "domains/user/user.h"
#include "domains/version/version.h"
#include "domains/workspace/workspace.h"
#include "embedfs/embedfs.h"
#include "workspace-model/workspacemodel.h"
#include "errs/syserr.h"
#include "redact/redact.h"

namespace vexamoor::app {

// The completion scripts generated at build time (app/CMakeLists.txt).
const embedfs::FS& completion_scripts();

namespace {

// The embedded completion scripts; a missing one reads empty (the build
// always generates all three).
std::shared_ptr<const command::CompletionScripts> embedded_completion_scripts() {
    auto read = [](std::string_view name) {
        auto data = completion_scripts().ReadFile(name);
        return data.ok() ? *data : std::string_view{};
    };
    return std::make_shared<const command::CompletionScripts>(
        command::CompletionScripts{read("vexamoor.bash"), read("vexamoor.zsh"), read("vexamoor.fish")});
}

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The authentication service as the session resolver of other services.
class SessionResolver final : public workspace::Resolver, public report::Resolver {
public:
    explicit SessionResolver(const auth::Service& auth) : auth_(auth) {}
    errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) override {
        return auth_.Resolve(c, profile);
    }
    errs::Result<auth::Session> ResolveDetached(const ctx::Context& c, const std::string& profile) override {
        return auth_.ResolveDetached(c, profile);
    }

private:
    const auth::Service& auth_;
};

// The Lakehouse service as the shortcut service's Lakehouse resolver.
class LakehouseResolver final : public shortcut::LakehouseResolver {
public:
    explicit LakehouseResolver(lakehouse::Service& lakehouses) : lakehouses_(lakehouses) {}
    errs::Result<std::string> Resolve(const ctx::Context& c, const auth::Session& session,
                                      const std::string& workspace_id, const std::string& reference) override {
        return lakehouses_.Resolve(c, session, workspace_id, reference);
    }

private:
    lakehouse::Service& lakehouses_;
};

// The update notifier as the command application's notice provider.
class ReleaseNotices final : public command::UpdateNoticeProvider {
public:
    explicit ReleaseNotices(release::UpdateNotifier notifier) : notifier_(std::move(notifier)) {}
    std::pair<command::UpdateNotice, bool> notice(const ctx::Context& c) override {
        auto [n, due] = notifier_.Notice(c);
        return {command::UpdateNotice{n.CurrentVersion, n.AvailableVersion}, due};
    }

private:
    release::UpdateNotifier notifier_;
};

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The adapters that the Connection service reaches through its own ports:
// the browser, the terminal prompt (standard input, labels on standard
// error) and atomic writes of response files.
class ConnectionPorts final : public connection::Browser, public connection::Prompter, public connection::OutputWriter {
public:
    ConnectionPorts(ports::ProcessRunner& process, filesystem::OS& files) : browser_(process), files_(files) {}
    bool Open(const ctx::Context& c, const std::string& url) override { return browser_.Open(c, url); }
    errs::Result<std::string> Prompt(const ctx::Context& c, const std::string& label, bool hidden) override {
        return terminal::prompt_line(c, 0, 2, label, hidden);
    }
    errs::Status WriteAtomic(const std::string& path, std::string_view data, unsigned mode) override {
        return files_.WriteAtomic(path, data, mode_t(mode));
    }

private:
    browser::Adapter browser_;
    filesystem::OS& files_;
};

// The keyring over the native helper, made on first use: finding the helper's
// lock path reads the user database, which commands that never touch a stored
// credential should not pay for.
class LazyKeyring final : public ports::Keyring {
public:
    explicit LazyKeyring(std::string executable) : executable_(std::move(executable)) {}
    errs::Result<std::string> Load(const ctx::Context& c, const std::string& service,
                                   const std::string& account) override {
        // A credential is read to make requests with it: the HTTP library
        // loads while the keyring helper works, once the store's worker has
        // started (no thread starts while a library loads).
        return store().Load(c, service, account, [] { httpclient::PreloadLibrary(); });
    }
    errs::Status Store(const ctx::Context& c, const std::string& service, const std::string& account,
                       const std::string& secret) override {
        return store().Store(c, service, account, secret);
    }
    errs::Status Delete(const ctx::Context& c, const std::string& service, const std::string& account) override {
        return store().Delete(c, service, account);
    }

private:
    keyring::KeyringStore& store() {
        if (!store_) store_ = keyring::NewPlatform(executable_);
        return *store_;
    }
    std::string executable_;
    std::unique_ptr<keyring::KeyringStore> store_;
};

// The authentication service as the doctor sees it: local inspection and
// sessions resolved for inspection only (no refresh, no pending login
// completed), also for the doctor's own Workspace selection.
class InspectionAuth final : public doctor::Authentication, public workspace::Resolver {
public:
    explicit InspectionAuth(const auth::Service& auth) : auth_(auth) {}
    std::pair<auth::LocalInspection, errs::Error> InspectLocal(const ctx::Context& c,
                                                               const std::string& profile) override {
        return auth_.InspectLocal(c, profile);
    }
    errs::Result<auth::Session> ResolveForInspection(const ctx::Context& c, const std::string& profile) override {
        return auth_.ResolveForInspection(c, profile);
    }
    errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) override {
        return auth_.ResolveForInspection(c, profile);
    }

private:
    const auth::Service& auth_;
};

// The gateway's Workspace repository read as the doctor's repository API.
class RepositoryReader final : public doctor::RepositoryAPI {
public:
    explicit RepositoryReader(platformapi::Gateway& gw) : gw_(gw) {}
    errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token,
                                                     const std::string& workspace_id) override {
        return gw_.WorkspaceRepo(c, origin, token, workspace_id);
    }

private:
    platformapi::Gateway& gw_;
};

// The services the development loop reaches through its own interfaces: the
// authentication service as session resolver, the lake service for the
// broker's queries, the Lakehouse service for the catalogue, the gateway as
// viewer reader and the browser adapter.
class DevCollaborators final : public dev::SessionResolver,
                               public dev::LakeQuerier,
                               public dev::LakehouseLister,
                               public dev::ViewerReader,
                               public dev::Browser {
public:
    DevCollaborators(const auth::Service& auth, const lake::Service& lake, lakehouse::Service& lakehouses,
                     platformapi::Gateway& gw, ports::ProcessRunner& process)
        : auth_(auth), lake_(lake), lakehouses_(lakehouses), gw_(gw), browser_(process) {}

    errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) override {
        return auth_.Resolve(c, profile);
    }
    errs::Result<lake::Selection> OpenQuery(const ctx::Context& c, const std::string& workspace,
                                            const std::string& profile) override {
        return lake_.OpenQuery(c, workspace, profile);
    }
    errs::Result<ports::LakeQueryResult> QueryIn(const ctx::Context& c, const lake::Selection& selection,
                                                 const lake::QueryRequest& request) override {
        return lake_.QueryIn(c, selection, request);
    }
    errs::Status ValidateQuery(const lake::QueryRequest& request) override { return lake_.ValidateQuery(request); }
    errs::Status VerifyWorkspace(const ctx::Context& c, const lake::Selection& selection) override {
        return lake_.VerifyWorkspace(c, selection);
    }
    errs::Result<std::vector<lakehouse::Record>> ListAll(const ctx::Context& c, const std::string& profile,
                                                         const std::string& workspace) override {
        return lakehouses_.ListAll(c, profile, workspace);
    }
    errs::Result<ports::WorkspaceViewer> WorkspaceViewer(const ctx::Context& c, const std::string& host,
                                                         const std::string& token,
                                                         const std::string& workspace) override {
        return gw_.WorkspaceViewer(c, host, token, workspace);
    }
    bool Open(const ctx::Context& c, const std::string& url) override { return browser_.Open(c, url); }

private:
    const auth::Service& auth_;
    const lake::Service& lake_;
    lakehouse::Service& lakehouses_;
    platformapi::Gateway& gw_;
    browser::Adapter browser_;
};

// Where the release's documentation tells how to install Proto: below the
// release origin, as the error documents' link.
std::string proto_install_url(const std::string& version) {
    if (command::is_release_version(version)) {
        return std::string(buildconfig::release_origin()) + "cli/v" + version + "/llms.txt";
    }
    return std::string(buildconfig::release_origin());
}

// The path of the running executable, or the error of looking it up.
std::pair<std::string, errs::Error> executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return {"", errs::wrap_prefix("locate the running executable", errs::sys(errno))};
    return {std::string(buf, size_t(n)), nullptr};
}

// The process environment as "NAME=value" texts.
std::vector<std::string> process_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

// The authentication facts of the environment, with the initialization error
// and, when there is none, the checkout that contains the working directory.
auth::Runtime runtime_facts(const command::Settings& settings, const errs::Error& executable_error,
                            profile::Store& store) {
    const auto& f = settings.facts;
    auth::Runtime rt;
    rt.EnvironmentToken = f.environment_token;
    rt.EnvironmentTokenFile = f.environment_token_file;
    rt.EnvironmentHost = f.environment_host;
    rt.FunctionGateway = f.function_gateway;
    rt.EnvironmentTenantID = f.environment_tenant_id;
    rt.EnvironmentProfile = f.environment_profile;
    rt.Sandbox = f.sandbox;
    rt.SandboxTenantSlug = f.sandbox_tenant_slug;
    rt.EnvironmentWorkspaceID = f.environment_workspace_id;
    rt.InitializationError = command::initialization_error(settings, executable_error);
    if (rt.InitializationError) return rt;

    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        rt.CheckoutDiscoveryError = errs::wrap_prefix("determine the working directory", errs::sys(errno));
        return rt;
    }
    auto root = store.FindWorkspaceRoot(cwd);
    if (!root.ok()) {
        rt.CheckoutDiscoveryError = root.error();
        return rt;
    }
    rt.WorkspaceRoot = *root;
    if (!rt.WorkspaceRoot.empty()) {
        auto link = store.ReadLink(rt.WorkspaceRoot);
        if (link.ok()) {
            rt.CheckoutLink = *link;
        } else {
            rt.InitializationError = link.error();
        }
    }
    return rt;
}

// Everything the wiring makes; owned here and kept until the process exits.

// The Build toolchain resolver as the build command's resolver and the doctor's inspector.
class ManagedBuildToolchains final : public build::ToolchainResolver, public doctor::ToolchainInspector {
public:
    explicit ManagedBuildToolchains(release::BuildToolchainResolver& resolver) : resolver_(resolver) {}
    errs::Result<release::BuildToolchainPlan> Plan() override { return resolver_.Plan(); }
    errs::Result<release::BuildToolchain> Resolve(const ctx::Context& c,
                                                  const release::BuildToolchainOptions& opts) override {
        return resolver_.Resolve(c, opts);
    }
    doctor::BuildToolchainReport Doctor(const ctx::Context& c) override {
        const release::BuildToolchainReport r = resolver_.Doctor(c);
        return doctor::BuildToolchainReport{.CLIVersion = r.CLIVersion,
                                            .OS = r.OS,
                                            .Arch = r.Arch,
                                            .State = r.State,
                                            .Healthy = r.Healthy,
                                            .DiagnosticCode = r.Diagnostic ? r.Diagnostic->Code : "",
                                            .NextAction = r.NextAction};
    }

private:
    release::BuildToolchainResolver& resolver_;
};

struct Parts {
    std::shared_ptr<redact::Registry> secrets = std::make_shared<redact::Registry>();
    filesystem::Locker locker{milliseconds(10)};
    filesystem::OS files;
    filesystem::PrivateReader private_reader;
    std::unique_ptr<LazyKeyring> keyring;
    std::shared_ptr<profile::Store> profiles;
    httpclient::PlatformClients platform;
    std::unique_ptr<platformapi::Gateway> gateway;
    std::unique_ptr<filetransfer::Client> transfer;
    process::OS process;
    std::unique_ptr<adapters_git::Native> git_runner;
    // The one git service: the authentication service's git set-up and the
    // Workspace flows (later the doctor too).
    std::unique_ptr<git::Service> git;
    websocket::Dialer websocket;
    std::shared_ptr<auth::Service> auth;
    std::unique_ptr<SessionResolver> sessions;
    std::unique_ptr<SessionResolver> clone_sessions;
    std::unique_ptr<auth::Service> clone_auth;
    std::unique_ptr<LakehouseResolver> lakehouse_resolver;
    std::unique_ptr<runtimecredential::ServiceResolver> runtime_sessions;
    std::unique_ptr<httpclient::Client> notice_http;
    std::unique_ptr<httpclient::Client> release_http;
    // The Function execution runtime cache; its first caller is the development loop.
    filesystem::PrivateFiles private_files;
    std::unique_ptr<httpclient::Client> runtime_http;
    std::unique_ptr<release::FunctionExecutionRuntimeResolver> function_runtime;
    // The managed Build toolchain cache the build command resolves through.
    std::unique_ptr<httpclient::Client> toolchain_http;
    std::shared_ptr<release::BuildToolchainResolver> toolchain_resolver;
    std::unique_ptr<ManagedBuildToolchains> toolchains;
    filesystem::BinaryInstaller installer;
    std::unique_ptr<filesystem::InstallationInspector> installation;
    std::unique_ptr<httpclient::Client> egress;
    std::unique_ptr<ConnectionPorts> connection_ports;
    std::unique_ptr<generate::FilesOf<filesystem::OS>> source_files;
    std::unique_ptr<InspectionAuth> inspection;
    std::shared_ptr<workspace::Service> inspection_workspaces;
    std::unique_ptr<RepositoryReader> repositories;
    std::unique_ptr<doctor::NativeGitOf> doctor_git;
    std::unique_ptr<connection::Service> doctor_connections;
    std::unique_ptr<doctor::ConnectionInspectorOf> doctor_connection_inspector;
    std::unique_ptr<doctor::ReleaseCheckerOf> doctor_releases;
    // The development loop's collaborators, its readiness probes (no time
    // limit of their own, no redirects), free loopback ports and local server.
    std::unique_ptr<DevCollaborators> dev_collaborators;
    std::unique_ptr<httpclient::Client> dev_probes;
    // The one client of the broker's Function routes: 120 s a whole exchange,
    // no redirect followed.
    std::unique_ptr<httpclient::Client> dev_routes;
    // The preview frame check's client: one GET bounded to 2 s, no redirect.
    std::unique_ptr<httpclient::Client> dev_frame_checks;
    loopback::OS loopback_ports;
    httpserver::Factory dev_servers;
};

}  // namespace

ReleaseSettings BuiltInReleaseSettings() {
    return ReleaseSettings{.origin = std::string(buildconfig::release_origin()),
                           .trusted_key = std::string(buildconfig::trusted_release_key()),
                           .extra_ca_file = "",
                           .toolchain_version = ""};
}

namespace {

// Everything the wiring makes, made once per process and never torn down: the
// process exits directly.
Parts& parts() {
    static Parts* const p = new Parts();
    return *p;
}

// The clients of the release origin trust the system's CAs and, in the test
// variant, one more file.
std::vector<httpclient::Option> release_client_options(const ReleaseSettings& release_settings) {
    std::vector<httpclient::Option> options;
    if (!release_settings.extra_ca_file.empty()) {
        options.push_back(httpclient::WithCAFile(release_settings.extra_ca_file));
    }
    return options;
}

// The update notifier, made when the bare help first asks for its notice:
// the record in the user cache directory, its lock, and the channel read
// within the notice's own budget.
class LazyReleaseNotices final : public command::UpdateNoticeProvider {
public:
    LazyReleaseNotices(ReleaseSettings release_settings, std::string version)
        : release_settings_(std::move(release_settings)), version_(std::move(version)) {}
    std::pair<command::UpdateNotice, bool> notice(const ctx::Context& c) override {
        if (!made_) {
            Parts* const p = &parts();
            auto notice_config = release::DefaultUpdateNoticeConfig(release_settings_.origin, version_,
                                                                    release::UserCacheDir(environment));
            p->notice_http = httpclient::NewNoRedirect(duration_cast<milliseconds>(notice_config.Timeout),
                                                       release_client_options(release_settings_));
            made_ = std::make_unique<ReleaseNotices>(release::NewUpdateNotifier(
                p->notice_http.get(), &p->files, &p->private_reader, &p->locker, std::move(notice_config)));
        }
        return made_->notice(c);
    }

private:
    ReleaseSettings release_settings_;
    std::string version_;
    std::unique_ptr<ReleaseNotices> made_;
};

// The rest of the wiring (command::Services::complete): every adapter and
// service the commands use, built in a fixed order from the settings read at
// start-up.
void wire(command::Services& services, const command::Settings& settings, const ReleaseSettings& release_settings) {
    Parts* const p = &parts();
    const auto [exe, exe_error] = executable_path();
    p->keyring = std::make_unique<LazyKeyring>(exe);
    p->profiles = std::make_shared<profile::Store>(
        settings.config_home, &p->files, &p->locker, p->keyring.get(),
        std::vector<profile::Option>{profile::WithPendingStorage(&p->private_reader, std::to_string(::getuid()))});

    // Authentication facts, then the platform clients and the gateway.
    const auth::Runtime runtime = runtime_facts(settings, exe_error, *p->profiles);
    const version::Info identity = version::Service().Current();
    p->platform = httpclient::NewPlatformClients(httpclient::user_agent_for(identity.Version),
                                                 duration_cast<milliseconds>(settings.query_client_timeout()),
                                                 duration_cast<milliseconds>(settings.ask_client_timeout()));
    p->gateway = std::make_unique<platformapi::Gateway>(*p->platform.api, *p->platform.query, *p->platform.ask);

    // git over the process runner and the files, with the environment copied once.
    p->git_runner = std::make_unique<adapters_git::Native>(p->process);
    p->git = std::make_unique<git::Service>(p->git_runner.get(), &p->files, process_environment());

    // The authentication service; git installs the credential helper at login.
    p->auth = std::make_shared<auth::Service>();
    p->auth->api = p->gateway.get();
    p->auth->store = p->profiles.get();
    p->auth->secrets = p->secrets.get();
    p->auth->git = p->git.get();
    p->auth->runtime = runtime;
    p->sessions = std::make_unique<SessionResolver>(*p->auth);
    p->clone_auth = std::make_unique<auth::Service>(p->auth->ForClone());
    p->clone_sessions = std::make_unique<SessionResolver>(*p->clone_auth);

    // The Workspace service (sessions, the gateway, git for clones, links,
    // status and the credential helper, the profile store for the lookup
    // cache and links), then the services that select through it.
    const errs::Error discovery_error = runtime.CheckoutDiscoveryError;
    auto workspaces = std::make_shared<workspace::Service>(
        p->sessions.get(), p->gateway.get(), p->git.get(), p->profiles.get(), &p->files,
        std::vector<workspace::Option>{
            workspace::WithCloneResolver(p->clone_sessions.get()),
            workspace::WithCloneDirectoryResolver(
                [discovery_error, files = &p->files](const std::string& path) -> errs::Result<std::string> {
                    if (!path.empty() && path[0] == '/') return workspace::AbsolutePath(*files, path);
                    if (discovery_error) return discovery_error;
                    return workspace::AbsolutePath(*files, path);
                })});
    workspaces->secrets = p->secrets.get();
    auto lakehouses = std::make_shared<lakehouse::Service>(workspaces.get(), p->gateway.get());
    // Lake queries, tables and files: sessions, Workspace selection, the
    // gateway, transfers to pre-signed URLs under VEXAMOOR_FILE_TRANSFER_TIMEOUT
    // and the lake settings (their joined failure waits for the commands that
    // need them).
    p->transfer = filetransfer::New(duration_cast<milliseconds>(settings.file_transfer_timeout));
    auto lake_service = std::make_shared<lake::Service>();
    lake_service->auth = p->sessions.get();
    lake_service->workspaces = workspaces.get();
    lake_service->api = p->gateway.get();
    lake_service->transfer = p->transfer.get();
    lake_service->runtime = lake::Runtime{.LakeQueryGateway = settings.lake.lake_query_gateway,
                                          .ClientTimeout = settings.lake.client_timeout,
                                          .MaxFileBytes = settings.lake.max_file_bytes,
                                          .InitializationError = settings.lake.initialization_error};
    p->lakehouse_resolver = std::make_unique<LakehouseResolver>(*lakehouses);
    // Administration: lineage and members select a Workspace; shortcuts
    // select and resolve both Lakehouses through the Lakehouse service; roles,
    // users and billing resolve only the session; reports resolve it detached
    // and read "@path" bodies with the plain file opener. Every one calls the
    // gateway.
    auto* gw = p->gateway.get();
    auto lineage_service = std::make_shared<lineage::Service>(lineage::Service{workspaces.get(), gw});
    auto shortcuts =
        std::make_shared<shortcut::Service>(shortcut::Service{workspaces.get(), p->lakehouse_resolver.get(), gw});
    auto members = std::make_shared<member::Service>(member::Service{workspaces.get(), gw});
    auto roles = std::make_shared<role::Service>(role::Service{p->sessions.get(), gw});
    auto users = std::make_shared<user::Service>(user::Service{p->sessions.get(), gw, p->secrets.get()});
    auto billing_service = std::make_shared<billing::Service>(billing::Service{p->sessions.get(), gw});
    auto reports = std::make_shared<report::Service>(report::Service{p->sessions.get(), gw, &p->files});
    // Functions: sessions and Workspace selection as above, the gateway, child
    // processes (uv for local runs), files, and the environment that local
    // runs start from; the token file of a local run re-resolves the session.
    p->runtime_sessions = std::make_unique<runtimecredential::ServiceResolver>(p->auth.get());
    auto functions = std::make_shared<function::Service>(p->runtime_sessions.get(), workspaces.get(),
                                                         p->gateway.get(), &p->process, &p->files,
                                                         process_environment());
    auto executions = std::make_shared<execution::Service>();
    executions->auth = p->sessions.get();
    executions->workspaces = workspaces.get();
    executions->api = p->gateway.get();
    auto sandboxes = std::make_shared<sandbox::Service>();
    sandboxes->auth = p->sessions.get();
    sandboxes->api = p->gateway.get();
    // Apps and publications select through the Workspace service; ask resolves
    // only the session and takes the ask settings as read (URL, timeout and
    // its failure). All three call the gateway.
    auto apps_service = std::make_shared<apps::Service>(apps::Service{workspaces.get(), gw});
    auto publications = std::make_shared<publication::Service>(workspaces.get(), gw);
    auto ask_service = std::make_shared<ask::Service>(ask::New(p->sessions.get(), gw, settings.ask.ask_url,
                                                               settings.ask.client_timeout,
                                                               settings.ask.initialization_error));
    // Agents: selection through the Workspace service, the gateway's agent
    // operations, the WebSocket dialer for turns, and the registry that keeps
    // session tokens out of failures.
    auto agents = std::make_shared<agent::Service>(
        agent::Service{workspaces.get(), p->gateway.get(), &p->websocket, p->secrets.get()});

    // Releases: only a build that carries a trusted key checks or announces
    // (the update notifier is made at once, below Build). The release service
    // is built either way: in a build without a key its own configuration
    // check refuses an update. The clients follow no redirects and send no
    // user agent.
    const bool release_configured = !release_settings.trusted_key.empty();
    const std::vector<httpclient::Option> release_options = release_client_options(release_settings);
    // The release service: downloads (120 s), the binary installer, and the
    // installation on the search path for the release check.
    p->release_http = httpclient::NewNoRedirect(std::chrono::seconds(120), release_options);
    p->installation = std::make_unique<filesystem::InstallationInspector>(exe, settings.search_path,
                                                                          release_settings.origin + "install.sh");
    auto releases = std::make_shared<release::Service>(
        release::New(p->release_http.get(), &p->installer,
                     release::Config{.Origin = release_settings.origin,
                                     .TrustedManifestKey = release_settings.trusted_key,
                                     .CurrentVersion = identity.Version,
                                     .CurrentSource = identity.Source,
                                     .ExecutablePath = exe,
                                     .OS = "linux",
                                     .Arch = "amd64"},
                     {release::WithInstallationInspector(p->installation.get())}));
    if (release_configured) {
        // The Function execution runtime cache below the Build toolchain cache root
        // (empty when the user cache directory is unknown, which the resolver refuses).
        const auto cache = release::UserCacheDir(environment);
        p->runtime_http = httpclient::NewNoRedirect(std::chrono::seconds(600), release_options);
        p->function_runtime = std::make_unique<release::FunctionExecutionRuntimeResolver>(
            release::NewFunctionExecutionRuntimeResolver(
                p->runtime_http.get(), &p->locker, &p->private_files,
                release::FunctionExecutionRuntimeConfig{
                    .Origin = release_settings.origin,
                    .TrustedManifestKey = release_settings.trusted_key,
                    .CacheRoot = cache.error ? "" : cache.path + "/vexamoor/build-toolchains",
                    .CurrentVersion = release_settings.toolchain_version.empty()
                                          ? identity.Version
                                          : release_settings.toolchain_version,
                    .OS = "linux",
                    .Arch = "amd64"}));
    }

    // Connections: sessions, Workspace selection and the gateway; files for
    // --values-from and --input, response files, the terminal prompt and the
    // browser; proxied calls through the egress client (600 s, redirects
    // returned as they are, no user agent of its own).
    p->egress = httpclient::NewNoRedirect(std::chrono::seconds(600));
    p->connection_ports = std::make_unique<ConnectionPorts>(p->process, p->files);
    auto connections = std::make_shared<connection::Service>(connection::New(
        p->sessions.get(), gw,
        {connection::WithWorkspaceSelector(workspaces.get()), connection::WithFileReader(&p->files),
         connection::WithOutputWriter(p->connection_ports.get()), connection::WithPrompter(p->connection_ports.get()),
         connection::WithBrowser(p->connection_ports.get()), connection::WithHTTPClient(p->egress.get()),
         connection::WithStaticUpdates(gw)}));
    connections->secrets = p->secrets.get();
    // Credentials and secrets: sessions, Workspace selection and the gateway
    // (credentials also for static updates); secrets read --values-from @file
    // through the plain file opener.
    auto credentials = std::make_shared<credential::Service>(credential::New(
        p->sessions.get(), gw,
        {credential::WithWorkspaceSelector(workspaces.get()), credential::WithStaticUpdates(gw)}));
    auto secret_store = std::make_shared<secret::Service>(
        secret::New(gw, {secret::WithWorkspaceSelector(workspaces.get()), secret::WithFileReader(&p->files)}));
    // Client generation: the Workspace transaction and client files, the root
    // search and the Workspace model, all over the file adapter.
    p->source_files = std::make_unique<generate::FilesOf<filesystem::OS>>(p->files);
    // Resolving a Workspace with Functions runs the declaration extractor
    // over the process runner and the temporary files.
    const workspacemodel::Ports model_ports{
        .files = &p->files, .processes = &p->process, .executables = &p->process, .temp = &p->files};
    auto generation = std::make_shared<generate::Service>(*p->source_files, p->files, model_ports);
    auto scaffolding = std::make_shared<scaffold::Service>(*p->source_files, p->files, model_ports, *generation);

    // The development loop: the process adapter starts its children and runs
    // git and local runs; sessions, lake queries, the Lakehouse catalogue,
    // the viewer and the browser through its own interfaces; the environment
    // as read now; the Function execution runtime where this build has a
    // release origin; the Workspace Model over the same ports as generation.
    // Managed mode reads its launch file through the plain file opener and
    // registers over the WebSocket dialer.
    p->dev_collaborators =
        std::make_unique<DevCollaborators>(*p->auth, *lake_service, *lakehouses, *p->gateway, p->process);
    p->dev_probes = httpclient::NewNoRedirect(milliseconds(0));
    p->dev_routes = httpclient::NewNoRedirect(dev::kFunctionRouteTimeout);
    p->dev_frame_checks = httpclient::NewNoRedirect(dev::kFrameCheckTimeout);
    std::vector<dev::ServiceOption> dev_options{dev::WithBrowser(p->dev_collaborators.get()),
                                                dev::WithFunctionRouteClient(p->dev_routes.get()),
                                                dev::WithFrameCheckClient(p->dev_frame_checks.get()),
                                                dev::WithViewerReader(p->dev_collaborators.get()),
                                                dev::WithManagedRuntime(&p->files, &p->websocket)};
    if (p->function_runtime) dev_options.push_back(dev::WithFunctionExecutionRuntime(p->function_runtime.get()));
    auto dev_service = std::make_shared<dev::Service>(dev::New(
        &p->process, &p->process, p->dev_collaborators.get(), p->dev_collaborators.get(), p->dev_collaborators.get(),
        process_environment(), &p->files, dev_options));
    dev_service->probes = p->dev_probes.get();
    dev_service->loopbackPorts = &p->loopback_ports;
    dev_service->tree = &p->files;
    dev_service->servers = &p->dev_servers;
    dev_service->privateFiles = &p->private_files;
    dev_service->pid = int64_t(::getpid());
    dev_service->resolveModel = [model_ports](const ctx::Context& c, const std::string& root) {
        return workspacemodel::Resolve(c, model_ports, root);
    };
    dev_service->runPrepared = [](const ctx::Context& c, dev::loop& l) { return dev::run(c, l); };

    // The build service: the in-process engine reads and writes through the
    // files and runs its tools as child processes with the managed toolchain.
    workspacebuild::Ports engine_ports;
    engine_ports.fs = &p->files;
    engine_ports.tree = &p->files;
    engine_ports.writer = &p->files;
    engine_ports.opener = &p->files;
    engine_ports.process = &p->process;
    engine_ports.finder = &p->process;
    engine_ports.environment = process_environment();
    engine_ports.model = model_ports;
    // The managed toolchain: the cache below the per-user cache directory (a
    // missing one fails only toolchain operations), downloads within 600 s
    // without redirects.
    p->toolchain_http = httpclient::NewNoRedirect(std::chrono::seconds(600), release_options);
    p->toolchain_resolver = std::make_shared<release::BuildToolchainResolver>(release::NewBuildToolchainResolver(
        release::BuildToolchainPorts{.http = p->toolchain_http.get(),
                                     .process = &p->process,
                                     .locker = &p->locker,
                                     .fs = &p->private_files,
                                     .files = &p->files,
                                     .tree = &p->files,
                                     .opener = &p->files},
        release::DefaultBuildToolchainConfig(environment, release_settings.origin, release_settings.trusted_key,
                                             release_settings.toolchain_version.empty()
                                                 ? identity.Version
                                                 : release_settings.toolchain_version,
                                             "linux", "amd64")
            .first));
    p->toolchains = std::make_unique<ManagedBuildToolchains>(*p->toolchain_resolver);
    auto builds = std::make_shared<build::Service>(&p->process, process_environment(), engine_ports,
                                                   std::vector<build::Option>{build::WithToolchainResolver(p->toolchains.get())});

    // The doctor: sessions and its Workspace selection resolved for
    // inspection only (also for its own Connection service), the git
    // service, the files and processes, the checkout fixed at start-up, and
    // the release check where this build has one, and the managed Build
    // toolchain's doctor for the toolchain probe.
    p->inspection = std::make_unique<InspectionAuth>(*p->auth);
    p->inspection_workspaces = std::make_shared<workspace::Service>(p->inspection.get(), p->gateway.get(), p->git.get(),
                                                                    p->profiles.get(), &p->files,
                                                                    std::vector<workspace::Option>{});
    p->repositories = std::make_unique<RepositoryReader>(*p->gateway);
    p->doctor_git = std::make_unique<doctor::NativeGitOf>(*p->git);
    p->doctor_connections = std::make_unique<connection::Service>(connection::New(
        p->inspection.get(), gw,
        {connection::WithWorkspaceSelector(p->inspection_workspaces.get()), connection::WithHTTPClient(p->egress.get())}));
    p->doctor_connections->secrets = p->secrets.get();
    p->doctor_connection_inspector = std::make_unique<doctor::ConnectionInspectorOf>(*p->doctor_connections);
    auto doctor_service = std::make_shared<doctor::Service>();
    {
        doctor::Dependencies& d = doctor_service->dependencies;
        d.Auth = p->inspection.get();
        d.Workspaces = p->inspection_workspaces.get();
        d.Repositories = p->repositories.get();
        d.Git = p->doctor_git.get();
        d.Connections = p->doctor_connection_inspector.get();
        if (release_configured) {
            p->doctor_releases = std::make_unique<doctor::ReleaseCheckerOf>(*releases);
            d.Releases = p->doctor_releases.get();
        }
        d.Files = &p->files;
        d.PythonFiles = &p->files;
        d.Processes = &p->process;
        d.Toolchains = p->toolchains.get();
        d.Version = identity;
        d.Scope.Root = runtime.WorkspaceRoot;
        d.Scope.Link = runtime.CheckoutLink;
        d.Scope.BoundWorkspace = runtime.EnvironmentWorkspaceID;
        d.Scope.DiscoveryError = runtime.CheckoutDiscoveryError;
        const char* build_override = ::getenv("VEXAMOOR_WORKSPACE_BUILD");
        d.Scope.BuildOverride = build_override != nullptr && *build_override != '\0';
        doctor_service->proto_install_url = proto_install_url(identity.Version);
    }

    services.releases = command::Releases{.service = std::move(releases), .configured = release_configured};
    services.facts.environment_profile = runtime.EnvironmentProfile;
    services.facts.sandbox = runtime.Sandbox;
    services.facts.has_checkout_link = runtime.CheckoutLink.has_value();
    if (runtime.CheckoutLink) services.facts.checkout_link_workspace = runtime.CheckoutLink->WorkspaceID;
    services.auth = p->auth;
    services.profiles = p->profiles;
    services.workspaces = std::move(workspaces);
    services.lakehouses = std::move(lakehouses);
    services.lake = std::move(lake_service);
    services.lineage = std::move(lineage_service);
    services.shortcuts = std::move(shortcuts);
    services.members = std::move(members);
    services.roles = std::move(roles);
    services.users = std::move(users);
    services.billing = std::move(billing_service);
    services.reports = std::move(reports);
    services.functions = std::move(functions);
    services.executions = std::move(executions);
    services.sandboxes = std::move(sandboxes);
    services.connections = std::move(connections);
    services.credentials = std::move(credentials);
    services.secret_store = std::move(secret_store);
    services.agents = std::move(agents);
    services.builds = std::move(builds);
    services.generation = std::move(generation);
    services.apps = std::move(apps_service);
    services.publications = std::move(publications);
    services.ask = std::move(ask_service);
    services.scaffolding = std::move(scaffolding);
    services.doctor = std::move(doctor_service);
    services.dev = std::move(dev_service);
    services.toolchains = p->toolchain_resolver;
}

}  // namespace

std::unique_ptr<command::Application> Build(iox::Reader& input, int input_fd, iox::Writer& output,
                                            iox::Writer& errors, const ReleaseSettings& release_settings) {
    Parts* const p = &parts();
    // The environment is read once, now.
    const command::ProcessEnvironment env;
    auto settings = std::make_shared<const command::Settings>(command::read_settings(env));
    // No failure shows the environment's token (or any the service loads later).
    p->secrets->Add(settings->facts.environment_token);

    // What help, the version and the leaves that run unwired use; the rest of
    // the wiring waits for the first command line that needs it.
    const version::Info identity = version::Service().Current();
    command::Services services;
    if (!release_settings.trusted_key.empty()) {
        services.update_notices = std::make_shared<LazyReleaseNotices>(release_settings, identity.Version);
    } else {
        services.update_notices = std::make_shared<command::SilentUpdateNotices>();
    }
    services.release_version = identity.Version;
    services.documentation = std::make_shared<docs::Service>();
    services.completion_scripts = embedded_completion_scripts();
    services.secrets = p->secrets;
    services.complete = [settings, release_settings](command::Services& s) { wire(s, *settings, release_settings); };
    return std::make_unique<command::Application>(input, input_fd, output, errors, std::move(services));
}

void Finish() { httpclient::WaitForPreload(); }

}  // namespace vexamoor::app
