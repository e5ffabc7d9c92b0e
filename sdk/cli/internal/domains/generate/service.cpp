// The client generation service: start directory, interrupted transaction,
// Workspace root, Model, plan against the disk, and one transaction.
#include <algorithm>

#include "clierr/clierr.h"
#include "domains/generate/generate.h"
#include "errs/syserr.h"
#include "text/text.h"
#include "workspace-model/generate.h"

namespace vexamoor::generate {

namespace wm = workspacemodel;

namespace {

// Puts the message in front of the cause's text but keeps the cause attached, so its exit status
// survives. The tests inject a status-5 "permission denied" and get back "5 inspect …: permission
// denied".
errs::Error wrapped(const errs::Message& message, const errs::Error& cause) {
    return errs::wrap(message + ": " + errs::text_parts(cause), cause);
}

}  // namespace

// Severity is matched by exact value, so "Error" or "warning" entries are dropped. The stable sort
// orders by path, then code; entries equal in both keep the Model's order.
std::vector<wm::Diagnostic> errorDiagnostics(const wm::Model& model) {
    std::vector<wm::Diagnostic> out;
    for (const auto& d : model.diagnostics) {
        if (d.severity.value == wm::kError.value) out.push_back(d);
    }
    std::stable_sort(out.begin(), out.end(), [](const wm::Diagnostic& a, const wm::Diagnostic& b) {
        if (a.path != b.path) return a.path < b.path;
        return a.code.value < b.code.value;
    });
    return out;
}

errs::Result<std::vector<PlannedFile>> Service::Plan(const std::string& root, const wm::Model& model,
                                                     const Sources* sources) {
    // Picks the SQL source in this order: the caller's staged sources, then the file tree in
    // model_ (which reads each Query's SQL from disk), and otherwise an error. Any generator
    // failure becomes exit status 2.
    errs::Result<wm::GeneratedClients> clients =
        sources ? wm::GenerateClientFromSources(model, *sources)
        : model_.files ? wm::GenerateClient(*model_.files, model, root)
                       : errs::Result<wm::GeneratedClients>(errs::make("no file tree to read Query SQL through"));
    if (!clients.ok()) return clierr::New(2, "generate the Workspace client: " + errs::text_parts(clients.error()));

    std::vector<PlannedFile> out;
    out.reserve(clients->size());
    // Each generated client is classified against the disk. Lstat does not follow links, so a
    // symbolic link is refused even when it points at identical content.
    for (auto& [path, content] : *clients) {
        PlannedFile f;
        f.Path = path;
        f.Content = std::move(content);
        const std::string abs = text::join_path(root, path);
        auto info = files_.Lstat(abs);
        if (!info.ok()) {
            // Only "does not exist" means create. Any other inspection failure aborts the whole
            // plan with the cause's status.
            if (!errs::is_not_exist(info.error())) return wrapped("inspect " + errs::outside(path), info.error());
            f.Action = kCreate;
            f.Expected = ports::FileExpectation{false, ""};
        } else if (!info->is_regular()) {
            return clierr::New(2, errs::outside(path) +
                                      " is not a regular file; the generated Workspace client is machine-owned "
                                      "and must be a plain file");
        } else {
            auto current = files_.ReadFile(abs);
            if (!current.ok()) return wrapped("read " + errs::outside(path), current.error());
            f.Action = *current == f.Content ? kUnchanged : kUpdate;
            // The bytes just read become the write's expectation. The transaction then refuses to
            // commit if the destination changed between planning and writing.
            f.Expected = ports::FileExpectation{true, std::move(*current)};
        }
        out.push_back(std::move(f));
    }
    // The generator's map is ordered by path already; keep the promise explicit.
    std::sort(out.begin(), out.end(), [](const PlannedFile& a, const PlannedFile& b) { return a.Path < b.Path; });
    return out;
}

errs::Status Service::Write(const std::string& root, const std::vector<PlannedFile>& files) {
    std::vector<ports::FileWrite> writes;
    for (const auto& f : files) {
        // Unchanged clients are left out of the transaction. When every client is unchanged, an
        // empty transaction is still committed, as the CheckThenWriteThenCurrent test records.
        if (f.Action == kUnchanged) continue;
        writes.push_back(ports::FileWrite{text::join_path(root, f.Path), f.Content, 0644, f.Expected});
    }
    auto st = files_.WriteFilesAtomic(root, writes);
    if (!st.ok()) return wrapped("write generated Workspace clients", st.error());
    return errs::ok();
}

// An unresolved contract returns no changes without planning or opening a transaction. Run instead
// refuses such a Model with an error.
errs::Result<std::vector<Change>> Service::Apply(const std::string& root, const wm::Model& model) {
    std::vector<Change> changes;
    if (!model.contract.resolved) return changes;
    VX_ASSIGN_OR_RETURN(const std::vector<PlannedFile> plan, Plan(root, model));
    VX_RETURN_IF_ERROR(Write(root, plan));
    for (const auto& f : plan) changes.push_back(Change{f.Path, f.Action});
    return changes;
}

errs::Result<Result> Service::Run(const ctx::Context& c, const Options& opts) {
    // The starting directory, absolute and clean.
    std::string start = opts.Directory;
    // The working directory is only asked for when the start is empty or relative. A relative
    // start is joined onto it, and the result is cleaned, so "/t/a/../b" becomes "/t/b".
    if (start.empty() || start[0] != '/') {
        auto cwd = system_.WorkingDirectory();
        if (!cwd.ok()) {
            if (start.empty()) return clierr::New(2, "resolve working directory: " + errs::text_parts(cwd.error()));
            return clierr::New(
                2, "resolve directory " + errs::outside(text::quote(start)) + ": " + errs::text_parts(cwd.error()));
        }
        start = text::join_path(*cwd, start);
    }
    start = text::clean_path(start);

    // An interrupted transaction at or above the start.
    if (opts.Check) {
        // Check must not modify the checkout. It therefore only looks for a journal at or above
        // the start and refuses with exit 2 if one is found.
        const dev::TransactionLookup found = dev::FindNearestSourceTransaction(files_, start);
        if (found.error) {
            return wrapped("inspect interrupted generated-client transaction in " + errs::outside(found.directory),
                           found.error);
        }
        if (found.found) {
            return clierr::New(2, "an interrupted generated-client transaction in " + errs::outside(found.directory) +
                                      " needs recovery; run `vexamoor generate` without --check first");
        }
    } else {
        // Recovery happens before the root search and planning, so the plan reads a tree no
        // half-finished commit has touched.
        const dev::TransactionLookup recovered = dev::RecoverNearestSourceTransaction(files_, start);
        if (recovered.error) {
            return wrapped(
                "recover an interrupted generated-client transaction in " + errs::outside(recovered.directory),
                recovered.error);
        }
    }

    // Any failure to find the marker is reported as exit 4, whatever the underlying cause.
    auto root = dev::FindWorkspaceRoot(system_, start);
    if (!root.ok()) {
        return clierr::New(4, "not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above " +
                                  errs::outside(start) + "; run `vexamoor workspace init` first");
    }
    // Resolve failing is exit 1. A contract that resolves to nothing is a refusal with exit 2.
    auto model = wm::Resolve(c, model_, *root);
    if (!model.ok()) return clierr::New(1, "resolve the Workspace: " + errs::text_parts(model.error()));
    if (!model->contract.resolved) {
        return clierr::New(2, "the Workspace Contract in " + errs::outside(*root) +
                                  "/vexamoor.toml did not resolve, so nothing can be generated from it");
    }
    const auto errors = errorDiagnostics(*model);
    if (!errors.empty()) {
        std::vector<std::string> lines;
        // Each error diagnostic is rendered as "code path: message", in errorDiagnostics order,
        // and the lines are joined with "; ".
        for (const auto& d : errors) lines.push_back(d.code.value + " " + d.path + ": " + d.message);
        return clierr::New(
            2, "refusing to generate for a revision with error diagnostics: " + errs::outside(text::join(lines, "; ")));
    }

    VX_ASSIGN_OR_RETURN(const std::vector<PlannedFile> plan, Plan(*root, *model));
    Result out;
    out.root = *root;
    out.applied = !opts.Check;
    // current starts true and falls to false as soon as any client is create or update.
    out.current = true;
    for (const auto& f : plan) {
        out.changes.push_back(Change{f.Path, f.Action});
        if (f.Action != kUnchanged) out.current = false;
    }
    if (opts.Check) return out;
    // Cancellation is checked after planning and before the only write.
    if (c.done()) return c.err();
    VX_RETURN_IF_ERROR(Write(*root, plan));
    // A successful commit makes the disk match the plan, so current is true even though the
    // changes list still shows what was written.
    out.current = true;
    return out;
}

}  // namespace vexamoor::generate
