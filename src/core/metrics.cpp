/*
 * Keeps labelled numbers in memory and writes them out as text. An accessor builds its family on
 * the first call through make, which also enters it in the registry. Label values are joined into
 * one string key that finds a series, or creates it on first write, and rendering cuts the key
 * apart again to print the labels. render() runs the accessors first, then copies the family list
 * and lets each family write itself. make takes the registry's lock, which is not recursive, so no
 * accessor may be called while that lock is held.
 */
#include "core/metrics.hpp"

#include <charconv>
#include <mutex>

namespace wl::metrics {
namespace {

// Label values joined by \x1f into a map key; rendered back with escapes.
std::string keyOf(std::initializer_list<std::string_view> values) {
  // The separator follows every value, the last one too, so {"a","b"} and {"ab",""} get different
  // keys and labelText can find each value's end. No values give the empty key, the single series
  // of a family without labels.
  std::string k;
  for (auto v : values) {
    k.append(v);
    k.push_back('\x1f');
  }
  return k;
}

void appendEscaped(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
}

// `{a="x",b="y"` (no closing brace) from the names and the joined key, or "" without labels.
std::string labelText(const std::vector<std::string>& names, const std::string& key) {
  if (names.empty()) return {};
  std::string out = "{";
  std::size_t from = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Callers must pass one value per name, in the order of the names. With names method and route
    // and the key "GET\x1f/x\x1f", the separators at 3 and 6 give {method="GET",route="/x" and the
    // caller adds the brace.
    const std::size_t to = key.find('\x1f', from);
    if (i) out.push_back(',');
    out += names[i] + "=\"";
    appendEscaped(out, std::string_view(key).substr(from, to - from));
    out.push_back('"');
    from = to + 1;
  }
  return out;
}

std::string number(double v) {
  // to_chars ignores the locale and writes the shortest text that reads back as the same double,
  // at most 24 characters, so the buffer cannot run out.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

void header(std::string& out, const std::string& name, const std::string& help, const char* type) {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

struct Registry {
  // Guards both fields below. The families themselves have their own locks.
  std::mutex mu;
  std::vector<Family*> families;
  std::string tunnelState = "off";
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: counted into until the last thread ends
  return *r;
}

template <class F, class... A>
F& make(A&&... args) {
  // Not freed: the registry's pointer and the accessor's static reference both stay valid until
  // exit. Families render in the order they were made.
  auto* f = new F(std::forward<A>(args)...);
  std::lock_guard lock(registry().mu);
  registry().families.push_back(f);
  return *f;
}

// Seconds, and ascending because observe stops at the first bound that fits. These 13 bounds give
// each series 14 buckets.
const std::vector<double> kLatency = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

}  // namespace

Scalar::Scalar(std::string name, std::string help, std::vector<std::string> labels, bool counter)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), counter_(counter) {}

// Finds or creates the series. The returned reference outlives the lock because the map holds
// pointers, which a rehash does not move, and no series is erased.
std::atomic<double>& Scalar::series(std::initializer_list<std::string_view> values) {
  std::string key = keyOf(values);
  {
    std::shared_lock lock(mu_);
    if (auto it = series_.find(key); it != series_.end()) return *it->second;
  }
  std::unique_lock lock(mu_);
  auto& slot = series_[std::move(key)];
  // Another thread may have created the series between the two locks. Filling only an empty slot
  // keeps its count.
  if (!slot) slot = std::make_unique<std::atomic<double>>(0);
  return *slot;
}

void Scalar::add(std::initializer_list<std::string_view> values, double by) { series(values).fetch_add(by); }

void Scalar::set(std::initializer_list<std::string_view> values, double value) { series(values).store(value); }

double Scalar::value(std::initializer_list<std::string_view> values) const {
  std::shared_lock lock(mu_);
  // Looks up without creating, so asking for an unseen series does not make it appear in the
  // output.
  auto it = series_.find(keyOf(values));
  return it == series_.end() ? 0 : it->second->load();
}

void Scalar::render(std::string& out) const {
  header(out, name_, help_, counter_ ? "counter" : "gauge");
  std::shared_lock lock(mu_);
  for (const auto& [key, v] : series_) {
    std::string labels = labelText(labels_, key);
    out += name_ + labels + (labels.empty() ? "" : "}") + " " + number(v->load()) + "\n";
  }
}

Histogram::Histogram(std::string name, std::string help, std::vector<std::string> labels, std::vector<double> bounds)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), bounds_(std::move(bounds)) {}

// Only finding or creating the series needs the map's lock; the counting after it runs on atomics
// alone.
void Histogram::observe(std::initializer_list<std::string_view> values, double seconds) {
  std::string key = keyOf(values);
  Series* s = nullptr;
  {
    std::shared_lock lock(mu_);
    if (auto it = series_.find(key); it != series_.end()) s = it->second.get();
  }
  if (!s) {
    std::unique_lock lock(mu_);
    auto& slot = series_[std::move(key)];
    if (!slot) slot = std::make_unique<Series>(bounds_.size() + 1);
    s = slot.get();
  }
  // Bounds are inclusive: 0.05 and 0.03 both land in bucket 5 (le 0.05), while 11 passes all of
  // kLatency and lands in bucket 13, the +Inf one.
  std::size_t i = 0;
  while (i < bounds_.size() && seconds > bounds_[i]) ++i;
  s->buckets[i].fetch_add(1, std::memory_order_relaxed);
  s->sum.fetch_add(seconds, std::memory_order_relaxed);
  s->count.fetch_add(1, std::memory_order_relaxed);
}

void Histogram::render(std::string& out) const {
  header(out, name_, help_, "histogram");
  std::shared_lock lock(mu_);
  for (const auto& [key, s] : series_) {
    std::string labels = labelText(labels_, key);
    // le joins the other labels, so it follows a comma when there are some and opens the brace
    // when there are none.
    const std::string open = labels.empty() ? "{" : labels + ",";
    std::uint64_t running = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
      // Buckets are stored apart but the format wants them cumulative: 2, 1, 0 are written as 2,
      // 3, 3.
      running += s->buckets[i].load(std::memory_order_relaxed);
      out += name_ + "_bucket" + open + "le=\"" + (i < bounds_.size() ? number(bounds_[i]) : "+Inf") + "\"} " +
             std::to_string(running) + "\n";
    }
    const std::string close = labels.empty() ? "" : labels + "}";
    // Read after the buckets, so an observation made meanwhile may show in the sum and not in the
    // count.
    out += name_ + "_sum" + close + " " + number(s->sum.load()) + "\n";
    // The count is the buckets' total, so the two always agree within one rendering.
    out += name_ + "_count" + close + " " + std::to_string(running) + "\n";
  }
}

std::string render() {
  // Every family is listed, counted into yet or not.
  for (auto* touch : {&httpRequests, &photoRenders, &outsideCalls, &tunnelState, &tunnelReconnects, &pushDeliveries}) {
    touch();
  }
  for (auto* touch : {&httpDuration, &dbPoolWait, &writeLaneWait}) touch();
  std::vector<Family*> families;
  {
    std::lock_guard lock(registry().mu);
    // Copied so that the lock is not held while the families format their text.
    families = registry().families;
  }
  std::string out;
  for (const auto* f : families) f->render(out);
  return out;
}


Scalar& httpRequests() {
  static Scalar& f = make<Scalar>("wandeloom_http_requests_total", "HTTP requests answered, by route template and status.",
                                  std::vector<std::string>{"method", "route", "status"}, true);
  return f;
}
Histogram& httpDuration() {
  static Histogram& f = make<Histogram>("wandeloom_http_request_duration_seconds", "Time to answer an HTTP request.",
                                        std::vector<std::string>{"route"}, kLatency);
  return f;
}
Histogram& dbPoolWait() {
  static Histogram& f = make<Histogram>("wandeloom_db_pool_wait_seconds", "Wait for a pooled database connection.",
                                        std::vector<std::string>{}, kLatency);
  return f;
}
Histogram& writeLaneWait() {
  static Histogram& f = make<Histogram>("wandeloom_db_write_lane_wait_seconds",
                                        "Wait for the SQLite write lane before a write transaction.",
                                        std::vector<std::string>{}, kLatency);
  return f;
}
Scalar& photoRenders() {
  static Scalar& f = make<Scalar>("wandeloom_photo_renders_total", "Photos decoded and rendered, by result.",
                                  std::vector<std::string>{"result"}, true);
  return f;
}
Scalar& outsideCalls() {
  static Scalar& f = make<Scalar>("wandeloom_outside_calls_total", "Calls to outside services, by service and result.",
                                  std::vector<std::string>{"service", "result"}, true);
  return f;
}
Scalar& tunnelState() {
  static Scalar& f = make<Scalar>("wandeloom_tunnel_state", "The connect tunnel's state (1 for the current one).",
                                  std::vector<std::string>{"state"}, false);
  return f;
}
Scalar& tunnelReconnects() {
  static Scalar& f = make<Scalar>("wandeloom_tunnel_reconnects_total", "Times the tunnel client connected again after a loss.",
                                  std::vector<std::string>{}, true);
  return f;
}
Scalar& pushDeliveries() {
  static Scalar& f = make<Scalar>("wandeloom_push_deliveries_total", "Web Push deliveries, by result.",
                                  std::vector<std::string>{"result"}, true);
  return f;
}

void setTunnelState(std::string_view state) {
  std::string previous;
  {
    std::lock_guard lock(registry().mu);
    // Swapped under the lock, but the gauges are set after it is released: tunnelState() may be
    // making its family, which takes the same lock.
    previous = std::move(registry().tunnelState);
    registry().tunnelState = std::string(state);
  }
  if (previous == state) return;
  // The old state's series stays listed at 0. It is cleared before the new one is set, so a
  // rendering in between may show no state at 1.
  tunnelState().set({previous}, 0);
  tunnelState().set({state}, 1);
  if (state == "connected" && previous == "reconnecting") tunnelReconnects().add({});
}

std::string tunnelStateName() {
  std::lock_guard lock(registry().mu);
  return registry().tunnelState;
}

}  // namespace wl::metrics
