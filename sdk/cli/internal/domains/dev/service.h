// The entry of the local development loop: the dev Service, the interfaces of
// its collaborators, its construction options, and Run, which checks the
// addressing options, finds the Workspace root, prepares the loop record and
// runs it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/dev/options.h"
#include "domains/lake/lake.h"
#include "domains/lakehouse/lakehouse.h"
#include "domains/release/runtime.h"
#include "errs/result.h"
#include "ports/files.h"
#include "ports/http.h"
#include "ports/http_server.h"
#include "ports/private_files.h"
#include "ports/network.h"
#include "ports/process.h"
#include "ports/records_identity.h"
#include "ports/websocket.h"
#include "workspace-model/model.h"

namespace vexamoor::dev {

struct loop;

// Resolves the caller's session (the authentication service).
class SessionResolver {
public:
    virtual ~SessionResolver() = default;
    virtual errs::Result<auth::Session> Resolve(const ctx::Context& c, const std::string& profile) = 0;
};

// Live Query access for the broker (the lake service).
class LakeQuerier {
public:
    virtual ~LakeQuerier() = default;
    virtual errs::Result<lake::Selection> OpenQuery(const ctx::Context& c, const std::string& workspace,
                                                    const std::string& profile) = 0;
    virtual errs::Result<ports::LakeQueryResult> QueryIn(const ctx::Context& c, const lake::Selection& selection,
                                                         const lake::QueryRequest& request) = 0;
    virtual errs::Status ValidateQuery(const lake::QueryRequest& request) = 0;
    virtual errs::Status VerifyWorkspace(const ctx::Context& c, const lake::Selection& selection) = 0;
};

// The Lakehouses of the linked Workspace (the Lakehouse service).
class LakehouseLister {
public:
    virtual ~LakehouseLister() = default;
    virtual errs::Result<std::vector<lakehouse::Record>> ListAll(const ctx::Context& c, const std::string& profile,
                                                                 const std::string& workspace) = 0;
};

// The caller as one Workspace sees them (the platform gateway).
class ViewerReader {
public:
    virtual ~ViewerReader() = default;
    virtual errs::Result<ports::WorkspaceViewer> WorkspaceViewer(const ctx::Context& c, const std::string& host,
                                                                 const std::string& token,
                                                                 const std::string& workspace) = 0;
};

// Opens the Local Studio page; true when a browser was started.
class Browser {
public:
    virtual ~Browser() = default;
    virtual bool Open(const ctx::Context& c, const std::string& url) = 0;
};

// The verified local Function execution runtime and what prepares it (the
// runtime cache).
using release::FunctionExecutionRuntime;
using release::FunctionExecutionRuntimeProvider;

// What managed mode needs: the launch file's opener and the WebSocket dialer.
struct managedRuntime {
    ports::FileOpener* files = nullptr;
    ports::WebSocketDialer* dialer = nullptr;
    std::chrono::milliseconds handshakeTimeout{15000};
};

class Service;
using ServiceOption = std::function<void(Service&)>;

class Service {
public:
    // What ends a prepared loop and what runs managed mode; the loop's own
    // lifecycle plugs in here.
    using LoopRunner = std::function<errs::Status(const ctx::Context&, loop&)>;
    using ManagedRunner = std::function<errs::Status(const ctx::Context&, const Service&, const Options&)>;

    ports::ProcessStarter* starter = nullptr;
    ports::ProcessRunner* runner = nullptr;
    SessionResolver* resolver = nullptr;
    LakeQuerier* lake = nullptr;
    LakehouseLister* lakehouses = nullptr;
    ViewerReader* viewers = nullptr;  // may be absent
    // The one client of Function routes: a whole exchange bounded by 120 s,
    // no redirect followed.
    ports::StreamingHTTPClient* routeClient = nullptr;
    // The preview frame check's client: a whole exchange bounded by 2 s, no
    // redirect followed.
    ports::HTTPClient* frameChecks = nullptr;
    std::vector<std::string> environment;
    Browser* browser = nullptr;  // may be absent
    std::optional<managedRuntime> managed;
    FunctionExecutionRuntimeProvider* runtime = nullptr;  // may be absent
    // The file system the root search and the local runs use.
    ports::Filesystem* files = nullptr;
    // What asks a child whether it is ready (none: children never become
    // ready) and what reserves free loopback ports for them.
    ports::HTTPClient* probes = nullptr;
    ports::LoopbackPorts* loopbackPorts = nullptr;
    // What the committed-client check and the change scanner read.
    ports::FileTree* tree = nullptr;
    // The local HTTP server, the session record's files, and this process's id.
    ports::HTTPServerFactory* servers = nullptr;
    ports::PrivateFiles* privateFiles = nullptr;
    int64_t pid = 0;
    // Resolves the Workspace Model at a root with default options.
    std::function<errs::Result<workspacemodel::Model>(const ctx::Context&, const std::string& root)> resolveModel;
    LoopRunner runPrepared;
    ManagedRunner runManaged;

    // Managed mode with the browser option cleared, else the local loop with
    // the managed flag cleared.
    errs::Status Run(const ctx::Context& c, Options options) const;
    // Prepares the local loop and runs it.
    errs::Status runLoop(const ctx::Context& c, const Options& options) const;
    // The preparation alone: the loop record runLoop would run.
    errs::Result<std::unique_ptr<loop>> prepareLoop(const Options& options) const;
};

Service New(ports::ProcessStarter* starter, ports::ProcessRunner* runner, SessionResolver* resolver, LakeQuerier* lake,
            LakehouseLister* lakehouses, std::vector<std::string> environment, ports::Filesystem* files,
            const std::vector<ServiceOption>& options = {});

ServiceOption WithBrowser(Browser* browser);
ServiceOption WithViewerReader(ViewerReader* reader);
ServiceOption WithFunctionRouteClient(ports::StreamingHTTPClient* client);
ServiceOption WithFrameCheckClient(ports::HTTPClient* client);
ServiceOption WithFunctionExecutionRuntime(FunctionExecutionRuntimeProvider* provider);
ServiceOption WithManagedRuntime(ports::FileOpener* files, ports::WebSocketDialer* dialer);

}  // namespace vexamoor::dev
