/*
 * Splits text into lines and then into cells at each tab, measuring every cell in terminal
 * columns. Layout then handles one column at a time. Each run of contiguous lines that all have a
 * cell ending in a tab at that column shares one width: the widest such cell plus the padding, but
 * never less than min_width. The run is then recursed into for the next column. TabWriter only
 * buffers writes, and the whole buffer is laid out at flush().
 */
#include "presentation/tabwriter.h"

#include "text/text.h"

namespace vexamoor::presentation {
namespace {

struct Cell {
    std::string_view text;
    size_t width;
};
using Line = std::vector<Cell>;

class Layout {
public:
    Layout(std::vector<Line> lines, size_t min_width, size_t padding)
        : lines_(std::move(lines)), min_width_(min_width), padding_(padding) {}

    std::string run() {
        format(0, lines_.size());
        return std::move(out_);
    }

private:
    // Pads each cell except the line's last one to its column width. A newline follows every line
    // except the final one when the input had no trailing newline.
    void write_lines(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const Line& line = lines_[i];
            for (size_t j = 0; j < line.size(); ++j) {
                out_.append(line[j].text);
                if (j < widths_.size() && j + 1 < line.size()) {
                    out_.append(widths_[j] - line[j].width, ' ');
                }
            }
            if (i + 1 < lines_.size() || trailing_newline_) out_ += '\n';
        }
    }

    // Column blocks: contiguous lines that all have a tab-terminated cell in
    // the current column share its width; recursion handles the next column.
    void format(size_t line0, size_t line1) {
        // The recursion depth equals the column being sized. A line takes part only if it has at
        // least column+2 cells, that is, a cell in this column that ends with a tab.
        const size_t column = widths_.size();
        for (size_t i = line0; i < line1; ++i) {
            if (column + 1 >= lines_[i].size()) continue;
            // Lines before the run go out with the widths of the enclosing columns only.
            write_lines(line0, i);
            line0 = i;
            size_t width = min_width_;
            for (; i < line1; ++i) {
                if (column + 1 >= lines_[i].size()) break;
                width = std::max(width, lines_[i][column].width + padding_);
            }
            widths_.push_back(width);
            format(line0, i);
            widths_.pop_back();
            line0 = i;
            if (i >= line1) break;
        }
        write_lines(line0, line1);
    }

public:
    bool trailing_newline_ = true;

private:
    std::vector<Line> lines_;
    size_t min_width_;
    size_t padding_;
    std::vector<size_t> widths_;
    std::string out_;
};

}  // namespace

std::string TabWriter::format(std::string_view text, size_t min_width, size_t padding) {
    std::vector<Line> lines;
    // A final newline is removed so it does not create an empty last line. It is restored through
    // trailing_newline_. Input "\n" gives one empty line and comes back as "\n".
    bool trailing_newline = !text.empty() && text.back() == '\n';
    if (trailing_newline) text.remove_suffix(1);
    if (text.empty() && !trailing_newline) return {};
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        Line cells;
        size_t cs = 0;
        while (true) {
            const size_t tab = line.find('\t', cs);
            std::string_view cell = line.substr(cs, tab == std::string_view::npos ? std::string_view::npos : tab - cs);
            // A line that ends with a tab gets an empty last cell. That cell still makes the cell
            // before it count as tab-terminated.
            cells.push_back(Cell{cell, text::display_width(cell)});
            if (tab == std::string_view::npos) break;
            cs = tab + 1;
        }
        lines.push_back(std::move(cells));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    Layout layout(std::move(lines), min_width, padding);
    layout.trailing_newline_ = trailing_newline;
    return layout.run();
}

errs::Status TabWriter::flush() {
    std::string text = format(buf_, min_width_, padding_);
    // The buffer is cleared before the write, so if out_.write fails, the formatted text is not
    // kept for another try.
    buf_.clear();
    return out_.write(text);
}

}  // namespace vexamoor::presentation
