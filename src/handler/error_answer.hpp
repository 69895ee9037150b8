#pragma once
// The one table from an error's kind to the answer a client gets. Below the handlers,
// operations return wl::Error values; a handler passes one here and the table decides:
//
//   kind         status  message when the error carries none
//   invalid      400     "invalid request"
//   not_found    404     "not found"
//   forbidden    403     "forbidden"
//   conflict     409     "conflict"
//   busy         503     "busy, try again"
//   unavailable  503     "database unavailable"
//   failure      500     "internal server error"
//
// An error's own non-zero `status` (e.g. 429 for a limit the API answers so) wins over the
// kind's. The cause (a driver's text, say) goes to the error handler's log line only, never to
// a client. Pure; safe from any thread.
#include <utility>

#include "core/result.hpp"
#include "http/http_error.hpp"
#include "http/router.hpp"

namespace wl::handler {

// The HttpError the error handler renders for `e`: {"error": message, "code": "HTTP_<status>"}.
http::HttpError httpError(const Error& e);

// Throws httpError(e).
[[noreturn]] void fail(const Error& e);

// The value of `r`, or fail(r.error()).
template <class T>
T orFail(Result<T> r) {
  if (!r) fail(r.error());
  return std::move(r).value();
}
inline void orFail(const Result<void>& r) {
  if (!r) fail(r.error());
}

// Global middleware, the generic edge: a failure escaping the routes (handler, guard or the
// authentication) that the database classifies as `unavailable` answers 503 "database
// unavailable", the driver's text kept as the cause for the log. Every other failure passes
// unchanged.
http::Middleware databaseOutages();

}  // namespace wl::handler
