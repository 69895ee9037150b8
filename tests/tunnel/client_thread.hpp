#pragma once
// The built-in tunnel client running on a thread of its own until the object goes away, for
// tests that drive it through the stand-in server and only need to know it is serving.
#include <chrono>
#include <thread>

#include "tunnel/native/client.hpp"

namespace wl::tunnel::native::test {

// Polls `pred` every 10 ms for up to 15 s; false if it never held.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ClientThread {
 public:
  ClientThread(const TunnelConfig& cfg, NativeClientOptions opts)
      : client_(cfg, std::move(opts)), name_(cfg.Subdomain), thread_([this] { client_.run(); }) {}
  ~ClientThread() {
    client_.stop();
    thread_.join();
  }
  // Waits (up to 15 s) until the proxy runs; false if it never does.
  bool waitRunning() {
    return eventually([this] { return phase() == kPhaseRunning; });
  }
  std::string phase() const { return client_.proxyPhase(name_).value_or("-"); }

 private:
  NativeTunnelClient client_;
  std::string name_;
  std::thread thread_;
};

}  // namespace wl::tunnel::native::test
