#pragma once
// The error a handler throws for a definite HTTP outcome; the error handler renders it as
// {"error": message, "code": "HTTP_<status>"}. Any other exception is an internal error
// (500 "internal server error", its own text only in the log).
#include <stdexcept>
#include <string>

namespace wl::http {

struct HttpError : std::runtime_error {
  HttpError(int status, std::string message)
      : std::runtime_error(message), status(status), message(std::move(message)) {}
  int status;
  std::string message;
};

}  // namespace wl::http
