#pragma once
// The trip handlers' answer to an operation's error, until the shared error table replaces it:
// the status the error fixes, else its kind's (invalid 400, not_found 404, forbidden 403,
// conflict 409, busy and unavailable 503, failure 500); its message, else the kind's default;
// its cause for the log only.
#include <utility>

#include "core/result.hpp"
#include "db/database.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

[[noreturn]] void throwError(const Error& e);

template <class T>
T orThrow(Result<T> r) {
  if (!r) throwError(r.error());
  return std::move(r).value();
}
inline void orThrow(Result<void> r) {
  if (!r) throwError(r.error());
}

// Reads a request with `parse`; when it is malformed, `check` runs first and its error wins,
// so a caller without access learns no more from a bad body than from a good one. The check
// costs nothing on the well-formed path.
template <class Parse, class Check>
auto parseChecked(Parse&& parse, Check&& check) {
  try {
    return parse();
  } catch (const http::HttpError&) {
    orThrow(check());
    throw;
  }
}

}  // namespace wl::handler
