#include "handler/people_errors.hpp"

#include "http/http_error.hpp"

namespace wl::handler::people {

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

void fail(Error error) {
  const int status = error.status ? error.status : statusOf(error.kind);
  std::string message = std::move(error.message);
  if (message.empty()) message = status == 503 ? "database unavailable" : "internal server error";
  throw http::HttpError(status, std::move(message), std::move(error.cause));
}

}  // namespace wl::handler::people
