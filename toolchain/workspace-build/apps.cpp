// The App steps: node and pnpm probes, the locked installation of the root
// project, and one Vite build per App into its own directory under the build
// output, whose files then become the App's artifact.
#include "adapters/filesystem/paths.h"
#include "text/text.h"
#include "workspace-build/builder.h"

namespace vexamoor::workspacebuild {

namespace paths = filesystem::paths;

// Probes node, then pnpm, and records both on the manifest only when neither probe set the stop
// flag. If node stops the build, pnpm is never probed and the manifest's Toolchain stays unset.
errs::Status builder::probeToolchain() {
    VX_ASSIGN_OR_RETURN(std::string node, probe("node"));
    // A stop is reported through the shared flag, not through the returned status; an error status
    // means the probe itself failed.
    if (stopped) return errs::ok();
    VX_ASSIGN_OR_RETURN(std::string pnpm, probe("pnpm"));
    if (stopped) return errs::ok();
    manifest.Toolchain.Node = std::move(node);
    manifest.Toolchain.Pnpm = std::move(pnpm);
    return errs::ok();
}

errs::Status builder::installDependencies() {
    Command install;
    install.Name = "pnpm";
    // With --frozen-lockfile pnpm fails instead of rewriting pnpm-lock.yaml, and
    // --ignore-workspace makes it install the root as a standalone project.
    install.Args = {"install", "--frozen-lockfile", "--ignore-workspace"};
    if (offline) install.Args.push_back("--offline");
    install.Dir = root;
    VX_ASSIGN_OR_RETURN(CommandResult r, runCommand("install", install));
    // An error from runCommand propagates. A nonzero exit instead becomes a diagnostic on
    // pnpm-lock.yaml and sets the stop flag, so the later steps can see it.
    if (stopped || r.ExitCode == 0) return errs::ok();
    addDiagnostic("build_dependency_install_failed", "pnpm-lock.yaml",
                  install.String() + " exited with status " + std::to_string(r.ExitCode));
    stopped = true;
    return errs::ok();
}

// Matches on both slug and entrypoint. The returned pointer points into manifest.Apps and stays
// valid only while that vector is not resized.
errs::Result<AppResult*> builder::manifestApp(const workspacemodel::App& app) {
    for (auto& a : manifest.Apps) {
        if (a.Slug == app.slug && a.Entrypoint == app.entrypoint) return &a;
    }
    return errs::make("model App " + errs::outside(text::quote(app.slug)) + " has no Build Manifest entry");
}

// The staging directory is <output_dir>/apps/<slug>. The symlink check on apps/<slug> runs before
// RemoveAll, so a refused path is never cleared. The directory is then recreated empty with mode
// 0755.
errs::Result<std::string> builder::stagingDir(const std::string& slug) {
    VX_ASSIGN_OR_RETURN(const std::string dir,
                        functionbuild::absolutePath(*ports.fs, paths::join(paths::join(output_dir, "apps"), slug)));
    VX_RETURN_IF_ERROR(functionbuild::rejectSymlinkComponents(*ports.fs, output_dir, "apps/" + slug));
    if (auto st = ports.writer->RemoveAll(dir); !st.ok()) return errs::wrap_prefix("clear artifact staging", st.error());
    if (auto st = ports.writer->MkdirAll(dir, 0755); !st.ok()) {
        return errs::wrap_prefix("create artifact staging", st.error());
    }
    return dir;
}

errs::Status builder::writeFailedAppBuildLog(const std::string& app_dir) {
    if (logs.empty()) return errs::make("write failed App build log: build step log is missing");
    // The last step log is the build that just failed. The log reads, for example, "--- build
    // apps/web: node ... (exit 1)" followed by that step's output.
    const StepLog& log = logs.back();
    std::string text = "--- " + log.Step + ": " + log.Command + " (exit " + std::to_string(log.ExitCode) + ")\n";
    text += log.Output;
    // Adds a final newline only when the output is non-empty and lacks one.
    if (!log.Output.empty() && log.Output.back() != '\n') text += '\n';
    if (auto st = ports.writer->WriteFile(paths::join(app_dir, "build.log"), text, 0644); !st.ok()) {
        return errs::wrap_prefix("write failed App build log", st.error());
    }
    return errs::ok();
}

errs::Status builder::buildApps() {
    // Resolved once for all Apps and prepended to PATH for each Vite run, so binaries installed
    // under node_modules/.bin can be found.
    auto local_bin = functionbuild::absolutePath(*ports.fs, paths::join(paths::join(root, "node_modules"), ".bin"));
    if (!local_bin.ok()) return errs::wrap_prefix("resolve Workspace local-bin path", local_bin.error());
    for (const auto& app : model.apps) {
        VX_ASSIGN_OR_RETURN(AppResult * entry, manifestApp(app));
        VX_ASSIGN_OR_RETURN(const std::string app_dir, stagingDir(app.slug));
        Command vite;
        vite.Name = "node";
        // Vite writes straight into the staging directory. --emptyOutDir lets it clear that
        // directory even though it lies outside the App's own folder.
        vite.Args = {"node_modules/vite/bin/vite.js", "build", app.path, "--outDir", app_dir, "--emptyOutDir"};
        vite.Dir = root;
        vite.PathPrepend = {*local_bin};
        VX_ASSIGN_OR_RETURN(CommandResult r, runCommand("build " + app.path, vite));
        // A stop ends the loop at once: the remaining Apps are not built and the aggregate limits
        // are not checked.
        if (stopped) return errs::ok();
        // A failed App gets a build.log in its staging directory and a diagnostic, keeps no
        // artifact, and does not stop the other Apps.
        if (r.ExitCode != 0) {
            VX_RETURN_IF_ERROR(writeFailedAppBuildLog(app_dir));
            addDiagnostic("build_app_build_failed", app.path,
                          "the App's vite build exited with status " + std::to_string(r.ExitCode));
            continue;
        }
        VX_ASSIGN_OR_RETURN(std::optional<Artifact> artifact, collectArtifact(app.path, app_dir));
        // A refused artifact comes back empty, leaving the entry's Artifact unset; its diagnostics
        // were added during collection.
        if (artifact) entry->Artifact = std::move(*artifact);
    }
    validateBuildArtifactLimits();
    return errs::ok();
}

// Sums only the Apps whose artifacts were accepted. For example, artifacts of 6 and 5 bytes with
// MaxBuildBytes 10 give 11 and one diagnostic, while a sum exactly at a limit passes. Neither
// check sets the stop flag.
void builder::validateBuildArtifactLimits() {
    int64_t bytes = 0;
    int64_t files = 0;
    for (const auto& a : manifest.Apps) {
        if (!a.Artifact) continue;
        bytes += a.Artifact->TotalSizeBytes;
        files += int64_t(a.Artifact->Files.size());
    }
    if (bytes > limits.MaxBuildBytes) {
        addDiagnostic("build_artifacts_total_too_large", "",
                      "the Build's App artifacts contain " + std::to_string(bytes) + " bytes, above the " +
                          std::to_string(limits.MaxBuildBytes) + "-byte aggregate limit");
    }
    if (files > limits.MaxBuildFiles) {
        addDiagnostic("build_artifacts_too_many_files", "",
                      "the Build's App artifacts contain " + std::to_string(files) + " files, above the " +
                          std::to_string(limits.MaxBuildFiles) + "-object aggregate limit");
    }
}

}  // namespace vexamoor::workspacebuild
