/*
 * Stores a resolved Workspace Model into the loop, reports it, prints supervision events and
 * refreshes the checkout's git identity. The slow work (encoding, planning, reading generated
 * clients, running git) happens before the loop's lock is taken, and the results are written under
 * it in one step. reportModel prints plan counts that storeModel stored, so it is meant to follow
 * storeModel.
 */
#include "domains/dev/lifecycle.h"

#include "domains/dev/generation.h"
#include "domains/dev/git_identity.h"
#include "domains/dev/loop_lines.h"
#include "domains/dev/plan.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::dev {

void storeModel(loop& l, const workspacemodel::Model& model) {
    auto encoded = workspacemodel::CanonicalJSON(model);
    Plan plan = BuildPlan(model);
    std::map<std::string, bool> stale;
    // The staleness check needs a resolved contract and a file tree. A failed check is printed and
    // leaves the staleness map empty.
    if (model.contract.resolved && l.tree) {
        auto checked = generatedClientStaleness(*l.tree, model, l.root);
        if (!checked.ok()) {
            l.output->line("generated client check: " + errs::text(checked.error()));
        } else {
            stale = *checked;
            for (const auto& [slug, isStale] : stale) {
                if (isStale) {
                    l.output->line("app " + slug +
                                   ": the committed generated client is stale for this revision; regenerate and "
                                   "review it");
                }
            }
        }
    }
    std::lock_guard lk(l.mu);
    l.plan = std::move(plan);
    l.runtimeError = nullptr;
    l.generatedStale = std::move(stale);
    l.modelJSON = encoded.ok() ? *encoded : std::string();
    // The generation is raised only from 0, so later stores keep it, and the digest is recomputed
    // from the new JSON with it.
    if (l.generation == 0) l.generation = 1;
    l.generationDigest = digest(l.modelJSON, l.generation, {});
    if (l.selectedApp.empty()) {
        std::string first;
        // Picks the smallest supported slug in byte order. For example, with alpha unsupported and
        // beta and zeta supported, beta is chosen.
        for (const auto& app : l.plan.Apps) {
            if (app.Supported && (first.empty() || app.Slug < first)) first = app.Slug;
        }
        l.selectedApp = first;
    }
}

void reportModel(loop& l, const workspacemodel::Model& model) {
    for (const auto& d : model.diagnostics) {
        l.output->line(diagnosticLine(d.severity.value, d.code.value, d.path, d.message));
    }
    // Counts are copied under the lock so the model line reflects one plan, and the printing
    // happens after the lock is released.
    size_t apps, functions, queries;
    {
        std::lock_guard lk(l.mu);
        apps = l.plan.Apps.size();
        functions = l.plan.Functions.size();
        queries = l.plan.Queries.size();
    }
    l.output->line(modelLine(apps, functions, queries));
}

void notifyEvent(loop& l, const Event& event) {
    if (auto text = eventLine(event.Kind, event.Slug, event.State, event.Detail, event.Halted)) l.output->line(*text);
}

void refreshGitIdentity(const ctx::Context& c, loop& l) {
    // Without a process runner git cannot be run, so the stored identity stays as it was.
    if (!l.runner) return;
    const gitIdentityReading reading = readGitIdentity(c, *l.runner, l.environment, l.root);
    if (!reading.headRead) return;
    std::lock_guard lk(l.mu);
    l.sourceSHA = reading.sourceSHA;
    if (reading.statusRead) l.dirty = reading.dirty;
}

}  // namespace vexamoor::dev
