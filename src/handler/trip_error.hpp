#pragma once
// The trip handlers' answer to an operation's error (the shared table, error_answer.hpp), and
// the order in which a malformed request is answered.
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
