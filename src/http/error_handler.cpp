#include "http/error_handler.hpp"

#include <boost/json/value.hpp>
#include <string>

#include "core/log.hpp"
#include "http/http_error.hpp"

namespace wl::http {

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

Response ErrorHandler(const Request& req, std::exception_ptr error) {
  int status = 500;
  std::string message = "internal server error";
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    status = e.status;
    message = e.message;
    text = e.message;
  } catch (...) {
    text = describeException(std::current_exception());
  }
  try {
    log::error("request error", {{"method", req.method},
                                 {"path", req.path},
                                 {"status", status},
                                 {"error", text}});
    return Response::error(status, message, "HTTP_" + std::to_string(status));
  } catch (...) {
    Response empty;
    empty.status = 500;
    return empty;
  }
}

}  // namespace wl::http
