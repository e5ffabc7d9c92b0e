// RFC 3339 reading and writing with zone offsets.
#include "timeutil/time.h"

#include <gtest/gtest.h>

namespace vexamoor::timeutil {
namespace {

TEST(Time, RoundTripsKeepingTheOffset) {
    // Each text must print back unchanged. This covers kept offsets, a trimmed fraction, and the
    // first and last four-digit years.
    const char* texts[] = {"2024-05-01T12:30:00+02:00", "2024-05-01T12:30:00.123456789-07:30",
                           "1970-01-01T00:00:00Z",      "2000-02-29T23:59:59.5Z",
                           "0001-01-01T00:00:00Z",      "9999-12-31T23:59:59Z"};
    for (const char* t : texts) {
        auto v = parse_rfc3339(t);
        ASSERT_TRUE(v.ok()) << t;
        EXPECT_EQ(v->rfc3339_nano(), t);
    }
    EXPECT_TRUE(parse_rfc3339("0001-01-01T00:00:00Z")->is_zero());
    EXPECT_TRUE(Time().is_zero());
    EXPECT_EQ(Time().rfc3339(), "0001-01-01T00:00:00Z");
    auto a = *parse_rfc3339("2024-05-01T12:30:00+02:00");
    auto b = *parse_rfc3339("2024-05-01T10:30:00Z");
    // These compare equal because equality looks only at the instant, not the offset.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.unix_seconds(), 1714559400);
    EXPECT_EQ(a.utc().rfc3339(), "2024-05-01T10:30:00Z");
    // Lowercase t and z are accepted. Output uses uppercase and drops the trailing zeros of
    // ".100".
    EXPECT_EQ(parse_rfc3339("2024-05-01t12:30:00.100z")->rfc3339_nano(), "2024-05-01T12:30:00.1Z");
    EXPECT_EQ(Time::from_unix(-1, 0).rfc3339(), "1969-12-31T23:59:59Z");
}

TEST(Time, RefusesMalformedText) {
    // The cases are: date only, no zone, month 13, 29 February of a common year, hour 24, a
    // one-digit offset hour, an empty fraction, trailing text, and a space as the separator.
    const char* bad[] = {"2024-05-01",           "2024-05-01T12:30:00",      "2024-13-01T00:00:00Z",
                         "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z",     "2024-05-01T12:30:00+2:00",
                         "2024-05-01T12:30:00.Z", "2024-05-01T12:30:00Zjunk", "2024-05-01 12:30:00Z"};
    for (const char* t : bad) EXPECT_FALSE(parse_rfc3339(t).ok()) << t;
    EXPECT_EQ(parse_rfc3339("2024-05-01").error()->message(),
              "parsing time \"2024-05-01\" as RFC 3339: malformed date or time");
}

}  // namespace
}  // namespace vexamoor::timeutil
