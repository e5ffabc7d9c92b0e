// Wall-clock instants that keep the zone offset they were read with, read and
// written in RFC 3339 ("2024-05-01T12:30:00.5+02:00"). The zero value is
// 0001-01-01T00:00:00Z, which records use for "unknown".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::timeutil {

class Time {
public:
    Time() = default;
    // From seconds and nanoseconds since the Unix epoch, shown at offset (seconds east of UTC).
    static Time from_unix(int64_t sec, int32_t nsec = 0, int32_t offset_seconds = 0);
    static Time now();  // in UTC

    bool is_zero() const { return sec_ == kZeroSec && nsec_ == 0; }
    int64_t unix_seconds() const { return sec_; }
    int32_t nanoseconds() const { return nsec_; }
    int32_t offset_seconds() const { return offset_; }
    int64_t unix_nanos() const { return sec_ * 1000000000 + nsec_; }

    Time utc() const { return from_unix(sec_, nsec_, 0); }
    Time add_nanos(int64_t ns) const;

    // "2006-01-02T15:04:05Z07:00" with no fraction.
    std::string rfc3339() const;
    // With the fraction of a second, trailing zeros removed.
    std::string rfc3339_nano() const;

    // Instants compare by the moment they name, not by offset.
    friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
    friend bool operator<(const Time& a, const Time& b) {
        return a.sec_ < b.sec_ || (a.sec_ == b.sec_ && a.nsec_ < b.nsec_);
    }
    friend bool operator<=(const Time& a, const Time& b) { return !(b < a); }
    friend bool operator>(const Time& a, const Time& b) { return b < a; }
    friend bool operator>=(const Time& a, const Time& b) { return !(a < b); }

    static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z

private:
    int64_t sec_ = kZeroSec;
    int32_t nsec_ = 0;
    int32_t offset_ = 0;
};

// Reads RFC 3339 with an optional fraction of up to nine digits and a "Z" or
// "+hh:mm" offset. Errors read `parsing time "x" as RFC 3339: ...`.
errs::Result<Time> parse_rfc3339(std::string_view s);

}  // namespace vexamoor::timeutil
