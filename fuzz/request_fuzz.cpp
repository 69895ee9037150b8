// A request head as it arrives on the wire, through the server's parsing, the router (with
// route parameters, groups and guards) and the error handler, as a request would go.
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "http/error_handler.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/request_head.hpp"

using namespace wl::http;

namespace {

// Builds a small route table that covers a plain route, a guarded group, path parameters, query
// readers and a JSON body.
Router* makeRouter() {
  auto* r = new Router;
  r->add("GET", "/health", [](Request&) { return Response::noContent(); });
  // Runs before the group's handlers; /health stays outside it. Any non-empty Authorization header
  // or session cookie passes, so the fuzzer can get beyond the guard without valid credentials.
  Group api = r->group("/api", {[](Request& req, const Next& next) {
                         if (req.header("Authorization").empty() && req.cookie("session").empty()) {
                           throw HttpError{401, "unauthorized"};
                         }
                         return next(req);
                       }});
  api.get("/trips/:id/places", [](Request& req) {
    (void)queryLimit(req, 50, 500);
    (void)queryDouble(req, "lat", 0);
    // Puts the path parameter and query value into the response, so what was parsed from the input
    // is actually used.
    return Response::bytes(200, "text/plain", req.param("id") + req.queryOr("q"));
  });
  api.post("/places", [](Request& req) {
    // Reads the body, with a 1 MiB bound, before it is parsed as JSON.
    req.readBody(1 << 20);
    (void)req.jsonObject();
    return Response::noContent();
  });
  api.del("/groups/:id/members/:userId", [](Request& req) {
    return Response::bytes(200, "text/plain", req.param("id") + "/" + req.param("userId"));
  });
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the process's life, so later inputs pay only for parsing
  // and dispatch.
  static const Router* router = makeRouter();
  auto req = parseRequestHead(std::string_view(reinterpret_cast<const char*>(data), size));
  // A head the parser refuses ends the run here and never reaches the router.
  if (!req) return 0;
  try {
    (void)router->dispatch(*req);
  } catch (...) {
    (void)ErrorHandler(*req, std::current_exception());
  }
  return 0;
}
