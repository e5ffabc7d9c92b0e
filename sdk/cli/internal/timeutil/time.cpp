/*
 * Converts between Time values and RFC 3339 text. A Time holds UTC seconds since the epoch, a
 * nanosecond part that from_unix keeps in [0, 999999999], and an offset used only for display.
 * Formatting adds the offset to get local wall time, splits it into days and seconds, and turns
 * the days into a civil date. Parsing checks each field, turns the local date and time into
 * seconds with days_from_civil, then subtracts the offset to store UTC.
 */
#include "timeutil/time.h"

#include <chrono>
#include <cstdio>

#include "text/text.h"

namespace vexamoor::timeutil {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day ends the year. For example, 1970-01-01 becomes month 1 of year 1969 here.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // There are 146097 days in each 400-year era, and 719468 moves day zero from 0000-03-01 to
    // 1970-01-01. Trace for 1970-01-01: era 4, yoe 369, doy 306, doe 135080, so 4*146097 + 135080
    // - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// This is the inverse of days_from_civil. It rebases the count to 0000-03-01, splits it into era
// and day of era, and recovers the year with the leap-day corrections. It then finds month and day
// from the March-based day of the year, moving January and February into the next year.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string format(const Time& t, bool nano) {
    const int64_t local = t.unix_seconds() + t.offset_seconds();
    // floor_div rounds toward negative infinity, which keeps rem in [0, 86399] before 1970. Unix
    // -1 gives day -1 and rem 86399, which prints 1969-12-31T23:59:59.
    const int64_t days = floor_div(local, 86400);
    const int64_t rem = local - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                  int(rem / 3600), int(rem / 60 % 60), int(rem % 60));
    std::string out = buf;
    if (nano && t.nanoseconds() != 0) {
        std::snprintf(buf, sizeof buf, ".%09d", t.nanoseconds());
        std::string frac = buf;
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    const int off = t.offset_seconds();
    if (off == 0) {
        out += 'Z';
    } else {
        // Hours and minutes come from the absolute value, so -27000 prints "-07:30". Leftover
        // seconds of the offset are not printed.
        const int a = off < 0 ? -off : off;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
        out += buf;
    }
    return out;
}

}  // namespace

Time Time::from_unix(int64_t sec, int32_t nsec, int32_t offset_seconds) {
    Time t;
    // Carries whole seconds out of nsec, then borrows one second if the remainder is negative. For
    // example, sec 5 and nsec -1 become sec 4 and nsec 999999999.
    sec += nsec / 1000000000;
    nsec %= 1000000000;
    if (nsec < 0) {
        nsec += 1000000000;
        sec -= 1;
    }
    t.sec_ = sec;
    t.nsec_ = nsec;
    t.offset_ = offset_seconds;
    return t;
}

Time Time::now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return from_unix(ns / 1000000000, int32_t(ns % 1000000000), 0);
}

Time Time::add_nanos(int64_t ns) const {
    // Seconds and sub-seconds are added separately, so the nanosecond sum stays under 2e9 in
    // magnitude and fits in int32. from_unix then carries the overflow: nsec_ 600000000 plus 1.5e9
    // ns gives 2 more seconds and 100000000.
    return from_unix(sec_ + ns / 1000000000, int32_t(nsec_ + ns % 1000000000), offset_);
}

std::string Time::rfc3339() const { return format(*this, false); }
std::string Time::rfc3339_nano() const { return format(*this, true); }

errs::Result<Time> parse_rfc3339(std::string_view s) {
    auto fail = [&](const char* why) {
        return errs::make("parsing time " + errs::outside(text::quote(s)) + " as RFC 3339: " + errs::outside(why));
    };
    auto num = [&](size_t pos, size_t n, int& out) {
        if (pos + n > s.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    // The length check comes right after the year. It makes every fixed index up to 19 safe to
    // read, and 20 is the length of the shortest valid form, "2024-05-01T12:30:00Z".
    if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
        !num(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
        !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) {
        return fail("malformed date or time");
    }
    // February allows 29 here, and the leap test on the next line refuses the 29th in common
    // years.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo < 1 || mo > 12) return fail("month out of range");
    if (d < 1 || d > kDays[mo - 1] || (mo == 2 && !leap && d > 28)) return fail("day out of range");
    if (h > 23) return fail("hour out of range");
    if (mi > 59) return fail("minute out of range");
    if (se > 59) return fail("second out of range");
    size_t pos = 19;
    int32_t nsec = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (digits < 9) nsec = nsec * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return fail("missing fraction of a second");
        // Digits past the ninth are read but dropped. The rest are scaled up to nanoseconds: ".5"
        // reads 5, then eight multiplications by 10 give 500000000.
        for (size_t k = digits; k < 9; ++k) nsec *= 10;
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!num(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !num(pos + 4, 2, om)) {
            return fail("malformed zone offset");
        }
        if (oh > 23 || om > 59) return fail("zone offset out of range");
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return fail("missing zone offset");
    }
    if (pos != s.size()) return fail("extra text after the time");
    const int64_t days = days_from_civil(y, unsigned(mo), unsigned(d));
    const int64_t local = days * 86400 + h * 3600 + mi * 60 + se;
    // Subtracting the offset turns local time into UTC while the offset is kept for output. So
    // 12:30:00+02:00 stores the same instant as 10:30:00Z.
    return Time::from_unix(local - offset, nsec, offset);
}

}  // namespace vexamoor::timeutil
