// Aligned text tables: tab-terminated cells in contiguous lines form a column;
// each column is as wide as its widest cell plus the padding; the text after a
// line's last tab is not padded. Widths are terminal columns, so wide
// characters line up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "iox/io.h"

namespace vexamoor::presentation {

class TabWriter {
public:
    // Settings as used for all output: minimum width 0, padding 2, blanks.
    explicit TabWriter(iox::Writer& out, size_t min_width = 0, size_t padding = 2)
        : out_(out), min_width_(min_width), padding_(padding) {}

    // Buffers text; lines are laid out on flush().
    void write(std::string_view s) { buf_.append(s); }
    errs::Status flush();

    // Lays out text without a destination.
    static std::string format(std::string_view text, size_t min_width = 0, size_t padding = 2);

private:
    iox::Writer& out_;
    size_t min_width_;
    size_t padding_;
    std::string buf_;
};

}  // namespace vexamoor::presentation
