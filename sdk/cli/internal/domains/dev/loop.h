// The record of one running development loop: the normalised options, the
// Workspace root, the output behind its own lock, the local-run store and
// invoker, the Studio's token and instance id, the queue of the runtime
// credential's setup failure, the plan and the children that serve it, and
// the collaborators and lifecycle hooks the reconciliation uses.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "ctx/task_group.h"
#include "domains/auth/auth.h"
#include "domains/dev/access.h"
#include "domains/dev/broker.h"
#include "domains/dev/lakehouses.h"
#include "domains/dev/options.h"
#include "domains/dev/plan.h"
#include "domains/dev/runs.h"
#include "domains/dev/supervisor.h"
#include "domains/release/runtime.h"
#include "errs/error.h"
#include "ports/http_server.h"
#include "ports/private_files.h"
#include "ports/records_identity.h"
#include "iox/io.h"
#include "timeutil/time.h"
#include "workspace-model/model.h"

namespace vexamoor::runtimecredential {
class Owner;
}

namespace vexamoor::dev {

class SessionResolver;
class LakehouseLister;
struct PresentedTarget;
class LakeQuerier;
class ViewerReader;
class Browser;

// A queue of errors with room for a fixed number; a full queue drops more.
class errorQueue {
public:
    explicit errorQueue(size_t capacity) : capacity_(capacity) {}
    bool push(errs::Error e) {
        std::lock_guard lk(mu_);
        if (errors_.size() >= capacity_) return false;
        errors_.push_back(std::move(e));
        return true;
    }
    errs::Error pop() {
        std::lock_guard lk(mu_);
        if (errors_.empty()) return nullptr;
        auto e = errors_.front();
        errors_.pop_front();
        return e;
    }
    size_t capacity() const { return capacity_; }

private:
    std::mutex mu_;
    size_t capacity_;
    std::deque<errs::Error> errors_;
};

// Where the loop writes its lines, each whole, behind one lock.
class lineOutput {
public:
    explicit lineOutput(iox::Writer* out) : out_(out) {}
    void line(const std::string& text) {
        std::lock_guard lk(mu_);
        if (out_) (void)out_->write(text + "\n");
    }
    iox::Writer* writer() const { return out_; }

private:
    std::mutex mu_;
    iox::Writer* out_;
};

// A supervised child and the port it was given.
struct managedResource {
    std::shared_ptr<supervisedProcess> process;
    int port = 0;
};

// What the children's environment needs of the session and the runtime
// credential, copied under their locks.
struct sessionSnapshot {
    bool haveSession = false;
    std::string host;  // the platform host
    std::string tenantSlug;
    std::string workspaceID;  // bound, else of the checkout link, else empty
    bool haveCredential = false;
    std::vector<std::string> credentialEnvironment;  // taken when the credential started
    std::string tokenFile;
};

struct loop {
    Options options;  // normalised; PollInterval positive
    std::string root;
    std::unique_ptr<lineOutput> output;
    std::unique_ptr<runStore> runs;
    std::chrono::minutes sessionTTL = kDevSessionTTL;
    sessionStore devSessions;  // the dev sessions App pages minted
    std::string studioToken;  // 48 hexadecimal characters
    std::string instanceID;   // "studio-" and 16 hexadecimal characters
    timeutil::Time startedAt;  // UTC
    std::unique_ptr<errorQueue> credentialFailures;
    invoker runInvoker;

    // Collaborators of the reconciliation.
    ports::ProcessStarter* starter = nullptr;
    ports::HTTPClient* probes = nullptr;  // readiness probes; none: children never become ready
    ports::HTTPClient* frameChecks = nullptr;  // the preview frame check's: 2 s, no redirects
    ports::LoopbackPorts* loopbackPorts = nullptr;
    release::FunctionExecutionRuntimeProvider* runtimeProvider = nullptr;  // may be absent
    ports::Filesystem* files = nullptr;
    ports::FileTree* tree = nullptr;         // the staleness check's reads
    ports::ProcessRunner* runner = nullptr;  // git
    SessionResolver* resolver = nullptr;
    ports::HTTPServerFactory* servers = nullptr;  // the local HTTP server
    ports::PrivateFiles* privateFiles = nullptr;  // the session record
    ports::HTTPHandler handler;                   // what the local HTTP server answers with
    int64_t pid = 0;                              // written into the session record
    LakehouseLister* lakehouses = nullptr;
    ViewerReader* viewers = nullptr;  // may be absent
    Browser* browser = nullptr;       // opens the Local Studio page; may be absent
    LakeQuerier* lakeQuerier = nullptr;               // live queries of App pages
    ports::StreamingHTTPClient* routeClient = nullptr;  // the one client of Function routes
    brokerQueryTarget queryTarget;                    // the selection live queries reuse
    std::vector<std::string> environment;  // the service's
    std::string host;                      // where Apps listen (devHost)

    // Hooks of the lifecycle. resolveSession returns only a credential setup
    // error; reloadModel resolves the Model at the root, stores and reports it.
    std::function<errs::Status(const ctx::Context&)> resolveSession;
    std::function<sessionSnapshot()> session;
    std::function<errs::Status(const ctx::Context&)> reloadModel;
    // Resolves the Workspace Model at the root with default options.
    std::function<errs::Result<workspacemodel::Model>(const ctx::Context&)> resolveModel;
    // Announces the Local Studio page (prints its URL, may open a browser).
    std::function<void(const ctx::Context&)> announceStudio;
    std::function<void(const ctx::Context&)> refreshGitIdentity;
    std::function<void(const Event&)> notifyEvent;

    // What supervision tasks run under; set when the loop starts.
    ctx::Context runContext = ctx::Context::background();
    std::shared_ptr<ctx::TaskGroup> supervision = std::make_shared<ctx::TaskGroup>();

    // What the Studio Protocol reads as now.
    std::function<timeutil::Time()> studioClock = timeutil::Time::now;

    // The lock of the loop's mutable state.
    std::mutex mu;
    Plan plan;
    std::optional<auth::Session> currentSession;  // none: degraded mode
    std::shared_ptr<runtimecredential::Owner> credential;
    std::string modelJSON;
    int64_t generation = 0;
    std::string generationDigest;
    std::string brokerOrigin;
    std::string selectedApp;
    std::shared_ptr<const PresentedTarget> presented;  // the last target a Studio presented
    std::string workspaceID;       // of the linked Workspace, or empty
    std::string defaultLakehouse;  // slug, or empty
    std::vector<lakehouseCatalogEntry> lakehouseCatalog;
    std::optional<ports::WorkspaceViewer> viewer;
    std::map<std::string, bool> generatedStale;
    std::string sourceSHA;
    std::optional<bool> dirty;  // none until known
    std::map<std::string, managedResource> apps;
    std::map<std::string, managedResource> functions;
    std::optional<release::FunctionExecutionRuntime> runtime;  // once prepared
    errs::Error runtimeError;  // memoised preparation error; cleared when a Model is stored
};

}  // namespace vexamoor::dev
