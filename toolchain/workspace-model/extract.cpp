// Finding, probing and running the CPython 3.12 interpreter of the
// declaration extractor, and checking every answer before it is trusted.
#include "workspace-model/extract.h"

#include <cstdlib>

#include "embedfs/embedfs.h"
#include "text/text.h"

namespace vexamoor::workspacemodel {

// The embedded file system holding extractor.py, read by extractorProgram.
const embedfs::FS& extractorFiles();  // generated from extractor/

namespace {

// Writes "<implementation> <version>" with no newline, for example "CPython 3.12.4", which
// checkExtractorPythonIdentity splits at the first space.
constexpr std::string_view kProbeProgram =
    "import platform,sys;sys.stdout.write(platform.python_implementation()+' '+platform.python_version())";
// Tried in this order on PATH, and the first name that passes the probe wins, so python3.12 is
// preferred over the generic names.
constexpr std::string_view kCandidateNames[] = {"python3.12", "python3", "python"};
// The name pattern handed to WriteTemp for the script written on each run.
constexpr std::string_view kScriptPattern = "vexamoor-extractor-*.py";

// An injected env function, when set, replaces the process environment entirely. An unset variable
// is nullopt and distinct from an empty one; resolveExtractorPython treats both alike.
std::optional<std::string> lookupEnv(const Ports& p, std::string_view name) {
    if (p.env) return p.env(name);
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// The interpreter's isolation flags, then what it runs.
std::vector<std::string> interpreterArgs(std::initializer_list<std::string> rest) {
    // These are standard CPython flags: -I isolated mode (ignores PYTHON* variables and the user
    // site), -S skips importing site, -B writes no .pyc files, and -X utf8 enables UTF-8 mode.
    std::vector<std::string> args{"-I", "-S", "-B", "-X", "utf8"};
    args.insert(args.end(), rest);
    return args;
}

// Nothing inherited: only TMPDIR, when a temporary directory is given.
ports::ProcessRequest childRequest(const std::string& python, std::vector<std::string> args,
                                   const std::string& tempDir) {
    ports::ProcessRequest req;
    req.Executable = python;
    req.Args = std::move(args);
    // With ExplicitEnv set, Env is the child's whole environment, so an empty tempDir leaves it
    // with no variables at all.
    req.ExplicitEnv = true;
    if (!tempDir.empty()) req.Env.push_back("TMPDIR=" + tempDir);
    return req;
}

// Runs one child under the time limit. A child that could not be started,
// exited unsuccessfully or was killed is an error; the caller's own
// cancellation is returned as it is.
errs::Result<ports::ProcessResult> runChild(const ctx::Context& c, const Ports& p, const ports::ProcessRequest& req) {
    // The time limit is applied to a derived context. c itself is checked below, so a child timing
    // out is reported as a child error, while cancellation of the caller returns c's own error.
    const ctx::Context limited = c.with_timeout(p.childLimit);
    auto run = p.processes->Run(limited, req);
    if (c.done()) return c.err();
    if (!run.ok()) return run.error();
    // A non-zero exit is an error carrying only the status; stdout and stderr are dropped here.
    if (run->ExitCode != 0) {
        return errs::make("exit status " + errs::Message::own(std::to_string(run->ExitCode)));
    }
    return run;
}

errs::Status missingPorts(const Ports& p, bool discovery) {
    // Only discovery needs the executables port for LookPath; probing and running need processes
    // and temp.
    if (!p.processes || !p.temp || (discovery && !p.executables)) {
        return errs::make("workspace model: no process ports to run the Function declaration extractor through");
    }
    return errs::ok();
}

}  // namespace

std::string_view extractorProgram() {
    // A failed read yields an empty program rather than an error.
    auto file = extractorFiles().ReadFile("extractor.py");
    return file.ok() ? *file : std::string_view();
}

const errs::Error& ErrNoCompatibleInterpreter() {
    // One static error object, so every call returns the same reference. The wraps below pass it
    // as their cause so it can be matched by identity.
    static const errs::Error& e = errs::immortal(errs::make("no compatible interpreter"));
    return e;
}

errs::Status checkExtractorPythonIdentity(std::string_view identity) {
    // Example: " CPython 3.12.4\n" trims to "CPython 3.12.4", splits into "CPython" and "3.12.4",
    // and passes. "CPython 3.120.1" fails because the prefix includes the dot, and "PyPy 3.12.1"
    // fails on the implementation.
    const std::string trimmed = text::trim_space(identity);
    const size_t space = trimmed.find(' ');
    // With no space, substr(0, npos) keeps the whole string as the implementation and the version
    // is empty, so the check fails.
    const std::string_view implementation = std::string_view(trimmed).substr(0, space);
    const std::string_view version =
        space == std::string::npos ? std::string_view() : std::string_view(trimmed).substr(space + 1);
    if (implementation == "CPython" && version.substr(0, kPythonVersionPrefix.size()) == kPythonVersionPrefix) {
        return errs::ok();
    }
    return errs::make("interpreter reports " + errs::outside(text::quote(trimmed)) +
                      "; the governed runtime profile is CPython " + errs::outside(std::string(kPythonVersionPrefix)) +
                      "x");
}

errs::Status probeExtractorPython(const ctx::Context& c, const Ports& p, const std::string& python,
                                  const std::string& tempDir) {
    VX_RETURN_IF_ERROR(missingPorts(p, false));
    const auto req = childRequest(python, interpreterArgs({"-c", std::string(kProbeProgram)}), tempDir);
    auto run = runChild(c, p, req);
    if (!run.ok()) {
        // The caller's cancellation passes through unwrapped; any other run failure is prefixed
        // with "probe failed:".
        if (c.done()) return run.error();
        return errs::wrap("probe failed: " + errs::text_parts(run.error()), run.error());
    }
    return checkExtractorPythonIdentity(run->Stdout);
}

errs::Result<std::string> resolveExtractorPython(const ctx::Context& c, const Ports& p, const std::string& tempDir) {
    VX_RETURN_IF_ERROR(missingPorts(p, true));
    const std::string variable(kPythonVariable);
    // A non-empty variable is the only candidate. If it fails the probe, the error is returned
    // without falling back to PATH.
    if (auto named = lookupEnv(p, variable); named && !named->empty()) {
        auto probed = probeExtractorPython(c, p, *named, tempDir);
        if (probed.ok()) return *named;
        if (c.done()) return c.err();
        return errs::wrap(errs::text_parts(ErrNoCompatibleInterpreter()) + ": " + errs::outside(variable) + ": " +
                              errs::text_parts(probed.error()),
                          ErrNoCompatibleInterpreter());
    }
    // An unset PATH is passed to LookPath as an empty string.
    const std::string path = lookupEnv(p, "PATH").value_or("");
    std::vector<std::string> names;
    for (std::string_view name : kCandidateNames) {
        // Each name is recorded before its lookup, so the final message lists all three names even
        // when some were not found.
        names.emplace_back(name);
        auto found = p.executables->LookPath(name, path);
        if (!found.ok()) continue;
        if (probeExtractorPython(c, p, *found, tempDir).ok()) return *found;
        // Cancellation between candidates stops the search with the caller's error instead of
        // trying the next name.
        if (c.done()) return c.err();
    }
    return errs::wrap(errs::text_parts(ErrNoCompatibleInterpreter()) + ": none of " +
                          errs::outside(text::join(names, ", ")) + " on PATH is CPython " +
                          errs::outside(std::string(kPythonVersionPrefix)) + "x (set " + errs::outside(variable) +
                          " to the pinned interpreter)",
                      ErrNoCompatibleInterpreter());
}

std::string_view findingDiagnosticCode(std::string_view code) {
    // A linear table of the 11 finding codes the extractor may send. Each maps to its code
    // prefixed with "function_"; anything else is unknown.
    static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
        {"source_syntax", "function_source_syntax"},
        {"declaration_missing", "function_declaration_missing"},
        {"declaration_duplicate", "function_declaration_duplicate"},
        {"declaration_invalid", "function_declaration_invalid"},
        {"decorator_unsupported", "function_decorator_unsupported"},
        {"decorator_invalid", "function_decorator_invalid"},
        {"handler_unannotated", "function_handler_unannotated"},
        {"handler_signature_unsupported", "function_handler_signature_unsupported"},
        {"identity_missing", "function_identity_missing"},
        {"identity_invalid", "function_identity_invalid"},
        {"mcp_method_unsupported", "function_mcp_method_unsupported"},
    };
    for (const auto& [finding, diagnostic] : kCodes) {
        if (finding == code) return diagnostic;
    }
    return {};
}

std::string findingText(const extractorFinding& f) {
    if (f.line) return "line " + std::to_string(*f.line) + ": " + f.message;
    return f.message;
}

DeclarationLists declarationLists(const json::Value& declaration) {
    // Reads the raw JSON because the decoded record cannot tell an absent or null list from an
    // empty one. Missing or non-array handlers give handlers=false and no parameter flags.
    DeclarationLists lists;
    const json::Value* handlers = declaration.find("handlers");
    lists.handlers = handlers && handlers->is_array();
    if (!lists.handlers) return lists;
    for (const auto& h : handlers->as_array()) {
        const json::Value* parameters = h.find("parameters");
        lists.parameters.push_back(parameters && parameters->is_array());
    }
    return lists;
}

errs::Result<std::vector<extractorResult>> runExtractor(const ctx::Context& c, const Ports& p,
                                                        const std::string& python, const std::string& tempDir,
                                                        int64_t contractVersion,
                                                        const std::vector<extractorSource>& sources) {
    VX_RETURN_IF_ERROR(missingPorts(p, false));
    // The script is written into tempDir on every run, not cached.
    auto script = p.temp->WriteTemp(tempDir, kScriptPattern, extractorProgram());
    if (!script.ok()) return errs::wrap_prefix("write extractor script", script.error());
    // Removes the script on every return after a successful write, ignoring the result. It is
    // declared after script, so it is destroyed first and its path reference stays valid.
    struct Remove {
        ports::TempFiles& temp;
        const std::string& path;
        ~Remove() { (void)temp.RemoveFile(path); }
    } remove{*p.temp, *script};

    extractorRequest request;
    request.contract_version = contractVersion;
    request.sources = sources;
    auto req = childRequest(python, interpreterArgs({*script}), tempDir);
    // The request goes over stdin as JSON; its protocol field defaults to kExtractorProtocol.
    req.Stdin = json::write(json::to_json(request));

    // runChild is not used here because the failure message below needs the child's stderr.
    auto run = p.processes->Run(c.with_timeout(p.childLimit), req);
    if (c.done()) return c.err();
    // A failed start wraps the port's error. A non-zero exit becomes a new error with the status
    // and trimmed stderr, e.g. "exit status 1 (stderr: ...)".
    if (!run.ok() || run->ExitCode != 0) {
        const std::string cause =
            run.ok() ? "exit status " + std::to_string(run->ExitCode) : errs::text(run.error());
        const std::string stderr_text = run.ok() ? text::trim_space(run->Stderr) : std::string();
        std::string message = "extractor subprocess failed: " + cause + " (stderr: " + stderr_text + ")";
        return run.ok() ? errs::make(std::move(message)) : errs::wrap(std::move(message), run.error());
    }

    auto first = json::parse_first(run->Stdout);
    if (!first.ok()) return errs::wrap_prefix("decode extractor response", first.error());
    extractorResponse response;
    if (auto e = json::from_json(first->value, response, {.strict = true})) {
        return errs::wrap_prefix("decode extractor response", e);
    }
    // The answer must speak exactly protocol 2.
    if (response.protocol != kExtractorProtocol) {
        return errs::make("extractor protocol " + errs::Message::own(std::to_string(response.protocol)) +
                          " does not match expected " + errs::Message::own(std::to_string(kExtractorProtocol)));
    }
    // The response's implementation and version are joined with a space so the same identity check
    // as the probe applies to the interpreter that actually ran.
    if (auto st = checkExtractorPythonIdentity(response.implementation + " " + response.python_version); !st.ok()) {
        return errs::wrap_prefix("extractor interpreter", st.error());
    }
    // Equal counts are checked before sources[i] is indexed in the loop.
    if (response.results.size() != sources.size()) {
        return errs::make("extractor returned " + errs::Message::own(std::to_string(response.results.size())) +
                          " results for " + errs::Message::own(std::to_string(sources.size())) + " sources");
    }
    // The raw results array is kept so that each declaration's list shapes can be read from the
    // JSON at the same index.
    const json::Array& raw = first->value.find("results")->as_array();
    for (size_t i = 0; i < response.results.size(); ++i) {
        const extractorResult& r = response.results[i];
        const std::string& source = sources[i].source;
        // Results must come back in source order, matched by id at each index.
        if (r.id != sources[i].id) {
            return errs::make("extractor result " + errs::Message::own(std::to_string(i)) + " id " +
                              errs::outside(text::quote(r.id)) + " does not match source " +
                              errs::outside(text::quote(sources[i].id)));
        }
        const std::string id = text::quote(r.id);
        // Rejects a result that carries both a declaration and findings, or neither.
        if (r.declaration.has_value() == !r.findings.empty()) {
            return errs::make("extractor result " + errs::outside(id) +
                              " must carry exactly one of declaration or findings");
        }
        if (r.declaration) {
            const auto offset = r.declaration_open_paren_offset;
            // The offset is the 1-based position of '(' in the source bytes. For kFunction, the
            // '(' after "function" sits at 0-based index 38, so 39 passes and 38 fails. The bounds
            // checks keep the index valid.
            if (!offset || *offset < 1 || uint64_t(*offset) > source.size() || source[size_t(*offset) - 1] != '(') {
                return errs::make("extractor result " + errs::outside(id) +
                                  " carries an invalid declaration opening-parenthesis offset");
            }
        } else if (r.declaration_open_paren_offset) {
            return errs::make("extractor result " + errs::outside(id) +
                              " carries a declaration offset without a declaration");
        }
        for (const auto& f : r.findings) {
            // An unknown code maps to an empty string, which fails the whole run rather than
            // dropping the finding.
            if (findingDiagnosticCode(f.code).empty()) {
                return errs::make("extractor result " + errs::outside(id) + " carries unknown finding code " +
                                  errs::outside(text::quote(f.code)));
            }
            if (f.message.empty()) {
                return errs::make("extractor result " + errs::outside(id) + " carries an empty finding message");
            }
        }
        if (r.declaration) {
            const DeclarationLists lists = declarationLists(*raw[i].find("declaration"));
            // Declarations are re-validated here, with list shapes taken from the raw JSON so that
            // absent or null lists count as faults.
            if (auto st = validateDeclaration(&*r.declaration, lists); !st.ok()) {
                return errs::wrap(
                    "extractor result " + errs::outside(id) + " declaration: " + errs::text_parts(st.error()),
                    st.error());
            }
        }
    }
    // At this point every result has passed all checks and sits at the index of its source.
    return std::move(response.results);
}

}  // namespace vexamoor::workspacemodel
