// The lineage command: the edges that touch one table of the selected
// Workspace, one row each.
#include "command/lineage_commands.h"

#include "command/tree_tables.h"
#include "domains/lineage/lineage.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {
using namespace tables;
// The single positional argument. Its help lists the forms the table may be given in.
constexpr Arg kLineageArgs[] = {{.name = "table", .help = "Table as schema.table, bare name, or node id."}};
}  // namespace

constexpr Leaf kLineageShow = make_leaf<kLineageShowFields, run_lineage_show>(
    {LeafId::kLineageShow, "lineageShowCommand", kLineageArgs, {}, kWs});

errs::Status run_lineage_show(RuntimeContext& rt, lineage::Service& svc, lineageShowCommand cmd) {
    // The profile and Workspace reference come from the root flags, and the table from the record.
    // A failed lookup returns before anything is written.
    VX_ASSIGN_OR_RETURN(auto got, svc.Show(rt.context, rt.flags.profile_name, rt.flags.workspace_ref, cmd.table));
    std::vector<presentation::Row> rows;
    rows.reserve(got.size());
    for (const auto& r : got) {
        // Each edge becomes one row of five keys. The key list given to records below fixes the
        // column order.
        rows.push_back({{"direction", r.Direction}, {"origin", r.Origin}, {"kind", r.Kind}, {"from", r.From},
                        {"to", r.To}});
    }
    // An empty result prints the message in table format. The tests show yaml printing "[]"
    // instead.
    return presentation::Renderer{rt.output, rt.flags.output}.records(
        rows, "No lineage edges touch this table yet.", {"direction", "origin", "kind", "from", "to"});
}

}  // namespace vexamoor::command
