/*
 * Buffers reads from one source in buf_, with pos_ marking the first unread byte. fill waits for
 * the descriptor, reads up to 4096 bytes and appends them; read serves buffered bytes first;
 * read_line collects text up to a line feed, refilling until one arrives or the input ends.
 */
#include "command/input.h"

#include <cstring>

#include "adapters/terminal/terminal.h"

namespace vexamoor::command {

const errs::Error& ErrEndOfInput() {
    static const errs::Error& e = errs::immortal(errs::make("EOF"));
    return e;
}

errs::Status InputReader::fill(const ctx::Context& c) {
    // Waiting first lets a cancelled context end a blocked read; the done check also covers
    // readers with no descriptor.
    if (fd_ >= 0) VX_RETURN_IF_ERROR(ctx::wait_readable(c, fd_));
    if (c.done()) return c.err();
    char chunk[4096];
    auto n = source_.read(chunk, sizeof chunk);
    if (!n.ok()) return n.error();
    if (*n == 0) {
        eof_ = true;
        return {};
    }
    // The buffer is reset only once every byte has been consumed, so unread bytes are kept ahead
    // of the new chunk.
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    buf_.append(chunk, *n);
    return {};
}

errs::Result<size_t> InputReader::read(const ctx::Context& c, char* buf, size_t n) {
    if (n == 0) return size_t(0);
    // Refills only when empty, so one read returns at most the buffered bytes, possibly fewer than
    // n.
    if (pos_ == buf_.size() && !eof_) VX_RETURN_IF_ERROR(fill(c));
    const size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(buf, buf_.data() + pos_, k);
    pos_ += k;
    return k;
}

InputReader::Line InputReader::read_line(const ctx::Context& c) {
    Line line;
    while (true) {
        const size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            line.text.append(buf_, pos_, nl + 1 - pos_);
            pos_ = nl + 1;
            return line;
        }
        line.text.append(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        if (eof_) {
            line.error = ErrEndOfInput();
            return line;
        }
        if (auto st = fill(c); !st.ok()) {
            line.error = st.error();
            return line;
        }
    }
}

bool InputReader::stdin_terminal() const { return fd_ == 0 && terminal::is_terminal(0); }

}  // namespace vexamoor::command
