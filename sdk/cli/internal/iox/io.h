// Byte streams as small interfaces: the standard streams, files, buffers and
// test captures all sit behind Writer and Reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::iox {

class Writer {
public:
    virtual ~Writer() = default;
    // Writes all of data or fails.
    virtual errs::Status write(std::string_view data) = 0;
};

class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to n bytes into buf; 0 at end of input.
    virtual errs::Result<size_t> read(char* buf, size_t n) = 0;
};

// Writes to a file descriptor (retrying short writes and interrupted calls).
class FdWriter final : public Writer {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    errs::Status write(std::string_view data) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

class FdReader final : public Reader {
public:
    explicit FdReader(int fd) : fd_(fd) {}
    errs::Result<size_t> read(char* buf, size_t n) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Collects everything written (tests, buffered output).
class StringWriter final : public Writer {
public:
    errs::Status write(std::string_view data) override {
        buf_.append(data);
        return {};
    }
    const std::string& str() const { return buf_; }
    void clear() { buf_.clear(); }

private:
    std::string buf_;
};

class StringReader final : public Reader {
public:
    explicit StringReader(std::string data) : data_(std::move(data)) {}
    errs::Result<size_t> read(char* buf, size_t n) override;

private:
    std::string data_;
    size_t pos_ = 0;
};

// Reads everything, failing once more than limit bytes arrive.
errs::Result<std::string> read_all(Reader& r, size_t limit);

}  // namespace vexamoor::iox
