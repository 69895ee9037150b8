#include "core/time_text.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"

namespace wl {
namespace {

// What parseTimestamp then formatRFC3339 give, or "-" for text that is not a timestamp.
std::string reference(std::string_view text) {
  const auto t = parseTimestamp(text);
  return t ? formatRFC3339(*t) : "-";
}

TEST(TimeText, WritesWhatParsingThenFormattingWould) {
  struct Case {
    const char* text;
    const char* want;  // "-": nothing written
  } cases[] = {
      // As each database hands a stored time back through ts().
      {"2026-12-15 03:20:55+00:00", "2026-12-15T03:20:55Z"},                // SQLite, whole second
      {"2026-12-15 03:20:55.25+00:00", "2026-12-15T03:20:55.25Z"},          // SQLite, fraction
      {"2026-12-15 03:20:55.123456+00", "2026-12-15T03:20:55.123456Z"},     // PostgreSQL, microseconds
      {"2026-12-15 03:20:55+00", "2026-12-15T03:20:55Z"},                   // PostgreSQL, whole second
      {"2026-12-15 03:20:55", "2026-12-15T03:20:55Z"},                      // no offset: UTC
      {"2026-12-15T03:20:55.500Z", "2026-12-15T03:20:55.5Z"},               // trailing zeros go
      {"2026-12-15t03:20:55.000z", "2026-12-15T03:20:55Z"},                 // a zero fraction goes
      {"2026-12-15 03:20:55.1234567891+0000", "2026-12-15T03:20:55.123456789Z"},  // nine digits count
      {"2026-12-15 03:20:55.000000000900", "2026-12-15T03:20:55Z"},
      {"2026-12-15 03:20:55-00:00", "2026-12-15T03:20:55Z"},
      {"2024-02-29 00:00:00", "2024-02-29T00:00:00Z"},
      // Through a Time: another offset, a leap second.
      {"2026-12-15 03:20:55.25+02:00", "2026-12-15T01:20:55.25Z"},
      {"2026-12-31 23:30:00-01:00", "2027-01-01T00:30:00Z"},
      {"2026-12-31 23:59:60", "2027-01-01T00:00:00Z"},
      // Not timestamps.
      {"", "-"},
      {"garbage", "-"},
      {"2025-02-29 00:00:00", "-"},
      {"2026-13-01 00:00:00", "-"},
      {"2026-12-15 24:00:00", "-"},
      {"2026-12-15 03:20:55.", "-"},
      {"2026-12-15 03:20:55 ", "-"},
      {"2026-12-15 03:20:55+0", "-"},
      {"1677-12-31 00:00:00", "-"},
      {"2026-12-15", "-"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    const bool wrote = appendRFC3339(out, c.text);
    EXPECT_EQ(wrote ? out.substr(1) : "-", c.want) << c.text;
    EXPECT_EQ(wrote ? out.substr(1) : "-", reference(c.text)) << c.text;
    if (!wrote) EXPECT_EQ(out, "x") << c.text;
  }
}

}  // namespace
}  // namespace wl
