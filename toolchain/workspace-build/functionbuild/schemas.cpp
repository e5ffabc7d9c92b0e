// Function schema capture: one run of the runtime's schema dump for all
// Functions, its envelope read strictly, each OpenAPI document checked and
// made canonical, the limits, and the staged promotion of
// <out>/functions/<id>/openapi.json with rollback to the previous tree.
#include <algorithm>
#include <set>

#include "adapters/filesystem/paths.h"
#include "digest/sha256.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-build/functionbuild/builder.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

namespace vexamoor::functionbuild {

namespace paths = filesystem::paths;

namespace {

// Fixed 1 MiB (1048576 bytes) bound on the dump's combined output, also added as headroom to the
// stdout bound in captureFunctionSchemas.
constexpr int64_t kDumpOutputBytes = 1048576;

// The artifact of one canonical document, served as openapi.json.
Artifact schema_artifact(const std::string& canonical) {
    // The artifact has exactly one file, so its total size equals the canonical document's length
    // and the file's SHA-256 is of those same bytes.
    Artifact a;
    a.TotalSizeBytes = int64_t(canonical.size());
    a.Files.push_back({"openapi.json", a.TotalSizeBytes, digest::Sha256::hex(canonical), "application/json; charset=utf-8"});
    // The artifact digest is computed from the file list, so it changes whenever the document's
    // bytes or length change.
    a.Digest = artifactDigest(a.Files);
    return a;
}

// One envelope member, strictly decoded: an object whose only key is
// "openapi". A malformed member has an error; a null member or one without
// "openapi" has neither error nor document.
struct DumpEntry {
    const json::Value* openapi = nullptr;
    errs::Error error;
};

// A null member gives an empty entry with no error. An object with no "openapi" key passes the key
// loop, and find then returns null, so it also gives neither error nor document.
// captureFunctionSchemas reports both as an invalid entry without detail.
DumpEntry decode_entry(const json::Value& v) {
    if (v.is_null()) return {};
    if (!v.is_object()) return {nullptr, json::type_error(v, json::Path{}, "object")};
    for (const auto& m : v.as_object()) {
        // Rejects any key other than "openapi", so {"openapi":{},"x":1} fails with an
        // unknown-field error even though a document is present.
        if (m.key != "openapi") return {nullptr, json::unknown_field_error(m.key)};
    }
    return {v.find("openapi"), nullptr};
}

// Only ASCII a–z are changed, which is enough for the HTTP method keys it is given, for example
// "delete" becomes "DELETE".
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return s;
}

size_t closing_braces(std::string_view path) { return size_t(std::count(path.begin(), path.end(), '}')); }

}  // namespace

// The step is logged once whenever the launcher started, and also when it did not start but Run
// reported no error. A launcher that cannot be found leaves no log.
errs::Result<CommandResult> Builder::runFunctionSchemaDump(const Command& cmd) {
    CommandResult r;
    // Run may fill r (Started, Output) even when it returns an error, so r is inspected before st.
    const errs::Status st = runner->Run(context, cmd, r);
    if (r.Started) {
        runtime_started = true;
        logs.push_back({"function schemas", cmd.String(), r.Output, r.ExitCode});
    }
    if (!st.ok()) {
        // A missing launcher is a Build diagnostic, not an error: stopped is set and an empty
        // result is returned, and the caller checks stopped before using the result. Any other run
        // failure is returned as an error naming the command.
        if (errs::is(st.error(), ErrBuildToolNotFound())) {
            addDiagnostic("build_function_schema_dump_failed", "",
                          "the selected governed Function schema runtime launcher could not be started");
            stopped = true;
            return CommandResult{};
        }
        return errs::wrap_prefix("run " + errs::outside(cmd.Name), st.error());
    }
    if (!r.Started) logs.push_back({"function schemas", cmd.String(), r.Output, r.ExitCode});
    return r;
}

// Returns false after adding exactly one build_function_schema_dump_invalid diagnostic. On true,
// the envelope's Function ids are exactly the requested ids, assuming the request ids are
// distinct.
bool Builder::decodeFunctionSchemaEnvelope(std::string_view output, const std::vector<BuildFunction>& requests,
                                           FunctionSchemaDumpEnvelope& envelope) {
    auto invalid = [&](std::string message) {
        addDiagnostic("build_function_schema_dump_invalid", "", std::move(message));
        return false;
    };
    auto first = json::parse_first(output);
    // Strict decoding rejects unknown envelope keys, such as "extra", and wrong types, such as a
    // version given as the string "1". Only the first JSON value is decoded.
    errs::Error err = first.ok() ? json::from_json(first->value, envelope, {.strict = true}) : first.error();
    // Any second value after the first, for example an envelope followed by " {}", makes the whole
    // output invalid.
    if (!err && first->trailing) err = errs::make("multiple JSON values");
    if (err) return invalid("schema dump output is invalid JSON: " + errs::text(err));
    if (envelope.version != 1) {
        return invalid("schema dump protocol version is " + std::to_string(envelope.version) + ", want 1");
    }
    // A null functions member decodes to zero entries and fails here as "returned 0 Functions,
    // want 2". Together with the id check below, equal counts mean no id is missing or extra.
    if (envelope.functions.size() != requests.size()) {
        return invalid("schema dump returned " + std::to_string(envelope.functions.size()) + " Functions, want " +
                       std::to_string(requests.size()));
    }
    std::set<std::string> wanted;
    for (const auto& r : requests) wanted.insert(r.ID);
    for (const auto& [id, entry] : envelope.functions) {  // a std::map: ascending byte order
        if (!wanted.count(id)) return invalid("schema dump returned unexpected Function UUID " + text::quote(id));
    }
    return true;
}

// Reports every offending operation rather than stopping at the first, and returns false if any
// was reported. A document with no object-valued "paths" passes.
bool Builder::validateMCPFunctionBodyShapes(const OpenAPIDocument& doc, const std::string& entrypoint) {
    const json::Value* paths = doc.root().find("paths");
    if (!paths || !paths->is_object()) return true;
    std::vector<const json::Member*> order;
    for (const auto& m : paths->as_object()) order.push_back(&m);
    // The order puts fewer closing braces first and, within a tie, keys in descending byte order.
    // For example /d, /b, /c/{id} and /a/{x}/{y} are visited in that order, which fixes the order
    // of the diagnostics.
    std::sort(order.begin(), order.end(), [](const json::Member* a, const json::Member* b) {
        const size_t ca = closing_braces(a->key), cb = closing_braces(b->key);
        return ca != cb ? ca < cb : b->key < a->key;
    });
    bool ok = true;
    static const std::set<std::string> methods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};
    for (const json::Member* path : order) {
        // A path item may be a $ref, so it is resolved through the document. Items that do not
        // resolve to an object are skipped silently.
        const json::Value* item = doc.resolve(path->value);
        if (!item || !item->is_object()) continue;
        for (const auto& op : item->as_object()) {
            // Non-method keys of a path item, such as "parameters" or "summary", are ignored.
            if (!methods.count(op.key)) continue;
            if (op.key != "post") {
                addDiagnostic("build_function_mcp_body_not_object", entrypoint,
                              "mcp=True Function operation " + upper(op.key) + " " + path->key +
                                  " is not POST; the MCP tool projection requires every operation to be POST with "
                                  "an object-shaped JSON body");
                ok = false;
            } else if (!operationHasObjectRequestBody(doc, &op.value)) {
                addDiagnostic("build_function_mcp_body_not_object", entrypoint,
                              "mcp=True Function POST " + path->key +
                                  " does not declare an object-typed JSON request body; the MCP tool projection "
                                  "only ever forwards a JSON object as the call body");
                ok = false;
            }
        }
    }
    return ok;
}

errs::Status Builder::captureFunctionSchemas() {
    // Sorting a copy by id gives the launcher arguments, the log line and the order of the
    // per-Function diagnostics a fixed order that does not depend on the order in which functions
    // were declared.
    std::vector<BuildFunction> requests = functions;
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    std::vector<std::string> args;
    for (const auto& r : requests) {
        args.push_back("--function");
        args.push_back(r.ID + "=" + r.Entrypoint);
    }
    // Failure to locate the Workspace site-packages is returned as an error before any process is
    // started.
    VX_ASSIGN_OR_RETURN(std::string site_packages, workspaceFunctionSitePackages());

    Command dump;
    dump.Name = "vexamoor-schema-dump";
    dump.Executable = runtime.Executable;
    dump.Args = std::move(args);
    dump.Dir = root;
    dump.Env = {"VEXAMOOR_WORKSPACE_SITE_PACKAGES=" + site_packages};
    dump.CaptureStdout = true;
    dump.MaxOutputBytes = kDumpOutputBytes;
    // The stdout bound is the aggregate schema limit plus 1 MiB. With the limit set to 10,
    // anything past 1048586 bytes is truncated and rejected below.
    dump.MaxStdoutBytes = max_function_schemas_bytes + kDumpOutputBytes;
    VX_ASSIGN_OR_RETURN(CommandResult r, runFunctionSchemaDump(dump));
    // runFunctionSchemaDump has already added a diagnostic. Returning ok lets the Build go on
    // collecting diagnostics.
    if (stopped) return errs::ok();
    if (r.ExitCode != 0) {
        addDiagnostic("build_function_schema_dump_failed", "",
                      dump.Name + " exited with status " + std::to_string(r.ExitCode));
        return errs::ok();
    }
    if (r.StdoutTruncated) {
        addDiagnostic("build_function_schema_dump_invalid", "",
                      "schema dump protocol output exceeded the bounded capture limit");
        return errs::ok();
    }
    FunctionSchemaDumpEnvelope envelope;
    // When nothing was captured on stdout, the combined output is parsed instead, so a launcher
    // that writes the protocol on stderr is still accepted.
    if (!decodeFunctionSchemaEnvelope(r.Stdout.empty() ? r.Output : r.Stdout, requests, envelope)) return errs::ok();

    std::vector<CapturedFunctionSchema> captured;
    bool failed = false;
    int64_t total = 0;
    // The loop keeps going after a failure so that every bad Function gets its diagnostic in one
    // run. Nothing is promoted unless all of them pass.
    for (const auto& req : requests) {
        // at() cannot miss here because the envelope check matched the returned ids against the
        // requested ones.
        const DumpEntry entry = decode_entry(envelope.functions.at(req.ID));
        if (!entry.openapi) {
            addDiagnostic("build_function_schema_dump_invalid", req.Entrypoint,
                          entry.error ? "schema dump Function entry is invalid: " + errs::text(entry.error)
                                      : "schema dump Function entry is invalid");
            failed = true;
            continue;
        }
        auto canonical = canonicalOpenAPIValue(*entry.openapi);
        if (!canonical.ok()) {
            addDiagnostic("build_function_openapi_invalid", req.Entrypoint,
                          "captured Function OpenAPI is invalid: " + errs::text(canonical.error()));
            failed = true;
            continue;
        }
        // The MCP body-shape rule applies only from spec version 4 and only to Functions marked
        // MCP-exposed. That function adds its own diagnostics.
        if (spec_version >= 4 && req.MCPExposed && !validateMCPFunctionBodyShapes(canonical->document, req.Entrypoint)) {
            failed = true;
            continue;
        }
        const int64_t size = int64_t(canonical->bytes.size());
        // The limit is exclusive, so a document exactly max_function_schema_bytes long is
        // accepted.
        if (size > max_function_schema_bytes) {
            addDiagnostic("build_function_schema_too_large", req.Entrypoint,
                          "the canonical Function OpenAPI contains " + std::to_string(size) + " bytes, above the " +
                              std::to_string(max_function_schema_bytes) + "-byte per-Function limit");
            failed = true;
            continue;
        }
        Artifact artifact = schema_artifact(canonical->bytes);
        captured.push_back({req.ID, req.Entrypoint, std::move(canonical->bytes), std::move(artifact)});
        total += size;
    }
    if (failed) return errs::ok();
    // The aggregate check runs only after every Function passed. Like the per-Function check, a
    // total exactly at the limit is accepted.
    if (total > max_function_schemas_bytes) {
        addDiagnostic("build_function_schemas_total_too_large", "",
                      "the Build's canonical Function OpenAPI artifacts contain " + std::to_string(total) +
                          " bytes, above the " + std::to_string(max_function_schemas_bytes) +
                          "-byte aggregate limit");
        return errs::ok();
    }
    VX_RETURN_IF_ERROR(promoteFunctionSchemas(captured));
    // function_schemas is filled only after promotion succeeded, so on any error it stays
    // unchanged.
    for (auto& c : captured) function_schemas.push_back({c.functionID, std::move(c.artifact)});
    return errs::ok();
}

errs::Status Builder::promoteFunctionSchemas(const std::vector<CapturedFunctionSchema>& schemas) {
    ports::TreeWriter& w = *files.writer;
    if (auto st = w.MkdirAll(output_dir, 0755); !st.ok()) {
        return errs::wrap_prefix("create Build output for Function schemas", st.error());
    }
    // Refuses a symlinked <out>/functions before anything is staged, so nothing is written through
    // the link.
    VX_RETURN_IF_ERROR(rejectSymlinkComponents(*files.fs, output_dir, "functions"));
    // The stage lives inside output_dir so that the final Rename stays within one directory tree.
    auto made = w.MkdirTemp(output_dir, ".function-schemas-stage-*");
    if (!made.ok()) return errs::wrap_prefix("create Function schema staging directory", made.error());
    const std::string stage = *made;
    // promoted and stage are captured by reference below, so the cleanup sees their final values
    // on every return path.
    bool promoted = false;
    // The staging directory goes with everything in it unless it was promoted.
    struct Cleanup {
        ports::TreeWriter& w;
        const std::string& stage;
        const bool& promoted;
        ~Cleanup() {
            // After a successful promotion the stage path no longer exists, so skipping removal is
            // also what keeps the new tree in place.
            if (!promoted) (void)w.RemoveAll(stage);
        }
    } cleanup{w, stage, promoted};

    // Made owner-only; published like every other Build output directory.
    if (auto st = w.Chmod(stage, 0755); !st.ok()) {
        return errs::wrap_prefix("create Function schema staging directory", st.error());
    }
    for (const auto& s : schemas) {
        const std::string dir = paths::join(stage, s.functionID);
        if (auto st = w.MkdirAll(dir, 0755); !st.ok()) {
            return errs::wrap_prefix("create staged Function schema artifact directory", st.error());
        }
        if (auto st = w.WriteFile(paths::join(dir, "openapi.json"), s.canonical, 0644); !st.ok()) {
            return errs::wrap_prefix("write staged Function schema artifact", st.error());
        }
    }

    // The whole functions tree is replaced, so directories of Functions that are not in this Build
    // disappear.
    const std::string target = paths::join(output_dir, "functions");
    std::string backup;
    auto existing = files.fs->Lstat(target);
    // A target that does not exist (the first Build) is fine and leaves backup empty. Any other
    // Lstat failure aborts before the old tree is touched.
    if (!existing.ok() && !errs::is_not_exist(existing.error())) {
        return errs::wrap_prefix("inspect existing Function schema artifacts", existing.error());
    }
    if (existing.ok()) {
        // MkdirTemp reserves a unique name, which is then removed so that Rename can move the old
        // tree onto a path that does not exist.
        auto reserved = w.MkdirTemp(output_dir, ".function-schemas-backup-*");
        if (!reserved.ok()) return errs::wrap_prefix("reserve Function schema rollback path", reserved.error());
        backup = *reserved;
        if (auto st = w.RemoveAll(backup); !st.ok()) {
            return errs::wrap_prefix("prepare Function schema rollback path", st.error());
        }
        if (auto st = w.Rename(target, backup); !st.ok()) {
            return errs::wrap_prefix("stage existing Function schemas for rollback", st.error());
        }
    }
    // On failure the old tree is renamed back. If that also fails, the error carries both messages
    // and the old tree remains under the backup name. In either case the stage is removed by the
    // cleanup.
    if (auto st = w.Rename(stage, target); !st.ok()) {
        if (!backup.empty()) {
            if (auto restore = w.Rename(backup, target); !restore.ok()) {
                return errs::wrap("promote Function schemas: " + errs::text_parts(st.error()) +
                                      "; restore prior artifacts: " + errs::text_parts(restore.error()),
                                  restore.error());
            }
        }
        return errs::wrap_prefix("promote Function schemas", st.error());
    }
    promoted = true;
    if (!backup.empty()) {
        // At this point the new tree is already in place. A failure here is still returned as an
        // error, so the caller does not record the artifacts.
        if (auto st = w.RemoveAll(backup); !st.ok()) {
            return errs::wrap_prefix("remove replaced Function schema artifacts", st.error());
        }
    }
    return errs::ok();
}

}  // namespace vexamoor::functionbuild
