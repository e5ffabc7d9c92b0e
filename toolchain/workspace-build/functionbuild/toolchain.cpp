// The Function toolchain: the runtime's private CPython and uv must be the
// pinned versions, and `uv sync` installs the frozen uv.lock into the
// Workspace's .venv with that private CPython.
#include <array>

#include "text/casefold.h"
#include "text/text.h"
#include "workspace-build/functionbuild/builder.h"

namespace vexamoor::functionbuild {

namespace {

// The private Python's version output must equal this line exactly, as extracted by versionLine,
// so a suffix such as "Python 3.12.12+" fails the probe.
constexpr std::string_view kPythonVersionLine = "Python 3.12.12";
// From spec_version 4 only the token after "uv" is compared, so "uv 0.9.22 (0a1b2c3 2025-11-04)"
// passes; older specs compare the whole line with kUVVersionLine.
constexpr std::string_view kUVVersion = "0.9.22";
constexpr std::string_view kUVVersionLine = "uv 0.9.22";

// Substrings that mark a uv failure as a network or proxy problem. Every entry must be lower-case,
// because the output is lowered before it is searched.
constexpr std::array<std::string_view, 12> kNetworkPhrases = {
    "connection refused",
    "connection reset",
    "connection timed out",
    "timed out",
    "network is unreachable",
    "temporary failure in name resolution",
    "error sending request",
    "invalid peer certificate",
    "certificate verify failed",
    "server error (502",
    "server error (503",
    "server error (504",
};

}  // namespace

// Case-insensitive substring search. "Connection Reset by peer" lowers to contain "connection
// reset" and returns true, while "server error (500" matches no entry and returns false. Empty
// output returns false.
bool pythonDependencyProxyUnavailable(std::string_view output) {
    const std::string lower = text::lower(output);
    for (const auto phrase : kNetworkPhrases) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// Checks the private Python first, then uv. A mismatch adds a build_toolchain_unavailable
// diagnostic and sets stopped but still returns ok, so callers must check stopped. An error Status
// comes only from runCommand or probe failing outright, as when the Python file cannot be started.
errs::Status Builder::probeFunctionToolchain() {
    Command python;
    python.Name = "python";
    python.Executable = runtime.PythonExecutable;
    python.Args = {"--version"};
    python.Dir = root;
    VX_ASSIGN_OR_RETURN(CommandResult r, runCommand("toolchain", python));
    // runCommand may already have recorded a diagnostic and set stopped, for example when the
    // executable is absent; returning here avoids a second diagnostic.
    if (stopped) return errs::ok();
    // A non-zero exit fails the check even when the printed line is right.
    if (r.ExitCode != 0 || versionLine(r.Output) != kPythonVersionLine) {
        addDiagnostic("build_toolchain_unavailable", "",
                      "the selected Function schema runtime private Python is not CPython 3.12.12");
        stopped = true;
        return errs::ok();
    }

    // uv is probed only after Python passed, so a failed Python check leaves a single log entry.
    VX_ASSIGN_OR_RETURN(std::string line, probe("uv"));
    if (stopped) return errs::ok();
    if (spec_version >= 4) {
        std::string token;
        if (!prefixedVersionToken("uv", line, token) || token != kUVVersion) {
            addDiagnostic("build_toolchain_unavailable", "",
                          "governed uv reports " + text::quote(line) + ", want semantic version " +
                              text::quote(kUVVersion));
            stopped = true;
        }
    } else if (line != kUVVersionLine) {
        addDiagnostic("build_toolchain_unavailable", "",
                      "governed uv reports " + text::quote(line) + ", want " + text::quote(kUVVersionLine));
        stopped = true;
    }
    return errs::ok();
}

errs::Status Builder::installPythonDependencies() {
    Command sync;
    sync.Name = "uv";
    sync.Args = {"sync", "--python", runtime.PythonExecutable, "--frozen"};
    // --frozen installs uv.lock as it stands, and --offline is added only when the builder runs
    // offline.
    if (offline) sync.Args.push_back("--offline");
    sync.Dir = root;
    VX_ASSIGN_OR_RETURN(CommandResult r, runCommand("install", sync));
    // A stop recorded by runCommand, or a zero exit, ends the step without a further diagnostic.
    if (stopped || r.ExitCode == 0) return errs::ok();
    std::string code = "build_dependency_install_failed";
    // Before spec 4 every failure gets one generic code. From spec 4 the output decides between
    // proxy/network and resolution failure.
    if (spec_version >= 4) {
        code = pythonDependencyProxyUnavailable(r.Output) ? "build_python_dependency_proxy_unavailable"
                                                          : "build_python_dependency_resolution_failed";
    }
    // The diagnostic is attached to uv.lock and names the full command line and its exit status.
    addDiagnostic(code, "uv.lock", sync.String() + " exited with status " + std::to_string(r.ExitCode));
    stopped = true;
    return errs::ok();
}

}  // namespace vexamoor::functionbuild
