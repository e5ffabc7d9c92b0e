/*
 * Implements the descriptor and string streams declared in the header, plus read_all, which drains
 * any Reader into one string under a size cap.
 */
#include "iox/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexamoor::iox {

errs::Status FdWriter::write(std::string_view data) {
    while (!data.empty()) {
        // A short write returns fewer bytes than asked, so the loop drops what was written and
        // retries the rest; an interrupted call (EINTR) is retried without consuming anything.
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::make(errs::Message::own(std::string("write: ") + std::strerror(errno)));
        }
        data.remove_prefix(size_t(n));
    }
    return {};
}

errs::Result<size_t> FdReader::read(char* buf, size_t n) {
    while (true) {
        // One successful read is returned as is, so fewer than n bytes is normal and 0 means end
        // of input.
        const ssize_t got = ::read(fd_, buf, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errs::make(errs::Message::own(std::string("read: ") + std::strerror(errno)));
        }
        return size_t(got);
    }
}

errs::Result<size_t> StringReader::read(char* buf, size_t n) {
    // Once pos_ reaches the end, k is 0, which callers take as end of input.
    const size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
}

errs::Result<std::string> read_all(Reader& r, size_t limit) {
    std::string out;
    char buf[16384];
    while (true) {
        auto n = r.read(buf, sizeof buf);
        if (!n.ok()) return n.error();
        if (*n == 0) return out;
        // The cap is checked before appending, so exactly limit bytes are accepted; with limit 10,
        // chunks of 8 then 3 fail at 11.
        if (out.size() + *n > limit) {
            return errs::make("input exceeds " + errs::Message::own(std::to_string(limit)) + " bytes");
        }
        out.append(buf, *n);
    }
}

}  // namespace vexamoor::iox
