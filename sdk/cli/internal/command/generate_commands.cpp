// The generate command: one run of the generation service, its result, and
// exit status 1 when --check finds drift.
#include "command/generate_commands.h"

#include <algorithm>
#include <cstdio>

#include "command/exit.h"
#include "command/tree_tables.h"
#include "domains/generate/generate.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// Two flags only, so a positional word such as "generate apps" is refused at decode; --check is
// boolean, so a value like --check=maybe fails to decode as well.
constexpr Flag kGenerateFlags[] = {
    {.name = "directory", .help = kDiscoveryDirHelp, .local = true},
    {.name = "check", .help = "Check for generated-client drift without writing anything.", .kind = K::kBool},
};
}  // namespace

// Binds the record's field table to run_generate, so a decoded generateCommand is handed straight
// to the run function.
constexpr Leaf kGenerate =
    make_leaf<kGenerateFields, run_generate>({LeafId::kGenerate, "generateCommand", {}, kGenerateFlags});

errs::Status run_generate(RuntimeContext& rt, generate::Service& svc, generateCommand cmd) {
    // A service failure returns here, before anything is rendered, so the caller gets that error
    // and never the drift exit.
    VX_ASSIGN_OR_RETURN(const generate::Result result,
                        svc.Run(rt.context, generate::Options{cmd.directory, cmd.check}));
    // The report is written before the drift check, so under --check the lines listing the changes
    // are already out when exit status 1 is returned.
    VX_RETURN_IF_ERROR(renderGenerateResult(rt, result.root, result.applied, result.changes, result.current));
    // Without --check the run returns ok whatever current says; only a check that finds the
    // clients not current turns into exit status 1.
    if (cmd.check && !result.current) return process_exit(1);
    return errs::ok();
}

errs::Status renderGenerateResult(RuntimeContext& rt, const std::string& root, bool applied,
                                  const std::vector<generate::Change>& changes, bool current) {
    const presentation::Renderer r{rt.output, rt.flags.output};
    // Any format other than table renders the whole result record (root, applied, changes,
    // current), which is how JSON and YAML get their documents.
    if (rt.flags.output != presentation::kTable) {
        return r.value(generate::Result{root, applied, changes, current});
    }
    // table_cell escapes control characters in the root, so an ESC byte in the path prints as the
    // four characters \x1b rather than reaching the terminal.
    const std::string shown_root = presentation::table_cell(root);
    // With no changes there is no list and no current/drift footer, just this one line.
    if (changes.empty()) return rt.output.write("No generated Workspace clients in " + shown_root + ".\n");
    // Sorts a copy by path so the caller's vector is untouched; changes b then a print as a then
    // b.
    std::vector<generate::Change> sorted = changes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const generate::Change& a, const generate::Change& b) { return a.path < b.path; });
    std::string text = (applied ? "Generated" : "Checked") + std::string(" Workspace clients in ") + shown_root + ":\n";
    for (const auto& c : sorted) {
        char action[32];
        // %-10s pads the action to ten columns: "create" gets four trailing blanks and "unchanged"
        // one, so after the separating blank the paths line up.
        std::snprintf(action, sizeof action, "%-10s", c.action.c_str());
        text += "  " + std::string(action) + " " + presentation::table_cell(c.path) + "\n";
    }
    // The footer depends only on current, so a run that wrote clients and left them current ends
    // with the "are current" line.
    text += current ? "\nGenerated Workspace clients are current.\n"
                    : "\nGenerated Workspace clients have drift. Run `vexamoor generate` to refresh them.\n";
    return rt.output.write(text);
}

}  // namespace vexamoor::command
