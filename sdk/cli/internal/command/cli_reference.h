// The command reference as one Markdown document: every visible route of the
// tree with its full help (usage, arguments, flags, paging, notes, examples),
// generated from the same source as `--help`. The offline documentation ships
// it as the "cli-reference" topic.
#pragma once

#include <string>

namespace vexamoor::command {

std::string cli_reference_markdown();

}  // namespace vexamoor::command
