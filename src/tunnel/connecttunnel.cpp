/*
 * Runs a tunnel client on one thread and publishes its state from another. Start() checks the
 * configuration, builds the client and hands it to a Handle, whose constructor launches both
 * threads: the runner blocks in the client's run(), while the watcher turns the polled phase into
 * a status. Both write the status under one mutex, and once the runner has written "stopped",
 * later writes by the watcher are dropped.
 */
#include "tunnel/connecttunnel.hpp"

#include <cstdio>
#include <stdexcept>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/stop.hpp"
#include "core/text.hpp"

namespace wl::tunnel::connecttunnel {
namespace {

[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

void validate(const TunnelConfig& cfg) {
  if (cfg.ServerAddr.empty()) fail("connecttunnel: ServerAddr is required");
  if (cfg.ServerPort <= 0) fail("connecttunnel: ServerPort must be positive");
  if (cfg.Token.empty()) fail("connecttunnel: Token is required");
  if (cfg.Subdomain.empty()) fail("connecttunnel: Subdomain is required");
  if (cfg.LocalPort <= 0) fail("connecttunnel: LocalPort must be positive");
  const std::string& t = cfg.Transport;
  if (!t.empty() && t != "tcp" && t != "wss" && t != "websocket") {
    fail("connecttunnel: unsupported Transport " + quoteText(t) + " (want \"tcp\" or \"wss\")");
  }
}

}  // namespace

const char* statusForPhase(const std::optional<std::string>& phase) {
  if (!phase) return kStatusConnecting;
  if (*phase == kPhaseRunning) return kStatusConnected;
  if (*phase == kPhaseClosed || *phase == kPhaseStartError || *phase == kPhaseCheckFailed) return kStatusReconnecting;
  // "new", "wait start" and any unknown phase end up here.
  return kStatusConnecting;
}

Handle::Handle(std::unique_ptr<TunnelClient> client, std::string proxyName, std::chrono::milliseconds watchPeriod)
    : client_(std::move(client)) {
  // The first poll comes after a full watch period; until then the status keeps its initial
  // "connecting".
  watcher_ = std::jthread([this, proxyName = std::move(proxyName), watchPeriod](std::stop_token stop) {
    while (sleepFor(stop, watchPeriod)) setStatus(statusForPhase(client_->proxyPhase(proxyName)));
  });
  runner_ = std::jthread([this] {
    try {
      client_->run();
    } catch (const std::exception& e) {
      log::warn("connecttunnel: tunnel client stopped with an error", {{"error", e.what()}});
    }
    // Reached whether run() returned or threw. The flag and the status change under one lock, so a
    // poll already in progress cannot overwrite "stopped".
    std::lock_guard lock(writeMu_);
    finished_ = true;
    status_ = kStatusStopped;
    metrics::setTunnelState(kStatusStopped);
  });
}

Handle::~Handle() { Stop(); }

// Only the pointer is stored, so s must be a string constant that outlives the handle.
void Handle::setStatus(const char* s) {
  std::lock_guard lock(writeMu_);
  if (finished_) return;
  status_ = s;
  metrics::setTunnelState(s);
}

std::string Handle::Status() const { return status_.load(); }

void Handle::Stop() {
  // A concurrent second caller waits here until the first has joined both threads.
  std::call_once(stopOnce_, [this] {
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
    // The runner has no stop token to watch, so only the client's own stop() can make its join
    // return.
    client_->stop();
    if (runner_.joinable()) runner_.join();
  });
}

std::unique_ptr<Handle> Start(const TunnelConfig& cfg, const TunnelClientFactory& factory,
                              std::chrono::milliseconds watchPeriod) {
  validate(cfg);
  std::unique_ptr<TunnelClient> client;
  try {
    client = factory(cfg);
  } catch (const std::exception& e) {
    fail(std::string("connecttunnel: create client service: ") + e.what());
  }
  if (!client) fail("connecttunnel: create client service: no client");
  return std::make_unique<Handle>(std::move(client), cfg.Subdomain, watchPeriod);
}

}  // namespace wl::tunnel::connecttunnel
