/*
 * Writes rows and records to standard output. For JSON and YAML, structured builds one json::Value
 * with the matching key style and writes it in a single call. For a table, each line is joined
 * with tabs and passed to a TabWriter, which aligns the columns when it is flushed. Any other
 * format gets the unsupported_format error.
 */
#include "presentation/renderer.h"

#include "presentation/yaml_writer.h"
#include "text/text.h"

namespace vexamoor::presentation {

errs::Error unsupported_format(std::string_view format) {
    return errs::make("unsupported output format " + errs::outside(text::quote(format)));
}

std::string table_cell(std::string_view text) { return text::escape_controls(text); }

errs::Status Renderer::write_json(const json::Value& v) const {
    std::string s = json::compact(v);
    // Each value is exactly one compact line, so scripts can read the output line by line.
    s += '\n';
    return out.write(s);
}

errs::Status Renderer::write_yaml(const json::Value& v) const { return out.write(yaml_document(v)); }

namespace {

// Row is a std::map, so members come out sorted by key, whatever order the table keys list.
json::Value row_value(const Row& row, json::Keys k) {
    json::Object o;
    o.reserve(row.size());
    for (const auto& [key, val] : row) o.push_back(json::Member{key, val.encode(k)});
    return json::Value(std::move(o));
}

template <class Fn>
errs::Status structured(const Renderer& r, Fn&& build) {
    if (r.format == kJSON) return r.write_json(build(json::Keys::Json));
    if (r.format == kYAML) return r.write_yaml(build(json::Keys::Yaml));
    // The build function is not called for an unknown format, so nothing is encoded before the
    // error.
    return unsupported_format(r.format);
}

// Cells from the callers have already passed through table_cell; header names and keys are joined
// as they are.
std::string join_tabs(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) line += '\t';
        line += cells[i];
    }
    line += '\n';
    return line;
}

}  // namespace

errs::Status Renderer::records(const std::vector<Row>& rows, std::string_view empty_text,
                               const std::vector<std::string>& keys) const {
    if (format != kTable) {
        return structured(*this, [&](json::Keys k) {
            json::Array a;
            a.reserve(rows.size());
            for (const auto& row : rows) a.push_back(row_value(row, k));
            return json::Value(std::move(a));
        });
    }
    // An empty list prints only empty_text in a table, with no header line, while JSON and YAML
    // print an empty array.
    if (rows.empty()) return out.write(std::string(empty_text) + "\n");
    TabWriter tw(out);
    tw.write(join_tabs(keys));
    std::vector<std::string> cells(keys.size());
    for (const auto& row : rows) {
        for (size_t i = 0; i < keys.size(); ++i) {
            auto it = row.find(keys[i]);
            // A key missing from a row shows as "-", so every line has one cell per key.
            cells[i] = it == row.end() ? "-" : table_cell(it->second.cell());
        }
        tw.write(join_tabs(cells));
    }
    return tw.flush();
}

errs::Status Renderer::rows(const std::vector<std::string>& columns, std::string_view empty_text,
                            const std::vector<std::vector<json::Any>>& rows) const {
    if (format != kTable) {
        return structured(*this, [&](json::Keys k) {
            json::Array cols;
            // The JSON form is {"columns":[names],"rows":[[cells]]}, with each row's cells in
            // column order.
            for (const auto& c : columns) cols.emplace_back(c);
            json::Array rs;
            rs.reserve(rows.size());
            for (const auto& row : rows) {
                json::Array cells;
                cells.reserve(row.size());
                for (const auto& v : row) cells.push_back(v.encode(k));
                rs.emplace_back(std::move(cells));
            }
            json::Object doc;
            doc.push_back(json::Member{"columns", json::Value(std::move(cols))});
            doc.push_back(json::Member{"rows", json::Value(std::move(rs))});
            return json::Value(std::move(doc));
        });
    }
    if (rows.empty()) return out.write(std::string(empty_text) + "\n");
    TabWriter tw(out);
    tw.write(join_tabs(columns));
    std::vector<std::string> cells(columns.size());
    for (const auto& row : rows) {
        // A short row is padded with "-". Cells past the last column are dropped from the table
        // but kept in JSON and YAML.
        for (size_t i = 0; i < columns.size(); ++i) cells[i] = i < row.size() ? table_cell(row[i].cell()) : "-";
        tw.write(join_tabs(cells));
    }
    return tw.flush();
}

errs::Status Renderer::record(const Row& row, const std::vector<std::string>& keys) const {
    // A table shows only the listed keys, one label-and-value line each, and has no empty text.
    // JSON and YAML carry every key in the row.
    if (format != kTable) return structured(*this, [&](json::Keys k) { return row_value(row, k); });
    TabWriter tw(out);
    for (const auto& key : keys) {
        auto it = row.find(key);
        tw.write(key);
        tw.write("\t");
        tw.write(it == row.end() ? "-" : table_cell(it->second.cell()));
        tw.write("\n");
    }
    return tw.flush();
}

}  // namespace vexamoor::presentation
