#include "support/outside_standin.hpp"

#include <strings.h>

#include <thread>

namespace wl::test {

std::string StandIn::Seen::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

StandIn::StandIn(const std::vector<std::pair<std::string, std::string>>& routes) {
  for (const auto& [method, pattern] : routes) {
    server_.router.add(method, pattern, [this, p = pattern](http::Request& r) { return dispatch(p, r); }, {},
                       1 << 20);
  }
  server_.start();
}

void StandIn::answer(const std::string& pattern, int status, std::string body, std::chrono::milliseconds delay,
                     std::string contentType) {
  answerWith(pattern, [=](const Seen&) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return http::Response::bytes(status, contentType, body);
  });
}

void StandIn::answerWith(const std::string& pattern, Script script) {
  std::lock_guard lock(mu_);
  scripts_[pattern] = std::move(script);
}

std::vector<StandIn::Seen> StandIn::seen(const std::string& pattern) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(pattern);
  return it == seen_.end() ? std::vector<Seen>{} : it->second;
}

http::Response StandIn::dispatch(const std::string& pattern, http::Request& req) {
  req.readBody(1 << 20);
  Seen s{req.method, req.target, std::string(req.body), {}};
  for (const auto& [k, v] : req.headers) s.headers.emplace_back(k, v);
  Script script;
  {
    std::lock_guard lock(mu_);
    seen_[pattern].push_back(s);
    if (auto it = scripts_.find(pattern); it != scripts_.end()) script = it->second;
  }
  if (!script) return http::Response::bytes(599, "text/plain", "no answer scripted for " + pattern);
  return script(s);
}

}  // namespace wl::test
