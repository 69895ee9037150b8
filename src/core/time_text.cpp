#include "core/time_text.hpp"

#include <algorithm>

#include "core/time.hpp"

namespace wl {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool number(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

int daysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

bool zeroOffset(std::string_view rest) {
  return rest.empty() || rest == "Z" || rest == "z" || rest == "+00" || rest == "+00:00" ||
         rest == "+0000" || rest == "-00" || rest == "-00:00" || rest == "-0000";
}

}  // namespace

bool appendRFC3339(std::string& out, std::string_view s) {
  // The direct form: "YYYY-MM-DD[ Tt]HH:MM:SS[.f…]" and a zero offset or none, within the
  // years parseTimestamp takes, a second below 60 (parseTimestamp rolls a leap second over).
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  bool direct = s.size() >= 19 && number(s, 0, 4, y) && s[4] == '-' && number(s, 5, 2, mo) && s[7] == '-' &&
                number(s, 8, 2, d) && (s[10] == ' ' || s[10] == 'T' || s[10] == 't') && number(s, 11, 2, h) &&
                s[13] == ':' && number(s, 14, 2, mi) && s[16] == ':' && number(s, 17, 2, sec) && y >= 1678 &&
                y <= 2261 && mo >= 1 && mo <= 12 && d >= 1 && d <= daysIn(y, mo) && h <= 23 && mi <= 59 &&
                sec <= 59;
  std::size_t end = 19;  // past the fraction's digits
  if (direct && end < s.size() && s[end] == '.') {
    ++end;
    while (end < s.size() && isDigit(s[end])) ++end;
    direct = end > 20;
  }
  if (!direct || !zeroOffset(s.substr(end))) {
    const auto t = parseTimestamp(s);
    if (!t) return false;
    out += formatRFC3339(*t);
    return true;
  }
  out.append(s.data(), 10);
  out += 'T';
  out.append(s.data() + 11, 8);
  // Nine digits at most count (nanoseconds); trailing zeros are dropped.
  std::size_t last = std::min<std::size_t>(end, 29);
  while (last > 20 && s[last - 1] == '0') --last;
  if (last > 20) out.append(s.data() + 19, last - 19);
  out += 'Z';
  return true;
}

}  // namespace wl
