// The query and table commands: query execute and table read run SQL through
// the lake service and render the answer's rows in the legacy or v1 result
// schema; table list shows the tables the caller can discover. Query results
// are rendered row by row, so a large answer is never copied into records or
// formatted whole, and every number keeps the exact text the platform sent.
#include "command/query_commands.h"

#include <algorithm>
#include <numeric>

#include "command/mutation.h"
#include "command/tree_tables.h"
#include "domains/lake/lake.h"
#include "json/record.h"
#include "presentation/exact_numbers.h"
#include "presentation/grid.h"
#include "presentation/renderer.h"
#include "presentation/yaml_writer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

constexpr Arg kQueryRunArgs[] = {{.name = "sql", .help = "SQL to execute (read-only)."}};
constexpr Flag kQueryRunFlags[] = {
    {.name = "lakehouse", .help = "Lakehouse ref to attach. Repeatable.", .kind = K::kList, .short_name = 'l',
     .required = true},
    {.name = "max-rows", .help = kRowCapHelp, .kind = K::kInt, .def = "1000"},
};
constexpr Flag kTableListFlags[] = {
    {.name = "lakehouse", .help = "Filter by an exact canonical Lakehouse slug, qualified ref, or UUID."}};
constexpr Arg kTableReadArgs[] = {{.name = "table", .help = "Table as schema.table."}};
constexpr Flag kTableReadFlags[] = {
    {.name = "lakehouse", .help = "Lakehouse ref the table lives in.", .short_name = 'l', .required = true},
    {.name = "limit", .help = "Max rows.", .kind = K::kInt, .def = "100"},
};
}  // namespace

constexpr Leaf kQueryRun = make_leaf<kQueryRunFields, run_query_execute>(
    {LeafId::kQueryRun, "queryRunCommand", kQueryRunArgs, kQueryRunFlags, kWs});
// table list consumes --workspace but skips the environment agreement check.
constexpr Leaf kTableList = make_leaf<kTableListFields, run_table_list>(
    {LeafId::kTableList, "tableListCommand", {}, kTableListFlags, kWorkspaceScoped | kAggregateList});
constexpr Leaf kTableRead = make_leaf<kTableReadFields, run_table_read>(
    {LeafId::kTableRead, "tableReadCommand", kTableReadArgs, kTableReadFlags, kWs});

// ---- query results ----
namespace {

using presentation::ChunkedWriter;
using presentation::table_cell;

constexpr std::string_view kNoResults = "No results.";

const json::Value& null_value() {
    static const json::Value v;
    return v;
}

// The value of a row at a column position; null past the row's end.
const json::Value& at(const std::vector<json::Value>& row, size_t i) { return i < row.size() ? row[i] : null_value(); }

std::string cell_text(const json::Value& v) { return table_cell(json::value_cell(v)); }

std::vector<std::string> header_cells(const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const auto& c : columns) out.push_back(table_cell(c));
    return out;
}

// Legacy records are keyed by column name: a name that repeats holds its
// last column's value, and machine output lists each name once, in byte order.
struct NamedColumns {
    std::vector<size_t> source;                          // per column: the last column of its name
    std::vector<std::pair<std::string, size_t>> sorted;  // each name once, with its last column

    explicit NamedColumns(const std::vector<std::string>& columns) {
        std::map<std::string, size_t> last;
        for (size_t i = 0; i < columns.size(); ++i) last[columns[i]] = i;
        source.reserve(columns.size());
        for (const auto& c : columns) source.push_back(last[c]);
        sorted.assign(last.begin(), last.end());
    }
};

errs::Status legacy_records(const presentation::Renderer& r, const ports::LakeQueryResult& q) {
    const NamedColumns named(q.Columns);
    if (r.format == presentation::kTable) {
        if (q.Rows.empty()) return r.out.write(std::string(kNoResults) + "\n");
        return presentation::write_grid(r.out, header_cells(q.Columns), q.Rows.size(), [&](size_t row, size_t col) {
            return cell_text(at(q.Rows[row], named.source[col]));
        });
    }
    if (r.format == presentation::kJSON) {
        ChunkedWriter w(r.out);
        std::string& b = w.buffer();
        b += '[';
        for (size_t i = 0; i < q.Rows.size(); ++i) {
            b += i ? ",{" : "{";
            for (size_t k = 0; k < named.sorted.size(); ++k) {
                if (k) b += ',';
                json::write_string(b, named.sorted[k].first, false);
                b += ':';
                json::write_to(b, at(q.Rows[i], named.sorted[k].second));
            }
            b += '}';
            VX_RETURN_IF_ERROR(w.spill());
        }
        b += "]\n";
        return w.flush();
    }
    if (r.format == presentation::kYAML) {
        if (q.Rows.empty()) return r.out.write(presentation::yaml_document(json::Value::array()));
        ChunkedWriter w(r.out);
        for (const auto& row : q.Rows) {
            json::Object record;
            record.reserve(named.sorted.size());
            for (const auto& [name, col] : named.sorted) {
                record.push_back(json::Member{name, presentation::yaml_number_value(at(row, col))});
            }
            w.buffer() += presentation::yaml_sequence_item(json::Value(std::move(record)), 0);
            VX_RETURN_IF_ERROR(w.spill());
        }
        return w.flush();
    }
    return presentation::unsupported_format(r.format);
}

json::Value column_list(const std::vector<std::string>& columns) {
    json::Array a;
    a.reserve(columns.size());
    for (const auto& c : columns) a.emplace_back(c);
    return json::Value(std::move(a));
}

// The v1 document: schema_version, then the result's own keys in order;
// cells by position, every row as the platform sent it.
errs::Status v1_document(const presentation::Renderer& r, const ports::LakeQueryResult& q) {
    if (r.format == presentation::kTable) {
        if (q.Rows.empty()) return r.out.write(std::string(kNoResults) + "\n");
        return presentation::write_grid(r.out, header_cells(q.Columns), q.Rows.size(), [&](size_t row, size_t col) {
            return cell_text(at(q.Rows[row], col));
        });
    }
    json::Object head;
    head.push_back(json::Member{"schema_version", json::Value(1)});
    head.push_back(json::Member{"columns", column_list(q.Columns)});
    json::Object tail;
    tail.push_back(json::Member{"row_count", json::Value(q.RowCount)});
    tail.push_back(json::Member{"max_rows", json::Value(q.MaxRows)});
    tail.push_back(json::Member{"limit_reached", json::Value(q.LimitReached)});
    ChunkedWriter w(r.out);
    std::string& b = w.buffer();
    if (r.format == presentation::kJSON) {
        std::string text = json::compact(json::Value(std::move(head)));
        text.pop_back();  // the closing brace: rows follow
        b += text + ",\"rows\":[";
        for (size_t i = 0; i < q.Rows.size(); ++i) {
            b += i ? ",[" : "[";
            for (size_t k = 0; k < q.Rows[i].size(); ++k) {
                if (k) b += ',';
                json::write_to(b, q.Rows[i][k]);
            }
            b += ']';
            VX_RETURN_IF_ERROR(w.spill());
        }
        text = json::compact(json::Value(std::move(tail)));
        b += "]," + text.substr(1) + "\n";
        return w.flush();
    }
    if (r.format == presentation::kYAML) {
        b += presentation::yaml_document(json::Value(std::move(head)));
        b += q.Rows.empty() ? "rows: []\n" : "rows:\n";
        for (const auto& row : q.Rows) {
            json::Array cells;
            cells.reserve(row.size());
            for (const auto& v : row) cells.push_back(presentation::yaml_number_value(v));
            b += presentation::yaml_sequence_item(json::Value(std::move(cells)), 4);
            VX_RETURN_IF_ERROR(w.spill());
        }
        b += presentation::yaml_document(json::Value(std::move(tail)));
        return w.flush();
    }
    return presentation::unsupported_format(r.format);
}

}  // namespace

errs::Status render_query_result(RuntimeContext& rt, const ports::LakeQueryResult& result) {
    const presentation::Renderer r{rt.output, rt.flags.output};
    if (rt.flags.result_schema == "v1") return v1_document(r, result);
    if (r.format != presentation::kTable) VX_RETURN_IF_ERROR(rt.errors.write(kLegacyResultNotice));
    return legacy_records(r, result);
}

// ---- run functions ----

errs::Status run_query_execute(RuntimeContext& rt, lake::Service& svc, queryRunCommand cmd) {
    lake::QueryRequest in;
    in.SQL = std::move(cmd.sql);
    in.Lakehouses = std::move(cmd.lakehouse);
    in.Workspace = rt.flags.workspace_ref;
    in.MaxRows = cmd.max_rows;
    in.Profile = rt.flags.profile_name;
    VX_ASSIGN_OR_RETURN(auto result, svc.Query(rt.context, in));
    return render_query_result(rt, result);
}

errs::Status run_table_read(RuntimeContext& rt, lake::Service& svc, tableReadCommand cmd) {
    lake::TableReadRequest in{.Table = std::move(cmd.table),
                              .Lakehouse = std::move(cmd.lakehouse),
                              .Workspace = rt.flags.workspace_ref,
                              .Limit = cmd.limit,
                              .Profile = rt.flags.profile_name};
    VX_ASSIGN_OR_RETURN(auto result, svc.ReadTable(rt.context, in));
    return render_query_result(rt, result);
}

errs::Status run_table_list(RuntimeContext& rt, lake::Service& svc, const ParseContext& pc, tableListCommand cmd) {
    // A Workspace named only by the environment does not narrow the listing.
    const bool narrow = explicit_flag(pc, "workspace") || rt.flags.workspace_policy == "linked";
    const std::string workspace = narrow ? rt.flags.workspace_ref : std::string();
    VX_ASSIGN_OR_RETURN(auto tables, svc.Tables(rt.context, {.Profile = rt.flags.profile_name,
                                                             .Lakehouse = cmd.lakehouse,
                                                             .Workspace = workspace}));
    std::vector<presentation::Row> rows;
    rows.reserve(tables.size());
    for (const auto& t : tables) {
        rows.push_back({{"lakehouse", t.Lakehouse},
                        {"schema", t.Schema},
                        {"table", t.Table},
                        {"kind", t.Kind},
                        {"rows", t.Rows ? json::Any(*t.Rows) : json::Any()}});
    }
    std::string empty = "No tables.";
    if (!cmd.lakehouse.empty() && !workspace.empty()) {
        empty = "No tables matched Lakehouse " + text::quote(cmd.lakehouse) + " in Workspace " +
                text::quote(workspace) + ".";
    } else if (!cmd.lakehouse.empty()) {
        empty = "No tables matched Lakehouse " + text::quote(cmd.lakehouse) + ".";
    } else if (!workspace.empty()) {
        empty = "No tables matched Workspace " + text::quote(workspace) + ".";
    }
    static const std::vector<std::string> kColumns = {"lakehouse", "schema", "table", "kind", "rows"};
    return presentation::Renderer{rt.output, rt.flags.output}.records(rows, empty, kColumns);
}

}  // namespace vexamoor::command
