// The one renderer of records for standard output: an aligned table for people
// (the default), compact JSON or YAML for scripts. Typed values go through their
// codecs; row maps carry lower-snake-case keys with a list of table columns.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "iox/io.h"
#include "json/record.h"
#include "presentation/tabwriter.h"

namespace vexamoor::presentation {

// "table", "json" or "yaml".
using Format = std::string;
inline constexpr std::string_view kTable = "table";
inline constexpr std::string_view kJSON = "json";
inline constexpr std::string_view kYAML = "yaml";

using Row = std::map<std::string, json::Any>;

// An optional field as a row value: null when absent.
template <class T>
json::Any optional_value(const std::optional<T>& v) {
    return v ? json::Any(*v) : json::Any();
}

errs::Error unsupported_format(std::string_view format);

// A table cell as the terminal gets it: platform text may hold controls (an
// escape sequence, a line break that would forge a row), which are shown as
// visible escapes. JSON and YAML carry values exactly.
std::string table_cell(std::string_view text);

struct Renderer {
    iox::Writer& out;
    Format format;

    // One value. Tables print a record one field per line (label, cell); any
    // other value prints its plain text form.
    template <class T>
    errs::Status value(const T& v) const {
        if (format == kJSON) return write_json(json::to_json(v, json::Keys::Json));
        if (format == kYAML) return write_yaml(json::to_json(v, json::Keys::Yaml));
        if (format == kTable) return table_value(v);
        return unsupported_format(format);
    }

    // A list of records: in a table one column per key; JSON and YAML carry every key.
    errs::Status records(const std::vector<Row>& rows, std::string_view empty_text,
                         const std::vector<std::string>& keys) const;
    // Positional rows under column names; JSON and YAML get {"columns", "rows"}.
    errs::Status rows(const std::vector<std::string>& columns, std::string_view empty_text,
                      const std::vector<std::vector<json::Any>>& rows) const;
    // One record: in a table one line per listed key; JSON and YAML carry every key.
    errs::Status record(const Row& row, const std::vector<std::string>& keys) const;

    // JSON and YAML of an already built value.
    errs::Status write_json(const json::Value& v) const;
    errs::Status write_yaml(const json::Value& v) const;

private:
    template <class T>
    errs::Status table_value(const T& v) const {
        if constexpr (json::Record<T>) {
            TabWriter tw(out);
            json::Codec<T>::each_cell(v, [&](std::string_view label, const std::string& cell) {
                tw.write(label);
                tw.write("\t");
                tw.write(table_cell(cell));
                tw.write("\n");
            });
            return tw.flush();
        } else if constexpr (is_optional<T>::value) {
            if (!v) return out.write("<nil>\n");
            return table_value(*v);
        } else {
            return out.write(table_cell(json::Codec<T>::text(v)) + "\n");
        }
    }

    template <class T>
    struct is_optional : std::false_type {};
    template <class T>
    struct is_optional<std::optional<T>> : std::true_type {};
};

}  // namespace vexamoor::presentation
