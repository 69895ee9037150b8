// JSON bodies of the main write endpoints through the whole application: the real router,
// middleware, guards and handlers over a migrated SQLite database, authenticated as a seeded
// admin who owns a group, a dated trip with stops, a to-do and an event. The first input byte
// picks the endpoint, the rest is the body. In path and body, $trip, $group, $placeA, $placeB,
// $stopA, $stopB, $todo, $event and $user stand for the seeded rows' ids, so inputs can reach
// past the "not found" answers. Any answer is fine except a 5xx: a body alone must only ever
// be refused with a 4xx.
#include <soci/soci.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "auth/tokens.hpp"
#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "http/error_handler.hpp"
#include "http/request_head.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "model/device_token.hpp"
#include "model/user.hpp"
#include "push/vapid_keys.hpp"

namespace fs = std::filesystem;
using namespace wl;

namespace {

struct Endpoint {
  const char* method;
  const char* path;
};

constexpr Endpoint kEndpoints[] = {
    {"POST", "/api/trips"},
    {"PUT", "/api/trips/$trip"},
    {"POST", "/api/places"},
    {"PUT", "/api/places/$placeA"},
    {"POST", "/api/trips/$trip/places"},
    {"PUT", "/api/trips/$trip/places/reorder"},
    {"PUT", "/api/trips/$trip/places/$stopA"},
    {"POST", "/api/groups"},
    {"POST", "/api/pair"},
    {"POST", "/api/trips/$trip/todos"},
    {"PUT", "/api/trips/$trip/todos/$todo"},
    {"POST", "/api/events"},
    {"PUT", "/api/events/$event"},
    {"POST", "/api/trips/$trip/slots"},
    {"POST", "/api/inbox"},
    {"PUT", "/api/preferences"},
    {"POST", "/api/groups/$group/messages"},
    {"POST", "/api/places/$placeA/reactions"},
    {"POST", "/api/events/$event/add-to-trip"},
    {"POST", "/api/trips/import"},
};
constexpr std::size_t kEndpointCount = sizeof(kEndpoints) / sizeof(kEndpoints[0]);

// The database is made afresh after this many inputs, so it stays small and runs stay fast.
constexpr unsigned kRunsPerWorld = 2000;

// What the application logged for the current input, shown when it fails.
std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

[[noreturn]] void fail(const std::string& what) {
  for (const auto& line : logLines()) std::fprintf(stderr, "log: %s\n", line.c_str());
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A fresh temporary folder, removed with everything in it when the holder goes. In memory
// where the machine has a tmpfs, so commits cost no disk syncs.
struct TempDir {
  fs::path path;
  TempDir() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "wandeloom-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

class World {
 public:
  World() {
    cfg_.DataDir = dir_.path.string();
    // Nothing may reach an outside service: point them all at a closed loopback port.
    cfg_.HubURL = cfg_.GooglePlacesURL = cfg_.GoogleRoutesURL = cfg_.NominatimURL = "http://127.0.0.1:9";
    cfg_.SkipIdentityBind = true;
    cfg_.DisableTunnel = true;
    db_ = db::Open(cfg_.DatabaseURL, cfg_.DataDir);
    cfg_.JWTSecret = crypto::randomHex(32);
    cfg_.MediaURLSecret = db::GetOrCreateSecret(*db_, db::kMediaUrlSecretKey);
    const push::VapidKeys vapid = push::GetOrCreateKeys(*db_);
    cfg_.VAPIDPrivateKey = vapid.privateKey;
    cfg_.VAPIDPublicKey = vapid.publicKey;
    services_ = std::make_unique<app::Services>(app::Services{cfg_, *db_});
    app::buildRouter(router_, *services_);
    seed();
  }

  // The request as the server would build it from its head, with `body` as its body.
  http::Response call(std::string_view method, std::string path, std::string body, const std::string& clientIp) {
    substitute(path);
    substitute(body);
    const std::string head = std::string(method) + " " + path + " HTTP/1.1\r\nHost: fuzz\r\n" +
                             "Authorization: Bearer " + token_ + "\r\nContent-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    auto req = http::parseRequestHead(head);
    if (!req) fail("request head refused: " + head);
    req->clientIp = clientIp;
    req->body = std::move(body);
    try {
      return router_.dispatch(*req);
    } catch (...) {
      return http::ErrorHandler(*req, std::current_exception());
    }
  }

 private:
  void substitute(std::string& text) const {
    if (text.find('$') == std::string::npos) return;
    for (const auto& [name, id] : names_) replaceAll(text, name, id);
  }

  // A seeding call that must succeed; returns the new row's id.
  std::string create(const char* path, const boost::json::object& body) {
    const http::Response res = call("POST", path, boost::json::serialize(body), "127.0.0.1");
    if (res.status != 201 && res.status != 200) fail(std::string("seeding ") + path + ": " + res.body);
    return boost::json::value_to<std::string>(boost::json::parse(res.body).at("id"));
  }

  void seed() {
    model::User admin;
    admin.name = "Fuzz Admin";
    admin.email = "admin@example.test";
    admin.role = "admin";
    auth::MintedToken minted = auth::mintDeviceToken();
    model::DeviceToken device;
    device.name = "fuzz device";
    device.token_hash = minted.hash;
    {
      db::Session s(*db_);
      model::insert(s, admin);
      device.user_id = admin.id;
      model::insert(s, device);
    }
    token_ = minted.token;
    names_.emplace_back("$user", admin.id);
    const std::string group = create("/api/groups", {{"name", "Walkers"}});
    names_.emplace_back("$group", group);
    names_.emplace_back("$trip", create("/api/trips", {{"title", "Coast"},
                                                       {"start_date", "2027-03-01"},
                                                       {"end_date", "2027-03-04"},
                                                       {"group_id", group}}));
    names_.emplace_back("$placeA", create("/api/places", {{"group_id", group}, {"name", "Harbour"},
                                                          {"lat", 43.3}, {"lng", 5.37}}));
    names_.emplace_back("$placeB", create("/api/places", {{"group_id", group}, {"name", "Cove"},
                                                          {"lat", 43.2}, {"lng", 5.45}}));
    names_.emplace_back("$stopA", create("/api/trips/$trip/places", {{"place_id", "$placeA"}, {"day_number", 1}}));
    names_.emplace_back("$stopB", create("/api/trips/$trip/places", {{"place_id", "$placeB"}, {"day_number", 2}}));
    names_.emplace_back("$todo", create("/api/trips/$trip/todos", {{"title", "Book ferry"}}));
    names_.emplace_back("$event", create("/api/events", {{"name", "Market"},
                                                         {"start_time", "2027-03-02T09:00:00Z"},
                                                         {"lat", 43.29}, {"lng", 5.38}}));
  }

  // Declared in the order they are needed, so they go in reverse: the folder last.
  TempDir dir_;
  Config cfg_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<app::Services> services_;
  http::Router router_;
  std::string token_;
  std::vector<std::pair<std::string, std::string>> names_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static unsigned runs = 0;
  static std::unique_ptr<World> world;
  if (size == 0) return 0;
  logLines().clear();
  if (!world || runs % kRunsPerWorld == 0) {
    log::setSink([](std::string_view line) {
      if (logLines().size() < 50) logLines().emplace_back(line);
    });
    world.reset();  // the old database closes before the new one opens
    world = std::make_unique<World>();
    logLines().clear();
  }
  ++runs;
  const Endpoint& ep = kEndpoints[data[0] % kEndpointCount];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A new client address now and then, so the pairing endpoint's rate limit lets inputs through.
  const std::string clientIp = "127.0.1." + std::to_string(runs % 251);
  const http::Response res = world->call(ep.method, ep.path, body, clientIp);
  if (res.status >= 500) {
    fail(std::string("answer ") + std::to_string(res.status) + " to " + ep.method + " " + ep.path + ": " +
         res.body + "\nbody: " + body);
  }
  return 0;
}
