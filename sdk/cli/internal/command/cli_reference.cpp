/*
 * Builds the command reference document by a depth-first walk of the Grammar::kLegacy command
 * tree. It starts with a fixed front-matter header. Then, for each node that is not hidden, it
 * writes a level-two heading naming the node's route and a text code block holding that node's
 * reference help. The walk keeps the chain of nodes from the root in one shared vector, pushing
 * each child before recursing and popping it after, so a hidden node's whole subtree is left out.
 */
#include "command/cli_reference.h"

#include <vector>

#include "command/help.h"
#include "command/tree.h"
#include "iox/io.h"

namespace vexamoor::command {
namespace {

void walk(std::vector<const Node*>& path, const std::string& route, std::string& out) {
    iox::StringWriter help;
    (void)write_reference_help(help, path);
    out += route.empty() ? "## vexamoor\n\n" : "## vexamoor " + route + "\n\n";
    out += "```text\n" + help.str();
    // Adds a newline when the help text lacks one, so the closing fence always starts its own
    // line.
    if (!help.str().empty() && help.str().back() != '\n') out += '\n';
    out += "```\n\n";
    for (const Node& child : path.back()->children) {
        if (child.hidden) continue;
        path.push_back(&child);
        walk(path, route.empty() ? std::string(child.name) : route + " " + std::string(child.name), out);
        path.pop_back();
    }
}

}  // namespace

std::string cli_reference_markdown() {
    std::string out =
        "---\n"
        "title: Command reference\n"
        "slug: cli-reference\n"
        "summary: Every command, flag, example and paging rule of vexamoor, generated from the command line's own "
        "help source.\n"
        "---\n\n"
        "# Command reference\n\n"
        "Generated from the command tree that the executable parses; `vexamoor <command> --help` prints the same "
        "text for one command. Retired spellings and hidden commands are left out.\n\n";
    std::vector<const Node*> path{&root_command(Grammar::kLegacy)};
    walk(path, "", out);
    return out;
}

}  // namespace vexamoor::command
