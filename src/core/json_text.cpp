/*
 * Writes JSON values as compact text by appending to a caller's string, so nested values and
 * hand-written rows share one buffer without temporary strings. appendJson walks the tree, calling
 * itself for arrays and objects, and leaves texts and doubles to two helpers that the public
 * piecewise functions use too.
 */
#include "core/json_text.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace wl {
namespace {

// Whether any of the 8 bytes in `w` must be escaped: below 0x20, '"' or '\\'.
inline bool anySpecial(std::uint64_t w) {
  // Subtracting 1 from a byte sets its top bit if it was zero; XOR first turns the sought
  // character into zero. A borrow can mark a higher byte wrongly, but only when a lower byte truly
  // matched, so the yes-or-no answer holds. The `~w` term lets UTF-8 bytes from 0x80 up pass.
  constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
  const auto zeroByte = [](std::uint64_t x) { return (x - ones) & ~x & high; };
  return (zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & high)) != 0;
}

void appendString(std::string& out, boost::json::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const std::size_t n = s.size();
  // Skip what needs no escape eight bytes at a time: most texts have nothing to escape.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // memcpy allows any alignment, and byte order is irrelevant as the test only asks whether some
    // byte matches.
    std::memcpy(&w, p + i, 8);
    if (anySpecial(w)) break;
  }
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  // Stays 0 even after the fast skip, so the skipped bytes are copied with the first run or at the
  // end.
  std::size_t start = 0;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the pending run of plain bytes in one go, then restarts it behind the escaped one:
    // a"b appends a, then \", then b.
    out.append(p + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {  // JSON has no NaN or infinity
    out += "null";
    return;
  }
  char buf[64];
  const double a = std::fabs(d);
  // Zero needs its own test, being below 1e-6. So 135.0 gives "135" and 1e21 gives "1e+21"; the
  // range also keeps plain notation well within buf.
  const auto fmt = (a == 0 || (a >= 1e-6 && a < 1e21)) ? std::chars_format::fixed : std::chars_format::scientific;
  auto res = std::to_chars(buf, buf + sizeof buf, d, fmt);
  out.append(buf, res.ptr);
}

}  // namespace

void appendJson(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: {
      // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out
      // of room.
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_int64()).ptr);
      break;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_uint64()).ptr);
      break;
    }
    case boost::json::kind::double_: appendDouble(out, v.get_double()); break;
    case boost::json::kind::string: appendString(out, v.get_string()); break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        // The comma goes before each element but the first, so an empty array comes out as "[]".
        if (!first) out.push_back(',');
        first = false;
        appendJson(out, e);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: appendJson(out, v.get_object()); break;
  }
}

void appendJson(std::string& out, const boost::json::object& o) {
  out.push_back('{');
  bool first = true;
  for (const auto& kv : o) {
    if (!first) out.push_back(',');
    first = false;
    appendString(out, kv.key());
    out.push_back(':');
    appendJson(out, kv.value());
  }
  out.push_back('}');
}

void appendJsonString(std::string& out, std::string_view s) {
  appendString(out, boost::json::string_view(s.data(), s.size()));
}
void appendJsonNumber(std::string& out, double d) { appendDouble(out, d); }
// Pass a long long or a double exactly: a plain int converts equally well to both overloads and
// the call would not compile.
void appendJsonNumber(std::string& out, long long i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

std::string serializeJson(const boost::json::value& v) {
  std::string out;
  out.reserve(256);
  appendJson(out, v);
  return out;
}

}  // namespace wl
