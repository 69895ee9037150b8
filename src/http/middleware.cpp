/*
 * Three wrappers around the rest of the chain: one narrows faults to two exception kinds, one logs
 * and turns exceptions into a Response, one adds cross-origin headers or answers OPTIONS itself.
 * With the logger placed inside recovery, a handler's exception is rendered by the logger first.
 * Recovery then sees just what escapes it, such as a fault raised while rendering.
 */
#include "http/middleware.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "core/log.hpp"
#include "http/error_handler.hpp"
#include "http/http_error.hpp"

namespace wl::http {
namespace {

constexpr const char* kAllowMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr const char* kAllowHeaders = "Origin, Content-Type, Accept, Authorization";

// A span of 1,500,000 ns becomes "1.500ms".
std::string formatDuration(std::chrono::steady_clock::duration d) {
  double ms = std::chrono::duration<double, std::milli>(d).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3fms", ms);
  return buf;
}

}  // namespace

Middleware recoverMiddleware() {
  return [](Request& req, const Next& next) -> Response {
    try {
      return next(req);
    } catch (const HttpError&) {
      // Needs its own clause ahead of the catch-all, which would replace it with a plain
      // runtime_error and lose its status.
      throw;
    } catch (...) {
      throw std::runtime_error(describeException(std::current_exception()));
    }
  };
}

Middleware requestLogger() {
  return [](Request& req, const Next& next) -> Response {
    auto start = std::chrono::steady_clock::now();
    // Called once the chain is done, so the duration includes the rendering of an error.
    auto logLine = [&](int status) {
      log::info("request", {{"method", req.method},
                            {"path", req.path},
                            {"status", status},
                            {"duration", formatDuration(std::chrono::steady_clock::now() - start)},
                            {"ip", req.clientIp}});
    };
    // Errors are rendered here rather than after the chain returns, so the line records the
    // status the client really gets.
    Response res;
    try {
      res = next(req);
    } catch (...) {
      res = ErrorHandler(req, std::current_exception());
    }
    if (!res.awaiting) logLine(res.status);  // a wait is logged once it is answered
    return res;
  };
}

Middleware cors() {
  return [](Request& req, const Next& next) -> Response {
    if (req.method != "OPTIONS") {
      // Put on the request before next runs, so they are already there if a later step throws.
      req.responseHeaders.emplace_back("Vary", "Origin");
      req.responseHeaders.emplace_back("Access-Control-Allow-Origin", "*");
      return next(req);
    }
    Response res = Response::noContent();
    res.setHeader("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", kAllowMethods);
    res.setHeader("Access-Control-Allow-Headers", kAllowHeaders);
    return res;
  };
}

}  // namespace wl::http
