// The failure context of a command line, read from the raw arguments and the
// environment before parsing, so that even a command line the parser refuses
// is presented in the error format, output format and route the user chose,
// with the values of sensitive options known for redaction.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/errordoc.h"
#include "command/parser.h"
#include "command/tree.h"

namespace vexamoor::command {

FailureContext inspect_failure_context(std::span<const std::string> args, const Node& root, const Environment& env);

}  // namespace vexamoor::command
