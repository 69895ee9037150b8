#pragma once
// An operation's `Error` answered as the HttpError the API has always given it: the status the
// error fixes, else its kind's (invalid 400, not_found 404, forbidden 403, conflict 409, busy
// and unavailable 503, failure 500), its message, its cause for the log. Local to the group,
// photo, album, pairing, device, user and settings handlers until the shared table replaces it.
#include <utility>

#include "core/result.hpp"

namespace wl::handler::people {

[[noreturn]] void fail(Error error);

// The value of `r`, or its error thrown as an HttpError.
template <class T>
T orThrow(Result<T> r) {
  if (!r) fail(std::move(r).error());
  return std::move(r).value();
}
inline void orThrow(Result<void> r) {
  if (!r) fail(std::move(r).error());
}

}  // namespace wl::handler::people
