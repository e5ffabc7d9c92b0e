/*
 * Decodes a gzip body in steps through zlib, passing each output block of up to 16 KiB to the emit
 * callback as soon as it appears. feed pushes one wire chunk through inflate. When a member has
 * ended and more input follows, it restarts the stream for the next member, and it then drains
 * output zlib still holds. finish reports an unexpected EOF if bytes were fed but the last member
 * never ended. State tracks member boundaries so that a header failure is reported only for the
 * first member.
 */
#include "adapters/httpclient/gzip_decoder.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace vexamoor::httpclient {

struct GzipDecoder::State {
    z_stream z{};
    gz_header head{};
    bool member_done = false;  // the current member ended; more input starts a new one
    bool first_member = true;
    bool ended = false;  // at least one member ended and no new one is open
};

GzipDecoder::GzipDecoder() : s_(std::make_unique<State>()) {
    // Adding 16 to window bits 15 makes zlib accept only the gzip wrapper.
    inflateInit2(&s_->z, 15 + 16);
    // Registering head lets head.done show whether the header was fully parsed, which
    // header_failed_ relies on.
    inflateGetHeader(&s_->z, &s_->head);
}

GzipDecoder::~GzipDecoder() { inflateEnd(&s_->z); }

errs::Status GzipDecoder::feed(std::string_view wire, const Emit& emit) {
    if (!wire.empty()) started_ = true;
    z_stream& z = s_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
    z.avail_in = static_cast<uInt>(wire.size());
    char out[16384];
    while (z.avail_in > 0) {
        if (s_->member_done) {
            // Another member follows (concatenated gzip streams).
            inflateReset(&z);
            std::memset(&s_->head, 0, sizeof s_->head);
            // Registered again after the reset so that head.done describes this member's header.
            inflateGetHeader(&z, &s_->head);
            s_->member_done = false;
            s_->ended = false;
            s_->first_member = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t produced = sizeof out - z.avail_out;
        if (produced > 0) {
            auto st = emit(std::string_view(out, produced));
            if (!st.ok()) return st;
        }
        if (rc == Z_STREAM_END) {
            s_->member_done = true;
            s_->ended = true;
            continue;
        }
        // No progress and no output: the chunk is used up mid-stream, and the next feed continues
        // it.
        if (rc == Z_BUF_ERROR && produced == 0) break;  // needs more input
        if (rc != Z_OK) {
            // Only the first member can yield a header failure, and only while its header is
            // unfinished (done != 1).
            header_failed_ = s_->first_member && s_->head.done != 1;
            const char* why = z.msg ? z.msg : "invalid data";
            return errs::make(errs::Message::own(std::string(header_failed_ ? "gzip: invalid header: " : "gzip: ") + why));
        }
    }
    // Drain what inflate still holds with no more input.
    while (!s_->member_done) {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t produced = sizeof out - z.avail_out;
        if (produced > 0) {
            auto st = emit(std::string_view(out, produced));
            if (!st.ok()) return st;
        }
        if (rc == Z_STREAM_END) {
            s_->member_done = true;
            s_->ended = true;
            break;
        }
        // A pass with no output ends the drain; Z_BUF_ERROR here only means input ran out.
        if (produced == 0 || rc != Z_OK) {
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                header_failed_ = s_->first_member && s_->head.done != 1;
                const char* why = z.msg ? z.msg : "invalid data";
                return errs::make(errs::Message::own(std::string(header_failed_ ? "gzip: invalid header: " : "gzip: ") + why));
            }
            break;
        }
    }
    return {};
}

errs::Status GzipDecoder::finish() {
    // An empty body, or one whose last member completed, is whole; a body cut mid-member fails.
    if (!started_ || s_->ended) return {};
    header_failed_ = s_->first_member && s_->head.done != 1;
    return errs::make("unexpected EOF");
}

}  // namespace vexamoor::httpclient
