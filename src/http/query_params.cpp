/*
 * Reads numbers from the query string, giving the fallback instead of an error for bad input.
 */
#include "http/query_params.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace wl::http {

long long queryInt(const http::Request& req, std::string_view name, long long fallback) {
  auto text = req.query(name);
  if (!text || text->empty()) return fallback;
  std::string_view s = *text;
  // from_chars does not accept a leading plus sign.
  if (s.front() == '+') s.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "12abc" stops early and an overflowing number sets ec; both give the fallback.
  if (ec != std::errc() || end != s.data() + s.size()) return fallback;
  return v;
}

double queryDouble(const http::Request& req, std::string_view name, double fallback) {
  auto text = req.query(name);
  if (!text || text->empty()) return fallback;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // "1e999" overflows to infinity and is refused here.
  if (end != begin + text->size() || !std::isfinite(v)) return fallback;
  return v;
}

long long queryLimit(const http::Request& req, long long fallback, long long max) {
  const long long limit = queryInt(req, "limit", fallback);
  // With fallback 20 and max 100, "0" gives 20 and "500" gives 100.
  if (limit < 1) return fallback;
  return limit > max ? max : limit;
}

}  // namespace wl::http
