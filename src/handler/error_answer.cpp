/*
 * Turns wl::Error values into thrown HttpErrors: the kind supplies a default status and message,
 * and whatever the error carries itself takes precedence. The middleware sends exceptions that
 * mean a database outage down the same path and lets the others continue as they were.
 */
#include "handler/error_answer.hpp"

#include <exception>
#include <string>

#include "db/errors.hpp"

namespace wl::handler {

namespace {

struct Answer {
  int status;
  const char* message;  // when the error carries none
};

constexpr Answer answerFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid: return {400, "invalid request"};
    case ErrorKind::not_found: return {404, "not found"};
    case ErrorKind::forbidden: return {403, "forbidden"};
    case ErrorKind::conflict: return {409, "conflict"};
    case ErrorKind::busy: return {503, "busy, try again"};
    case ErrorKind::unavailable: return {503, "database unavailable"};
    // Leaves the switch for the shared 500 below, which also catches a value outside the
    // enumerators. Without a default label, compilers can warn when a new kind has no case.
    case ErrorKind::failure: break;
  }
  return {500, "internal server error"};
}

}  // namespace

http::HttpError httpError(const Error& e) {
  const Answer a = answerFor(e.kind);
  // Status and message fall back separately: kind invalid with status 429 and no message answers
  // 429 "invalid request", while not_found with status 0 and its own text answers 404 with that
  // text.
  return http::HttpError(e.status != 0 ? e.status : a.status,
                         e.message.empty() ? std::string(a.message) : e.message, e.cause);
}

void fail(const Error& e) { throw httpError(e); }

http::Middleware databaseOutages() {
  return [](http::Request& req, const http::Next& next) -> http::Response {
    try {
      return next(req);
    } catch (const http::HttpError&) {
      throw;
    } catch (...) {
      const Error e = db::errorFrom(std::current_exception());
      if (e.kind == ErrorKind::unavailable) fail(e);
      // A bare throw passes on the original exception object with its type intact.
      throw;
    }
  };
}

}  // namespace wl::handler
