#pragma once
// A scripted tunnel client: run() blocks until stop(), the proxy's phase is whatever the test
// sets, and the factory records every configuration it was given.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/client.hpp"

namespace wl::tunnel::test {

struct FakeTunnel {
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> phase;
    std::string askedFor;  // the proxy name the watcher asked about
    std::vector<TunnelConfig> configs;
    int runs = 0;
    int stops = 0;
    bool stopped = false;
    std::string failWith;  // non-empty: the factory throws this
    std::string runFailsWith;  // non-empty: run() throws this at once
  };

  class Client : public TunnelClient {
   public:
    explicit Client(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void run() override {
      std::unique_lock lock(s_->mu);
      ++s_->runs;
      if (!s_->runFailsWith.empty()) throw std::runtime_error(s_->runFailsWith);
      s_->cv.wait(lock, [this] { return stopped_; });
    }
    void stop() override {
      std::lock_guard lock(s_->mu);
      stopped_ = true;
      ++s_->stops;
      s_->stopped = true;
      s_->cv.notify_all();
    }
    std::optional<std::string> proxyPhase(const std::string& name) const override {
      std::lock_guard lock(s_->mu);
      s_->askedFor = name;
      return s_->phase;
    }

   private:
    std::shared_ptr<State> s_;
    bool stopped_ = false;
  };

  std::shared_ptr<State> state = std::make_shared<State>();

  TunnelClientFactory factory() const {
    return [s = state](const TunnelConfig& cfg) -> std::unique_ptr<TunnelClient> {
      std::lock_guard lock(s->mu);
      s->configs.push_back(cfg);
      if (!s->failWith.empty()) throw std::runtime_error(s->failWith);
      return std::make_unique<Client>(s);
    };
  }
  void setPhase(std::optional<std::string> p) {
    std::lock_guard lock(state->mu);
    state->phase = std::move(p);
  }
  std::vector<TunnelConfig> configs() const {
    std::lock_guard lock(state->mu);
    return state->configs;
  }
  std::string askedFor() const {
    std::lock_guard lock(state->mu);
    return state->askedFor;
  }
  int runs() const {
    std::lock_guard lock(state->mu);
    return state->runs;
  }
  int stops() const {
    std::lock_guard lock(state->mu);
    return state->stops;
  }
};

// Polls `pred` every 5 ms; false after two seconds.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace wl::tunnel::test
