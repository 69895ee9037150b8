#pragma once
// Process-wide JSON-lines logger: one object per line on stdout with `time` (RFC 3339 with
// fractional seconds, UTC), `level`, `msg`, then the call's attributes in the order given.
// Thread-safe: every line is written with a single locked write, so lines never interleave.
#include <boost/json/value.hpp>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wl::log {

// One attribute of a log line. Errors are passed as their text under the key "error".
struct Attr {
  std::string key;
  boost::json::value value;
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
