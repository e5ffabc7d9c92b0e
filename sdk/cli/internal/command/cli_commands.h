// The cli command group: `version` (also run by the root's --version),
// `update` (alias `upgrade`), `docs` and `explain`. The records, their
// binding to the tree and the run functions; the tables and Leaf objects are
// in cli_commands.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "command/leaf.h"

namespace vexamoor::docs {
class Service;
}
namespace vexamoor::release {
class Service;
}

namespace vexamoor::command {

// --check is taken out of the line before parsing (RuntimeContext::version_check);
// the member stays for the record's shape.
struct versionCommand {
    bool check = false;
};
inline constexpr std::array kVersionFields{field("check", &versionCommand::check)};

// --version is taken out of the line before parsing (RuntimeContext::update_version).
struct updateCommand {
    std::optional<std::string> channel;
};
inline constexpr std::array kUpdateFields{field("channel", &updateCommand::channel)};

struct docsCommand {
    std::optional<std::string> topic;
    bool raw = false;
};
inline constexpr std::array kDocsFields{field("topic", &docsCommand::topic), field("raw", &docsCommand::raw)};

struct explainCommand {
    std::string code;
};
inline constexpr std::array kExplainFields{field("code", &explainCommand::code)};

// The build's identity, or with --check the verified stable release against it.
errs::Status run_version(RuntimeContext& rt, const Releases& releases, versionCommand cmd);
// The usage rule holds with or without release configuration.
errs::Status run_update(RuntimeContext& rt, const Releases& releases, updateCommand cmd);
errs::Status run_docs(RuntimeContext& rt, const docs::Service& documentation, docsCommand cmd);
// The push-rejection catalogue's entry for a code, offline; every code when it has none.
errs::Status run_explain(RuntimeContext& rt, explainCommand cmd);

}  // namespace vexamoor::command
