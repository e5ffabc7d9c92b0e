/*
 * Keeps rows as one string of compact JSON arrays laid end to end, plus the offset where each row
 * ends. push_back writes the cells itself between brackets, and push_text appends text as given;
 * both then record text_.size() as the new row's end. Readers parse a row's slice again on every
 * access, while cells counts its cells on the text alone. The codec decodes through a plain list
 * of arrays and then fills a fresh JSONRows.
 */
#include "ports/json_rows.h"

#include <stdexcept>

namespace vexamoor::ports {
namespace {

// The rows' own text is read back: it nests no deeper than the values it was
// written from.
constexpr json::ParseOptions kReadBack{.max_depth = 1 << 16, .reject_invalid_utf8 = false};

}  // namespace

JSONRows::JSONRows(std::initializer_list<Row> rows) {
    for (const auto& r : rows) push_back(r);
}

void JSONRows::clear() {
    text_.clear();
    ends_.clear();
}

void JSONRows::reserve(size_t rows, size_t bytes) {
    ends_.reserve(rows);
    text_.reserve(bytes);
}

JSONRows::Row JSONRows::operator[](size_t i) const {
    auto v = json::parse(text(i), kReadBack);
    if (!v.ok() || !v->is_array()) return {};  // never: the text was written from an array
    return std::move(v->as_array());
}

JSONRows::Row JSONRows::at(size_t i) const {
    if (i >= size()) throw std::out_of_range("JSONRows::at");
    return (*this)[i];
}

std::string_view JSONRows::text(size_t i) const {
    // Row i runs from the end of row i-1 to its own end: with ends_ {7,9}, row 1 is text_[7,9). i
    // must be below size(), since nothing here checks it.
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
}

size_t JSONRows::cells(size_t i) const {
    const std::string_view t = text(i);
    if (t.size() <= 2) return 0;  // "[]"
    size_t n = 1;
    int depth = 0;
    bool in_string = false;
    // Skips the outer brackets and counts only commas at depth 0 outside strings; a backslash
    // skips the next character so that \" does not end a string. For example, ["a,b",[1,2]] has
    // one such comma, giving 2.
    for (size_t k = 1; k + 1 < t.size(); ++k) {
        const char c = t[k];
        if (in_string) {
            if (c == '\\') {
                ++k;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            ++n;
        }
    }
    return n;
}

void JSONRows::push_back(const Row& row) {
    text_ += '[';
    for (size_t k = 0; k < row.size(); ++k) {
        if (k) text_ += ',';
        json::write_to(text_, row[k]);
    }
    text_ += ']';
    ends_.push_back(text_.size());
}

void JSONRows::push_text(std::string_view compact_array) {
    text_.append(compact_array);
    ends_.push_back(text_.size());
}

}  // namespace vexamoor::ports

namespace vexamoor::json {

Value Codec<ports::JSONRows>::encode(const ports::JSONRows& rows, Keys k) {
    Array a;
    a.reserve(rows.size());
    for (const auto& row : rows) a.push_back(Codec<ports::JSONRows::Row>::encode(row, k));
    return Value(std::move(a));
}

errs::Error Codec<ports::JSONRows>::decode(const Value& v, ports::JSONRows& out, const DecodeOptions& opts,
                                           const Path& p) {
    Rows rows;
    // Failures come from the list-of-arrays codec, so their messages match it; out is replaced
    // only after the whole value decodes.
    if (auto e = Codec<Rows>::decode(v, rows, opts, p)) return e;
    ports::JSONRows result;
    for (const auto& r : rows) result.push_back(r);
    out = std::move(result);
    return nullptr;
}

}  // namespace vexamoor::json
