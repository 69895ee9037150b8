#pragma once
// The global middleware of the application, added in this order: recover, request log, CORS.
#include "http/router.hpp"

namespace wl::http {

// Lets HttpError pass unchanged and turns every other exception, including values that are
// not std::exception, into a std::runtime_error carrying the fault's text, which the error
// handler answers with 500.
Middleware recoverMiddleware();

// One INFO "request" line per request with method, path, status, duration ("1.234ms") and
// ip. A failure of the rest of the chain is rendered here through ErrorHandler, so the line
// carries the status that is really sent.
Middleware requestLogger();

// Cross-origin rules: any origin, methods "GET, POST, PUT, DELETE, OPTIONS", headers
// "Origin, Content-Type, Accept, Authorization", no credentials, no max-age. Every OPTIONS
// request is a preflight and is answered here with 204, so it never reaches authentication.
Middleware cors();

}  // namespace wl::http
