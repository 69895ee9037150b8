#pragma once
// Process-wide counters, gauges and histograms, rendered in the Prometheus text format
// (version 0.0.4) for GET /metrics. Like the logger, one registry per process: the layers that
// count (HTTP, the database, the photo pipeline, outside calls, the tunnel, push) reach it
// without it being handed down. Each family is made once, at first use of its accessor below,
// and lives until exit. Every operation is thread-safe; a series is found under a shared lock
// and moved with atomics, so counting costs a hash lookup and never blocks another counter.
// Label values must come from a small fixed set (route templates, never raw paths).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wl::metrics {

class Family {
 public:
  virtual ~Family() = default;
  virtual void render(std::string& out) const = 0;
};

// A counter or a gauge: one number per label set.
class Scalar : public Family {
 public:
  Scalar(std::string name, std::string help, std::vector<std::string> labels, bool counter);
  void add(std::initializer_list<std::string_view> values, double by = 1);
  void set(std::initializer_list<std::string_view> values, double value);
  double value(std::initializer_list<std::string_view> values) const;  // 0 when unseen
  void render(std::string& out) const override;

 private:
  std::atomic<double>& series(std::initializer_list<std::string_view> values);
  std::string name_, help_;
  std::vector<std::string> labels_;
  bool counter_;
  mutable std::shared_mutex mu_;  // guards the map, not the values
  std::unordered_map<std::string, std::unique_ptr<std::atomic<double>>> series_;
};

class Histogram : public Family {
 public:
  // `bounds` in seconds, ascending; +Inf is added.
  Histogram(std::string name, std::string help, std::vector<std::string> labels, std::vector<double> bounds);
  void observe(std::initializer_list<std::string_view> values, double seconds);
  void render(std::string& out) const override;

 private:
  struct Series {
    explicit Series(std::size_t n) : buckets(n) {}
    std::vector<std::atomic<std::uint64_t>> buckets;  // per bound, not cumulative; last: +Inf
    std::atomic<double> sum{0};
    std::atomic<std::uint64_t> count{0};
  };
  std::string name_, help_;
  std::vector<std::string> labels_;
  std::vector<double> bounds_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Series>> series_;
};

// Everything registered, in the text format.
std::string render();

// The families.
Scalar& httpRequests();          // wandeloom_http_requests_total{method,route,status}
Histogram& httpDuration();       // wandeloom_http_request_duration_seconds{route}
Histogram& dbPoolWait();         // wandeloom_db_pool_wait_seconds
Histogram& writeLaneWait();      // wandeloom_db_write_lane_wait_seconds
Scalar& photoRenders();          // wandeloom_photo_renders_total{result} ok|failed
Scalar& outsideCalls();          // wandeloom_outside_calls_total{service,result}
Scalar& tunnelState();           // wandeloom_tunnel_state{state} 1 for the current state
Scalar& tunnelReconnects();      // wandeloom_tunnel_reconnects_total
Scalar& pushDeliveries();        // wandeloom_push_deliveries_total{result}

// The tunnel's state as /health and /metrics report it ("off" until the tunnel says more).
void setTunnelState(std::string_view state);
std::string tunnelStateName();

}  // namespace wl::metrics
