#pragma once
// Process-wide JSON-lines logger: one object per line on stdout with `time` (RFC 3339 with
// fractional seconds, UTC), `level`, `msg`, then the call's attributes in the order given.
// Thread-safe: every line is written with a single locked write, so lines never interleave.
// Every line is valid UTF-8 JSON: bytes that are not UTF-8 (e.g. from a request path) are
// written as U+FFFD.
#include <boost/json/value.hpp>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wl::log {

// One attribute of a log line. Errors are passed as their text under the key "error".
struct Attr {
  // Text of any kind (std::string, string_view, C string) becomes a JSON string; anything
  // else goes through boost::json::value's own constructors.
  template <class T>
  Attr(std::string k, T&& v) : key(std::move(k)), value(toValue(std::forward<T>(v))) {}

  std::string key;
  boost::json::value value;

 private:
  template <class T>
  static boost::json::value toValue(T&& v) {
    if constexpr (std::is_convertible_v<T, std::string_view> && !std::is_same_v<std::decay_t<T>, std::nullptr_t>)
      return boost::json::value(std::string_view(v));
    else
      return boost::json::value(std::forward<T>(v));
  }
};

void info(std::string_view msg, std::initializer_list<Attr> attrs = {});
void warn(std::string_view msg, std::initializer_list<Attr> attrs = {});
void error(std::string_view msg, std::initializer_list<Attr> attrs = {});

// Redirects finished lines (without the trailing line feed) to `sink`; an empty function
// restores stdout. Tests use it to read what was logged.
void setSink(std::function<void(std::string_view line)> sink);

// Routes std::clog / plain-text logging through the JSON logger at INFO (start-up step 1).
void installAsDefault();

}  // namespace wl::log
