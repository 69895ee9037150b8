#pragma once
// The API route table: every /api route in one place, with its guards.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "handler/import_limits.hpp"

namespace wl::db {
class Database;
}
namespace wl::storage {
class Storage;
}
namespace wl::photo {
class RenderGate;
}
namespace wl::http {
class Group;
class Router;
}
namespace wl::push {
class Notifier;
}
namespace wl::hub::updatecheck {
class Checker;
Checker& offlineChecker();
}

namespace wl::handler {

class AnswerCache;

// The shared objects every handler object holds by reference, made once at start. Outside
// dependencies come in here rather than through globals, so tests can hand in stand-ins. The
// clock is also the database's (buildRouter installs it there), so stamped rows agree with it.
struct Deps {
  Config& cfg;
  db::Database& db;
  const Clock& clock = systemClock();
  // Answers GET /api/update-status; without a hub it reports this build's version.
  hub::updatecheck::Checker& updates = hub::updatecheck::offlineChecker();
  // Web Push to users' devices, for the handlers and the reminder task. Left empty, the
  // application makes the real sender over cfg and db (app::Background); tests may hand in a
  // recording stand-in.
  std::shared_ptr<push::Notifier> push = nullptr;
  // Media blobs. Start-up chooses the backend (step 10); when none was handed in, the route
  // table opens the one the configuration names.
  std::shared_ptr<storage::Storage> storage = nullptr;
  // Rendered answers of the heavy reads (answer_cache.hpp); made by the route table when
  // none was handed in.
  std::shared_ptr<AnswerCache> answers = nullptr;
  // The photo renders running and waiting at once (render_gate.hpp); made by the route table
  // when none was handed in. Tests hand in a small one and hold its slots.
  std::shared_ptr<photo::RenderGate> renders = nullptr;
  // Waits between paced outside calls (place backfill keeps to Nominatim's rate); tests hand
  // in one that only records the waits.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // The largest trip document an import takes; tests make it small.
  ImportLimits importLimits{};
};

// Every /api route is registered here, in three steps the application calls in this order:
// POST /api/pair on the router itself, ahead of the /api group and its authentication;
// the /api/auth routes and /api/update-status; then the route table.
void RegisterPairRoute(http::Router& router, Deps& deps);
void registerAuthRoutes(http::Group& api, Deps& deps);
void registerRoutes(http::Group& api, Deps& deps);

}  // namespace wl::handler
