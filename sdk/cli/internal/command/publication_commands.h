// The publication command group: show one delivery attempt, and roll back to
// a retained Deployment Manifest (following the attempt by default). The
// records, their binding to the tree and the run functions; the tables and
// Leaf objects are in publication_commands.cpp.
#pragma once

#include <array>
#include <string>

#include "command/leaf.h"

namespace vexamoor::publication {
class Service;
struct Attempt;
struct Result;
}

namespace vexamoor::command {

struct publicationShowCommand {
    std::string attempt;  // empty: the newest attempt
};
inline constexpr std::array kPublicationShowFields{field("attempt", &publicationShowCommand::attempt)};

struct publicationRollbackCommand {
    std::string manifest;
    bool no_wait = false;
};
inline constexpr std::array kPublicationRollbackFields{
    field("manifest", &publicationRollbackCommand::manifest),
    field("no-wait", &publicationRollbackCommand::no_wait),
};

errs::Status run_publication_show(RuntimeContext& rt, const publication::Service& svc, publicationShowCommand cmd);
// The wait budget is --timeout when given, else 3 minutes; an attempt that
// was obtained is printed before any error.
errs::Status run_publication_rollback(RuntimeContext& rt, const publication::Service& svc,
                                      publicationRollbackCommand cmd);

}  // namespace vexamoor::command
