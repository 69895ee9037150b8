#include "support/hub_stub.hpp"

#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::test {

StubHub::Answer StubHub::bound(const std::string& token, const std::string& email) {
  return json(200, "{\"status\":\"bound\",\"owner_email\":\"" + email + "\",\"backend_token\":\"" + token + "\"}");
}

StubHub::Answer StubHub::tunnel(const std::string& publicUrl, const std::string& transport, int serverPort) {
  return json(200, "{\"subdomain\":\"box1\",\"tunnel_token\":\"tunnel-token-1\",\"server_addr\":\"127.0.0.1\","
                   "\"server_port\":" + std::to_string(serverPort) + ",\"public_url\":\"" + publicUrl +
                   "\",\"transport\":\"" + transport + "\"}");
}

StubHub::StubHub() {
  scripts_[kStart] = {json(200, R"({"device_code":"dev-code-1","user_code":"ABCD-EFGH",)"
                                R"("verification_uri":"https://hub.example.test/device","expires_in":600,"interval":1})")};
  scripts_[kPoll] = {bound()};
  scripts_[kProvision] = {tunnel()};
  scripts_[kOffer] = {json(200, "{}")};
  scripts_[kVersion] = {version("0.4.1")};
  for (const char* path : {kStart, kPoll, kProvision, kOffer})
    server_.router.add("POST", path, [this, path](http::Request& r) { return answer(path, r); });
  server_.router.add("GET", kVersion, [this](http::Request& r) { return answer(kVersion, r); });
  server_.start();
}

StubHub::~StubHub() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
}

std::string StubHub::baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

void StubHub::script(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(answers);
  served_[path] = 0;
}

http::Response StubHub::answer(const std::string& path, http::Request& req) {
  req.readBody(1 << 20);
  std::unique_lock lock(mu_);
  received_[path].push_back({req.method, std::string(req.header("Authorization")),
                             std::string(req.header("Content-Type")), req.body.text()});
  const std::vector<Answer>& script = scripts_[path];
  const std::size_t i = std::min(served_[path]++, script.size() - 1);
  const Answer a = script[i];
  cv_.notify_all();
  if (a.delay.count() > 0) cv_.wait_for(lock, a.delay, [this] { return closing_; });
  return http::Response::bytes(a.status, "application/json", a.body);
}

std::vector<StubHub::Received> StubHub::received(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = received_.find(path);
  return it == received_.end() ? std::vector<Received>{} : it->second;
}

std::size_t StubHub::count(const std::string& path) const { return received(path).size(); }

bool StubHub::waitFor(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    auto it = received_.find(path);
    return it != received_.end() && it->second.size() >= n;
  });
}

}  // namespace wl::test
