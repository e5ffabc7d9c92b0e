// Contract migration: contract 1 to 2 in one transaction. The root marker and
// App metadata gain their identities by text edits that keep every other
// byte; Function declarations through the extractor. The complete result is
// first resolved in a private temporary copy, and only a valid contract-2
// copy lets the commit happen.
#include <re2/re2.h>

#include <map>
#include <set>

#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "domains/dev/discovery.h"
#include "domains/scaffold/internal.h"
#include "domains/scaffold/scaffold.h"
#include "text/text.h"
#include "uuid/uuid.h"
#include "workspace-templates/templates.h"

namespace vexamoor::scaffold {

namespace wm = workspacemodel;

namespace {

using internal::wrapped;

// With (?m), ^ and $ match at every line boundary, so only a line holding nothing but optional
// blanks, contract, =, the value 1 and trailing blanks matches; "contract = 10" or "contract = 1 #
// note" do not.
const RE2& contractV1Marker() {
    // The whole line, its lead up to the value, and the blanks after it.
    static const RE2 re("(?m)^(([ \t]*contract[ \t]*=[ \t]*)1([ \t]*))$");
    return re;
}

// Matches a line that starts with [app] in column one, optionally followed by blanks and a #
// comment; the single capture is that whole line, so its end is where the id line is inserted. An
// indented header or [app.x] does not match.
const RE2& appHeader() {
    static const RE2 re("(?m)^(\\[app\\][ \t]*(?:#[^\r\n]*)?)$");
    return re;
}

}  // namespace

// Every match is visited in order and its offsets are taken relative to marker. Example: "name =
// \"w\"\ncontract = 1\n" yields lead "contract = " and empty trail, and the result is "name =
// \"w\"\ncontract = 2\n" with every other byte kept.
std::optional<std::string> replaceContractV1(std::string_view marker) {
    re2::StringPiece input(marker.data(), marker.size());
    re2::StringPiece whole, lead, trail;
    size_t count = 0;
    size_t start = 0, end = 0;
    std::string keepLead, keepTrail;
    // FindAndConsume moves input past each match, so the loop walks every matching line exactly
    // once.
    while (RE2::FindAndConsume(&input, contractV1Marker(), &whole, &lead, &trail)) {
        // A second contract-1 line makes the edit ambiguous, so the scan stops at once without
        // editing.
        if (++count > 1) return std::nullopt;
        // The captured pieces point into marker's own buffer, so the pointer difference is the
        // byte offset of the line.
        start = static_cast<size_t>(whole.data() - marker.data());
        end = start + whole.size();
        keepLead = std::string(lead);
        keepTrail = std::string(trail);
    }
    // No matching line at all also yields nothing; the caller turns that into exit code 2.
    if (count != 1) return std::nullopt;
    // The line's newline is not part of the match, so it survives in the suffix after end.
    return std::string(marker.substr(0, start)) + keepLead + "2" + keepTrail + std::string(marker.substr(end));
}

// Empty metadata gets a fresh table. Otherwise every [app] header line is located: more than one
// is refused with exit code 2, none puts a new table in front, and exactly one gets the id line
// right after the header so id becomes its first key.
errs::Result<std::string> addAppIdentity(std::string_view metadata, std::string_view id) {
    const std::string idLine = "id = \"" + std::string(id) + "\"";
    if (metadata.empty()) return "[app]\n" + idLine + "\n";
    re2::StringPiece input(metadata.data(), metadata.size());
    re2::StringPiece header;
    std::vector<size_t> ends;
    while (RE2::FindAndConsume(&input, appHeader(), &header)) {
        // Stores the end offset of the header line, which is the position of its newline or the
        // end of the text.
        ends.push_back(static_cast<size_t>(header.data() - metadata.data()) + header.size());
    }
    if (ends.size() > 1) return clierr::New(2, "App metadata contains more than one [app] table");
    // The new table goes in front, followed by a blank line, so no existing key can end up inside
    // it.
    if (ends.empty()) return "[app]\n" + idLine + "\n\n" + std::string(metadata);
    // Example: "[app]\ntitle = \"x\"\n" gives ends[0] = 5, so the result is "[app]" + "\nid =
    // \"<id>\"" + "\ntitle = \"x\"\n".
    return std::string(metadata.substr(0, ends[0])) + "\n" + idLine + std::string(metadata.substr(ends[0]));
}

// Collects every path the resolver reads: the root marker, the root package and lock files when
// there are Apps, the Python project and lock when there are Functions, each App's metadata,
// entrypoint, Vite config and index, each Function entrypoint, and each Query SQL and schema. It
// then copies the planned or on-disk bytes into a private temporary directory and resolves that
// copy.
errs::Status Service::preflightMigration(const ctx::Context& c, const std::string& root, const wm::Model& model,
                                         const std::vector<plannedFile>& plan) {
    std::map<std::string, const plannedFile*> byPath;
    // A path in the plan takes its planned content instead of the checkout's bytes, so the copy
    // shows the Workspace as it would be after the commit.
    for (const auto& f : plan) byPath[f.path] = &f;
    std::set<std::string> paths = {"vexamoor.toml"};
    if (!model.apps.empty()) paths.insert({"package.json", "pnpm-lock.yaml"});
    if (!model.functions.empty()) paths.insert({"pyproject.toml", "uv.lock"});
    for (const auto& a : model.apps) {
        paths.insert(a.path + "/vexamoor.toml");
        paths.insert(a.entrypoint);
        if (a.vite_config) paths.insert(*a.vite_config);
        if (a.index_html) paths.insert(*a.index_html);
    }
    for (const auto& f : model.functions) paths.insert(f.entrypoint);
    for (const auto& q : model.queries) {
        paths.insert(q.path);
        paths.insert(q.schema_path);
    }

    auto dir = system_.MakePrivateTempDir("vexamoor-contract-v2-preflight-");
    if (!dir.ok()) return wrapped("create Contract v2 migration preflight", dir.error());
    // The copy is removed on every return below, successful or not.
    const TempDirectory removeCopy(system_, *dir);

    for (const auto& rel : paths) {
        std::string content;
        if (auto it = byPath.find(rel); it != byPath.end()) {
            content = it->second->content;
        } else {
            auto bytes = files_.ReadFile(text::join_path(root, rel));
            if (!bytes.ok()) {
                // Only a missing App metadata file is tolerated. The root marker has no leading
                // slash and so never takes this path.
                if (errs::is_not_exist(bytes.error()) && rel.ends_with("/vexamoor.toml")) continue;
                return wrapped("read migration preflight source " + errs::outside(rel), bytes.error());
            }
            content = std::move(*bytes);
        }
        // Missing parents are made owner-only, like the copy itself.
        auto st = system_.WriteAtomic(text::join_path(*dir, rel), content, 0644);
        if (!st.ok()) return wrapped("write migration preflight source " + errs::outside(rel), st.error());
    }
    // Resolution uses the same model ports but is rooted at the copy, so the checkout itself is
    // never read as the result.
    auto copy = wm::Resolve(c, model_, *dir);
    if (!copy.ok()) {
        return clierr::New(
            2, "resolve the proposed Contract v2 Workspace before writing: " + errs::text_parts(copy.error()));
    }
    std::vector<std::string> errors;
    for (const auto& d : copy->diagnostics) {
        // Only error-severity diagnostics block the migration; warnings in the copy are ignored
        // here.
        if (d.severity.value == wm::kError.value) errors.push_back(d.code.value + " " + d.path + ": " + d.message);
    }
    // All three conditions must hold: the contract resolved, it reads 2, and there are no errors.
    if (copy->contract.resolved && copy->contract.version == 2 && errors.empty()) return errs::ok();
    // When the contract failed without any error diagnostic, a generic reason is given so the
    // message is never empty.
    return clierr::New(2, "the proposed Contract v2 Workspace is invalid; nothing was written: " +
                              errs::outside((errors.empty() ? std::string("Workspace Contract v2 did not resolve")
                                                            : text::join(errors, "; "))));
}

// Order: find the root, settle or refuse an interrupted transaction, resolve, refuse error
// diagnostics, then plan the marker edit, App metadata ids, Function ids and clients. The plan is
// preflighted on a copy before apply writes anything.
errs::Result<Result> Service::Migrate(const ctx::Context& c, const Options& opts) {
    VX_ASSIGN_OR_RETURN(const std::string start, startDirectory(opts.Directory));
    auto found = dev::FindWorkspaceRoot(system_, start);
    if (!found.ok()) {
        return clierr::New(4,
                           "not inside an initialized Workspace checkout -- no vexamoor.toml bootstrap marker "
                           "found above " +
                               errs::outside(start) + "; run `vexamoor workspace init` first");
    }
    const std::string root = *found;
    // A dry run must not write, so it only refuses when a transaction is pending instead of
    // recovering it.
    if (opts.DryRun) {
        auto pending = files_.HasPendingFilesAtomic(root);
        if (!pending.ok()) {
            return wrapped("inspect interrupted Workspace migration transaction in " + errs::outside(root),
                           pending.error());
        }
        if (*pending) {
            return clierr::New(2, "an interrupted Workspace migration transaction in " + errs::outside(root) +
                                      " needs recovery; rerun `vexamoor workspace migrate` without --dry-run first");
        }
    } else {
        // A real run recovers first, so the Model below is read from settled files.
        const dev::TransactionLookup recovered = dev::RecoverNearestSourceTransaction(files_, root);
        if (recovered.error) {
            return wrapped("recover an interrupted Workspace migration in " + errs::outside(root), recovered.error);
        }
    }
    auto resolved = wm::Resolve(c, model_, root);
    if (!resolved.ok()) {
        return clierr::New(1, "resolve the Workspace before migration: " + errs::text_parts(resolved.error()));
    }
    const wm::Model& model = *resolved;
    if (!generate::errorDiagnostics(model).empty()) {
        return clierr::New(2, "refusing to migrate a Workspace with error diagnostics; repair identities and "
                              "contract metadata first");
    }
    // An already-migrated Workspace returns a report with no changes, so the command can be rerun.
    if (model.contract.version == 2) return report(c, root, {});
    if (model.contract.version != 1) {
        return clierr::New(2, "Workspace Contract " + errs::Message::own(std::to_string(model.contract.version)) +
                                  " cannot be migrated by this CLI");
    }

    std::vector<plannedFile> plan;
    auto marker = files_.ReadFile(text::join_path(root, "vexamoor.toml"));
    if (!marker.ok()) return wrapped("read vexamoor.toml", marker.error());
    auto rewritten = replaceContractV1(*marker);
    if (!rewritten) return clierr::New(2, "vexamoor.toml does not contain the canonical Contract v1 marker");
    // The bytes just read are the only accepted earlier version, so apply replaces the marker only
    // while it still holds exactly those bytes.
    plan.push_back(plannedFile{"vexamoor.toml", std::move(*rewritten), {*marker}, false});

    // The future Model mirrors what the planned files will say, so the clients generated from it
    // match the commit.
    wm::Model future = model;
    future.contract.version = 2;
    for (auto& a : future.apps) {
        const std::string rel = a.path + "/vexamoor.toml";
        std::string bytes;
        // A missing metadata file leaves bytes empty, and addAppIdentity then creates a fresh
        // [app] table.
        if (auto read = files_.ReadFile(text::join_path(root, rel)); read.ok()) {
            bytes = std::move(*read);
        } else if (!errs::is_not_exist(read.error())) {
            return wrapped("read " + errs::outside(rel), read.error());
        }
        const std::string id = uuid::random_string();
        auto withID = addAppIdentity(bytes, id);
        if (!withID.ok()) return clierr::New(2, errs::text(withID.error()));
        plan.push_back(plannedFile{rel, std::move(*withID), {bytes}, false});
        a.id = id;
        // An App without a metadata record gets one that points at the file being created, keeping
        // the future Model consistent with the plan.
        if (!a.metadata) {
            a.metadata = wm::AppMetadata{};
            a.metadata->path = rel;
        }
        a.metadata->id = id;
    }
    for (auto& f : future.functions) {
        auto source = files_.ReadFile(text::join_path(root, f.entrypoint));
        if (!source.ok()) return wrapped("read " + errs::outside(f.entrypoint), source.error());
        const std::string id = uuid::random_string();
        // The Function declaration edit is delegated to the extractor, with the Function's slug
        // and its new id.
        auto withID = wm::AddFunctionIdentity(c, model_, *source, f.slug, id);
        if (!withID.ok()) return clierr::New(2, errs::text(withID.error()));
        plan.push_back(plannedFile{f.entrypoint, std::move(*withID), {*source}, false});
        f.id = id;
        if (f.declaration) f.declaration->id = id;
    }
    // Migration renders no Query files, so every Query's source is read from the checkout.
    VX_ASSIGN_OR_RETURN(const generate::Sources sources, querySources(root, future, {}));
    VX_ASSIGN_OR_RETURN(const auto clients, generation_.Plan(root, future, &sources));
    // Clients are machine-owned: any regular file already at that path is replaced.
    for (const auto& client : clients) plan.push_back(plannedFile{client.Path, client.Content, {}, true});
    // The preflight also runs in a dry run; it writes only into its temporary copy.
    VX_RETURN_IF_ERROR(preflightMigration(c, root, model, plan));
    VX_ASSIGN_OR_RETURN(Result out, apply(c, root, plan, opts));
    out.next_steps = {"Review and commit the Contract v2 identity migration; this command did not push or publish "
                      "anything."};
    return out;
}

}  // namespace vexamoor::scaffold
