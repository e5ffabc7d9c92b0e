// Standard help layout, computed from the tree alone.
#include "command/standard_help.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace vexamoor::command {
namespace {

// One line of a help section: the spelling and its description.
struct HelpRow {
    std::string left;
    std::string right;
};

void write_rows(std::string& out, const std::vector<HelpRow>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, text::display_width(r.left));
    for (const auto& r : rows) {
        out += "  ";
        out += r.left;
        if (!r.right.empty()) {
            out.append(width - text::display_width(r.left) + 4, ' ');
            out += r.right;
        }
        out += '\n';
    }
}

std::string enum_words(std::string_view enums) {
    std::string out;
    for_each_alias(enums, [&](std::string_view e) {
        if (!out.empty()) out += ", ";
        out.append(e);
    });
    return out;
}

std::string placeholder(const Flag& f, std::string_view override_placeholder) {
    if (!override_placeholder.empty()) return std::string(override_placeholder);
    if (!f.placeholder.empty()) return std::string(f.placeholder);
    switch (f.kind) {
        case Kind::kInt: return "INT";
        case Kind::kList: return "VALUE,...";
        case Kind::kPath:
        case Kind::kExistingDir: return "PATH";
        default: break;
    }
    if (!f.enums.empty()) return "VALUE";
    std::string up;
    for (char c : f.name) up += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return up;
}

HelpRow flag_row(const Flag& f, const HelpOptions& options, bool is_root_output) {
    HelpRow r;
    r.left = f.short_name ? std::string("-") + f.short_name + ", " : std::string("    ");
    r.left += "--";
    r.left.append(f.name);
    if (f.negatable) {
        r.left = "    --[no-]" + std::string(f.name);
    }
    if (f.kind != Kind::kBool) {
        r.left += "=" + placeholder(f, is_root_output ? options.output_placeholder_override : std::string_view{});
    }
    std::string_view help = f.help;
    if (is_root_output && !options.output_help_override.empty()) help = options.output_help_override;
    r.right = interpolate_help(help, f.enums);
    std::vector<std::string> notes;
    if (!f.def.empty() && !(f.kind == Kind::kBool && f.def == "false")) notes.push_back("default: " + std::string(f.def));
    if (!f.enums.empty() && help.find("${enum}") == std::string_view::npos)
        notes.push_back("one of: " + enum_words(f.enums));
    if (!f.env.empty()) notes.push_back("$" + std::string(f.env));
    if (f.required) notes.push_back("required");
    if (!notes.empty()) {
        r.right += " (";
        for (std::size_t i = 0; i < notes.size(); ++i) r.right += (i ? "; " : "") + notes[i];
        r.right += ")";
    }
    return r;
}

std::string arg_spelling(const Arg& a) {
    std::string s = "<" + std::string(a.name) + ">";
    if (a.kind == Kind::kList) s += " ...";
    if (!a.required) s = "[" + s + "]";
    return s;
}

}  // namespace

std::string usage_line(std::span<const Node* const> nodes, std::string_view program) {
    std::string out = "Usage: ";
    out.append(program);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        out += ' ';
        out.append(nodes[i]->name);
    }
    const Node& node = *nodes.back();
    for (const Arg& a : node.args()) out += " " + arg_spelling(a);
    if (node.has_children()) out += node.leaf && nodes.size() > 1 ? " [<command>]" : " <command>";
    out += " [flags]";
    return out;
}

std::string standard_help(std::span<const Node* const> nodes, const HelpOptions& options) {
    const Node& node = *nodes.back();
    const bool is_root = nodes.size() == 1;
    std::string out = usage_line(nodes, options.program);
    out += "\n\n";
    out += interpolate_help(node.help);
    out += "\n";

    if (!node.args().empty()) {
        std::vector<HelpRow> rows;
        for (const Arg& a : node.args()) {
            HelpRow r{arg_spelling(a), interpolate_help(a.help, a.enums)};
            if (!a.def.empty()) r.right += " (default: " + std::string(a.def) + ")";
            if (!a.enums.empty()) r.right += " (one of: " + enum_words(a.enums) + ")";
            rows.push_back(std::move(r));
        }
        out += "\nArguments:\n";
        write_rows(out, rows);
    }

    auto flag_rows = [&](const Node& owner, bool with_help) {
        std::vector<HelpRow> rows;
        if (with_help) rows.push_back({"-h, --help", "Show context-sensitive help."});
        for (const Flag& f : owner.flags()) {
            if (f.hidden) continue;
            rows.push_back(flag_row(f, options, &owner == nodes.front() && f.name == "output"));
        }
        return rows;
    };
    if (is_root) {
        out += "\nFlags:\n";
        write_rows(out, flag_rows(node, true));
    } else {
        auto own = flag_rows(node, false);
        for (std::size_t i = nodes.size() - 1; i-- > 1;) {
            auto inherited = flag_rows(*nodes[i], false);
            own.insert(own.end(), inherited.begin(), inherited.end());
        }
        if (!own.empty()) {
            out += "\nFlags:\n";
            write_rows(out, own);
        }
        out += "\nGlobal flags:\n";
        write_rows(out, flag_rows(*nodes.front(), true));
    }

    if (node.has_children()) {
        auto command_rows = [&](std::string_view group) {
            std::vector<HelpRow> rows;
            for (const Node& c : node.children) {
                if (c.hidden || c.group != group) continue;
                std::string left(c.name);
                for (const Arg& a : c.args())
                    if (a.required) left += " " + arg_spelling(a);
                rows.push_back({left, interpolate_help(c.help)});
                if (!options.compact) {
                    for (const Node& g : c.children)
                        if (!g.hidden) rows.push_back({std::string(c.name) + " " + std::string(g.name), interpolate_help(g.help)});
                }
            }
            return rows;
        };
        bool grouped = false;
        for (const HelpGroup& g : help_groups()) {
            auto rows = command_rows(g.key);
            if (rows.empty()) continue;
            grouped = true;
            out += "\n";
            out.append(g.title);
            out += "\n";
            write_rows(out, rows);
        }
        auto rest = command_rows({});
        if (!rest.empty()) {
            out += grouped ? "\nOther commands:\n" : "\nCommands:\n";
            write_rows(out, rest);
        }
        out += "\nRun \"";
        out.append(options.program);
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            out += ' ';
            out.append(nodes[i]->name);
        }
        out += " <command> --help\" for more information on a command.\n";
    }
    return out;
}

}  // namespace vexamoor::command
