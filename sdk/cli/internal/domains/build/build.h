// The build service behind `vexamoor build`: it hands the whole build to an
// external Build Engine named by VEXAMOOR_WORKSPACE_BUILD, or prints the
// managed Build toolchain's plan, makes sure the signed toolchain is cached,
// runs the in-process engine with the toolchain first on PATH, prints every
// step log, prints the Build Manifest and, on failure, lists the error
// diagnostics. Standard output carries only the manifest (or the external
// engine's output); everything else goes to standard error. The result is an
// exit code: 0 for a succeeded build, 1 for a failed one, or the external
// engine's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/release/buildtoolchain.h"
#include "errs/result.h"
#include "iox/io.h"
#include "ports/process.h"
#include "workspace-build/engine.h"

namespace vexamoor::build {

inline constexpr std::string_view kEngineVariable = "VEXAMOOR_WORKSPACE_BUILD";

struct Request {
    std::string Root;  // as the user gave it
    std::string Out;   // may be empty
    std::string SourceSHA;
    bool Offline = false;
};

// The engine that builds a resolved request.
class Engine {
public:
    virtual ~Engine() = default;
    virtual errs::Status Build(const ctx::Context& c, const workspacebuild::Request& req,
                               workspacebuild::Result& out) = 0;
};

// A plain function as an Engine.
class engineFunc final : public Engine {
public:
    using Func = std::function<errs::Status(const ctx::Context&, const workspacebuild::Request&, workspacebuild::Result&)>;
    explicit engineFunc(Func f) : f_(std::move(f)) {}
    errs::Status Build(const ctx::Context& c, const workspacebuild::Request& req, workspacebuild::Result& out) override {
        return f_(c, req, out);
    }

private:
    Func f_;
};

// The managed Build toolchain cache.
class ToolchainResolver {
public:
    virtual ~ToolchainResolver() = default;
    virtual errs::Result<release::BuildToolchainPlan> Plan() = 0;
    virtual errs::Result<release::BuildToolchain> Resolve(const ctx::Context& c,
                                                          const release::BuildToolchainOptions& opts) = 0;
};

class Service;
using Option = std::function<void(Service&)>;

class Service {
public:
    // environment: this process's, captured at wiring. engine_ports: what the
    // in-process engine reaches the machine through.
    Service(ports::ProcessRunner* process, std::vector<std::string> environment,
            const workspacebuild::Ports& engine_ports, const std::vector<Option>& options = {});

    errs::Result<int> Run(const ctx::Context& c, const Request& req, iox::Writer& out, iox::Writer& err);

private:
    friend Option WithToolchainResolver(ToolchainResolver* resolver);
    friend Option WithEngine(std::shared_ptr<Engine> engine);

    errs::Result<int> runOverride(const ctx::Context& c, const std::string& executable, const Request& req,
                                  iox::Writer& out, iox::Writer& err);

    ports::ProcessRunner* process_;
    std::vector<std::string> environment_;
    ToolchainResolver* toolchains_ = nullptr;
    std::shared_ptr<Engine> engine_;
    ports::Filesystem* fs_;
    ports::ExecutableFinder* finder_;
};

// Builds req with engine, then writes every step log and, for a failed
// build, the failure list to err and the manifest to out: 0 for a succeeded
// build, 1 for a failed one.
errs::Result<int> RunEngine(const ctx::Context& c, Engine& engine, const workspacebuild::Request& req, iox::Writer& out,
                            iox::Writer& err);

// The environment without the platform credentials (VEXAMOOR_TOKEN and
// VEXAMOOR_TOKEN_FILE): what the engine's tools get, as they run downloaded
// and Workspace code that has no use for them.
std::vector<std::string> withoutPlatformCredentials(const std::vector<std::string>& env);

Option WithToolchainResolver(ToolchainResolver* resolver);
// Replaces the in-process engine (tests).
Option WithEngine(std::shared_ptr<Engine> engine);

}  // namespace vexamoor::build
