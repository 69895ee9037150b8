#pragma once
// Routing table: methods + patterns with `:params`, matched case-insensitively, trailing slash
// not significant, first match in registration order wins. Groups prefix a path and add their
// own middleware; routes may add further middleware (guards) of their own.
// Built on the start-up thread, read-only afterwards, so matching needs no lock.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::http {

using Handler = std::function<Response(Request&)>;
using Next = std::function<Response(Request&)>;
// A middleware calls `next(req)` to continue, or returns a response itself. Throwing an
// HttpError (or any exception) sends the failure up to the error handler.
using Middleware = std::function<Response(Request&, const Next& next)>;

class Router;

class Group {
 public:
  Group(Router& router, std::string prefix, std::vector<Middleware> middleware);
  // Registers `method` `prefix+path`; `guards` run after the group's middleware, in order.
  void add(std::string_view method, std::string_view path, Handler h,
           std::vector<Middleware> guards = {});
  void get(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("GET", p, std::move(h), std::move(g)); }
  void post(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("POST", p, std::move(h), std::move(g)); }
  void put(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("PUT", p, std::move(h), std::move(g)); }
  void patch(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("PATCH", p, std::move(h), std::move(g)); }
  void del(std::string_view p, Handler h, std::vector<Middleware> g = {}) { add("DELETE", p, std::move(h), std::move(g)); }
  const std::string& prefix() const { return prefix_; }

 private:
  Router& router_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
};

class Router {
 public:
  Router();
  ~Router();
  // Global middleware, run for every request (also unmatched ones) in the order added.
  void use(Middleware m);
  // A route at the top level (no group middleware).
  void add(std::string_view method, std::string_view path, Handler h,
           std::vector<Middleware> chain = {});
  Group group(std::string prefix, std::vector<Middleware> middleware = {});
  // Handler for requests no route matched (the web client installs itself here); when unset
  // such requests get 404 (or 405 when only the method differs) through the error handler.
  void setFallback(Handler h);

  // Runs the global middleware and the matched route. Exceptions escape to the caller, which
  // passes them to the error handler.
  Response dispatch(Request& req) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wl::http
