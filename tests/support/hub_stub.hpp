#pragma once
// A stand-in for the maker's hub on a loopback port. It answers the five hub calls the server
// makes (device-auth start and poll, tunnel provisioning, the owner's pairing offer, the version
// document) with answers each test scripts, and records every request it received.
//
//   StubHub hub;
//   hub.script(StubHub::kPoll, {StubHub::json(200, R"({"status":"pending"})"), StubHub::bound()});
//   cfg.HubURL = hub.baseUrl();
//
// A script is answered in order; its last answer repeats. Unscripted calls get the default
// answers below (a good start, "bound", a good tunnel, 200, version 0.4.1). Thread-safe.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/router_server.hpp"

namespace wl::test {

class StubHub {
 public:
  static constexpr const char* kStart = "/api/device-auth/start";
  static constexpr const char* kPoll = "/api/device-auth/poll";
  static constexpr const char* kProvision = "/api/tunnel/provision";
  static constexpr const char* kOffer = "/api/backends/pairing-offer";
  static constexpr const char* kVersion = "/download/version.json";

  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // held before answering (cut short when the stub goes away)
  };
  struct Received {
    std::string method;
    std::string authorization;
    std::string contentType;
    std::string body;
  };

  static Answer json(int status, std::string body, std::chrono::milliseconds delay = {}) {
    return {status, std::move(body), delay};
  }
  static Answer bound(const std::string& token = "backend-token-1", const std::string& email = "owner@example.test");
  static Answer tunnel(const std::string& publicUrl = "https://box1.tunnel.example.test",
                       const std::string& transport = "tcp", int serverPort = 7000);
  static Answer version(const std::string& v) { return json(200, "{\"version\":\"" + v + "\"}"); }

  StubHub();
  ~StubHub();
  StubHub(const StubHub&) = delete;
  StubHub& operator=(const StubHub&) = delete;

  std::string baseUrl() const;
  void script(const std::string& path, std::vector<Answer> answers);
  std::vector<Received> received(const std::string& path) const;
  std::size_t count(const std::string& path) const;
  // Waits until `path` was called at least `n` times; false after `timeout`.
  bool waitFor(const std::string& path, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  http::Response answer(const std::string& path, http::Request& req);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closing_ = false;
  std::map<std::string, std::vector<Answer>> scripts_;
  std::map<std::string, std::size_t> served_;
  std::map<std::string, std::vector<Received>> received_;
  RouterServer server_;
};

}  // namespace wl::test
