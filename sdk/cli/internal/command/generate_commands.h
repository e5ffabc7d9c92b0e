// The generate command: regenerate the committed App clients of the checkout,
// or with --check only report drift (exit status 1 after the output). The
// record, its binding to the tree, the run function and the renderer; the
// tables and the Leaf object are in generate_commands.cpp.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "command/leaf.h"

namespace vexamoor::generate {
class Service;
struct Change;
}

namespace vexamoor::command {

struct generateCommand {
    std::string directory;  // empty: the working directory
    bool check = false;
};
inline constexpr std::array kGenerateFields{
    field("directory", &generateCommand::directory),
    field("check", &generateCommand::check),
};

errs::Status run_generate(RuntimeContext& rt, generate::Service& svc, generateCommand cmd);

// The result: lines of text in a table, the result document in JSON and YAML.
errs::Status renderGenerateResult(RuntimeContext& rt, const std::string& root, bool applied,
                                  const std::vector<generate::Change>& changes, bool current);

}  // namespace vexamoor::command
