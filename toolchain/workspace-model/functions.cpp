// Function resolution: the scan of functions/, one extractor run over every
// Function's source, the findings as diagnostics, and the duplicate identity
// check of contract 2.
#include "text/text.h"
#include "workspace-model/extract.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// A slug directory whose entrypoint passed the file checks; candidates stay in scan order so
// results can be paired with them.
struct candidate {
    std::string slug;
    std::string dir;         // functions/<slug>
    std::string entrypoint;  // functions/<slug>/function.py
};

}  // namespace

errs::Status resolver::resolveFunctions() {
    VX_ASSIGN_OR_RETURN(const std::vector<std::string> names, areaEntries("functions"));
    std::vector<candidate> candidates;
    for (const auto& name : names) {
        // Cancellation is checked before each entry and again before each read.
        if (c.done()) return c.err();
        // Stray files and bad slugs are diagnosed inside resolveSlugDir, which then answers false.
        VX_ASSIGN_OR_RETURN(const bool usable, resolveSlugDir("functions", name, "function_stray_file",
                                                              "is not a Function directory", "function_slug_invalid"));
        if (!usable) continue;
        const std::string dir = "functions/" + name;
        const std::string entrypoint = dir + "/function.py";
        VX_ASSIGN_OR_RETURN(const ContainedFile entry, containedFile(entrypoint));
        // containedFile already reported this path (for example a link escaping the root), so no
        // second diagnostic is added.
        if (entry.reported) continue;
        if (entry.kind == FileKind::Absent) {
            error("function_entrypoint_missing", entrypoint, "fixed Function entrypoint function.py is missing");
            continue;
        }
        if (entry.kind == FileKind::Irregular) {
            error("function_entrypoint_invalid", entrypoint,
                  "fixed Function entrypoint function.py exists but is not a regular file");
            continue;
        }
        candidates.push_back({name, dir, entrypoint});
    }
    // Returning here means a checkout without Functions never looks for an interpreter.
    if (candidates.empty()) return errs::ok();

    // An interpreter named in the options is used without a probe.
    std::string python = opts.PythonInterpreter;
    if (python.empty()) {
        auto found = resolveExtractorPython(c, ports, opts.TempDir);
        if (!found.ok()) {
            if (c.done()) return c.err();
            // Only the no-compatible-interpreter case becomes a diagnostic; resolution then
            // continues with no Functions at all. Cancellation and any other failure end
            // resolution.
            if (!errs::is(found.error(), ErrNoCompatibleInterpreter())) return found.error();
            error("function_extractor_unavailable", "functions",
                  "no compatible CPython 3.12.x interpreter is available for hermetic declaration extraction; every "
                  "Function is excluded");
            return errs::ok();
        }
        python = *found;
    }

    // A source that is not UTF-8 cannot travel as text without changing its
    // bytes, and with them the declaration's texts and offset: it is reported
    // here and never sent.
    std::vector<extractorSource> sources;
    // Results exist only for sent sources, in sending order; this marks which candidates consumed
    // one.
    std::vector<bool> sent(candidates.size(), false);
    sources.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (c.done()) return c.err();
        VX_ASSIGN_OR_RETURN(std::string text, files.ReadFile(abs(candidates[i].entrypoint)));
        if (!text::valid_utf8(text)) continue;
        sent[i] = true;
        sources.push_back({candidates[i].slug, std::move(text)});
    }
    std::vector<extractorResult> results;
    if (!sources.empty()) {
        // One run covers every sent source, and any error from it ends resolution. The run has
        // already checked that the result count and ids match the sources.
        VX_ASSIGN_OR_RETURN(results, runExtractor(c, ports, python, opts.TempDir, model.contract.version, sources));
    }

    // Advances only for sent candidates, keeping results[next] paired with its candidate: if a was
    // skipped and b sent, b reads results[0].
    size_t next = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const candidate& cand = candidates[i];
        if (!sent[i]) {
            error("function_source_syntax", cand.entrypoint, std::string(kSourceNotUTF8));
            continue;
        }
        // Not const, so the declaration can be moved into the Function.
        extractorResult& r = results[next++];
        if (r.declaration) {
            Function f;
            f.id = r.declaration->id;
            f.slug = cand.slug;
            f.path = cand.dir;
            f.entrypoint = cand.entrypoint;
            f.declaration = std::move(r.declaration);
            model.functions.push_back(std::move(f));
            continue;
        }
        // Each finding becomes a diagnostic at the entrypoint, with its code mapped to a
        // diagnostic code.
        for (const auto& finding : r.findings) {
            error(findingDiagnosticCode(finding.code), cand.entrypoint, findingText(finding));
        }
    }
    // Runs after every Function is appended, so all holders of an id are compared.
    rejectDuplicateFunctionIdentities();
    return errs::ok();
}

void resolver::rejectDuplicateFunctionIdentities() {
    // Identities are compared only under contract 2.
    if (model.contract.version != 2) return;
    // Every Function that shares its id is dropped and reported, including the first: in the test
    // a and c go, b stays.
    dropSharedIdentities(model.functions, [&](const Function& f) {
        error("function_identity_duplicate", f.entrypoint,
              "Function id " + f.id + " is declared by more than one Function in this Workspace revision");
    });
}

}  // namespace vexamoor::workspacemodel
