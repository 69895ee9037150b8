/*
 * Keeps middleware and routes in one ordered list and walks it for each request. dispatch() splits
 * the path into segments once, and Impl::run() compares them with each entry in turn. A matching
 * middleware entry receives the rest of the walk as its `next`, so the calls nest and the answer
 * travels back out through each middleware. A matching route runs its guards, reads the body and
 * calls the handler. Registration order therefore decides both which middleware covers a route and
 * which of two matching routes answers.
 */
#include "http/router.hpp"

#include <optional>
#include <stdexcept>

#include "http/http_error.hpp"
#include "http/url.hpp"

namespace wl::http {
namespace {

using Segments = std::vector<std::string>;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Splits "/a/b/" into {"a", "b"}; trailing empty segments are dropped so a trailing slash is
// not significant. Each segment is decoded on its own, so "%2F" inside a parameter stays in it.
Segments splitPath(std::string_view path, bool decode) {
  Segments out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Inner empty segments are kept: "/a//b" gives {"a", "", "b"}, which does not match a route
  // "/a/b".
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    out.push_back(decode ? percentDecode(seg) : std::string(seg));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool isParam(const std::string& patternSeg) { return !patternSeg.empty() && patternSeg[0] == ':'; }

// Only `seg` is folded here; the pattern's literals were lower-cased at registration.
bool segmentEquals(const std::string& patternLower, const std::string& seg) {
  if (patternLower.size() != seg.size()) return false;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    if (patternLower[i] != lower(seg[i])) return false;
  }
  return true;
}

struct Entry {
  bool isUse = false;
  std::string method;             // routes only
  Segments pattern;               // literals lower-cased; ":name" for a parameter
  std::string path;               // routes: the pattern as registered
  std::vector<Middleware> chain;  // a use entry's middleware, or a route's guards
  Handler handler;                // routes only
  std::uint64_t bodyLimit = kJsonBodyLimit;
  Work work = Work::Quick;
};

// Compares whole segments, so "/api" covers "/api/x" but not "/apix". The prefix "/" has no
// segments and covers every path.
bool prefixMatches(const Entry& e, const Segments& segs) {
  if (e.pattern.size() > segs.size()) return false;
  for (std::size_t i = 0; i < e.pattern.size(); ++i) {
    if (!segmentEquals(e.pattern[i], segs[i])) return false;
  }
  return true;
}

// nullopt means no match, while an empty list is a match without parameters, so callers test the
// optional itself. "/api/trips/:id" against "/API/trips/7" gives (id, 7).
std::optional<std::vector<std::pair<std::string, std::string>>> routeMatches(
    const Entry& e, const Segments& segs) {
  if (e.pattern.size() != segs.size()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> params;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string& p = e.pattern[i];
    if (isParam(p)) {
      // A parameter needs text: "/trips//x" does not match "/trips/:id/x".
      if (segs[i].empty()) return std::nullopt;
      params.emplace_back(p.substr(1), segs[i]);
    } else if (!segmentEquals(p, segs[i])) {
      return std::nullopt;
    }
  }
  return params;
}

bool methodMatches(const std::string& routeMethod, const std::string& method) {
  return routeMethod == method || (routeMethod == "GET" && method == "HEAD");
}

// Runs the chain from position k. With two middlewares, k = 0 calls the first, its `next` calls
// the second with k = 1, and that one's `next` reaches k = 2, the terminal. One that returns
// without calling `next` ends the chain there.
Response runChain(const std::vector<Middleware>& chain, std::size_t k, Request& req,
                  const Next& terminal) {
  if (k == chain.size()) return terminal(req);
  // Captures by reference, so a middleware may call `next` only during its own call and must not
  // keep it.
  Next next = [&chain, k, &terminal](Request& r) { return runChain(chain, k + 1, r, terminal); };
  return chain[k](req, next);
}

// Matched on the raw path, so an encoded '/' inside a parameter does not split it.
Segments requestSegments(const Request& req) {
  std::string_view raw = targetPath(req.target);
  // req.path is decoded already, so the second form must not decode it again.
  return (!raw.empty() && raw.front() == '/') ? splitPath(raw, true) : splitPath(req.path, false);
}

Segments patternSegments(std::string_view path) {
  Segments segs;
  for (auto& s : splitPath(path, false)) {
    if (s.empty()) continue;  // "/api" + "/x" and "/api/" + "/x" register the same route
    // Parameter names keep their spelling; literals compare case-insensitively.
    segs.push_back(isParam(s) ? s : lowerCopy(s));
  }
  return segs;
}

}  // namespace

struct Router::Impl {
  std::vector<Entry> entries;
  Middleware fallback;

  // Continues the walk at entry `from`. `segs` stays as dispatch() computed it, so a middleware
  // that rewrites the target does not change which route matches, whereas the method is read
  // afresh at each route.
  Response run(std::size_t from, Request& req, const Segments& segs) const {
    for (std::size_t i = from; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (e.isUse) {
        if (!prefixMatches(e, segs)) continue;
        // Starts at i + 1, so an entry does not run itself again.
        Next rest = [this, i, &segs](Request& r) { return run(i + 1, r, segs); };
        return runChain(e.chain, 0, req, rest);
      }
      if (!methodMatches(e.method, req.method)) continue;
      auto params = routeMatches(e, segs);
      if (!params) continue;
      // Set before the guards run, so they can already read the parameters and the route.
      req.params = std::move(*params);
      req.route = e.path;
      // As the terminal of the guard chain this runs last; a body over the limit throws here,
      // before the handler is called.
      Next handler = [&e](Request& r) {
        r.readBody(e.bodyLimit);
        return e.handler(r);
      };
      return runChain(e.chain, 0, req, handler);
    }
    Next unmatched = [this, &segs](Request& r) -> Response { return this->unmatched(r, segs); };
    if (fallback) return fallback(req, unmatched);
    return unmatched(req);
  }

  // Repeats the route search without looking at the method: DELETE on a path registered only for
  // GET gives 405, an unregistered path 404.
  [[noreturn]] Response unmatched(const Request& req, const Segments& segs) const {
    for (const Entry& e : entries) {
      if (!e.isUse && routeMatches(e, segs)) throw HttpError(405, "method not allowed");
    }
    throw HttpError(404, "not found");
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

void Router::use(Middleware m) { use("/", std::vector<Middleware>{std::move(m)}); }

void Router::use(std::string_view prefix, std::vector<Middleware> middleware) {
  if (middleware.empty()) return;
  Entry e;
  e.isUse = true;
  e.pattern = patternSegments(prefix);
  e.chain = std::move(middleware);
  impl_->entries.push_back(std::move(e));
}

void Router::add(std::string_view method, std::string_view path, Handler h,
                 std::vector<Middleware> chain, std::uint64_t bodyLimit, Work work) {
  Entry e;
  e.method = std::string(method);
  e.pattern = patternSegments(path);
  e.path = std::string(path);
  e.chain = std::move(chain);
  e.handler = std::move(h);
  e.bodyLimit = bodyLimit;
  e.work = work;
  impl_->entries.push_back(std::move(e));
}

// The path is normalised before comparing, so case and a trailing slash do not matter, but
// parameter names must be spelled alike. The first such route is changed, which is also the one
// dispatch() reaches first.
void Router::limitBody(std::string_view method, std::string_view path, std::uint64_t bodyLimit) {
  Segments pattern = patternSegments(path);
  for (Entry& e : impl_->entries) {
    if (!e.isUse && e.method == method && e.pattern == pattern) {
      e.bodyLimit = bodyLimit;
      return;
    }
  }
  // Thrown so that a mistyped route does not silently keep its old limit.
  throw std::logic_error("no route " + std::string(method) + " " + std::string(path));
}

Group Router::group(std::string prefix, std::vector<Middleware> middleware) {
  return Group(*this, std::move(prefix), std::move(middleware));
}

void Router::setFallback(Middleware m) { impl_->fallback = std::move(m); }

void Router::setFallback(Handler h) {
  impl_->fallback = [h = std::move(h)](Request& req, const Next&) { return h(req); };
}

Response Router::dispatch(Request& req) const {
  const Segments segs = requestSegments(req);
  return impl_->run(0, req, segs);
}

// Must select routes as Impl::run() does, first match in list order and GET for HEAD, or a request
// could be placed on the wrong kind of thread.
Work Router::work(const Request& req) const {
  const Segments segs = requestSegments(req);
  for (const Entry& e : impl_->entries) {
    if (!e.isUse && methodMatches(e.method, req.method) && routeMatches(e, segs)) return e.work;
  }
  return Work::Quick;
}

Group::Group(Router& router, std::string prefix, std::vector<Middleware> middleware)
    : router_(router), prefix_(std::move(prefix)) {
  while (prefix_.size() > 1 && prefix_.back() == '/') prefix_.pop_back();
  // Enters the list now, ahead of routes added through this group later; routes registered earlier
  // are not covered by it.
  router_.use(prefix_, std::move(middleware));
}

void Group::add(std::string_view method, std::string_view path, Handler h,
                std::vector<Middleware> guards, std::uint64_t bodyLimit, Work work) {
  // A doubled slash at the join is harmless: prefix "/" and path "/x" make "//x", whose empty
  // segment patternSegments() drops.
  router_.add(method, prefix_ + std::string(path), std::move(h), std::move(guards), bodyLimit, work);
}

Group Group::group(std::string prefix, std::vector<Middleware> middleware) {
  // The outer group's middleware is already in the list, so it runs before the nested one's.
  return Group(router_, prefix_ + prefix, std::move(middleware));
}

}  // namespace wl::http
