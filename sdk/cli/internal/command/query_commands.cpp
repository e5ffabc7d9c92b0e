// The query and table commands: query execute and table read run SQL through
// the lake service and render the answer's rows in the legacy or v1 result
// schema; table list shows the tables the caller can discover. Query results
// are rendered row by row, so a large answer is never copied into records or
// formatted whole, and every number keeps the exact text the platform sent.
#include "command/query_commands.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "clierr/clierr.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/scaffold_commands.h"
#include "command/tree_tables.h"
#include "domains/auth/auth.h"
#include "domains/lake/lake.h"
#include "domains/scaffold/scaffold.h"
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

// SQL is the one positional argument of query execute.
constexpr Arg kQueryRunArgs[] = {{.name = "sql", .help = "SQL to execute (read-only)."}};
// At least one --lakehouse is required and may be repeated; results stop at 1000 rows unless
// --max-rows says otherwise.
constexpr Flag kQueryRunFlags[] = {
    {.name = "lakehouse", .help = "Lakehouse ref to attach. Repeatable.", .kind = K::kList, .short_name = 'l',
     .required = true},
    {.name = "max-rows", .help = kRowCapHelp, .kind = K::kInt, .def = "1000"},
};
constexpr Flag kTableListFlags[] = {
    {.name = "lakehouse", .help = "Filter by an exact canonical Lakehouse slug, qualified ref, or UUID."}};
constexpr Arg kCaptureArgs[] = {{.name = "slug", .help = "Named Query slug to capture.", .required = false}};
// The --param entries are marked no_split, so a value with a comma such as DECIMAL(10,2) stays one
// entry; --directory is local to these commands.
constexpr Flag kCaptureFlags[] = {
    {.name = "lakehouse", .help = kLakehouseAttachHelp, .kind = K::kList, .short_name = 'l'},
    {.name = "param",
     .help = "Explicit parameter type as name=TYPE, such as limit=BIGINT or price=DECIMAL(10,2). Repeatable; overrides inference.",
     .kind = K::kList, .no_split = true},
    {.name = "app", .help = "App slug to add this Query capability to. Repeatable; a sole App is selected when omitted.",
     .kind = K::kList},
    {.name = "directory", .help = kDiscoveryDirHelp, .local = true},
};
constexpr Arg kQueryTestArgs[] = {{.name = "slug", .help = "Named Query slug to run.", .required = false}};
// Unlike capture, --param here carries values, and --repeat sets how many timed runs
// summarizeQueryTest reduces.
constexpr Flag kQueryTestFlags[] = {
    {.name = "lakehouse", .help = kLakehouseAttachHelp, .kind = K::kList, .short_name = 'l'},
    {.name = "param", .help = "Parameter value as name=VALUE, typed by the reviewed schema. Repeatable.",
     .kind = K::kList, .no_split = true},
    {.name = "repeat", .help = "Number of runs to time (1-200).", .kind = K::kInt, .def = "1"},
    {.name = "max-rows", .help = kRowCapHelp, .kind = K::kInt, .def = "1000"},
    {.name = "directory", .help = kDiscoveryDirHelp, .local = true},
};
constexpr Arg kTableReadArgs[] = {{.name = "table", .help = "Table as schema.table."}};
// table read needs one Lakehouse and reads 100 rows by default.
constexpr Flag kTableReadFlags[] = {
    {.name = "lakehouse", .help = "Lakehouse ref the table lives in.", .short_name = 'l', .required = true},
    {.name = "limit", .help = "Max rows.", .kind = K::kInt, .def = "100"},
};
}  // namespace

// Each leaf binds its field table and run function to an id, record name, arguments, flags and
// scope; kWs marks the workspace-scoped commands.
constexpr Leaf kQueryRun = make_leaf<kQueryRunFields, run_query_execute>(
    {LeafId::kQueryRun, "queryRunCommand", kQueryRunArgs, kQueryRunFlags, kWs});
constexpr Leaf kQueryCapture = make_leaf<kQueryCaptureFields, run_query_capture>(
    {LeafId::kQueryCapture, "queryCaptureCommand", kCaptureArgs, kCaptureFlags, kWs});
constexpr Leaf kQueryTest = make_leaf<kQueryTestFields, run_query_test>(
    {LeafId::kQueryTest, "queryTestCommand", kQueryTestArgs, kQueryTestFlags, kWs});
// table list consumes --workspace but skips the environment agreement check.
constexpr Leaf kTableList = make_leaf<kTableListFields, run_table_list>(
    {LeafId::kTableList, "tableListCommand", {}, kTableListFlags, kWorkspaceScoped | kAggregateList});
constexpr Leaf kTableRead = make_leaf<kTableReadFields, run_table_read>(
    {LeafId::kTableRead, "tableReadCommand", kTableReadArgs, kTableReadFlags, kWs});

// ---- query results ----
namespace {

using presentation::ChunkedWriter;
using presentation::table_cell;

// A static null outlives every call, so at can return it by reference for a cell past the end of a
// short row.
const json::Value& null_value() {
    static const json::Value v;
    return v;
}

// The value of a row at a column position; null past the row's end.
const json::Value& at(const std::vector<json::Value>& row, size_t i) { return i < row.size() ? row[i] : null_value(); }

// The rows read back into values one at a time, the last one kept: a grid
// asks for the cells of one row after another.
class RowCursor {
public:
    explicit RowCursor(const ports::JSONRows& rows) : rows_(rows) {}
    // A different index decodes that row again; asking for the same index reuses the copy. read_
    // is needed because at_ starts at 0, so without it a first request for row 0 would return the
    // empty row_.
    const ports::JSONRows::Row& operator[](size_t i) {
        if (!read_ || i != at_) {
            row_ = rows_[i];
            at_ = i;
            read_ = true;
        }
        return row_;
    }

private:
    const ports::JSONRows& rows_;
    ports::JSONRows::Row row_;
    size_t at_ = 0;
    bool read_ = false;
};

// Cells go through value_cell, then table_cell, so the value is shown as its cell text.
std::string cell_text(const json::Value& v) { return table_cell(json::value_cell(v)); }

// Column names get the same cell treatment as values, so the header and the data cells are
// formatted alike.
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

    // Example: columns ["a","b","a"] give last {a:2, b:1}, source [2,1,2] and sorted
    // [(a,2),(b,1)]; the table shows three columns and both "a" columns show column 2's value.
    explicit NamedColumns(const std::vector<std::string>& columns) {
        std::map<std::string, size_t> last;
        for (size_t i = 0; i < columns.size(); ++i) last[columns[i]] = i;
        source.reserve(columns.size());
        for (const auto& c : columns) source.push_back(last[c]);
        sorted.assign(last.begin(), last.end());
    }
};

// The table keeps every column position and reads through source; JSON and YAML emit one key per
// distinct name, taken from sorted.
errs::Status legacy_records(const presentation::Renderer& r, const ports::LakeQueryResult& q) {
    const NamedColumns named(q.Columns);
    if (r.format == presentation::kTable) {
        // An empty answer prints the no-results line, not a grid with only a header.
        if (q.Rows.empty()) return r.out.write(std::string(kNoResults) + "\n");
        RowCursor rows(q.Rows);
        return presentation::write_grid(r.out, header_cells(q.Columns), q.Rows.size(), [&](size_t row, size_t col) {
            return cell_text(at(rows[row], named.source[col]));
        });
    }
    if (r.format == presentation::kJSON) {
        ChunkedWriter w(r.out);
        std::string& b = w.buffer();
        // The JSON array is written by hand, one object per row, so no whole-answer value is
        // built; an empty answer comes out as "[]".
        b += '[';
        for (size_t i = 0; i < q.Rows.size(); ++i) {
            b += i ? ",{" : "{";
            const ports::JSONRows::Row row = q.Rows[i];
            for (size_t k = 0; k < named.sorted.size(); ++k) {
                if (k) b += ',';
                json::write_string(b, named.sorted[k].first, false);
                b += ':';
                json::write_to(b, at(row, named.sorted[k].second));
            }
            b += '}';
            // Spilling after each row lets the writer pass on what has built up, so the buffer
            // never has to hold the whole answer.
            VX_RETURN_IF_ERROR(w.spill());
        }
        b += "]\n";
        return w.flush();
    }
    if (r.format == presentation::kYAML) {
        // An empty answer still prints a YAML document holding an empty sequence, since the loop
        // would print nothing.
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
    // Any format other than table, JSON or YAML is refused here.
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
    // v1 cells are taken by position, so a repeated column name keeps each column's own value,
    // unlike the legacy table.
    if (r.format == presentation::kTable) {
        if (q.Rows.empty()) return r.out.write(std::string(kNoResults) + "\n");
        RowCursor rows(q.Rows);
        return presentation::write_grid(r.out, header_cells(q.Columns), q.Rows.size(), [&](size_t row, size_t col) {
            return cell_text(at(rows[row], col));
        });
    }
    // The document is split into head and tail so the rows can be streamed between them, keeping
    // the key order schema_version, columns, rows, row_count, max_rows, limit_reached.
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
        // Example: {"schema_version":1,"columns":["a"]} loses its final brace and gets ,"rows":[
        // appended, leaving the object open for the rows.
        text.pop_back();  // the closing brace: rows follow
        b += text + ",\"rows\":[";
        // A row's text is its compact array of cells.
        for (size_t i = 0; i < q.Rows.size(); ++i) {
            if (i) b += ',';
            // Each row is copied as the text the platform sent, so numbers keep their exact
            // digits.
            b += q.Rows.text(i);
            VX_RETURN_IF_ERROR(w.spill());
        }
        text = json::compact(json::Value(std::move(tail)));
        // Dropping the tail's opening brace joins its keys to the same object:
        // ],"row_count":2,"max_rows":1000,"limit_reached":false} closes it.
        b += "]," + text.substr(1) + "\n";
        return w.flush();
    }
    if (r.format == presentation::kYAML) {
        b += presentation::yaml_document(json::Value(std::move(head)));
        // An empty answer still gets a rows key, as an empty flow sequence, so the key never goes
        // missing.
        b += q.Rows.empty() ? "rows: []\n" : "rows:\n";
        for (const auto& row : q.Rows) {
            json::Array cells;
            cells.reserve(row.size());
            for (const auto& v : row) cells.push_back(presentation::yaml_number_value(v));
            // Each row becomes a sequence item of its cells, indented under the rows key.
            b += presentation::yaml_sequence_item(json::Value(std::move(cells)), 4);
            VX_RETURN_IF_ERROR(w.spill());
        }
        b += presentation::yaml_document(json::Value(std::move(tail)));
        return w.flush();
    }
    return presentation::unsupported_format(r.format);
}

}  // namespace

// "v1" chooses the positional document; anything else gets legacy records, and legacy JSON or YAML
// first writes a notice to the error stream so the data stream holds only the document.
errs::Status render_query_result(RuntimeContext& rt, const ports::LakeQueryResult& result) {
    const presentation::Renderer r{rt.output, rt.flags.output};
    if (rt.flags.result_schema == "v1") return v1_document(r, result);
    if (r.format != presentation::kTable) VX_RETURN_IF_ERROR(rt.errors.write(kLegacyResultNotice));
    return legacy_records(r, result);
}

// ---- run functions ----

errs::Status run_query_execute(RuntimeContext& rt, lake::Service& svc, queryRunCommand cmd) {
    // The SQL and repeated --lakehouse values are moved into the request; workspace and profile
    // come from the global flags.
    lake::QueryRequest in;
    in.SQL = std::move(cmd.sql);
    in.Lakehouses = std::move(cmd.lakehouse);
    in.Workspace = rt.flags.workspace_ref;
    in.MaxRows = cmd.max_rows;
    in.Profile = rt.flags.profile_name;
    VX_ASSIGN_OR_RETURN(auto result, svc.Query(rt.context, in));
    return render_query_result(rt, result);
}

// ---- query capture and query test ----
namespace {

// --directory must lead into the checkout whose Workspace link is in use,
// unless the Workspace is named otherwise.
errs::Status requireDirectoryWorkspace(RuntimeContext& rt, scaffold::Service& scaffolding,
                                       const auth::Runtime& facts, const std::string& directory) {
    // The check only applies when --directory is given and no Workspace comes from --workspace or
    // the environment, since only then does the directory's link decide the Workspace.
    if (directory.empty() || !rt.flags.workspace_ref.empty() || !facts.EnvironmentWorkspaceID.empty()) {
        return errs::ok();
    }
    auto target = scaffolding.workspaceRoot(directory);
    // A directory that has no workspace root passes here; the later service call reports it.
    if (!target.ok()) return errs::ok();  // the service reports the missing checkout
    auto here = scaffolding.workspaceRoot("");
    // Both roots are passed through clean_path before comparing, so two spellings of the same root
    // can match; an unreadable current root falls through to the error.
    if (here.ok() && text::clean_path(*here) == text::clean_path(*target)) return errs::ok();
    // Exit code 2, naming the directory's root and both ways out: pass --workspace or run from
    // that checkout.
    return clierr::New(2, "--directory " + errs::outside(*target) +
                              " is not the checkout this command runs in, so its Workspace link is not the one in "
                              "use; pass --workspace to select its Workspace, or run the command from that checkout");
}

// An unlinked checkout's "no Workspace specified" as what to do about it.
errs::Error linkGuidance(const RuntimeContext& rt, errs::Error failure) {
    // The failure comes back unchanged unless all hold: there is an error, no --workspace was
    // given, its exit code is 2 and its text contains "no Workspace specified".
    if (!failure || !rt.flags.workspace_ref.empty() || clierr::ExitCode(failure) != 2 ||
        errs::text(failure).find("no Workspace specified") == std::string::npos) {
        return failure;
    }
    return clierr::NewPublic(2, "this checkout is not linked to a Workspace; run `vexamoor workspace link "
                                "<workspace>` in it (a Git worktree uses its main checkout's link), or pass "
                                "--workspace");
}

// Rounds to whole milliseconds for the table, e.g. 12.4 prints as "12 ms".
std::string milliseconds(double ms) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f ms", ms);
    return buf;
}

}  // namespace

// The report lists the Lakehouses as given when any were passed, otherwise as resolved. Durations
// are truncated to whole microseconds so sorting and the median work on integers. Example: sorted
// [1000,2000,3000,4000] µs gives median (2000+3000)/2000 = 2.5 ms and rank (380+99)/100 = 4, so
// P95 is 4 ms. With one run, rank (95+99)/100 = 1 picks that run. With no durations the timing
// fields keep their defaults.
queryTestReport summarizeQueryTest(const std::string& slug, const std::vector<std::string>& given,
                                   const std::vector<std::string>& resolved, std::int64_t rows,
                                   const std::vector<std::chrono::nanoseconds>& durations) {
    queryTestReport r;
    r.Query = slug;
    r.Lakehouses = given.empty() ? resolved : given;
    r.Runs = static_cast<std::int64_t>(durations.size());
    r.Rows = rows;
    // Whole microseconds: exact integers until the last division.
    std::vector<std::int64_t> us;
    us.reserve(durations.size());
    for (const auto& d : durations) us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    for (std::int64_t u : us) r.RunsMS.push_back(static_cast<double>(u) / 1000.0);
    if (us.empty()) return r;
    std::vector<std::int64_t> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const auto ms = [](std::int64_t u) { return static_cast<double>(u) / 1000.0; };
    // First comes from the unsorted list, so it is the first run, which may have been slower than
    // the rest.
    r.FirstMS = ms(us.front());
    r.MinMS = ms(sorted.front());
    r.MaxMS = ms(sorted.back());
    r.MedianMS = n % 2 == 1 ? ms(sorted[n / 2])
                            : (static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2])) / 2000.0;
    const size_t rank = (95 * n + 99) / 100;  // ceil(0.95 n), from 1
    r.P95MS = ms(sorted[rank - 1]);
    return r;
}

// The directory check runs before any Lakehouse is resolved; resolution and capture failures both
// go through linkGuidance, which turns a missing link into a hint.
errs::Status run_query_capture(RuntimeContext& rt, scaffold::Service& scaffolding, lake::Service& lake,
                               const auth::Runtime& facts, queryCaptureCommand cmd) {
    VX_RETURN_IF_ERROR(requireDirectoryWorkspace(rt, scaffolding, facts, cmd.directory));
    auto lakehouses = lake.ResolveCaptureLakehouses(rt.context, rt.flags.workspace_ref, rt.flags.profile_name,
                                                    cmd.lakehouse);
    if (!lakehouses.ok()) return linkGuidance(rt, lakehouses.error());
    scaffold::CaptureOptions opts;
    opts.Directory = cmd.directory;
    opts.Slug = cmd.slug;
    opts.Lakehouses = std::move(*lakehouses);
    opts.Params = std::move(cmd.param);
    opts.Apps = std::move(cmd.app);
    // The callback holds rt and lake by reference, so it is only valid while Capture runs; its row
    // cap is fixed at 1000 whatever flags were given.
    opts.Query = [&rt, &lake](const ctx::Context& c, const std::string& sql, const std::vector<std::string>& refs,
                              const std::map<std::string, json::Value>& params) {
        lake::QueryRequest in;
        in.SQL = sql;
        in.Lakehouses = refs;
        in.Workspace = rt.flags.workspace_ref;
        in.Params = params;
        in.MaxRows = 1000;
        in.Profile = rt.flags.profile_name;
        return lake.Query(c, in);
    };
    auto result = scaffolding.Capture(rt.context, opts);
    if (!result.ok()) return linkGuidance(rt, result.error());
    return renderScaffoldResult(rt, *result);
}

// The named query is prepared from the directory, slug and params before Lakehouses are resolved;
// errors from preparing come back unchanged, while resolving and running go through linkGuidance.
errs::Status run_query_test(RuntimeContext& rt, scaffold::Service& scaffolding, lake::Service& lake,
                            const auth::Runtime& facts, queryTestCommand cmd) {
    VX_RETURN_IF_ERROR(requireDirectoryWorkspace(rt, scaffolding, facts, cmd.directory));
    VX_ASSIGN_OR_RETURN(scaffold::NamedQuery named,
                        scaffolding.PrepareNamedQuery(rt.context, cmd.directory, cmd.slug, cmd.param));
    auto lakehouses = lake.ResolveCaptureLakehouses(rt.context, rt.flags.workspace_ref, rt.flags.profile_name,
                                                    cmd.lakehouse);
    if (!lakehouses.ok()) return linkGuidance(rt, lakehouses.error());
    lake::QueryRequest in;
    in.SQL = std::move(named.SQL);
    in.Params = std::move(named.Params);
    in.Lakehouses = *lakehouses;
    in.Workspace = rt.flags.workspace_ref;
    in.MaxRows = cmd.max_rows;
    in.Profile = rt.flags.profile_name;
    lake::Service::Timed timed;
    // Repeat runs the request cmd.repeat times and fills timed with each duration and the last
    // result, whose row count goes into the report.
    if (auto st = lake.Repeat(rt.context, in, cmd.repeat, timed); !st.ok()) return linkGuidance(rt, st.error());
    const queryTestReport report =
        summarizeQueryTest(cmd.slug, cmd.lakehouse, *lakehouses, timed.Last.RowCount, timed.Durations);
    // Machine formats render the whole report record; only the table is laid out by hand below.
    if (rt.flags.output != presentation::kTable) {
        return presentation::Renderer{rt.output, rt.flags.output}.value(report);
    }
    // Run and row counts are cast to long long to match %lld on every platform.
    char counts[128];
    std::snprintf(counts, sizeof counts, "Runs       %lld\nRows       %lld\n", static_cast<long long>(report.Runs),
                  static_cast<long long>(report.Rows));
    return rt.output.write("Query      " + table_cell(report.Query) + "\nLakehouse  " +
                           table_cell(text::join(report.Lakehouses, ", ")) + "\n" + counts +
                           "First      " + milliseconds(report.FirstMS) + "\nMin        " + milliseconds(report.MinMS) +
                           "\nMedian     " + milliseconds(report.MedianMS) + "\nP95        " +
                           milliseconds(report.P95MS) + "\nMax        " + milliseconds(report.MaxMS) + "\n");
}

// Shares render_query_result with query execute, so the result schema flag and its notice work the
// same for table reads.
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
    // An empty workspace leaves the listing across every Workspace the caller can reach.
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
    // The empty message names each filter that was actually applied, so an empty list says what it
    // was narrowed by.
    if (!cmd.lakehouse.empty() && !workspace.empty()) {
        empty = "No tables matched Lakehouse " + text::quote(cmd.lakehouse) + " in Workspace " +
                text::quote(workspace) + ".";
    } else if (!cmd.lakehouse.empty()) {
        empty = "No tables matched Lakehouse " + text::quote(cmd.lakehouse) + ".";
    } else if (!workspace.empty()) {
        empty = "No tables matched Workspace " + text::quote(workspace) + ".";
    }
    // Fixed column order for the table; rows missing a row count render "rows" as an empty value.
    static const std::vector<std::string> kColumns = {"lakehouse", "schema", "table", "kind", "rows"};
    return presentation::Renderer{rt.output, rt.flags.output}.records(rows, empty, kColumns);
}

}  // namespace vexamoor::command
