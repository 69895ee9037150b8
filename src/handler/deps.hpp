#pragma once
// The shared objects every handler object holds by reference, made once at start (the
// application composes them, app::composeServices). Outside dependencies come in here rather
// than through globals, so tests can hand in stand-ins. Read-only once the routes are
// registered; the objects it points to guard themselves.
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
class AnswerCache;
}
namespace wl::push {
class Notifier;
}
namespace wl::hub::updatecheck {
class Checker;
Checker& offlineChecker();
}

namespace wl::handler {

// The clock is also the database's (app::buildRouter installs it there), so stamped rows
// agree with it.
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
  // Media blobs. Left empty, the application opens the backend the configuration names.
  std::shared_ptr<storage::Storage> storage = nullptr;
  // Rendered answers of the heavy reads (http/answer_cache.hpp). Left empty, the application
  // makes one.
  std::shared_ptr<http::AnswerCache> answers = nullptr;
  // The photo renders running and waiting at once (render_gate.hpp). Left empty, the
  // application makes one sized by the worker count; tests hand in a small one and hold its
  // slots.
  std::shared_ptr<photo::RenderGate> renders = nullptr;
  // Waits between paced outside calls (place backfill keeps to Nominatim's rate); tests hand
  // in one that only records the waits.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // The largest trip document an import takes; tests make it small.
  ImportLimits importLimits{};
};

}  // namespace wl::handler
