// The help reference of a route: the parser's standard help is followed by
// how the route pages its results, its notes (compatibility windows, exit
// codes, budgets, retired spellings, the grammar switch) and worked examples.
// A noun typed without a verb can also get the reference as a JSON or YAML
// document.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/examples.h"
#include "command/tree.h"
#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::command {

struct RouteReference {
    std::string route;
    std::string purpose;
    std::string pagination;
    std::string notes;
    std::vector<CommandExample> examples;
};

// The primary names of the nodes after the root, joined by single blanks.
std::string canonical_route(std::span<const Node* const> path);

// What the examples read of the node at the end of path.
ExampleShape example_shape(std::span<const Node* const> path, std::string_view route);

// The reference of the node at the end of path (the root when path holds only it).
RouteReference reference_route(std::span<const Node* const> path);

// The sections after the standard help: Pagination, notes, Examples.
void write_reference_sections(iox::Writer& out, const RouteReference& ref);

// {command, purpose, verbs, examples} in the output format ("json" or "yaml").
errs::Status write_noun_help_document(iox::Writer& out, std::string_view format,
                                      std::span<const Node* const> path);

}  // namespace vexamoor::command
