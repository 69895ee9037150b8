#pragma once
// An operation's error as the HttpError the routes have always answered for it: the status
// the error fixes, else its kind's (invalid 400, not_found 404, forbidden 403, conflict 409,
// busy and unavailable 503, failure 500); its message, else the kind's default text. The
// cause goes to the log only. Local to the place, event, inbox and preference handlers until
// the shared error table takes its place.
#include <utility>

#include "core/result.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

[[noreturn]] void throwError(Error e);

// The value of `r`, or throws its error.
template <class T>
T take(Result<T> r) {
  if (!r) throwError(std::move(r).error());
  return std::move(r).value();
}
inline void take(Result<void> r) {
  if (!r) throwError(std::move(r).error());
}

}  // namespace wl::handler
