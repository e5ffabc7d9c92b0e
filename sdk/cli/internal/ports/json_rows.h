// Rows of values as an answer's JSON held them (lake query results, the
// tables of plain-language answers): null, booleans, text, lists, objects and
// numbers kept as their exact literal text. Each row is kept as the compact
// JSON text of its array of cells, all rows back to back in one buffer, so a
// large answer costs about its own text rather than a tree of values per row;
// a row is read back into values where it is used.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace vexamoor::ports {

class JSONRows {
public:
    using Row = std::vector<json::Value>;

    JSONRows() = default;
    JSONRows(std::initializer_list<Row> rows);  // NOLINT: rows are written as lists of rows

    bool empty() const { return ends_.empty(); }
    size_t size() const { return ends_.size(); }
    void clear();
    // Room for about this many rows of this many bytes of text in all.
    void reserve(size_t rows, size_t bytes);

    // Row i read back into values (anew on every call: hold on to it).
    Row operator[](size_t i) const;
    Row at(size_t i) const;  // throws std::out_of_range past the last row
    Row back() const { return (*this)[size() - 1]; }
    // The compact JSON text of row i's array of cells: json::compact of it.
    std::string_view text(size_t i) const;
    // How many cells row i has (counted on its text).
    size_t cells(size_t i) const;

    void push_back(const Row& row);
    // A row given as the compact JSON text of its array of cells, exactly as
    // json::compact writes it (json::rewrite_compact of the row as read).
    void push_text(std::string_view compact_array);

    // Iteration yields each row read back into values.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Row;
        const_iterator(const JSONRows* rows, size_t i) : rows_(rows), i_(i) {}
        Row operator*() const { return (*rows_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

    private:
        const JSONRows* rows_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const JSONRows& a, const JSONRows& b) { return a.ends_ == b.ends_ && a.text_ == b.text_; }

private:
    std::string text_;
    std::vector<size_t> ends_;  // where each row's text ends in text_
};

}  // namespace vexamoor::ports

namespace vexamoor::json {

// As a list of rows of values: what the list of arrays it stands for writes.
template <>
struct Codec<ports::JSONRows> {
    using Rows = std::vector<std::vector<Value>>;
    static constexpr bool composite = true;
    static Value encode(const ports::JSONRows& rows, Keys k);
    static errs::Error decode(const Value& v, ports::JSONRows& out, const DecodeOptions& opts, const Path& p);
    static bool empty(const ports::JSONRows& rows) { return rows.empty(); }
    static std::string cell(const ports::JSONRows& rows) { return html_safe(encode(rows, Keys::Json)); }
    static std::string text(const ports::JSONRows& rows) { return value_text(encode(rows, Keys::Json)); }
};

}  // namespace vexamoor::json
