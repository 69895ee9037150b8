#pragma once
// Renders every failure that reaches the top of the handler chain (and the server's own
// refusals, such as 413) as {"error": message, "code": "HTTP_<status>"}. An HttpError keeps
// its status and message; anything else is 500 "internal server error" and its own text goes
// only to the ERROR "request error" log line. Thread-safe; never throws.
#include <exception>

#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::http {

Response ErrorHandler(const Request& req, std::exception_ptr error);

// The text of a caught exception: what() for std::exception, the text of a thrown string,
// "unknown error" otherwise.
std::string describeException(std::exception_ptr error);

}  // namespace wl::http
