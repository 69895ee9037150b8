#pragma once
// The built-in tunnel client running on a thread of its own until the object goes away, for
// tests that drive it through the stand-in server and only need to know it is serving.
#include <chrono>
#include <thread>

#include "tunnel/native/client.hpp"

namespace wl::tunnel::native::test {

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
    for (int i = 0; i < 1500; ++i) {
      if (client_.proxyPhase(name_) == kPhaseRunning) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  NativeTunnelClient client_;
  std::string name_;
  std::thread thread_;
};

}  // namespace wl::tunnel::native::test
