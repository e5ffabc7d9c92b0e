// Lineage of one table: the flow graph read once, the table node matched, and
// every edge that touches it turned into a record.
#include "domains/lineage/lineage.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "clierr/clierr.h"
#include "domains/workspace/api.h"
#include "text/casefold.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::lineage {
namespace {

// Gives schema.label when the node has a schema, else the bare label: schema "sales" with label
// "orders" gives "sales.orders", and an empty schema gives "orders".
std::string qualified(const ports::FlowNode& n) {
    return n.SchemaName.empty() ? n.Label : n.SchemaName + "." + n.Label;
}

// Lowercases the reference once and compares it with each table node's lowercased id, label and
// qualified name, so "Sales.Orders" finds the node labelled orders in schema sales. One match is
// returned; none gives kNotFound; two or more give kInvalidArgument listing their qualified names.
errs::Result<const ports::FlowNode*> match_table(const std::vector<ports::FlowNode>& nodes,
                                                 const std::string& reference) {
    const std::string key = text::lower(reference);
    std::vector<const ports::FlowNode*> matches;
    for (const auto& n : nodes) {
        // The kind compares exactly, so a node of kind "Table" is never a table here.
        if (n.Kind != "table") continue;
        // The three checks share one condition, so a node whose id and label both match is pushed
        // once.
        if (text::lower(n.ID) == key || text::lower(n.Label) == key || text::lower(qualified(n)) == key) {
            matches.push_back(&n);
        }
    }
    // The pointer refers into `nodes` and stays valid only while that vector lives.
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        return clierr::New(clierr::kNotFound,
                           "no table matches " + errs::outside(text::quote(reference)) + " in this workspace");
    }
    std::vector<std::string> names;
    for (const auto* n : matches) names.push_back(qualified(*n));
    // Sorting makes the list independent of node order: the reference "orders" lists
    // "analytics.orders, sales.orders".
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
    return clierr::New(clierr::kInvalidArgument, errs::outside(text::quote(reference)) +
                                                     " is ambiguous -- qualify it as schema.table (" +
                                                     errs::outside(listed) + ")");
}

// Both views point into the name given to canonical_observed_table and live only as long as it
// does.
struct ObservedTable {
    std::string_view schema, table;
};

// "s3://<uuid>.<anything>.<schema>.<table>": four non-empty dot-separated
// segments without a slash, the first a UUID.
std::optional<ObservedTable> canonical_observed_table(std::string_view name) {
    constexpr std::string_view kScheme = "s3://";
    if (name.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    name.remove_prefix(kScheme.size());
    std::vector<std::string_view> parts;
    // Splits on every dot; when find returns npos, substr(0, npos) keeps the rest as the last
    // part. "a..b" gives three parts, one of them empty.
    for (;;) {
        const size_t dot = name.find('.');
        parts.push_back(name.substr(0, dot));
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    if (parts.size() != 4) return std::nullopt;
    for (auto p : parts) {
        if (p.empty() || p.find('/') != std::string_view::npos) return std::nullopt;
    }
    // Only the first segment is checked as a UUID; the second is never examined.
    if (!uuid::parse(parts[0]).ok()) return std::nullopt;
    return ObservedTable{parts[2], parts[3]};
}

// Matches by label or qualified name under case folding, else by the schema and table of the
// object-store form; an empty name never matches.
bool observed_matches(const ports::FlowNode& node, std::string_view name) {
    if (name.empty()) return false;
    if (text::equal_fold(name, node.Label) || text::equal_fold(name, qualified(node))) return true;
    const auto canonical = canonical_observed_table(name);
    // A node without a schema never matches an object-store name, because that form always carries
    // a schema.
    return canonical && !node.SchemaName.empty() && text::equal_fold(canonical->schema, node.SchemaName) &&
           text::equal_fold(canonical->table, node.Label);
}

std::vector<Record> edge_records(const ports::FlowGraph& graph, const ports::FlowNode& table) {
    // Keys are views into the graph's node ids, so the map must not outlive `graph`.
    std::map<std::string_view, const ports::FlowNode*> by_id;  // the later of two equal ids wins
    for (const auto& n : graph.Nodes) by_id[n.ID] = &n;
    const std::string self = qualified(table);
    // A known id shows as the node's qualified name; an unknown id such as "ghost" shows as it is.
    auto display = [&](const std::string& id) {
        const auto it = by_id.find(id);
        return it == by_id.end() ? id : qualified(*it->second);
    };
    std::vector<Record> out;
    for (const auto& e : graph.Edges) {
        // Origins compare exactly; any other origin, "Declared" included, adds no record.
        if (e.Origin == "declared") {
            // Because of the else-if, a declared edge from the table to itself yields only a
            // downstream record.
            if (e.FromID == table.ID) {
                out.push_back({"downstream", "declared", e.Kind, self, display(e.ToID)});
            } else if (e.ToID == table.ID) {
                out.push_back({"upstream", "declared", e.Kind, display(e.FromID), self});
            }
        } else if (e.Origin == "observed") {
            // The two checks are independent, so an observed edge from the table to itself yields
            // a downstream record then an upstream one. The other side is kept as the run recorded
            // it, never resolved to a node.
            if (observed_matches(table, e.Source) && !e.Target.empty()) {
                out.push_back({"downstream", "observed", "run", self, e.Target});
            }
            if (observed_matches(table, e.Target) && !e.Source.empty()) {
                out.push_back({"upstream", "observed", "run", e.Source, self});
            }
        }
    }
    return out;
}

}  // namespace

// Selection, one graph fetch, matching, then records, each failure returned unchanged; `node`
// points into `graph`, which lives until edge_records returns.
errs::Result<std::vector<Record>> Service::Show(const ctx::Context& c, const std::string& profile,
                                                const std::string& workspace_ref, const std::string& table) const {
    VX_ASSIGN_OR_RETURN(auto sel, workspaces->Select(c, workspace_ref, profile, false));
    VX_ASSIGN_OR_RETURN(auto graph, api->WorkspaceFlowGraph(c, sel.Session.Host, sel.Session.Token, sel.WorkspaceID));
    VX_ASSIGN_OR_RETURN(const ports::FlowNode* node, match_table(graph.Nodes, table));
    return edge_records(graph, *node);
}

}  // namespace vexamoor::lineage
