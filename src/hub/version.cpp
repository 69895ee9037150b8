/*
 * Orders release versions by number instead of by text. IsNewer has parse split both sides into
 * integers, and parse runs Normalize first, so either side may still carry its "v" or surrounding
 * white space.
 */
#include "hub/version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace wl::hub::version {
namespace {

std::optional<std::vector<long long>> parse(std::string_view text) {
  const std::string v = Normalize(text);
  if (v.empty() || v == "dev") return std::nullopt;
  std::vector<long long> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = v.find('.', begin);
    std::string_view part = std::string_view(v).substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);  // an optional sign is accepted
    // Refuses an empty part, as in "1..2" or "1.".
    if (part.empty() || part.front() == '+') return std::nullopt;
    long long n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The whole part must be consumed: "0-beta" stops at the "-" and is refused, as is a number
    // too large for long long.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  return parts;
}

}  // namespace

std::string Normalize(std::string_view v) {
  std::string out = trimSpace(v);
  if (!out.empty() && out.front() == 'v') out.erase(0, 1);
  return out;
}

bool IsNewer(std::string_view a, std::string_view b) {
  const auto pa = parse(a);
  const auto pb = parse(b);
  if (!pa || !pb) return false;
  const std::size_t n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    const long long x = i < pa->size() ? (*pa)[i] : 0;
    const long long y = i < pb->size() ? (*pb)[i] : 0;
    // The first difference decides: "1.10" beats "1.9" because 10 > 9, while "1.2" and "1.2.0" run
    // through as equal.
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace wl::hub::version
