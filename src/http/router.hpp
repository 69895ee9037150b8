#pragma once
// Routing table: methods + patterns with `:params`, matched case-insensitively, trailing slash
// not significant. Middleware and routes form one list in registration order, and a request
// walks that list: a middleware entry (global, or a group's, which covers every path under the
// group's prefix, matched or not) runs when its prefix matches and continues with `next`; the
// first route whose method and pattern match answers. A GET route also answers HEAD.
// When the list is exhausted the fallback runs (the web client installs itself there); its
// `next`, like the default, throws HttpError 405 "method not allowed" when a route has the
// path under another method and 404 "not found" otherwise.
// Each route declares where it runs (Work): a blocking route is never handled on an I/O thread.
// Each route has a body limit (kJsonBodyLimit unless it declares another). The request's body
// is read only once the route's group middleware and guards have passed it on, right before
// the handler runs (Request::readBody); a request answered earlier leaves its body unread.
// Built on the start-up thread, read-only afterwards, so dispatching needs no lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/body.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::http {

using Handler = std::function<Response(Request&)>;
using Next = std::function<Response(Request&)>;
// A middleware calls `next(req)` to continue, or returns a response itself. Throwing an
// HttpError (or any exception) sends the failure up to the error handler.
using Middleware = std::function<Response(Request&, const Next& next)>;

// Where a route's handler runs. Quick: on the I/O thread that read the request when it is a
// read (the hand-over to another thread costs more than most answers). Blocking: always on
// the worker pool; for handlers that call outside services, read files or stream media,
// which would otherwise hold an I/O thread and every connection waiting on it.
enum class Work { Quick, Blocking };

class Router;

class Group {
 public:
  // Registers `middleware` for every request whose path lies under `prefix` (see Router).
  Group(Router& router, std::string prefix, std::vector<Middleware> middleware);
  // Registers `method` `prefix+path`; `guards` run after the group's middleware, in order.
  // `bodyLimit` is the largest body the route takes (e.g. kUploadBodyLimit for uploads).
  void add(std::string_view method, std::string_view path, Handler h,
           std::vector<Middleware> guards = {}, std::uint64_t bodyLimit = kJsonBodyLimit,
           Work work = Work::Quick);
  void get(std::string_view p, Handler h, std::vector<Middleware> g = {}, Work work = Work::Quick) {
    add("GET", p, std::move(h), std::move(g), kJsonBodyLimit, work);
  }
  void post(std::string_view p, Handler h, std::vector<Middleware> g = {}, std::uint64_t limit = kJsonBodyLimit) {
    add("POST", p, std::move(h), std::move(g), limit);
  }
  void put(std::string_view p, Handler h, std::vector<Middleware> g = {}, std::uint64_t limit = kJsonBodyLimit) {
    add("PUT", p, std::move(h), std::move(g), limit);
  }
  void patch(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("PATCH", p, std::move(h), std::move(g)); }
  void del(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("DELETE", p, std::move(h), std::move(g)); }
  // A nested group under this one's prefix; its middleware runs after this group's.
  Group group(std::string prefix, std::vector<Middleware> middleware = {});
  const std::string& prefix() const { return prefix_; }

 private:
  Router& router_;
  std::string prefix_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Global middleware: runs for every request (also unmatched ones) that reaches its place
  // in the list, so add it before any route.
  void use(Middleware m);
  // Middleware for every path under `prefix` ("/api" covers "/api" and "/api/…").
  void use(std::string_view prefix, std::vector<Middleware> middleware);
  // A route at the top level (no group middleware); `chain` runs before the handler.
  void add(std::string_view method, std::string_view path, Handler h,
           std::vector<Middleware> chain = {}, std::uint64_t bodyLimit = kJsonBodyLimit,
           Work work = Work::Quick);
  // Sets the body limit of the route already registered as `method` `path` (as written at
  // registration), for limits the application decides over a component's route. Throws
  // std::logic_error when there is no such route.
  void limitBody(std::string_view method, std::string_view path, std::uint64_t bodyLimit);
  Group group(std::string prefix, std::vector<Middleware> middleware = {});
  // Runs for requests no route answered. The Middleware form may call `next` to give the
  // default 404/405 answer; the Handler form always answers.
  void setFallback(Middleware m);
  void setFallback(Handler h);

  // Runs the list for `req` (sets req.params on a match). Exceptions escape to the caller,
  // which passes them to the error handler.
  Response dispatch(Request& req) const;
  // The Work of the route `req` would reach (Quick when none matches); runs no middleware.
  Work work(const Request& req) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wl::http
