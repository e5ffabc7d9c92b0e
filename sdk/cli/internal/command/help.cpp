#include "command/help.h"

#include <string>
#include <utility>
#include <vector>

#include "command/parser.h"
#include "command/reference.h"
#include "text/text.h"

namespace vexamoor::command {

namespace {

constexpr std::string_view kDownloadOutputHelp =
    "Legacy destination path; prefer --output-file PATH. Put format flags before file. VEXAMOOR_OUTPUT always "
    "selects table/json/yaml format, never a destination.";

// Concatenation without "literal" + std::string temporaries, which g++ 12
// at -O3 misreports as overlapping copies.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

std::string upper_snake(std::string_view name) {
    std::string s;
    for (char c : name) s += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}

std::string join_enums(std::string_view enums) {
    std::string s;
    for_each_alias(enums, [&](std::string_view v) {
        if (!s.empty()) s += ", ";
        s += v;
    });
    return s;
}

// Two-column rows, the second column aligned.
void write_rows(std::string& s, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, text::display_width(r.first));
    for (const auto& [left, right] : rows) {
        s += "  " + left;
        if (!right.empty()) {
            s.append(width - text::display_width(left) + 4, ' ');
            s += right;
        }
        s += '\n';
    }
}

std::pair<std::string, std::string> flag_row(const Flag& f, const HelpOptions& options) {
    const bool download_output = options.download_output && f.name == "output";
    std::string left = f.short_name ? std::string("-") + f.short_name + ", " : std::string("    ");
    left += f.negatable ? "--[no-]" + std::string(f.name) : "--" + std::string(f.name);
    if (f.kind != Kind::kBool) {
        std::string placeholder = download_output ? "PATH"
                                  : f.placeholder.empty() ? upper_snake(f.name)
                                                          : std::string(f.placeholder);
        left += "=" + placeholder;
    }
    std::string right = download_output ? std::string(kDownloadOutputHelp) : interpolate_help(f.help, f.enums);
    std::vector<std::string> facts;
    if (f.required) facts.push_back("required");
    if (!f.def.empty()) facts.push_back("default: " + std::string(f.def));
    if (!f.enums.empty() && f.help.find("${enum}") == std::string_view::npos) facts.push_back("one of: " + join_enums(f.enums));
    if (!f.env.empty()) facts.push_back(cat("$", f.env));
    if (!facts.empty()) {
        right += " (";
        for (size_t i = 0; i < facts.size(); ++i) right += (i ? "; " : "") + facts[i];
        right += ")";
    }
    return {left, right};
}

void write_commands(std::string& s, const Node& node) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto row = [](const Node& c) { return std::pair<std::string, std::string>{std::string(c.name), std::string(c.help)}; };
    bool grouped = false;
    for (const Node& c : node.children) grouped = grouped || !c.group.empty();
    if (!grouped) {
        for (const Node& c : node.children) {
            if (!c.hidden) rows.push_back(row(c));
        }
        if (rows.empty()) return;
        s += "\nCommands:\n";
        write_rows(s, rows);
        return;
    }
    for (const HelpGroup& g : help_groups()) {
        rows.clear();
        for (const Node& c : node.children) {
            if (!c.hidden && c.group == g.key) rows.push_back(row(c));
        }
        if (rows.empty()) continue;
        s += cat("\n", g.title, "\n  ", g.description, "\n\n");
        write_rows(s, rows);
    }
}

}  // namespace

errs::Status write_standard_help(iox::Writer& out, std::span<const Node* const> path, const HelpOptions& options) {
    const Node& node = *path.back();
    const std::string route = canonical_route(path);
    std::string s = "Usage: vexamoor";
    if (!route.empty()) s += " " + route;
    for (const Arg& a : node.args()) {
        const std::string w = cat("<", a.name, ">", a.kind == Kind::kList ? " ..." : "");
        s += a.required ? cat(" ", w) : cat(" [", w, "]");
    }
    if (node.has_children()) s += node.leaf && !node.args().empty() ? " | <command>" : " <command>";
    s += " [flags]\n";
    if (!node.help.empty()) s += "\n" + interpolate_help(node.help) + "\n";

    std::vector<std::pair<std::string, std::string>> rows;
    for (const Arg& a : node.args()) {
        std::string right = interpolate_help(a.help, a.enums);
        if (!a.def.empty()) right += " (default: " + std::string(a.def) + ")";
        else if (!a.enums.empty()) right += " (one of: " + join_enums(a.enums) + ")";
        rows.emplace_back(cat("<", a.name, ">"), std::move(right));
    }
    if (!rows.empty()) {
        s += "\nArguments:\n";
        write_rows(s, rows);
    }

    // The node's own flags, then those of its ancestors (the root's are global).
    for (size_t i = path.size(); i-- > 0;) {
        rows.clear();
        if (i == path.size() - 1) rows.emplace_back("-h, --help", "Show context-sensitive help.");
        for (const Flag& f : path[i]->flags()) {
            if (!f.hidden) rows.push_back(flag_row(f, options));
        }
        if (rows.empty()) continue;
        s += i == 0 && path.size() > 1 ? "\nGlobal flags:\n" : "\nFlags:\n";
        write_rows(s, rows);
    }
    write_commands(s, node);
    return out.write(s);
}

errs::Status write_reference_help(iox::Writer& out, std::span<const Node* const> path, const HelpOptions& options) {
    VX_RETURN_IF_ERROR(write_standard_help(out, path, options));
    // Write errors of the added sections are not checked: the help itself went out.
    write_reference_sections(out, reference_route(path));
    return {};
}

}  // namespace vexamoor::command
