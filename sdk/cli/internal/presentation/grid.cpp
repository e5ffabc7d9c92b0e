/*
 * Lays out a table in two passes over the cell function. The first pass takes each column but the
 * last to its widest display width plus two. The second writes the header and rows padded to those
 * widths into a ChunkedWriter, which passes text on only after 64 KiB gather and at the end, so a
 * long table is never held whole.
 */
#include "presentation/grid.h"

#include <algorithm>

#include "text/text.h"

namespace vexamoor::presentation {
namespace {

constexpr size_t kPadding = 2;

}  // namespace

errs::Status ChunkedWriter::flush() {
    // The buffer is cleared even when the write fails, so a failed piece is not written again.
    if (buf_.empty()) return errs::ok();
    auto st = out_.write(buf_);
    buf_.clear();
    return st;
}

errs::Status write_grid(iox::Writer& out, const std::vector<std::string>& header, size_t rows,
                        const GridCell& cell) {
    const size_t columns = header.size();
    // Only cells followed by another cell are padded, so the last column is
    // never measured.
    std::vector<size_t> widths(columns, 0);
    // With zero columns this loop does not run, and each line is a bare newline.
    for (size_t j = 0; j + 1 < columns; ++j) {
        widths[j] = text::display_width(header[j]) + kPadding;
        for (size_t r = 0; r < rows; ++r) {
            widths[j] = std::max(widths[j], text::display_width(cell(r, j)) + kPadding);
        }
    }
    ChunkedWriter w(out);
    auto put = [&](size_t j, const std::string& s) {
        w.buffer() += s;
        // The measuring pass saw this same text, so widths[j] is at least its width plus two and
        // the subtraction cannot wrap: in a column whose widest cell is "wide 漢字" (width 9, so
        // 11), "Zoë" gets 8 blanks.
        if (j + 1 < columns) w.buffer().append(widths[j] - text::display_width(s), ' ');
    };
    for (size_t j = 0; j < columns; ++j) put(j, header[j]);
    w.buffer() += '\n';
    for (size_t r = 0; r < rows; ++r) {
        for (size_t j = 0; j < columns; ++j) put(j, cell(r, j));
        w.buffer() += '\n';
        // A failed spill ends the table at this row, and the rows still buffered are dropped.
        VX_RETURN_IF_ERROR(w.spill());
    }
    return w.flush();
}

}  // namespace vexamoor::presentation
