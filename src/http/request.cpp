/*
 * Gives handlers their view of a request: lookups of headers, route parameters, query values and
 * cookies, and the body read and parsed as JSON. The lookups are linear scans over the stored
 * name/value pairs in which the first match wins. The query is split out of the raw target on the
 * first query() call and kept, so later changes to the target go unnoticed. readBody() has to run
 * before json() or jsonObject(), which parse whatever `body` holds at that moment.
 */
#include "http/request.hpp"

#include <boost/json/value.hpp>

#include "http/http_error.hpp"
#include "http/json_body.hpp"
#include "http/url.hpp"

namespace wl::http {
namespace {

// Folds only ASCII letters, whatever the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Split by hand: the system's URL library reads past the end of a query view that a
// fragment follows (and faults when the fragment holds '%'), so it is not used here.
std::string decodeFormField(std::string_view s) {
  // '+' is replaced before the escapes are decoded; the other way round, an encoded plus would
  // turn into a space. "a+b%2Bc" gives "a b+c".
  std::string plus(s);
  for (char& c : plus) {
    if (c == '+') c = ' ';  // form style: '+' stands for a space, as browsers send it
  }
  return percentDecode(plus);  // a malformed escape stays as written
}

// Keeps duplicates and order: "/p?a=1&&b&a=2#x" gives (a, 1), (b, empty), (a, 2).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos check, amp + 1 would wrap to 0 and the last pair would be taken again
    // forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Cut before decoding, so "%26" or "%3D" inside a value cannot split it. Only the first '='
    // separates: "a=b=c" has the value "b=c".
    auto eq = pair.find('=');
    out.emplace_back(decodeFormField(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : decodeFormField(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace

// The view points into `headers`, so it must not be used after that vector changes.
std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

std::string Request::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

std::optional<std::string> Request::query(std::string_view name) const {
  if (!query_) query_ = parseQuery(target);
  for (const auto& [k, v] : *query_) {
    if (k != name) continue;
    // Checked on the decoded value, so "%00" is caught, and only for the parameter asked for.
    if (v.find('\0') != std::string::npos) throw HttpError(400, std::string(kNulText));
    return v;
  }
  return std::nullopt;
}

std::string Request::queryOr(std::string_view name, std::string_view fallback) const {
  auto v = query(name);
  return v ? *v : std::string(fallback);
}

std::string Request::cookie(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (!iequals(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = pair.find('=');
      // Cookie names are compared case-sensitively, unlike the header's own name.
      if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = trim(pair.substr(eq + 1));
      // The size check keeps a lone quote from counting as both ends, which would make size() - 2
      // wrap.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return {};
}

boost::json::value Request::json(std::string_view message, std::size_t maxMemory) const {
  JsonBodyError error;
  boost::json::value v = parseJsonBody(body, error, maxMemory ? maxMemory : kMaxJsonMemoryBytes);
  if (error == JsonBodyError::TooLarge) throw HttpError(413, kBodyTooLarge);
  if (error == JsonBodyError::HoldsNul) throw HttpError(400, std::string(kNulText));
  if (error != JsonBodyError::None) throw HttpError(400, std::string(message));
  return v;
}

boost::json::object Request::jsonObject(std::string_view message, std::size_t maxMemory) const {
  boost::json::value v = json(message, maxMemory);
  if (!v.is_object()) throw HttpError(400, std::string(message));
  // `v` is local, so its object can be moved out instead of copied.
  return std::move(v.as_object());
}

void Request::readBody(std::uint64_t limit) {
  if (bodyReader_) {
    // The reader is taken out before it runs, so even when it throws, a second call cannot read
    // the connection again and goes to the size check instead.
    auto reader = std::move(bodyReader_);
    bodyReader_ = nullptr;
    body = reader(limit);
  } else if (body.size() > limit) {
    throw HttpError(413, kBodyTooLarge);
  }
}

}  // namespace wl::http
