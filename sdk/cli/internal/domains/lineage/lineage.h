// The lineage service: what feeds one table of the selected Workspace and what
// it feeds, read from the Workspace's flow graph. Declared relationships come
// from the graph's node ids; observed data flows name tables as a run recorded
// them, so those names are matched by label, qualified name or their
// object-store form. It keeps no state.
#pragma once

#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/lineage/api.h"
#include "errs/result.h"

namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::lineage {

// One graph edge that touches the table.
struct Record {
    std::string Direction;  // upstream or downstream
    std::string Origin;     // declared or observed
    std::string Kind;       // the declared relationship, or "run"
    std::string From;
    std::string To;
    friend bool operator==(const Record&, const Record&) = default;
};

// Filled once by the wiring.
struct Service {
    workspace::Selector* workspaces = nullptr;
    API* api = nullptr;

    // The edges of the one table node that `table` names (its id, its label or
    // schema.label, in any letter case), in graph order; code 4 when no table
    // matches, code 2 when several do.
    errs::Result<std::vector<Record>> Show(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, const std::string& table) const;
};

}  // namespace vexamoor::lineage
