/*
 * Passes an operation's error to fail, the shared error answer.
 */
#include "handler/trip_error.hpp"

#include "handler/error_answer.hpp"

namespace wl::handler {

void throwError(const Error& e) { fail(e); }

}  // namespace wl::handler
