// The ask command: one plain-language question and its answer. The record,
// its binding to the tree and the run function; the tables and the Leaf are
// in ask_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/leaf.h"

namespace vexamoor::ask {
class Service;
}
namespace vexamoor::ports {
struct AskAnswer;
}

namespace vexamoor::command {

struct askCommand {
    std::string question;
    std::int64_t max_steps = 6;
};
inline constexpr std::array kAskFields{
    field("question", &askCommand::question),
    field("max-steps", &askCommand::max_steps),
};

// Prints the answer and, for an "unsupported" one, ends with exit status 9.
errs::Status run_ask(RuntimeContext& rt, const ask::Service& svc, askCommand cmd);

// The answer in the root output format: the platform's bytes under JSON,
// exact numbers under YAML, a short report for people.
errs::Status render_answer(RuntimeContext& rt, const ports::AskAnswer& answer);

}  // namespace vexamoor::command
