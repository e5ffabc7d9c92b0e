// The doctor: one read-only diagnosis of the installation (profile, live
// authentication, the checkout, the selected Workspace, git and its helper,
// Connections, the managed Build toolchain, Proto, the executable and its
// latest release). Probes run on at most four workers under one 45 second
// budget; every finding becomes a Check of the Report, never an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/connection/connection.h"
#include "domains/git/git.h"
#include "domains/profile/profile.h"
#include "domains/release/release.h"
#include "domains/version/version.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "ports/process.h"
#include "ports/records_connections.h"
#include "ports/records_identity.h"

namespace vexamoor::doctor {

using Duration = std::chrono::milliseconds;

// What the doctor command asks for.
struct Request {
    std::string Profile;
    std::string Workspace;
    bool Offline = false;
    std::vector<std::string> Connections;
    std::string Bucket;
    bool Python = false;
};

struct ConnectionResults;

// One probe's result. The runner fills ID, ElapsedMS and Complete; the two
// flags and the nested Connection results never reach the output.
struct Check {
    std::string ID;
    std::string Status;
    bool Complete = false;
    std::string Detail;
    std::string Remedy;
    int64_t ElapsedMS = 0;
    json::Any Data;
    bool incomplete = false;  // unknown: time ran out or the run was cancelled
    bool unverified = false;  // not verified: offline skip, unresolvable ref, unknown health
    // The connections probe's data as a record, for the nested table rows.
    std::shared_ptr<const ConnectionResults> connections;
    VX_FIELDS(Check, VX_F(ID, "id"), VX_F(Status, "status"), VX_F(Complete, "complete"), VX_F(Detail, "detail"),
              VX_F(Remedy, "remedy"), VX_F(ElapsedMS, "elapsed_ms"), VX_F(Data, "data"))
};

struct ConnectionResults {
    bool Complete = false;
    int64_t Total = 0;
    std::vector<Check> Checks;
    VX_FIELDS(ConnectionResults, VX_F(Complete, "complete"), VX_F(Total, "total"), VX_F(Checks, "checks"))
};

struct Report {
    int64_t SchemaVersion = 1;
    bool Offline = false;
    bool Healthy = true;
    bool Complete = true;
    int64_t ElapsedMS = 0;
    std::vector<Check> Checks;
    VX_FIELDS(Report, VX_F(SchemaVersion, "schema_version"), VX_F(Offline, "offline"), VX_F(Healthy, "healthy"),
              VX_F(Complete, "complete"), VX_F(ElapsedMS, "elapsed_ms"), VX_F(Checks, "checks"))
};

// 1 when not healthy, 10 when healthy but incomplete, else 0.
int ExitStatus(const Report& r);

// One unit of a diagnosis. A zero or negative timeout means 5 seconds.
struct Probe {
    std::string ID;
    bool Network = false;
    Duration Timeout{0};
    std::function<Check(const ctx::Context&)> Run;
};

// The data of the checkout probe.
struct Checkout {
    std::optional<std::string> Root;
    std::optional<std::string> WorkspaceID;
    bool Linked = false;
    bool Injected = false;
    VX_FIELDS(Checkout, VX_F(Root, "root"), VX_F(WorkspaceID, "workspace_id"), VX_F(Linked, "linked"),
              VX_F(Injected, "injected"))
};

// The git helper probe's data.
struct HelperConfiguration {
    bool Configured = false;
    bool UseHTTPPath = false;
    VX_FIELDS(HelperConfiguration, VX_F(Configured, "configured"), VX_F(UseHTTPPath, "use_http_path"))
};

// --- the collaborators ------------------------------------------------------

class Authentication {
public:
    virtual ~Authentication() = default;
    virtual std::pair<auth::LocalInspection, errs::Error> InspectLocal(const ctx::Context& c,
                                                                       const std::string& profile) = 0;
    virtual errs::Result<auth::Session> ResolveForInspection(const ctx::Context& c, const std::string& profile) = 0;
};

class RepositoryAPI {
public:
    virtual ~RepositoryAPI() = default;
    virtual errs::Result<ports::WorkspaceRepo> WorkspaceRepo(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& workspace_id) = 0;
};

class NativeGit {
public:
    virtual ~NativeGit() = default;
    virtual errs::Result<std::string> Version(const ctx::Context& c) = 0;
    virtual errs::Status VerifyRemote(const ctx::Context& c, const std::string& root, const std::string& url) = 0;
    virtual errs::Result<HelperConfiguration> InspectHelper(const ctx::Context& c, const std::string& root,
                                                            const std::string& url) = 0;
};

// The git service as the doctor's NativeGit.
class NativeGitOf final : public NativeGit {
public:
    explicit NativeGitOf(const git::Service& g) : g_(g) {}
    errs::Result<std::string> Version(const ctx::Context& c) override { return g_.Version(c); }
    errs::Status VerifyRemote(const ctx::Context& c, const std::string& root, const std::string& url) override;
    errs::Result<HelperConfiguration> InspectHelper(const ctx::Context& c, const std::string& root,
                                                    const std::string& url) override;

private:
    const git::Service& g_;
};

class ConnectionInspector {
public:
    virtual ~ConnectionInspector() = default;
    virtual errs::Result<std::vector<ports::Connection>> ListForInspection(const ctx::Context& c,
                                                                          const workspace::Selection& s) = 0;
    virtual errs::Result<connection::ProbeReport> ProbeForInspection(const ctx::Context& c,
                                                                     const connection::ProbeRequest& req,
                                                                     const workspace::Selection& s,
                                                                     const ports::Connection& conn) = 0;
};

// The Connection service as the doctor's inspector.
class ConnectionInspectorOf final : public ConnectionInspector {
public:
    explicit ConnectionInspectorOf(connection::Service& s) : s_(s) {}
    errs::Result<std::vector<ports::Connection>> ListForInspection(const ctx::Context& c,
                                                                  const workspace::Selection& s) override {
        return s_.ListForInspection(c, s);
    }
    errs::Result<connection::ProbeReport> ProbeForInspection(const ctx::Context& c,
                                                             const connection::ProbeRequest& req,
                                                             const workspace::Selection& s,
                                                             const ports::Connection& conn) override {
        return s_.ProbeForInspection(c, req, s, conn);
    }

private:
    connection::Service& s_;
};

class ReleaseChecker {
public:
    virtual ~ReleaseChecker() = default;
    virtual errs::Result<release::CheckResult> Check(const ctx::Context& c) = 0;
};

// The release service as the doctor's release checker.
class ReleaseCheckerOf final : public ReleaseChecker {
public:
    explicit ReleaseCheckerOf(const release::Service& r) : r_(r) {}
    errs::Result<release::CheckResult> Check(const ctx::Context& c) override { return r_.Check(c); }

private:
    const release::Service& r_;
};

// What the managed Build toolchain inspection reports.
struct BuildToolchainReport {
    std::string CLIVersion;
    std::string OS;
    std::string Arch;
    std::string State;
    bool Healthy = false;
    std::string DiagnosticCode;
    std::string NextAction;
    VX_FIELDS(BuildToolchainReport, VX_F(CLIVersion, "cli_version"), VX_F(OS, "os"), VX_F(Arch, "arch"),
              VX_F(State, "state"), VX_F(Healthy, "healthy"), VX_F(DiagnosticCode, "diagnostic_code"),
              VX_F(NextAction, "next_action"))
};

class ToolchainInspector {
public:
    virtual ~ToolchainInspector() = default;
    virtual BuildToolchainReport Doctor(const ctx::Context& c) = 0;
};

// The local context fixed at start-up.
struct Scope {
    std::string Root;
    std::optional<profile::Link> Link;
    std::string BoundWorkspace;
    errs::Error DiscoveryError;
    bool BuildOverride = false;
};

// Every collaborator; a null one fails its probes as the collaborator's failure.
struct Dependencies {
    Authentication* Auth = nullptr;
    workspace::Selector* Workspaces = nullptr;
    RepositoryAPI* Repositories = nullptr;
    NativeGit* Git = nullptr;
    ConnectionInspector* Connections = nullptr;
    ReleaseChecker* Releases = nullptr;
    ToolchainInspector* Toolchains = nullptr;
    ports::FileOpener* Files = nullptr;
    ports::FileTree* PythonFiles = nullptr;
    ports::ProcessRunner* Processes = nullptr;
    version::Info Version;
    doctor::Scope Scope;
};

struct Service {
    Dependencies dependencies;
    // Where our documentation tells how to install Proto (below the release
    // origin); named in the proto probe's remedy.
    std::string proto_install_url;

    Report Diagnose(const ctx::Context& c, const Request& req) const;

    // The probes of one diagnosis (the engine runs them), public for tests.
    struct Run;
};

// Nothing, or the invalid-argument error of a bad --connection list.
errs::Status ValidateRequest(const Request& req);

// Runs the probes on at most four workers and gives the report in probe order.
Report Inspect(const ctx::Context& c, bool offline, const std::vector<Probe>& probes);

// The engine's fixed checks.
Check BudgetCheck();
Check OfflineSkipCheck();
Check CrashCheck();
Check InvalidResultCheck();

}  // namespace vexamoor::doctor
