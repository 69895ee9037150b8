#include "tunnel/tunnelprovision.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <stdexcept>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/stop.hpp"
#include "db/settings.hpp"

namespace wl::tunnel::tunnelprovision {
namespace {

struct ProvisionResponse {
  std::string subdomain;
  std::string tunnel_token;
  std::string server_addr;
  long long server_port = 0;
  std::string public_url;
  std::string transport;
};

// A decimal integer with an optional sign, the whole text; nullopt otherwise.
std::optional<long long> parseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  long long n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Keeps the sign of an out-of-range value, so validation still sees what the hub sent.
int toPort(long long n) { return static_cast<int>(std::clamp<long long>(n, -1, INT_MAX)); }

ProvisionResponse provision(const std::string& base, const std::string& token, const Options& opts,
                            const std::stop_token& stop) {
  hub::Call c;
  c.path = "/api/tunnel/provision";
  c.bearer = token;
  c.timeout = opts.callTimeout;
  c.cancelled = [stop] { return stop.stop_requested(); };
  const outside::Response res = hub::call(base, c);
  if (res.status == 503)
    throw std::runtime_error("identity service has no tunnel configured (TUNNEL_* environment variables not set)");
  if (res.status != 200) throw std::runtime_error("unexpected status " + std::to_string(res.status));
  const boost::json::object o = hub::decodeObject(res.body);
  ProvisionResponse p{hub::textField(o, "subdomain"),   hub::textField(o, "tunnel_token"),
                      hub::textField(o, "server_addr"), hub::intField(o, "server_port"),
                      hub::textField(o, "public_url"),  hub::textField(o, "transport")};
  if (p.subdomain.empty() || p.tunnel_token.empty() || p.server_addr.empty() || p.public_url.empty() ||
      p.server_port == 0)
    throw std::runtime_error("provision response missing required fields");
  return p;
}

}  // namespace

Manager::Manager(const Config& cfg, db::Database& db, PublicURLCallback onPublicURL, Options opts)
    : cfg_(cfg), db_(db), onPublicURL_(std::move(onPublicURL)), opts_(std::move(opts)) {}

std::unique_ptr<Manager> Manager::StartManaged(const Config& cfg, db::Database& db, PublicURLCallback onPublicURL,
                                               Options opts) {
  std::unique_ptr<Manager> m(new Manager(cfg, db, std::move(onPublicURL), std::move(opts)));
  m->customURL_ = db::ResolveSetting(&db, "connect_custom_url");
  if (cfg.DisableTunnel) {
    log::info("tunnelprovision: WANDELOOM_DISABLE_TUNNEL=1, skipping the official connect tunnel");
    m->disabled_ = true;
    metrics::setTunnelState("disabled");
    return m;
  }
  if (!m->customURL_.empty()) {
    metrics::setTunnelState("custom");
    log::info("tunnelprovision: custom URL configured, skipping the built-in tunnel", {{"custom_url", m->customURL_}});
    m->announce(m->customURL_);
    return m;
  }
  if (cfg.TunnelTlsInsecure)
    log::warn("tunnelprovision: WANDELOOM_TUNNEL_TLS_INSECURE=1, the tunnel server's certificate is not verified");
  std::lock_guard lock(m->mu_);
  m->loop_ = std::jthread([p = m.get()](std::stop_token stop) {
    while (!p->tryEnsure(stop)) {
      if (!sleepFor(stop, p->opts_.retryInterval)) return;
    }
  });
  return m;
}

Manager::~Manager() {
  Stop();
  std::vector<std::jthread> running;
  {
    std::lock_guard lock(mu_);
    running.swap(announcements_);
  }
  running.clear();  // joins
}

void Manager::Stop() {
  std::jthread loop;
  std::unique_ptr<connecttunnel::Handle> handle;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    loop = std::move(loop_);
    handle = std::move(handle_);
  }
  loop.request_stop();
  if (loop.joinable()) loop.join();
  if (handle) handle->Stop();
}

std::string Manager::publicURL() const {
  std::lock_guard lock(mu_);
  return publicURL_;
}

std::string Manager::tunnelStatus() const {
  std::lock_guard lock(mu_);
  return handle_ ? handle_->Status() : std::string();
}

bool Manager::tryEnsure(const std::stop_token& stop) {
  const auto port = parseInt(cfg_.Port);
  if (!port || *port <= 0) {
    log::warn("tunnelprovision: cfg.Port is not a valid positive integer, giving up on connect tunnel",
              {{"port", cfg_.Port}});
    return true;
  }
  const std::string token = db::ResolveSetting(&db_, "identity_backend_token");
  if (token.empty()) return false;
  const std::string base = hub::BaseURL(&db_, cfg_);
  if (base.empty()) return false;

  TunnelConfig tc;
  tc.LocalPort = toPort(*port);
  tc.ConnectLocal = opts_.connectLocal;
  std::string publicURL;
  try {
    const ProvisionResponse p = provision(base, token, opts_, stop);
    try {
      // A pinned key belongs to the server and token the hub named before.
      if (db::ReadSetting(db_, "connect_server_addr") != p.server_addr ||
          db::ReadSetting(db_, "connect_token") != p.tunnel_token)
        db::SaveSetting(db_, kTlsPinSetting, "");
      db::SaveSetting(db_, "connect_subdomain", p.subdomain);
      db::SaveSetting(db_, "connect_token", p.tunnel_token);
      db::SaveSetting(db_, "connect_server_addr", p.server_addr);
      db::SaveSetting(db_, "connect_server_port", std::to_string(p.server_port));
      db::SaveSetting(db_, "connect_transport", p.transport);
      db::SaveSetting(db_, "connect_public_url", p.public_url);
    } catch (const std::exception& e) {
      log::warn("tunnelprovision: failed to write AppSetting, retrying later", {{"error", e.what()}});
      return false;
    }
    log::info("tunnelprovision: connect tunnel issued", {{"public_url", p.public_url}, {"subdomain", p.subdomain}});
    tc.ServerAddr = p.server_addr;
    tc.ServerPort = toPort(p.server_port);
    tc.Token = p.tunnel_token;
    tc.Subdomain = p.subdomain;
    tc.Transport = p.transport;
    publicURL = p.public_url;
  } catch (const std::exception& e) {
    if (stop.stop_requested()) return true;
    const std::string subdomain = db::ResolveSetting(&db_, "connect_subdomain");
    const std::string tunnelToken = db::ResolveSetting(&db_, "connect_token");
    const std::string addr = db::ResolveSetting(&db_, "connect_server_addr");
    const std::string storedPort = db::ResolveSetting(&db_, "connect_server_port");
    const auto serverPort = parseInt(storedPort);
    if (subdomain.empty() || tunnelToken.empty() || addr.empty() || !serverPort) {
      log::warn("tunnelprovision: provision failed, starting up normally (LAN access still works), retrying later",
                {{"error", e.what()}});
      return false;
    }
    log::warn("tunnelprovision: provision failed, falling back to the stored tunnel config", {{"error", e.what()}});
    tc.ServerAddr = addr;
    tc.ServerPort = toPort(*serverPort);
    tc.Token = tunnelToken;
    tc.Subdomain = subdomain;
    tc.Transport = db::ResolveSetting(&db_, "connect_transport");
    publicURL = db::ResolveSetting(&db_, "connect_public_url");
  }
  return startTunnel(tc, publicURL);
}

bool Manager::startTunnel(TunnelConfig tc, const std::string& publicURL) {
  tc.Tls.caFile = cfg_.TunnelTlsCA;
  tc.Tls.insecure = cfg_.TunnelTlsInsecure;
  try {
    tc.Tls.pin = db::ReadSetting(db_, kTlsPinSetting);
  } catch (const std::exception& e) {
    // Going on without it would let any self-signed key in.
    log::warn("tunnelprovision: failed to read AppSetting, retrying later", {{"error", e.what()}});
    return false;
  }
  tc.Tls.savePin = [&db = db_](const std::string& pin) {
    try {
      db::SaveSetting(db, kTlsPinSetting, pin);
    } catch (const std::exception& e) {
      log::warn("tunnelprovision: failed to store the tunnel server's key", {{"error", e.what()}});
    }
  };
  std::unique_ptr<connecttunnel::Handle> handle;
  try {
    handle = connecttunnel::Start(tc, opts_.factory, opts_.watchPeriod);
  } catch (const std::exception& e) {
    log::warn("tunnelprovision: failed to start connecttunnel, retrying later", {{"error", e.what()}});
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      handle.reset();  // Stop() ran meanwhile: this client must not outlive it
      return true;
    }
    handle_ = std::move(handle);
    publicURL_ = publicURL;
  }
  log::info("tunnelprovision: connect tunnel client started", {{"public_url", publicURL}});
  announce(publicURL);
  return true;
}

void Manager::announce(const std::string& url) {
  if (!onPublicURL_ || url.empty()) return;
  std::lock_guard lock(mu_);
  announcements_.emplace_back([cb = onPublicURL_, url] { cb(url); });
}

}  // namespace wl::tunnel::tunnelprovision
