/*
 * Runs the device-authorization exchange with the hub and stores its result as settings.
 * EnsureBound decides whether a run is needed and turns its failures into a log line; runBinding
 * starts the exchange, publishes the code through the pending binding, then sleeps and polls until
 * approval or the deadline. Time, sleeping and cancellation all come through Options, which
 * StartInBackground ties to its thread's stop token.
 */
#include "hub/identitybind.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <stdexcept>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "db/settings.hpp"
#include "hub/pending_binding.hpp"

namespace wl::hub::identitybind {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Bounds on what the hub may ask for, so a garbage answer cannot overflow the deadline.
constexpr long long kMaxWaitSeconds = 24 * 60 * 60;

// Both numbers are in seconds and are 0 when the hub leaves them out; runBinding clamps them
// before use.
struct StartResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  long long expires_in = 0;
  long long interval = 0;
};

// Only status is required in each answer; the other two are checked once it says "bound".
struct PollResponse {
  std::string status;
  std::string owner_email;
  std::string backend_token;
};

[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

// Thrown when the process shuts down while the run waits; ends it without a warning.
struct Stopped {};

// Shares the run's timeout and cancellation between both hub calls, so a stop request can also
// interrupt a call and not just a wait.
outside::Response post(const std::string& base, const char* path, const boost::json::object& body,
                       const Options& opts) {
  Call c;
  c.path = path;
  c.jsonBody = serializeJson(body);
  c.timeout = opts.callTimeout;
  c.cancelled = opts.cancelled;
  return call(base, c);
}

// The user code and the two numbers may be missing, but without the device code there is nothing
// to poll with, and without the address nowhere to approve.
StartResponse start(const std::string& base, const std::string& serverID, const std::string& name,
                    const Options& opts) {
  const outside::Response res =
      post(base, "/api/device-auth/start", {{"name", name}, {"server_id", serverID}}, opts);
  if (res.status != 200) fail("unexpected status " + std::to_string(res.status));
  const boost::json::object o = decodeObject(res.body);
  StartResponse s{textField(o, "device_code"), textField(o, "user_code"), textField(o, "verification_uri"),
                  intField(o, "expires_in"), intField(o, "interval")};
  if (s.device_code.empty() || s.verification_uri.empty()) fail("response missing device_code or verification_uri");
  return s;
}

PollResponse poll(const std::string& base, const std::string& deviceCode, const Options& opts) {
  const outside::Response res = post(base, "/api/device-auth/poll", {{"device_code", deviceCode}}, opts);
  if (res.status != 200) fail("unexpected status " + std::to_string(res.status));
  const boost::json::object o = decodeObject(res.body);
  PollResponse p{textField(o, "status"), textField(o, "owner_email"), textField(o, "backend_token")};
  if (p.status.empty()) fail("response missing status");
  return p;
}

// The device-authorization exchange; throws the error that ends the run.
void runBinding(const Config& cfg, db::Database& db, const std::string& serverID, const std::string& name,
                const Options& opts) {
  // EnsureBound has already returned if this is empty. The same address is stored on success.
  const std::string& base = cfg.HubURL;
  StartResponse s;
  try {
    s = start(base, serverID, name, opts);
  } catch (const std::exception& e) {
    fail(std::string("device-auth/start: ") + e.what());
  }
  // A negative or missing lifetime becomes 0, so the loop below never polls and the run ends as
  // timed out.
  const seconds expiresIn(std::clamp(s.expires_in, 0LL, kMaxWaitSeconds));
  // Administrators see the code until this run ends, however it ends.
  setPendingBinding({s.user_code, s.verification_uri, wl::now() + expiresIn});
  // A destructor does the clearing so that the normal return, fail() and Stopped all pass through
  // it.
  struct ClearOnExit {
    ~ClearOnExit() { clearPendingBinding(); }
  } clearOnExit;

  log::info("identitybind: open the URL below in a browser and enter the code to complete backend owner binding "
            "(awaiting approval)",
            {{"verification_uri", s.verification_uri}, {"user_code", s.user_code}, {"expires_in_seconds", s.expires_in}});

  // The wait is measured on opts.now(), separately from the wl::now() expiry shown to
  // administrators, so a test clock can drive the loop.
  const auto deadline = opts.now() + expiresIn;
  // An interval of 0 is raised to kMinPollPeriod, which keeps the loop from hammering the hub.
  const milliseconds period = std::max<milliseconds>(seconds(std::clamp(s.interval, 0LL, kMaxWaitSeconds)),
                                                     kMinPollPeriod);
  // Each round sleeps before it polls, so the last poll may start at or after the deadline. With a
  // lifetime of 600, an interval of 5 and instant calls there are 120 polls, the last at 600.
  while (opts.now() < deadline) {
    if (!opts.sleep(period)) throw Stopped{};
    PollResponse p;
    try {
      p = poll(base, s.device_code, opts);
    } catch (const std::exception& e) {
      // One failed poll ends the whole run; there is no retry within it.
      fail(std::string("device-auth/poll: ") + e.what());
    }
    // Any status other than "bound" counts as still waiting, so only the deadline or a stop ends
    // such a run.
    if (p.status != "bound") continue;
    if (p.backend_token.empty() || p.owner_email.empty())
      fail("device-auth/poll: bound response missing backend_token or owner_email");
    try {
      db::SaveSetting(db, "identity_bind_url", base);
      db::SaveSetting(db, "identity_backend_token", p.backend_token);
      db::SaveSetting(db, "identity_owner_email", p.owner_email);
    } catch (const std::exception& e) {
      fail(std::string("persist binding: ") + e.what());
    }
    log::info("identitybind: bound " + p.owner_email);
    return;
  }
  fail("device-auth/poll: timed out waiting for approval");
}

}  // namespace

void EnsureBound(const Config& cfg, db::Database& db, const std::string& serverID, const std::string& name,
                 Options opts) {
  if (cfg.SkipIdentityBind) {
    log::info("identitybind: WANDELOOM_SKIP_IDENTITY_BIND=1, skipping identity binding");
    return;
  }
  if (cfg.HubURL.empty()) {
    log::info("identitybind: HUB_URL not configured, skipping identity binding");
    return;
  }
  // The stored token alone marks the server as bound; the e-mail is read just for the log.
  if (!db::ResolveSetting(&db, "identity_backend_token").empty()) {
    log::info("identitybind: already bound, skipping",
              {{"owner_email", db::ResolveSetting(&db, "identity_owner_email")}});
    return;
  }
  if (!opts.now) opts.now = [] { return std::chrono::steady_clock::now(); };
  // This fallback cannot be interrupted and always returns true, so a caller that needs to stop a
  // wait must supply its own sleep.
  if (!opts.sleep) opts.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); return true; };
  // Stopped does not derive from std::exception, so it misses the warning and reaches its own
  // silent handler. On the background thread an exception escaping from here would terminate the
  // process.
  try {
    runBinding(cfg, db, serverID, name, opts);
  } catch (const std::exception& e) {
    log::warn("identitybind: binding failed, starting up normally (connect tunnel service unaffected)",
              {{"error", e.what()}});
  } catch (const Stopped&) {
  }
}

std::jthread StartInBackground(const Config& cfg, db::Database& db, std::string serverID, std::string name,
                               Options opts) {
  // The strings and options are moved into the thread, while cfg and db are held by reference. The
  // lambda is mutable because it fills in and then moves opts.
  return std::jthread([&cfg, &db, serverID = std::move(serverID), name = std::move(name),
                       opts = std::move(opts)](std::stop_token stop) mutable {
    // Only empty hooks are filled, so those handed in by a test stay in force. Setting them here
    // keeps EnsureBound from installing its uninterruptible sleep.
    if (!opts.sleep) opts.sleep = [stop](milliseconds d) { return sleepFor(stop, d); };
    if (!opts.cancelled) opts.cancelled = [stop] { return stop.stop_requested(); };
    EnsureBound(cfg, db, serverID, name, std::move(opts));
  });
}

std::string BindingName(const Config& cfg) {
  std::string name = cfg.workspaceName();
  if (!name.empty()) return name;
  // The zeroed buffer and the size less one keep the text terminated even if gethostname cuts a
  // long name without ending it.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "wandeloom";
}

}  // namespace wl::hub::identitybind
