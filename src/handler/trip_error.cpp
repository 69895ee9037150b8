#include "handler/trip_error.hpp"

namespace wl::handler {

namespace {

int statusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid: return 400;
    case ErrorKind::not_found: return 404;
    case ErrorKind::forbidden: return 403;
    case ErrorKind::conflict: return 409;
    case ErrorKind::busy:
    case ErrorKind::unavailable: return 503;
    case ErrorKind::failure: break;
  }
  return 500;
}

}  // namespace

void throwError(const Error& e) {
  const int status = e.status ? e.status : statusOf(e.kind);
  std::string message = e.message;
  if (message.empty()) message = status == 503 ? "database unavailable" : "internal server error";
  throw http::HttpError(status, std::move(message), e.cause);
}

}  // namespace wl::handler
