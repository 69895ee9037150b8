#pragma once
// Time values and their text forms. All times are UTC with nanosecond resolution.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wl {

using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

Time now();

// RFC 3339 as the API writes it: "2026-12-15T03:20:55Z", fractional seconds only when
// non-zero and without trailing zeros ("…55.25Z").
std::string formatRFC3339(Time t);
// RFC 3339 with nine fractional digits always present, used in log lines.
std::string formatRFC3339Nano(Time t);
// The stored SQL text form: "2026-12-15 03:20:55.25+00:00" (fraction only when non-zero).
std::string formatSqlTimestamp(Time t);
// Parses what either database hands back or a client sends: "YYYY-MM-DD HH:MM:SS[.f…]" or
// with "T", followed by "Z", "+00", "+00:00", "+0000" or another offset, or nothing (UTC).
std::optional<Time> parseTimestamp(std::string_view text);
// "YYYY-MM-DD" at midnight UTC.
std::optional<Time> parseDate(std::string_view text);
std::string formatDate(Time t);  // "YYYY-MM-DD" of the UTC day

}  // namespace wl
