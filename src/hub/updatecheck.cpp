/*
 * Fetches the latest release version from the hub on a background thread and keeps the result for
 * request handlers to read. Start launches loop when there is an address; loop sleeps until the
 * next periodic mark or a wake-up from Refresh or setActive, then runs checkOnce. The fetch
 * happens with no lock held, and mu_ is taken just to record its result, so a slow hub does not
 * hold up status(). wakeMu_ guards the wake-up flag separately and is not held together with mu_.
 */
#include "hub/updatecheck.hpp"

#include <stdexcept>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "hub/version.hpp"

namespace wl::hub::updatecheck {
namespace {

// The standard reason phrase of an HTTP status, for the error text of a failed check.
std::string reasonPhrase(int status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return std::to_string(status);
  }
}

// Anything but a 200 with a non-blank version throws; checkOnce catches it and leaves the previous
// result standing.
std::string fetchLatest(const std::string& base, const Options& opts, const std::stop_token& stop) {
  Call c;
  c.method = "GET";
  c.path = "/download/version.json";
  c.timeout = opts.callTimeout;
  // Carries the stop request into the call, so that destroying the checker need not wait out
  // callTimeout.
  c.cancelled = [stop] { return stop.stop_requested(); };
  const outside::Response res = call(base, c);
  if (res.status != 200) throw std::runtime_error("unexpected status " + reasonPhrase(res.status));
  std::string v = trimSpace(textField(decodeObject(res.body), "version"));
  // An answer without a version is no news; taking it would report "" as the latest release.
  if (v.empty()) throw std::runtime_error("response missing version");
  return v;
}

// Paths are appended with their own leading slash, so "hub//" must become "hub" to give
// "hub/download". A base of nothing but slashes ends up empty, which turns checking off.
std::string trimBase(std::string base) {
  base = trimSpace(base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

boost::json::object toJson(const Status& s) {
  boost::json::object o{{"current_version", s.current_version},
                        {"latest_version", s.latest_version},
                        {"update_available", s.update_available}};
  if (!s.download_url.empty()) o["download_url"] = s.download_url;
  return o;
}

Checker::Checker(std::string baseURL, Options opts) : base_(trimBase(std::move(baseURL))), opts_(std::move(opts)) {
  if (!opts_.now) opts_.now = [] { return std::chrono::steady_clock::now(); };
  if (opts_.currentVersion.empty()) opts_.currentVersion = std::string(kServerVersion);
  active_.store(opts_.active);
  status_.current_version = version::Normalize(opts_.currentVersion);
  // Until a check succeeds, the running version stands in as the latest, so the status reads as up
  // to date instead of blank.
  status_.latest_version = status_.current_version;
  if (!base_.empty()) status_.download_url = base_ + "/download";
}

std::unique_ptr<Checker> Checker::Start(std::string baseURL, Options opts) {
  std::unique_ptr<Checker> c(new Checker(std::move(baseURL), std::move(opts)));
  // Started after the constructor is done, so loop sees complete defaults. The raw pointer stays
  // valid because the object lives on the heap and its destructor joins the thread.
  if (!c->base_.empty()) c->thread_ = std::jthread([p = c.get()](std::stop_token stop) { p->loop(stop); });
  return c;
}

Checker::~Checker() {
  // Also ends the wait in loop, which was given the stop token; otherwise the join could last
  // until the next periodic mark.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Checker::loop(std::stop_token stop) {
  // The first mark is already due, so the first wait returns at once and a check runs at start.
  auto nextHourly = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    bool hourly = false;
    {
      std::unique_lock lock(wakeMu_);
      wake_.wait_until(lock, stop, nextHourly, [this] { return refreshWanted_; });
      if (stop.stop_requested()) return;
      // Clearing the flag under the lock merges requests made since the last wake-up into one
      // check.
      if (refreshWanted_) {
        refreshWanted_ = false;
      } else {
        hourly = true;
      }
    }
    // Counted from the previous mark, not from the end of the check: with a one-hour period, a
    // mark at 10:00 is followed by 11:00 however long the call took. Requested checks leave the
    // mark where it is.
    if (hourly) nextHourly += opts_.period;
    checkOnce(stop);
  }
}

void Checker::checkOnce(const std::stop_token& stop) {
  // An inactive checker keeps its rhythm but stops here, before lastCheck_ is touched, so skipped
  // rounds do not count against Refresh.
  if (!active_.load()) return;
  std::string latest;
  std::string error;
  try {
    latest = fetchLatest(base_, opts_, stop);
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::string current;
  bool available = false;
  {
    std::unique_lock lock(mu_);
    // Stamped after a failure too, so Refresh keeps its spacing while the hub is unreachable.
    lastCheck_ = opts_.now();
    if (error.empty()) {
      status_.latest_version = version::Normalize(latest);
      status_.update_available = version::IsNewer(status_.latest_version, status_.current_version);
      available = status_.update_available;
      current = status_.current_version;
      latest = status_.latest_version;
    }
  }
  // "updatecheck: could not fetch latest version" is a debug line, below the level the server
  // writes: an unreachable hub is routine for a home server and retried within the hour.
  if (!error.empty()) return;
  // Runs after mu_ is released, so a slow store does not block readers. If it throws, this
  // process's own status is already up to date.
  if (opts_.share) {
    try {
      opts_.share(latest);
    } catch (const std::exception& e) {
      log::warn("updatecheck: could not share the latest version", {{"error", e.what()}});
    }
  }
  if (available)
    log::info("updatecheck: a newer backend version is available", {{"current", current}, {"latest", latest}});
}

void Checker::Refresh() {
  if (base_.empty() || !active_.load()) return;
  {
    std::unique_lock lock(mu_);
    const auto now = opts_.now();
    if (lastCheck_ && now - *lastCheck_ < opts_.refreshSpacing) return;
    // Claimed under the same lock as the test, so of two simultaneous callers one wakes the loop
    // and the other returns. With two minutes' spacing, a call after 1:59 is dropped and one after
    // 2:00 passes.
    lastCheck_ = now;
  }
  {
    std::lock_guard lock(wakeMu_);
    refreshWanted_ = true;
  }
  wake_.notify_one();
}

Status Checker::status() const {
  Status s;
  {
    std::shared_lock lock(mu_);
    s = status_;
  }
  if (active_.load() || !opts_.shared) return s;
  std::optional<std::string> latest;
  try {
    latest = opts_.shared();
  } catch (const std::exception& e) {
    log::warn("updatecheck: could not read the shared latest version", {{"error", e.what()}});
  }
  // An empty or failed read leaves this process's own last result. Otherwise the comparison is
  // redone here, against the version this instance runs.
  if (latest && !latest->empty()) {
    s.latest_version = version::Normalize(*latest);
    s.update_available = version::IsNewer(s.latest_version, s.current_version);
  }
  return s;
}

void Checker::setActive(bool active) {
  // exchange returns the old value, so just the change from inactive to active wakes the loop, and
  // it does so without regard to refreshSpacing.
  if (active_.exchange(active) == active || !active || base_.empty()) return;
  {
    std::lock_guard lock(wakeMu_);
    refreshWanted_ = true;
  }
  wake_.notify_one();
}

Checker& offlineChecker() {
  static const std::unique_ptr<Checker> offline = Checker::Start("");
  return *offline;
}

}  // namespace wl::hub::updatecheck
