/*
 * Turns exceptions into HTTP error responses and log lines. Handlers' catch blocks can use
 * failWith to wrap a failure in an HttpError that carries its text as the cause; ErrorHandler
 * later logs that cause but leaves it out of the response.
 */
#include "http/error_handler.hpp"

#include <boost/json/value.hpp>
#include <string>

#include "core/log.hpp"
#include "http/http_error.hpp"

namespace wl::http {

// Rethrows to learn the type, so the pointer must not be null.
std::string describeException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

void failWith(int status, std::string_view message) {
  auto current = std::current_exception();
  if (current) {
    try {
      std::rethrow_exception(current);
    } catch (const HttpError&) {
      // Rethrows the same object, so its own status, code and cause survive and the arguments are
      // ignored.
      throw;
    } catch (...) {
    }
  }
  throw HttpError(status, std::string(message),
                  current ? describeException(current) : std::string());
}

Response ErrorHandler(const Request& req, std::exception_ptr error) {
  int status = 500;
  std::string message = "internal server error";
  std::string code;
  std::string text;
  std::string cause;
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    status = e.status;
    message = e.message;
    code = e.code;
    text = e.message;
    cause = e.cause;
  } catch (...) {
    // Only the logged text is set; the client still gets the generic 500 message.
    text = describeException(std::current_exception());
  }
  if (code.empty()) code = "HTTP_" + std::to_string(status);
  try {
    if (cause.empty()) {
      log::error("request error",
                 {{"method", req.method}, {"path", req.path}, {"status", status}, {"error", text}});
    } else {
      log::error("request error", {{"method", req.method},
                                   {"path", req.path},
                                   {"status", status},
                                   {"error", text},
                                   {"cause", cause}});
    }
    return Response::error(status, message, code);
  } catch (...) {
    // If logging or rendering itself throws, a bare 500 is returned instead of letting that
    // exception out.
    Response empty;
    empty.status = 500;
    return empty;
  }
}

}  // namespace wl::http
