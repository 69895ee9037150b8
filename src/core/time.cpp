/*
 * Converts between nanosecond UTC times and their text forms. Formatting goes through split, which
 * breaks a time into calendar fields, and then through shared digit writers. Parsing reads fields
 * at fixed positions and hands them to makeTime, which checks their ranges. Unreadable input gives
 * nullopt.
 */
#include "core/time.hpp"

#include <cctype>
#include <cstdio>

namespace wl {
namespace {

using namespace std::chrono;

struct Parts {
  int year, month, day, hour, minute, second;
  long nanos;
};

Parts split(Time t) {
  // floor, not truncation, keeps the rest non-negative before 1970: one nanosecond before the
  // epoch becomes 1969-12-31 23:59:59 with 999999999 nanos.
  auto day = floor<days>(t);
  year_month_day ymd{sys_days(day)};
  auto rest = t - day;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
          int(h.count()), int(m.count()), int(s.count()), long(rest.count())};
}

// Writes `v` as `width` digits, zero-padded, at `at`.
char* putDigits(char* at, long v, int width) {
  // Fills from the right, so 7 in width 2 gives "07". `v` must not be negative, and digits beyond
  // the width are lost.
  for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
  return at + width;
}

// Digit by digit: the model's answers write one or more times per row.
std::string dateTime(const Parts& p, char sep) {
  if (p.year < 0 || p.year > 9999) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", p.year, p.month, p.day, sep, p.hour,
                  p.minute, p.second);
    return buf;
  }
  // Exactly the 19 characters of "YYYY-MM-DD HH:MM:SS" with no terminator, hence the explicit
  // length below. The year check above keeps the year to four digits.
  char buf[19];
  char* o = putDigits(buf, p.year, 4);
  *o++ = '-';
  o = putDigits(o, p.month, 2);
  *o++ = '-';
  o = putDigits(o, p.day, 2);
  *o++ = sep;
  o = putDigits(o, p.hour, 2);
  *o++ = ':';
  o = putDigits(o, p.minute, 2);
  *o++ = ':';
  putDigits(o, p.second, 2);
  return std::string(buf, sizeof buf);
}

// ".25" for 250ms; nothing when zero.
void appendTrimmedFraction(std::string& out, long nanos) {
  // Also needed by the trimming below, which relies on a non-zero digit to stop at.
  if (nanos == 0) return;
  char buf[10] = {'.'};
  putDigits(buf + 1, nanos, 9);
  std::size_t n = sizeof buf;
  while (buf[n - 1] == '0') --n;
  out.append(buf, n);
}

// Reads exactly `n` digits at `pos`. Text that is too short or holds another character gives false
// and leaves `out` untouched.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::optional<Time> makeTime(int y, int mo, int d, int h, int mi, int s, long nanos) {
  // Time counts nanoseconds in 64 bits, which spans the years 1678 to 2261; anything outside
  // would wrap around silently, so it is refused like any other unreadable date.
  if (y < 1678 || y > 2261) return std::nullopt;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // ok() refuses dates such as February 30. Second 60 is let through for leap seconds and rolls
  // over: 23:59:60 becomes 00:00:00 of the next day. Lower bounds need no check, since digits
  // yields no negative number.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  Time t = time_point_cast<nanoseconds>(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(nanos);
  return t;
}

}  // namespace

// The cast is there because the system clock's own tick differs between platforms.
Time now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string formatRFC3339(Time t) {
  Parts p = split(t);
  std::string out = dateTime(p, 'T');
  appendTrimmedFraction(out, p.nanos);
  out += 'Z';
  return out;
}

std::string formatRFC3339Nano(Time t) {
  Parts p = split(t);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
  return dateTime(p, 'T') + frac + "Z";
}

std::string formatSqlTimestamp(Time t) {
  Parts p = split(t);
  std::string out = dateTime(p, ' ');
  appendTrimmedFraction(out, p.nanos);
  out += "+00:00";
  return out;
}

std::optional<Time> parseTimestamp(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The order matters: the length test comes before the first direct index, so short text is
  // refused without reading past its end.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != ' ' && s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t pos = 19;
  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read but dropped, not rounded. ".25" adds 2 * 100000000 and 5 *
      // 10000000, giving 250000000.
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long offsetSec = 0;
  if (pos < s.size()) {
    char c = s[pos];
    if ((c == 'Z' || c == 'z') && pos + 1 == s.size()) {
      pos = s.size();
    } else if (c == '+' || c == '-') {
      int oh = 0, om = 0;
      std::string_view rest = s.substr(pos + 1);
      if (!digits(rest, 0, 2, oh)) return std::nullopt;
      // Takes "+02", "+02:30" and "+0230". The empty branches accept the form, and their
      // conditions have already filled the minutes.
      if (rest.size() == 2) {
      } else if (rest.size() == 5 && rest[2] == ':' && digits(rest, 3, 2, om)) {
      } else if (rest.size() == 4 && digits(rest, 2, 2, om)) {
      } else {
        return std::nullopt;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      offsetSec = (oh * 3600L + om * 60L) * (c == '-' ? -1 : 1);
      pos = s.size();
    } else {
      return std::nullopt;
    }
  }
  auto t = makeTime(y, mo, d, h, mi, sec, nanos);
  if (!t) return std::nullopt;
  // The text is local to its offset, so the offset is subtracted: 12:00:00+02:30 is 9000 seconds
  // ahead and becomes 09:30:00 UTC. The years makeTime admits leave room for a shift of up to
  // 23:59 either way.
  return *t - seconds(offsetSec);
}

std::optional<Time> parseDate(std::string_view s) {
  int y, mo, d;
  // The length must match exactly, so a full timestamp is refused here rather than cut to its
  // date.
  if (s.size() != 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  return makeTime(y, mo, d, 0, 0, 0, 0);
}

std::string formatDate(Time t) {
  Parts p = split(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

}  // namespace wl
