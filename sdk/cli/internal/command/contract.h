// The command tree contract: one node's parameters as a flat, machine-readable
// list (spellings, kind, requirement, typed default, multiplicity, value type,
// allowed values). Shell completion reads it, so whether a spelling takes a
// value and which values it allows is decided here once for every route.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/tree.h"
#include "json/value.h"

namespace vexamoor::command {

struct TreeParameter {
    std::string Name;
    std::string Kind;  // "option" or "argument"
    std::vector<std::string> Spellings;
    bool Required = false;
    json::Value Default;  // null for none
    bool Multiple = false;
    int NArgs = 1;
    std::string ValueType;  // choice, path, uuid, datetime, boolean, integer, text
    std::vector<std::string> Choices;
    bool Hidden = false;
};

// The parameters of one node reached by `route` (words as typed, aliases kept).
std::vector<TreeParameter> tree_parameters(const Node& node, std::string_view route, bool is_root);
TreeParameter tree_flag(const Flag& flag, std::string_view route);
// The parser's own --help/-h switch, offered on every node.
TreeParameter help_parameter();
bool is_path_parameter(std::string_view route, std::string_view name);

}  // namespace vexamoor::command
