#pragma once
// API tests of the outside-service tools: the whole application with Google Places, Google
// Routes and Nominatim replaced by loopback stand-ins, a Google key set, and backfill's pause
// recorded instead of slept. `sharer` may use the paid API; `member` may not.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "handler/deps.hpp"
#include "support/outside_standin.hpp"
#include "support/test_server.hpp"

namespace wl::test {

class OutsideApi : public ApiTest {
 protected:
  void configure(Config& cfg) override {
    cfg.GooglePlacesURL = places.baseUrl();
    cfg.GoogleRoutesURL = routes.baseUrl();
    cfg.NominatimURL = nominatim.baseUrl();
    cfg.setGooglePlacesKey("test-key");
  }
  void configureDeps(handler::Deps& d) override {
    d.pause = [this](std::chrono::milliseconds ms) {
      std::lock_guard lock(mu);
      pauses.push_back(ms);
    };
  }
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    sharer = server().createUser("sharer");
    member = server().createUser("member");
  }

  HttpResult call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& token = {}) {
    auto c = client();
    c.setBearer(token.empty() ? sharer.token : token);
    return c.request(method, path, body);
  }
  HttpResult get(const std::string& path) { return call("GET", path); }
  HttpResult post(const std::string& path, const boost::json::value& body) {
    return call("POST", path, boost::json::serialize(body));
  }
  void clearKey() { server().cfg().setGooglePlacesKey(""); }

  static boost::json::object errorBody(const std::string& message, int status) {
    return {{"error", message}, {"code", "HTTP_" + std::to_string(status)}};
  }

  StandIn places{googlePlacesRoutes()};
  StandIn routes{googleRoutesRoutes()};
  StandIn nominatim{nominatimRoutes()};
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
  TestUser sharer, member;
};

}  // namespace wl::test
