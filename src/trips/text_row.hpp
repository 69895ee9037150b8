#pragma once
// An answer's row written straight into JSON text, key by key in the answer's order, from what
// the driver hands over (db::directQuery): texts as their bytes, times as the database's text
// (Database::ts), JSON columns as stored text. For the hot lists, whose rows would otherwise
// go through a tree of values. Writes only into `out`; any thread.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.hpp"
#include "core/time_text.hpp"
#include "model/json.hpp"

namespace wl::trips {

struct TextRow {
  std::string& out;
  bool first = true;
  // Keys are our own names: nothing in them needs escaping.
  void key(std::string_view k) {
    if (k.size() > 56) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, k);
      out += ':';
      return;
    }
    char buf[64];
    std::size_t n = 0;
    if (!first) buf[n++] = ',';
    first = false;
    buf[n++] = '"';
    std::memcpy(buf + n, k.data(), k.size());
    n += k.size();
    buf[n++] = '"';
    buf[n++] = ':';
    out.append(buf, n);
  }
  void text(std::string_view k, std::string_view v) {
    key(k);
    appendJsonString(out, v);
  }
  void textOrNull(std::string_view k, std::optional<std::string_view> v) {
    if (v) return text(k, *v);
    key(k);
    out += "null";
  }
  void integer(std::string_view k, long long v) {
    key(k);
    appendJsonNumber(out, v);
  }
  void integerOrNull(std::string_view k, std::optional<long long> v) {
    if (v) return integer(k, *v);
    key(k);
    out += "null";
  }
  void real(std::string_view k, double v) {
    key(k);
    appendJsonNumber(out, v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  }
  // A time as the database's text (ts(), empty for NULL), in RFC 3339; one that does not
  // parse is written as null when `nullable`, else as "".
  void time(std::string_view k, std::string_view v, bool nullable) {
    key(k);
    out += '"';
    if (appendRFC3339(out, v)) {
      out += '"';
    } else if (nullable) {
      out.back() = 'n';
      out += "ull";
    } else {
      out += '"';
    }
  }
  // The same, a time that does not parse written as the text `fallback`.
  void timeOr(std::string_view k, std::string_view v, std::string_view fallback) {
    key(k);
    out += '"';
    if (!appendRFC3339(out, v)) out += fallback;
    out += '"';
  }
  // A JSON column as stored text; `omitEmpty` leaves the key out for the empty map.
  void object(std::string_view k, std::string_view stored, bool omitEmpty) {
    if (stored.empty() || stored == "{}" || stored == "null") {  // the empty map, as stored
      if (omitEmpty) return;
      key(k);
      out += "{}";
      return;
    }
    const model::JSON v = model::jsonScanText(stored);
    if (omitEmpty && v.empty()) return;
    key(k);
    appendJson(out, v);
  }
};

}  // namespace wl::trips
