// The scaffolding commands over the scaffold service.
#include "command/scaffold_commands.h"

#include <algorithm>
#include <cstdio>

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/prompt.h"
#include "command/tree_tables.h"
#include "domains/scaffold/scaffold.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

namespace {
using namespace tables;
constexpr Flag kInitFlags[] = {
    {.name = "directory", .help = "Directory to initialize. Defaults to the current directory.", .local = true},
    {.name = "dry-run", .help = kDryRunHelp, .kind = K::kBool},
};
constexpr Flag kMigrateFlags[] = {
    {.name = "directory", .help = kDiscoveryDirHelp, .local = true},
    {.name = "dry-run", .help = "Report the Contract migration without writing anything.", .kind = K::kBool},
};
// --template accepts only the four names in enums and defaults to blank; the decode test shows add
// app alone yields template "blank" and --template fancy is rejected.
constexpr Flag kAddAppFlags[] = {
    {.name = "template", .help = "Starter source to add; named templates include a reviewed placeholder Query.",
     .def = "blank", .enums = "blank,dashboard,list,detail"},
    {.name = "directory", .help = kDiscoveryDirHelp, .local = true},
    {.name = "dry-run", .help = kDryRunHelp, .kind = K::kBool},
};
// Shared by add function and add query, which have no --template; passing it to either fails to
// decode, as the test's add function f --template list case shows.
constexpr Flag kAddFlags[] = {
    {.name = "directory", .help = kDiscoveryDirHelp, .local = true},
    {.name = "dry-run", .help = kDryRunHelp, .kind = K::kBool},
};
// The slug is optional on the command line so that runAddWithOptions can ask for it on a terminal;
// a second positional, as in add query daily extra, is still rejected.
constexpr Arg kAddAppArgs[] = {
    {.name = "slug", .help = "App slug: lowercase letters, digits, and interior hyphens.", .required = false}};
constexpr Arg kAddFunctionArgs[] = {
    {.name = "slug", .help = "Function slug: lowercase letters, digits, and interior hyphens.", .required = false}};
constexpr Arg kAddQueryArgs[] = {
    {.name = "slug", .help = "Query slug: lowercase letters, digits, and interior hyphens.", .required = false}};

// Quoted in the usage errors and in the unknown-kind message, so the bare add refusal off a
// terminal ends with this exact list.
const std::string kKindList = "app, function, query";

// Upper-cases only an ASCII lowercase first letter, so "function" becomes "Function" for the
// prompt label; an empty or already capitalised string comes back unchanged.
std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// "<label>: " on standard error, then one answer line, trimmed.
errs::Result<std::string> promptLine(RuntimeContext& rt, const std::string& label) {
    // The label goes to the error stream, keeping prompts out of stdout, where records are
    // written.
    VX_RETURN_IF_ERROR(rt.errors.write(label + ": "));
    InputReader::Line line = rt.input.read_line(rt.context);
    const std::string answer = text::trim_space(line.text);
    // A read error is returned only when nothing usable was read; a failing read that still
    // delivered non-blank text returns that text, and a blank answer without error comes back
    // empty for the caller to default.
    if (line.error && answer.empty()) return line.error;
    return answer;
}

errs::Result<std::string> promptKind(RuntimeContext& rt) {
    std::string menu = "What do you want to add?\n";
    // Kinds and KindDescriptions are indexed together, so they must have the same length; each row
    // is numbered from 1 with the kind left-aligned in nine columns before its description.
    for (size_t i = 0; i < scaffold::Kinds.size(); ++i) {
        char row[128];
        std::snprintf(row, sizeof row, "  %zu) %-9s ", i + 1, scaffold::Kinds[i].c_str());
        menu += row + scaffold::KindDescriptions[i] + "\n";
    }
    VX_RETURN_IF_ERROR(rt.errors.write(menu));
    VX_ASSIGN_OR_RETURN(std::string answer, promptLine(rt, "Kind [1]"));
    // A blank answer picks the first kind, matching the [1] shown in the label.
    if (answer.empty()) answer = "1";
    for (size_t i = 0; i < scaffold::Kinds.size(); ++i) {
        // Either the 1-based number or the exact kind name selects a kind, so "2" picks Kinds[1];
        // "0" or a number past the end falls through to the error.
        if (answer == std::to_string(i + 1) || answer == scaffold::Kinds[i]) return scaffold::Kinds[i];
    }
    return clierr::New(2, "unknown resource kind " + text::quote(answer) + " -- choose one of: " + kKindList);
}

errs::Result<std::string> promptSlug(RuntimeContext& rt, const std::string& kind) {
    // Off a terminal, or under --no-input, a missing slug is a usage error naming the command form
    // instead of blocking on standard input.
    if (!interactiveInput(rt)) {
        return clierr::New(2, "a " + kind + " name is required: `vexamoor add " + kind + " <slug>`");
    }
    VX_ASSIGN_OR_RETURN(std::string slug, promptLine(rt, capitalised(kind) + " name"));
    // A blank answer is refused here rather than handed to the service.
    if (slug.empty()) return clierr::New(2, "a " + kind + " name is required");
    return slug;
}

errs::Status runAddWithOptions(RuntimeContext& rt, scaffold::Service& svc, const std::string& kind, std::string slug,
                               const std::string& directory, bool dryRun, const std::string& templateName) {
    // Only an empty slug triggers the prompt; a slug given on the command line goes to the service
    // without checks here.
    if (slug.empty()) {
        VX_ASSIGN_OR_RETURN(slug, promptSlug(rt, kind));
    }
    // Options are built positionally as directory, dry-run, template name; add function and add
    // query pass an empty template.
    VX_ASSIGN_OR_RETURN(const scaffold::Result result,
                        svc.Add(rt.context, kind, slug, scaffold::Options{directory, dryRun, templateName}));
    return renderScaffoldResult(rt, result);
}

}  // namespace

// --no-input wins even on a terminal, and piped standard input counts as non-interactive without
// the flag.
bool interactiveInput(RuntimeContext& rt) { return !rt.flags.no_input && rt.input.stdin_terminal(); }

constexpr Leaf kWorkspaceInit = make_leaf<kWorkspaceInitFields, run_workspace_init>(
    {LeafId::kWorkspaceInit, "workspaceInitCommand", {}, kInitFlags});
constexpr Leaf kWorkspaceMigrate = make_leaf<kWorkspaceMigrateFields, run_workspace_migrate>(
    {LeafId::kWorkspaceMigrate, "workspaceMigrateCommand", {}, kMigrateFlags});
constexpr Leaf kAdd = make_leaf<kAddFields, run_add>({LeafId::kAdd, "addCommand"});
constexpr Leaf kAddApp =
    make_leaf<kAddAppFields, run_add_app>({LeafId::kAddApp, "addAppCommand", kAddAppArgs, kAddAppFlags});
constexpr Leaf kAddFunction = make_leaf<kAddResourceFields, run_add_function>(
    {LeafId::kAddFunction, "addFunctionCommand", kAddFunctionArgs, kAddFlags});
constexpr Leaf kAddQuery =
    make_leaf<kAddResourceFields, run_add_query>({LeafId::kAddQuery, "addQueryCommand", kAddQueryArgs, kAddFlags});

// Init and migrate pass no template and print through renderScaffoldResult, so their dry-run text
// and exit status follow its rules.
errs::Status run_workspace_init(RuntimeContext& rt, scaffold::Service& svc, workspaceInitCommand cmd) {
    VX_ASSIGN_OR_RETURN(const scaffold::Result result,
                        svc.Init(rt.context, scaffold::Options{cmd.directory, cmd.dry_run, ""}));
    return renderScaffoldResult(rt, result);
}

errs::Status run_workspace_migrate(RuntimeContext& rt, scaffold::Service& svc, workspaceMigrateCommand cmd) {
    VX_ASSIGN_OR_RETURN(const scaffold::Result result,
                        svc.Migrate(rt.context, scaffold::Options{cmd.directory, cmd.dry_run, ""}));
    return renderScaffoldResult(rt, result);
}

errs::Status run_add_app(RuntimeContext& rt, scaffold::Service& svc, addAppCommand cmd) {
    return runAddWithOptions(rt, svc, "app", cmd.slug, cmd.directory, cmd.dry_run, cmd.template_name);
}

errs::Status run_add_function(RuntimeContext& rt, scaffold::Service& svc, addResourceCommand cmd) {
    return runAddWithOptions(rt, svc, "function", cmd.slug, cmd.directory, cmd.dry_run, "");
}

errs::Status run_add_query(RuntimeContext& rt, scaffold::Service& svc, addResourceCommand cmd) {
    return runAddWithOptions(rt, svc, "query", cmd.slug, cmd.directory, cmd.dry_run, "");
}

// Off a terminal this fails before any prompt or service call. On a terminal it asks for the kind,
// then the slug, then a confirmation; a declined confirmation exits 1 without adding, and the add
// uses default-constructed Options rather than any flags.
errs::Status run_add(RuntimeContext& rt, scaffold::Service& svc, addCommand) {
    if (!interactiveInput(rt)) {
        return clierr::New(2, "`vexamoor add` needs a resource kind when it is not run in a terminal: " + kKindList);
    }
    VX_ASSIGN_OR_RETURN(const std::string kind, promptKind(rt));
    VX_ASSIGN_OR_RETURN(const std::string slug, promptSlug(rt, kind));
    VX_ASSIGN_OR_RETURN(const bool yes,
                        confirm(rt.prompt_io(), "Add " + kind + " " + text::quote(slug) + " to this Workspace?"));
    if (!yes) return process_exit(1);
    VX_ASSIGN_OR_RETURN(const scaffold::Result result, svc.Add(rt.context, kind, slug, scaffold::Options{}));
    return renderScaffoldResult(rt, result);
}

errs::Status renderScaffoldResult(RuntimeContext& rt, const scaffold::Result& result) {
    // Exit status 1 only for a result that was applied but is not ready; dry runs exit 0 even when
    // they carry problems.
    const bool failed = result.applied && !result.ready;
    // Any non-table format prints the whole result document first, so the document appears even
    // when the exit status is 1.
    if (rt.flags.output != presentation::kTable) {
        VX_RETURN_IF_ERROR((presentation::Renderer{rt.output, rt.flags.output}.value(result)));
        return failed ? process_exit(1) : errs::ok();
    }
    const auto cell = [](const std::string& s) { return presentation::table_cell(s); };
    const auto padded = [](const std::string& s, int width) {
        // Pads with spaces up to width but never truncates: a longer value is kept whole and
        // pushes later columns right, as the test's long parameter name shows.
        return s.size() >= static_cast<size_t>(width) ? s : s + std::string(width - s.size(), ' ');
    };
    std::string out = std::string(result.applied ? "Wrote" : "Would write") + " in " + cell(result.root) + ":\n";
    // A sorted copy leaves the result untouched; byte-wise path order puts uppercase first, so
    // Apps.txt sorts before apps/x.
    std::vector<scaffold::Change> sorted = result.changes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const scaffold::Change& a, const scaffold::Change& b) { return a.path < b.path; });
    for (const auto& c : sorted) out += "  " + padded(cell(c.action), 10) + " " + cell(c.path) + "\n";
    // A dry run stops after the change list: parameters, diagnostics and next steps are not
    // printed.
    if (!result.applied) {
        out += "\nDry run: nothing was written.\n";
        return rt.output.write(out);
    }
    if (!result.parameters.empty()) {
        out += "\nParameters:\n";
        for (const auto& p : result.parameters) {
            out += "  $" + padded(cell(p.name), 18) + " " + padded(cell(p.type), 12) + " " + cell(p.evidence) + "\n";
        }
    }
    // Diagnostics are listed only when the result is not ready.
    if (result.ready) {
        out += "\nWorkspace resolves with no problems.\n";
    } else {
        out += "\nWorkspace has problems:\n";
        for (const auto& d : result.diagnostics) {
            out += "  " + padded(cell(d.severity), 7) + " " + padded(cell(d.code), 32) + " " + cell(d.path) + ": " +
                   cell(d.message) + "\n";
        }
    }
    if (!result.next_steps.empty()) {
        out += "\nNext:\n";
        for (const auto& step : result.next_steps) out += "  - " + cell(step) + "\n";
    }
    VX_RETURN_IF_ERROR(rt.output.write(out));
    return failed ? process_exit(1) : errs::ok();
}

}  // namespace vexamoor::command
