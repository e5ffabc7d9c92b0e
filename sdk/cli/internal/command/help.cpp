#include "command/help.h"

#include "command/reference.h"

namespace vexamoor::command {

errs::Status write_reference_help(iox::Writer& out, std::span<const Node* const> path, const HelpOptions& options) {
    VX_RETURN_IF_ERROR(out.write(standard_help(path, options)));
    // Write errors of the added sections are not checked: the help itself went out.
    write_reference_sections(out, reference_route(path));
    return {};
}

}  // namespace vexamoor::command
