// Long tables rendered without holding their text: a header and rows of the
// same number of cells, measured in one pass and written in a second, in the
// layout TabWriter gives the same lines (each column as wide as its widest
// cell plus two blanks, the last column unpadded).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::presentation {

// The text of the cell at (row, column), as the terminal gets it (table_cell).
using GridCell = std::function<std::string(size_t row, size_t column)>;

// Writes the header line, then `rows` lines of header.size() cells each. The
// cell function is called twice per cell (once to measure), so it must give
// the same text each time.
errs::Status write_grid(iox::Writer& out, const std::vector<std::string>& header, size_t rows,
                        const GridCell& cell);

// Collects text and hands it to the writer in large pieces.
class ChunkedWriter {
public:
    explicit ChunkedWriter(iox::Writer& out) : out_(out) {}
    // The text to append to; call spill() after each piece.
    std::string& buffer() { return buf_; }
    errs::Status spill() { return buf_.size() >= kChunk ? flush() : errs::ok(); }
    errs::Status flush();

private:
    static constexpr size_t kChunk = 64 * 1024;
    iox::Writer& out_;
    std::string buf_;
};

}  // namespace vexamoor::presentation
