/*
 * Turns an operation's error into the one exception type the routes answer with, taking status and
 * text from the error first and from its kind second.
 */
#include "handler/result_errors.hpp"

namespace wl::handler {

void throwError(Error e) {
  int status = e.status;
  const char* fallback = "internal server error";
  // Zero means the error fixes no status: a busy error without a message becomes 503 "server
  // busy".
  if (status == 0) {
    switch (e.kind) {
      case ErrorKind::invalid: status = 400; fallback = "invalid request"; break;
      case ErrorKind::not_found: status = 404; fallback = "not found"; break;
      case ErrorKind::forbidden: status = 403; fallback = "forbidden"; break;
      case ErrorKind::conflict: status = 409; fallback = "conflict"; break;
      case ErrorKind::busy: status = 503; fallback = "server busy"; break;
      case ErrorKind::unavailable: status = 503; fallback = "database unavailable"; break;
      case ErrorKind::failure: status = 500; break;
    }
  }
  throw http::HttpError(status, e.message.empty() ? fallback : std::move(e.message), std::move(e.cause));
}

}  // namespace wl::handler
