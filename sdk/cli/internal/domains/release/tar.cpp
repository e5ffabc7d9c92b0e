#include "domains/release/tar.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vexamoor::release {
namespace {

constexpr size_t kBlock = 512;
// The largest pax header or GNU long name accepted.
constexpr int64_t kMaxSpecialSize = 1 << 20;

errs::Error unexpected_eof() { return errs::make("unexpected EOF"); }
errs::Error bad_header(const std::string& why) {
    return errs::make("archive/tar: invalid tar header: " + errs::outside(why));
}

// A NUL-terminated field.
std::string field_text(const char* p, size_t n) {
    const size_t len = strnlen(p, n);
    return std::string(p, len);
}

// A numeric field: octal digits between optional spaces and NULs, or the
// base-256 form (high bit of the first byte set).
std::optional<int64_t> field_number(const char* p, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (n > 0 && (u[0] & 0x80)) {
        if (u[0] & 0x40) return std::nullopt;  // negative
        uint64_t v = u[0] & 0x3F;
        for (size_t i = 1; i < n; ++i) {
            if (v > (uint64_t(INT64_MAX) >> 8)) return std::nullopt;
            v = (v << 8) | u[i];
        }
        return int64_t(v);
    }
    size_t i = 0, end = n;
    while (i < end && (p[i] == ' ' || p[i] == '\0')) ++i;
    while (end > i && (p[end - 1] == ' ' || p[end - 1] == '\0')) --end;
    if (i == end) return 0;
    int64_t v = 0;
    for (; i < end; ++i) {
        if (p[i] < '0' || p[i] > '7') return std::nullopt;
        if (v > (INT64_MAX >> 3)) return std::nullopt;
        v = (v << 3) | (p[i] - '0');
    }
    return v;
}

bool zero_block(const char* b) {
    return std::all_of(b, b + kBlock, [](char c) { return c == 0; });
}

bool checksum_ok(const char* b) {
    auto stored = field_number(b + 148, 8);
    if (!stored) return false;
    int64_t unsigned_sum = 0, signed_sum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        const bool in_field = i >= 148 && i < 156;
        const unsigned char u = in_field ? ' ' : static_cast<unsigned char>(b[i]);
        unsigned_sum += u;
        signed_sum += in_field ? ' ' : static_cast<signed char>(b[i]);
    }
    return *stored == unsigned_sum || *stored == signed_sum;
}

// The records of a pax extended header: "<length> <key>=<value>\n".
errs::Status parse_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link,
                       std::optional<int64_t>& size) {
    while (!data.empty()) {
        const size_t sp = data.find(' ');
        if (sp == std::string_view::npos || sp == 0) return bad_header("malformed pax record");
        int64_t len = 0;
        for (size_t i = 0; i < sp; ++i) {
            if (data[i] < '0' || data[i] > '9' || len > 1 << 24) return bad_header("malformed pax record");
            len = len * 10 + (data[i] - '0');
        }
        if (len <= int64_t(sp) + 1 || size_t(len) > data.size() || data[size_t(len) - 1] != '\n') {
            return bad_header("malformed pax record");
        }
        const std::string_view rec = data.substr(sp + 1, size_t(len) - sp - 2);
        data.remove_prefix(size_t(len));
        const size_t eq = rec.find('=');
        if (eq == std::string_view::npos) return bad_header("malformed pax record");
        const std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
        if (key == "path") {
            path = std::string(value);
        } else if (key == "linkpath") {
            link = std::string(value);
        } else if (key == "size") {
            int64_t v = 0;
            if (value.empty()) return bad_header("invalid pax size");
            for (char c : value) {
                if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return bad_header("invalid pax size");
                v = v * 10 + (c - '0');
            }
            size = v;
        }
    }
    return {};
}

}  // namespace

// The decompressed stream: zlib over the byte source, in fixed-size chunks.
struct TarReader::Stream {
    ByteSource source;
    // A stream held whole in memory is inflated in place, not copied in chunks.
    std::optional<std::string_view> memory;
    z_stream z{};
    bool inited = false;
    bool opened = false;
    bool source_done = false;
    bool stream_end = false;
    char in[64 * 1024];

    ~Stream() {
        if (inited) inflateEnd(&z);
    }

    errs::Status open() {
        if (opened) return {};
        // Look at the magic bytes first: a stream that is not gzip at all is
        // refused before anything is inflated.
        VX_RETURN_IF_ERROR(fill());
        if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) {
            return errs::make("gzip: invalid header");
        }
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return errs::make("gzip: cannot initialise");
        inited = true;
        opened = true;
        return {};
    }

    // Adds source bytes to the input buffer when it is empty.
    errs::Status fill() {
        if (z.avail_in > 0 || source_done) return {};
        if (memory) {
            const size_t k = std::min<size_t>(memory->size(), 1 << 30);
            if (k == 0) source_done = true;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(memory->data()));
            z.avail_in = uInt(k);
            memory->remove_prefix(k);
            return {};
        }
        size_t got = 0;
        while (got < 2 && !source_done) {
            VX_ASSIGN_OR_RETURN(size_t n, source(in + got, sizeof in - got));
            if (n == 0) source_done = true;
            got += n;
            if (opened) break;
        }
        z.next_in = reinterpret_cast<Bytef*>(in);
        z.avail_in = uInt(got);
        return {};
    }

    // Up to n decompressed bytes; 0 only at the end of the gzip stream.
    errs::Result<size_t> read(char* out, size_t n) {
        if (n == 0 || stream_end) return size_t(0);
        n = std::min<size_t>(n, 1 << 30);
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = uInt(n);
        while (z.avail_out > 0) {
            VX_RETURN_IF_ERROR(fill());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // Concatenated members are read as one stream.
                VX_RETURN_IF_ERROR(fill());
                if (z.avail_in == 0 && source_done) {
                    stream_end = true;
                    break;
                }
                if (inflateReset(&z) != Z_OK) return errs::make("gzip: reset failed");
                continue;
            }
            if (rc == Z_OK) continue;
            if (rc == Z_BUF_ERROR) {
                // No progress: more input is needed, or the stream was cut short.
                if (z.avail_in == 0 && source_done) {
                    if (z.avail_out < n) break;
                    return unexpected_eof();
                }
                continue;
            }
            return errs::make(errs::Message::own(std::string("gzip: ") + (z.msg ? z.msg : "invalid compressed data")));
        }
        return n - z.avail_out;
    }

    // Exactly n bytes, or "unexpected EOF" (at_end set when none was there).
    errs::Status read_full(char* out, size_t n, bool* at_end) {
        size_t got = 0;
        while (got < n) {
            VX_ASSIGN_OR_RETURN(size_t k, read(out + got, n - got));
            if (k == 0) {
                if (got == 0 && at_end) {
                    *at_end = true;
                    return {};
                }
                return unexpected_eof();
            }
            got += k;
        }
        return {};
    }

    errs::Status discard(int64_t n) {
        char buf[16 * 1024];
        while (n > 0) {
            VX_RETURN_IF_ERROR(read_full(buf, size_t(std::min<int64_t>(n, sizeof buf)), nullptr));
            n -= std::min<int64_t>(n, sizeof buf);
        }
        return {};
    }
};

TarReader::TarReader(std::string_view gz) : s_(std::make_unique<Stream>()) {
    s_->memory = gz;
}

TarReader::TarReader(ByteSource source) : s_(std::make_unique<Stream>()) { s_->source = std::move(source); }

TarReader::~TarReader() = default;

errs::Status TarReader::Open() { return s_->open(); }

errs::Status TarReader::skip_data() {
    VX_RETURN_IF_ERROR(s_->discard(remaining_ + padding_));
    remaining_ = padding_ = 0;
    return {};
}

errs::Status TarReader::read_block(char* block, bool* at_end) { return s_->read_full(block, kBlock, at_end); }

errs::Result<std::string> TarReader::read_special(int64_t size) {
    if (size < 0 || size > kMaxSpecialSize) return bad_header("extended header too large");
    std::string data(size_t(size), '\0');
    VX_RETURN_IF_ERROR(s_->read_full(data.data(), data.size(), nullptr));
    const int64_t pad = (int64_t(kBlock) - size % int64_t(kBlock)) % int64_t(kBlock);
    VX_RETURN_IF_ERROR(s_->discard(pad));
    return data;
}

errs::Result<std::optional<TarEntry>> TarReader::Next() {
    VX_RETURN_IF_ERROR(s_->open());
    if (done_) return std::optional<TarEntry>();
    VX_RETURN_IF_ERROR(skip_data());

    std::optional<std::string> long_name, long_link, pax_path, pax_link;
    std::optional<int64_t> pax_size;
    char block[kBlock];
    while (true) {
        bool at_end = false;
        VX_RETURN_IF_ERROR(read_block(block, &at_end));
        if (at_end) {
            if (long_name || long_link || pax_path || pax_link || pax_size) return unexpected_eof();
            done_ = true;
            return std::optional<TarEntry>();
        }
        if (zero_block(block)) {
            // The end marker is two zero blocks; a lone one at the very end is
            // accepted too.
            bool second_end = false;
            VX_RETURN_IF_ERROR(read_block(block, &second_end));
            if (!second_end && !zero_block(block)) return bad_header("data after end-of-archive marker");
            done_ = true;
            return std::optional<TarEntry>();
        }
        if (!checksum_ok(block)) return bad_header("checksum mismatch");
        const char type = block[156];
        auto size = field_number(block + 124, 12);
        if (!size || *size < 0) return bad_header("invalid size field");

        if (type == 'x' || type == 'g') {
            VX_ASSIGN_OR_RETURN(std::string data, read_special(*size));
            // A global header's records are read for their form and not applied.
            if (type == 'x') {
                VX_RETURN_IF_ERROR(parse_pax(data, pax_path, pax_link, pax_size));
            } else {
                std::optional<std::string> p, l;
                std::optional<int64_t> s;
                VX_RETURN_IF_ERROR(parse_pax(data, p, l, s));
            }
            continue;
        }
        if (type == 'L' || type == 'K') {
            VX_ASSIGN_OR_RETURN(std::string data, read_special(*size));
            (type == 'L' ? long_name : long_link) = field_text(data.data(), data.size());
            continue;
        }

        TarEntry e;
        e.Type = type == '\0' ? '0' : type;
        e.Size = *size;
        e.Mode = uint32_t(field_number(block + 100, 8).value_or(0) & 07777);
        e.Name = field_text(block, 100);
        e.Linkname = field_text(block + 157, 100);
        const std::string magic(block + 257, 6);
        const std::string version(block + 263, 2);
        if (magic == std::string("ustar\0", 6) && version == "00") {
            const std::string prefix = field_text(block + 345, 155);
            if (!prefix.empty()) e.Name = prefix + "/" + e.Name;
        }
        if (long_name) e.Name = *long_name;
        if (long_link) e.Linkname = *long_link;
        if (pax_path) e.Name = *pax_path;
        if (pax_link) e.Linkname = *pax_link;
        if (pax_size) e.Size = *pax_size;
        // The data and its padding must be countable: a size within a block
        // of the largest number could not be skipped.
        if (e.Size > INT64_MAX - int64_t(kBlock)) return bad_header("invalid size field");
        // An old-style regular entry whose name ends in "/" is a directory.
        if (type == '\0' && !e.Name.empty() && e.Name.back() == '/') e.Type = '5';
        // Links, devices, directories and FIFOs carry no data whatever their
        // size field says; every other entry carries its declared size.
        const bool has_data = !(e.Type >= '1' && e.Type <= '6');
        remaining_ = has_data ? e.Size : 0;
        padding_ = has_data ? (int64_t(kBlock) - e.Size % int64_t(kBlock)) % int64_t(kBlock) : 0;
        return std::optional<TarEntry>(std::move(e));
    }
}

errs::Result<size_t> TarReader::Read(char* buf, size_t n) {
    if (remaining_ <= 0) return size_t(0);
    const size_t want = size_t(std::min<int64_t>(int64_t(n), remaining_));
    VX_ASSIGN_OR_RETURN(size_t got, s_->read(buf, want));
    if (got == 0) return unexpected_eof();
    remaining_ -= int64_t(got);
    return got;
}

errs::Result<std::string> TarReader::ReadAll(int64_t limit) {
    std::string out;
    // The declared size is known; hold no more than the limit allows.
    out.resize(size_t(std::min(remaining_, limit + 1)));
    size_t got = 0;
    while (got < out.size()) {
        VX_ASSIGN_OR_RETURN(size_t n, Read(out.data() + got, out.size() - got));
        got += n;
    }
    if (int64_t(got) > limit) return errs::make("entry exceeds the read limit");
    return out;
}

}  // namespace vexamoor::release
