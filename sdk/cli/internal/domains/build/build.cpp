// The build service: external engine hand-off, managed toolchain plan and
// resolution, the in-process engine run and what it prints.
#include "domains/build/build.h"

#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::build {

namespace {

namespace wb = workspacebuild;

// Every renderer below builds its whole text first and then writes it with this single call.
errs::Status put(iox::Writer& w, const std::string& s) { return w.write(s); }

// Printed to the error writer before resolution begins. It shows the CLI version and platform, the
// cache destination, one line per component, then either a cache-present note or each planned
// download with its size cap.
errs::Status renderToolchainPlan(iox::Writer& err, const release::BuildToolchainPlan& plan) {
    std::string s = "Managed Build toolchain: CLI " + plan.CLIVersion + " for " + plan.OS + "/" + plan.Arch + "\n";
    s += "Cache destination: " + plan.CacheDestination + "\n";
    for (const auto& c : plan.Components) s += "  " + c.Name + " " + c.Version + "\n";
    if (plan.Cached) {
        s += "Cache status: present; verifying exact cached bytes\n";
    } else {
        s += "Download plan:\n";
        for (const auto& d : plan.Downloads) {
            s += "  " + d.Kind + ": " + d.URL + " (maximum " + std::to_string(d.MaximumSizeBytes) + " bytes)\n";
        }
    }
    return put(err, s);
}

// Reached only through BeforeBundleDownload, which Run sets only when online, so it prints just
// before the bundle is fetched.
errs::Status renderVerifiedBundle(iox::Writer& err, const release::BuildToolchainVerifiedBundlePlan& b) {
    std::string s = "Verified immutable bundle: " + b.URL + " (" + std::to_string(b.Size) + " bytes, sha256:" + b.SHA256 +
                    ")\n";
    for (const auto& c : b.Components) {
        s += "  " + c.Name + " " + c.Version + ": " + std::to_string(c.Size) + " bytes (sha256:" + c.SHA256 + ")\n";
    }
    return put(err, s);
}

// Lists only error-severity diagnostics. A diagnostic without a path is shown as "(workspace)".
errs::Status renderFailedDiagnostics(iox::Writer& err, const std::vector<wb::Diagnostic>& diagnostics) {
    std::string s = "Build failed:\n";
    bool regenerate = false;
    for (const auto& d : diagnostics) {
        if (d.severity != workspacemodel::kError) continue;
        s += "  " + d.code.value + " " + (d.path.empty() ? "(workspace)" : d.path) + ": " + d.message + "\n";
        const std::string& code = d.code.value;
        // Any one of these three codes turns on the regenerate hint, which is printed once after
        // the list however many diagnostics carry it.
        regenerate = regenerate || code == "build_generated_client_stale" || code == "build_generated_client_missing" ||
                     code == "build_generated_query_digest_missing";
    }
    if (regenerate) s += "Run `vexamoor generate`, review the regenerated clients, and build again.\n";
    return put(err, s);
}

}  // namespace

// Matching includes the '=', so an entry such as "VEXAMOOR_TOKENS=..." is kept. Every other entry
// keeps its order.
std::vector<std::string> withoutPlatformCredentials(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (const auto& e : env) {
        if (e.starts_with("VEXAMOOR_TOKEN=") || e.starts_with("VEXAMOOR_TOKEN_FILE=")) continue;
        out.push_back(e);
    }
    return out;
}

// If the engine returns an error, it is returned before anything is printed. Otherwise the step
// logs go to err, and the manifest JSON goes to out whether or not the build succeeded. The
// function then returns 0 on kSucceeded, or prints the failed diagnostics and returns 1.
errs::Result<int> RunEngine(const ctx::Context& c, Engine& engine, const wb::Request& req, iox::Writer& out,
                            iox::Writer& err) {
    wb::Result result;
    VX_RETURN_IF_ERROR(engine.Build(c, req, result));
    for (const auto& log : result.Logs) {
        std::string s = "--- " + log.Step + ": " + log.Command + " (exit " + std::to_string(log.ExitCode) + ")\n";
        if (!log.Output.empty()) s += log.Output + "\n";
        VX_RETURN_IF_ERROR(put(err, s));
    }
    VX_RETURN_IF_ERROR(put(out, result.ManifestJSON));
    if (result.Manifest.Status == wb::kSucceeded) return 0;
    VX_RETURN_IF_ERROR(renderFailedDiagnostics(err, result.Manifest.Diagnostics));
    return 1;
}

// Stores the pointer only. Without this option, Run's managed path fails with "not configured".
Option WithToolchainResolver(ToolchainResolver* resolver) {
    return [resolver](Service& s) { s.toolchains_ = resolver; };
}

// Options run after the constructor installs the default engine, so this option replaces it.
Option WithEngine(std::shared_ptr<Engine> engine) {
    return [engine = std::move(engine)](Service& s) { s.engine_ = engine; };
}

// The default engine_ wraps wb::Build over a copy of engine_ports. Options are applied last, in
// order, so a later option overrides an earlier one.
Service::Service(ports::ProcessRunner* process, std::vector<std::string> environment, const wb::Ports& engine_ports,
                 const std::vector<Option>& options)
    : process_(process), environment_(std::move(environment)), fs_(engine_ports.fs), finder_(engine_ports.finder) {
    engine_ = std::make_shared<engineFunc>(
        [engine_ports](const ctx::Context& c, const wb::Request& req, wb::Result& out) {
            return wb::Build(c, engine_ports, req, out);
        });
    for (const auto& o : options) o(*this);
}

// The first environment entry naming kEngineVariable with a value hands the whole build to that
// executable. This comes before the output check and the resolver check, so an override works
// without a toolchain resolver.
errs::Result<int> Service::Run(const ctx::Context& c, const Request& req, iox::Writer& out, iox::Writer& err) {
    const std::string prefix = std::string(kEngineVariable) + "=";
    for (const auto& e : environment_) {
        // A bare "NAME=" with no value does not select an override.
        if (e.starts_with(prefix) && e.size() > prefix.size()) {
            return runOverride(c, e.substr(prefix.size()), req, out, err);
        }
    }
    // The build empties and replaces directories under its output: refuse
    // one that holds sources before anything is planned or downloaded.
    if (!req.Out.empty() && fs_) VX_RETURN_IF_ERROR(wb::refuseSourceOutput(*fs_, req.Root, req.Out));
    if (!toolchains_) return errs::make("managed Build toolchain resolution is not configured");

    // Offline, a cache that is missing or fails verification is "not found",
    // whether the plan's inspection or the resolution finds it.
    const auto failure = [&req](const errs::Error& e) -> errs::Error {
        if (req.Offline && errs::is(e, release::ErrBuildToolchainNotCached())) {
            return clierr::NewPublic(clierr::kNotFound,
                                     "no verified compatible managed Build toolchain is cached; rerun `vexamoor "
                                     "build` without --offline to acquire it");
        }
        if (req.Offline && errs::is(e, release::ErrBuildToolchainCacheVerification())) {
            return clierr::NewPublic(clierr::kNotFound,
                                     "the cached managed Build toolchain failed verification; run `vexamoor toolchain "
                                     "doctor`, then `vexamoor toolchain repair`; offline mode left the cache unchanged");
        }
        return e;
    };
    // The plan is computed and printed before Resolve, so the user sees it before any download.
    auto plan = toolchains_->Plan();
    if (!plan.ok()) return failure(plan.error());
    VX_RETURN_IF_ERROR(renderToolchainPlan(err, *plan));
    release::BuildToolchainOptions opts;
    opts.Offline = req.Offline;
    // Offline there is no callback, so no bundle line is printed.
    if (!req.Offline) {
        opts.BeforeBundleDownload = [&err](const release::BuildToolchainVerifiedBundlePlan& b) {
            return renderVerifiedBundle(err, b);
        };
    }
    auto toolchain = toolchains_->Resolve(c, opts);
    if (!toolchain.ok()) return failure(toolchain.error());

    // Build steps run with the toolchain's path entries prepended, over an environment with the
    // platform credentials removed.
    wb::ExecRunner runner(*process_, *finder_, wb::prependPath(withoutPlatformCredentials(environment_), toolchain->PathEntries()), {});
    wb::Request engine_req;
    engine_req.Root = req.Root;
    engine_req.SourceSHA = req.SourceSHA;
    engine_req.OutputDir = req.Out;
    engine_req.Runner = &runner;
    engine_req.PythonInterpreter = toolchain->Python;
    engine_req.FunctionSchemaRuntime = toolchain->FunctionSchemaRuntime;
    engine_req.Offline = req.Offline;
    engine_req.AssumeLegacyContractWhenBootstrapMissing = true;
    return RunEngine(c, *engine_, engine_req, out, err);
}

// Arguments are "build", then "--offline", "--out" and "--source-sha" when present, with the root
// always last. For example, offline with out "dist" gives build --offline --out dist <root>. The
// child writes directly to out and err.
errs::Result<int> Service::runOverride(const ctx::Context& c, const std::string& executable, const Request& req,
                                       iox::Writer& out, iox::Writer& err) {
    ports::ProcessRequest p;
    p.Executable = executable;
    p.Args = {"build"};
    if (req.Offline) p.Args.push_back("--offline");
    if (!req.Out.empty()) p.Args.insert(p.Args.end(), {"--out", req.Out});
    if (!req.SourceSHA.empty()) p.Args.insert(p.Args.end(), {"--source-sha", req.SourceSHA});
    p.Args.push_back(req.Root);
    // Passes the full environment, unlike the managed path.
    p.Env = environment_;
    p.Stdout = &out;
    p.Stderr = &err;
    auto r = process_->Run(c, p);
    if (!r.ok()) {
        // Only a missing executable is translated, into a not-found error naming kEngineVariable.
        // Any other run error is returned as it is.
        if (errs::is(r.error(), ports::ErrExecutableNotFound())) {
            return clierr::New(clierr::kNotFound,
                               "the " + errs::outside(text::quote(executable)) +
                                   " Build Engine is not installed. It is part of the governed VexaMoor toolchain: "
                                   "build it with `cmake -S ../.. -B ../../build && cmake --build ../../build "
                                   "--target workspace-build && ../../build/bin/workspace-build` from "
                                   "toolchain/workspace-build in this repository, or set " +
                                   errs::outside(std::string(kEngineVariable)) + " to an engine executable");
        }
        return r.error();
    }
    // The child's exit code becomes the result, whatever its value.
    return r->ExitCode;
}

}  // namespace vexamoor::build
