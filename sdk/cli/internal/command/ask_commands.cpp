// The ask command: the question goes to the ask service with the root
// Workspace reference and profile; the answer is written verbatim under JSON,
// re-encoded without losing number precision under YAML, and as a short
// report for people. An "unsupported" answer exits 9 once it is printed.
#include "command/ask_commands.h"

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/tree_tables.h"
#include "domains/ask/ask.h"
#include "json/value.h"
#include "presentation/exact_numbers.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// The question is the single positional argument.
constexpr Arg kAskArgs[] = {{.name = "question", .help = "Question to ask in plain language."}};
// The default "6" matches askCommand::max_steps, so the help text and a record decoded without the
// flag agree.
constexpr Flag kAskFlags[] = {
    {.name = "max-steps", .help = "Maximum reasoning steps the service may take.", .kind = K::kInt, .def = "6"}};
}  // namespace

constexpr Leaf kAsk = make_leaf<kAskFields, run_ask>({LeafId::kAsk, "askCommand", kAskArgs, kAskFlags, kWs});

namespace {

// Platform text for a terminal: each line with its controls made visible.
std::string terminal_lines(std::string_view s) {
    // Each piece between newlines is escaped on its own, and the newlines stay literal. For
    // example, "a\tb\nc" gives the escaped "a\tb", a real newline, then "c". An npos length passes
    // the rest of the string as the last piece.
    std::string out;
    size_t i = 0;
    while (true) {
        const size_t nl = s.find('\n', i);
        out += text::escape_controls(s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i));
        if (nl == std::string_view::npos) return out;
        out += '\n';
        i = nl + 1;
    }
}

// Trimmed text that is not empty wins over the kind. Text of "  " with kind "table" trims to empty
// and gives "Result:".
std::string answer_text(const ports::AskAnswer& a) {
    std::string t = text::trim_space(a.Text);
    if (!t.empty()) return terminal_lines(t);
    if (a.Kind == "no_data") return "No data answered that question.";
    if (a.Kind == "unsupported") return "That question is not supported.";
    if (a.Kind == "table") return "Result:";
    return "The service returned no answer text.";
}

// Writes nothing when there is neither SQL nor a chosen Workspace. Otherwise it writes a blank
// line, each SQL line indented by two spaces, then the Workspace line. For example, "select n,\n
// big\nfrom t" becomes "  select n,\n    big\n  from t\n".
errs::Status render_context(iox::Writer& out, const ports::AskAnswer& a) {
    const std::string sql = text::trim_space(a.SQL);
    const std::string chosen = text::trim_space(a.Workspace.Chosen);
    if (sql.empty() && chosen.empty()) return errs::ok();
    std::string b = "\n";
    if (!sql.empty()) {
        b += "SQL:\n";
        size_t i = 0;
        while (true) {
            const size_t nl = sql.find('\n', i);
            b += "  " + text::escape_controls(std::string_view(sql).substr(i, nl == std::string::npos ? nl : nl - i)) +
                 "\n";
            if (nl == std::string::npos) break;
            i = nl + 1;
        }
    }
    if (!chosen.empty()) {
        const std::string how = text::trim_space(a.Workspace.How);
        b += "Workspace: " + text::escape_controls(chosen);
        if (!how.empty()) b += " (" + text::escape_controls(how) + ")";
        b += "\n";
    }
    return out.write(b);
}

errs::Status render_for_humans(RuntimeContext& rt, const ports::AskAnswer& a) {
    VX_RETURN_IF_ERROR(rt.output.write(answer_text(a) + "\n"));
    // Each cell is wrapped in json::Any so the renderer can print the table. A table with no rows
    // prints "No rows." under its heading.
    if (a.Kind == "table") {
        std::vector<std::vector<json::Any>> rows;
        rows.reserve(a.Table.Rows.size());
        for (const auto& row : a.Table.Rows) {
            std::vector<json::Any> cells;
            cells.reserve(row.size());
            for (const auto& v : row) cells.push_back(json::Any(v));
            rows.push_back(std::move(cells));
        }
        const presentation::Renderer r{rt.output, rt.flags.output};
        VX_RETURN_IF_ERROR(r.rows(a.Table.Columns, "No rows.", rows));
    }
    return render_context(rt.output, a);
}

}  // namespace

// JSON writes the Body untouched and adds a newline only when it is missing. YAML parses that same
// Body rather than the decoded fields, so unknown members and their order survive. A Body that
// fails to parse becomes a kFailure error. Any other format goes to unsupported_format.
errs::Status render_answer(RuntimeContext& rt, const ports::AskAnswer& a) {
    const presentation::Renderer r{rt.output, rt.flags.output};
    if (r.format == presentation::kJSON) {
        // The platform's bytes exactly, members this build does not know included.
        if (!a.Body.empty() && a.Body.back() == '\n') return rt.output.write(a.Body);
        return rt.output.write(a.Body + "\n");
    }
    if (r.format == presentation::kYAML) {
        auto v = json::parse(a.Body);
        if (!v.ok()) return clierr::NewPublic(clierr::kFailure, "the Ask service returned an unreadable answer");
        return r.write_yaml(presentation::yaml_number_value(*v));
    }
    if (r.format == presentation::kTable) return render_for_humans(rt, a);
    return presentation::unsupported_format(r.format);
}

errs::Status run_ask(RuntimeContext& rt, const ask::Service& svc, askCommand cmd) {
    VX_ASSIGN_OR_RETURN(auto answer, svc.Ask(rt.context, ask::Request{.Question = cmd.question,
                                                                      .Workspace = rt.flags.workspace_ref,
                                                                      .MaxSteps = cmd.max_steps,
                                                                      .Profile = rt.flags.profile_name}));
    VX_RETURN_IF_ERROR(render_answer(rt, answer));
    // This runs only after the answer has rendered, so the text is printed before the process ends
    // with kUnsupported.
    if (answer.Kind == "unsupported") return process_exit(clierr::kUnsupported);
    return errs::ok();
}

}  // namespace vexamoor::command
