#pragma once
// The error a handler throws for a definite HTTP outcome. The error handler renders it as
// {"error": message, "code": code} (code "HTTP_<status>" unless a symbolic one is given) and
// logs its cause, the text of the failure behind it, which never reaches the client.
// Belongs to the handler layer: shared logic below it reports failures with its own errors.
#include <stdexcept>
#include <string>
#include <string_view>

namespace wl::http {

struct HttpError : std::runtime_error {
  HttpError(int status, std::string message, std::string cause = {})
      : std::runtime_error(message),
        status(status),
        message(std::move(message)),
        cause(std::move(cause)) {}
  // The same error answered with a symbolic code ("CREATE_FAILED") instead of HTTP_<status>.
  HttpError withCode(std::string symbolic) && {
    code = std::move(symbolic);
    return std::move(*this);
  }
  int status;
  std::string message;
  std::string cause;  // empty when the message says it all
  std::string code;   // empty: "HTTP_<status>"
};

// For use inside a catch block: an HttpError in flight passes unchanged; any other failure
// becomes HttpError(status, message) carrying the failure's text as its cause.
[[noreturn]] void failWith(int status, std::string_view message);

}  // namespace wl::http
