/*
 * Feeds tables of text to the timestamp and date parsers and compares what the formatters make of
 * the result. Accepted timestamps are checked in the RFC 3339 and SQL forms and parsed once more
 * from the SQL form; malformed text must give an empty result.
 */
#include <gtest/gtest.h>

#include "core/time.hpp"

namespace {

TEST(Time, FormatsAndParsesRoundTrip) {
  struct Case {
    const char* input;
    const char* rfc3339;
    const char* sql;
  };
  // Offsets are subtracted to reach UTC: 05:20:55+0200 becomes 03:20:55Z, and text with no offset
  // is taken as UTC. Trailing zeros of a fraction go, so .250 is written as .25.
  const Case cases[] = {
      {"2026-12-15T03:20:55Z", "2026-12-15T03:20:55Z", "2026-12-15 03:20:55+00:00"},
      {"2026-12-15 03:20:55.250+00:00", "2026-12-15T03:20:55.25Z", "2026-12-15 03:20:55.25+00:00"},
      {"2026-12-15 03:20:55.123456789", "2026-12-15T03:20:55.123456789Z", "2026-12-15 03:20:55.123456789+00:00"},
      {"2026-12-15 03:20:55+00", "2026-12-15T03:20:55Z", "2026-12-15 03:20:55+00:00"},
      {"2026-12-15T05:20:55+0200", "2026-12-15T03:20:55Z", "2026-12-15 03:20:55+00:00"},
      {"2026-12-15T00:20:55-03:00", "2026-12-15T03:20:55Z", "2026-12-15 03:20:55+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", "2024-02-29 00:00:00+00:00"},
      {"1700-01-02 09:08:07.000000001", "1700-01-02T09:08:07.000000001Z", "1700-01-02 09:08:07.000000001+00:00"},
      {"2261-12-31T23:59:59.9Z", "2261-12-31T23:59:59.9Z", "2261-12-31 23:59:59.9+00:00"},
  };
  for (const auto& tc : cases) {
    auto t = wl::parseTimestamp(tc.input);
    ASSERT_TRUE(t) << tc.input;
    EXPECT_EQ(wl::formatRFC3339(*t), tc.rfc3339) << tc.input;
    EXPECT_EQ(wl::formatSqlTimestamp(*t), tc.sql) << tc.input;
    EXPECT_EQ(wl::parseTimestamp(wl::formatSqlTimestamp(*t)), t) << tc.input;
  }
  EXPECT_EQ(wl::formatRFC3339Nano(*wl::parseTimestamp("2026-01-02T03:04:05.5Z")), "2026-01-02T03:04:05.500000000Z");
}

TEST(Time, RejectsMalformedText) {
  // The last two are well formed but their years are out of range; 1700 and 2261 are accepted
  // above.
  for (const char* bad : {"", "2026-13-01T00:00:00Z", "2023-02-29 00:00:00", "2026-01-01", "2026-01-01T00:00:00Zx",
                          "2026-01-01T00:00:00.Z", "2026-01-01T25:00:00Z", "2026/01/01 00:00:00", "2026-01-01T00:00:00+1",
                          "9999-12-31T00:00:00Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(wl::parseTimestamp(bad)) << bad;
  }
}

TEST(Time, Dates) {
  auto d = wl::parseDate("2026-03-01");
  ASSERT_TRUE(d);
  EXPECT_EQ(wl::formatRFC3339(*d), "2026-03-01T00:00:00Z");
  // 23 hours past midnight is still the same day, so the time of day is dropped.
  EXPECT_EQ(wl::formatDate(*d + std::chrono::hours(23)), "2026-03-01");
  for (const char* bad : {"2026-3-01", "2026-02-30", "20260301", "2026-03-01T00:00:00Z"})
    EXPECT_FALSE(wl::parseDate(bad)) << bad;
}

}  // namespace
