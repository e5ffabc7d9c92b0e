/*
 * Scans the raw arguments once, before the parser runs, to find the error format, output format,
 * result schema, route and sensitive values that a failure report must honour. Environment
 * variables supply the starting values, and flags later on the line override them. The route grows
 * as each non-flag word matches a child of the current tree node. The flags known along that path
 * decide whether the next argument is consumed as a value.
 */
#include "command/failure_context.h"

#include "command/flags.h"
#include "text/text.h"

namespace vexamoor::command {

FailureContext inspect_failure_context(std::span<const std::string> args, const Node& root, const Environment& env) {
    FailureContext fc;
    fc.error_format = env.get("VEXAMOOR_ERROR_FORMAT");
    fc.error_format_given = !fc.error_format.empty();
    fc.output_format = env.get("VEXAMOOR_OUTPUT");
    fc.result_schema = env.get("VEXAMOOR_RESULT_SCHEMA");
    std::vector<const Node*> path{&root};

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Nothing after "--" is inspected, so a later word that looks like a flag never changes
        // the context.
        if (arg == "--") break;
        std::string_view name = arg, value;
        bool has_value = false;
        if (arg.size() > 2 && arg.substr(0, 2) == "-o" && arg.substr(0, 2) != "--") {
            name = "-o";
            value = arg.substr(2);
            has_value = true;
        } else if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }

        if (!arg.empty() && arg[0] == '-') {
            const Flag* flag = lookup_flag(path, name);
            bool takes = flag != nullptr && flag->kind != Kind::kBool;
            // For "update", --version is treated as taking a value whatever the flag lookup says.
            if (fc.route == "update" && name == "--version") takes = true;
            if (((fc.route == "function invoke" || fc.route == "runtime invoke") && name == "--local") ||
                (fc.route == "docs" && name == "--raw")) {
                const std::string v = text::ascii_lower(value);
                fc.protocol_output = !has_value || v == "1" || v == "yes" || v == "true";
            }
            // A value-taking flag written without "=" consumes the next argument. For example, in
            // "-o json list", the word "json" becomes the value and is not mistaken for a command
            // word.
            if (takes && !has_value && i + 1 < args.size()) {
                value = args[++i];
                has_value = true;
            }
            // Boolean or unknown flags that carry no attached value change nothing here.
            if (!takes && !has_value) continue;
            if (name == "-o" || name == "--output") {
                // On a download leaf, -o names a destination rather than a format. An empty value
                // keeps protocol output on, meaning raw bytes go to standard output.
                if (download_destination(path.back()->leaf)) fc.protocol_output = value.empty();
                else fc.output_format = std::string(value);
            } else if (name == "--output-file") {
                if (download_destination(path.back()->leaf)) fc.output_file_seen = true;
            } else if (name == "--error-format") {
                fc.error_format = std::string(value);
                fc.error_format_given = true;
            } else if (name == "--result-schema") {
                fc.result_schema = std::string(value);
            } else if (sensitive_option(name)) {
                add_secret_value(fc, name, value);
            }
            continue;
        }

        for (const Node& child : path.back()->children) {
            if (!child.matches(arg)) continue;
            if (!fc.route.empty()) fc.route += ' ';
            fc.route += child.name;
            path.push_back(&child);
            // Protocol output is recomputed at each route step, so the last matched command
            // decides it.
            fc.protocol_output = preserves_protocol_output(fc.route);
            break;
        }
    }
    // If --output-file appeared anywhere on a download line, protocol output is off, regardless of
    // where the flag sat in the argument order.
    if (fc.output_file_seen) fc.protocol_output = false;
    return fc;
}

}  // namespace vexamoor::command
