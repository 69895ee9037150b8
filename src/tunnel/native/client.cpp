/*
 * Keeps a multiplexed session to the tunnel server going and serves visitors through it. run()
 * calls runSession() repeatedly with a growing pause; each session stacks TLS and, if configured,
 * WebSocket on TCP, puts yamux on top, logs in, registers the proxy and reads control messages
 * until something throws. The calling thread does that reading, a ticker thread repeats unanswered
 * or refused registrations, and a worker thread serves each work connection. mu_ guards the phase,
 * pin, run id, stop flag and active descriptor, through which stop() interrupts a session from
 * another thread.
 */
#include "tunnel/native/client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <thread>

#include "core/log.hpp"
#include "tunnel/native/control_framing.hpp"
#include "tunnel/native/crypto_stream.hpp"
#include "tunnel/native/tcp.hpp"
#include "tunnel/native/tls.hpp"
#include "tunnel/native/websocket.hpp"
#include "tunnel/native/work_connection.hpp"
#include "tunnel/native/yamux.hpp"

namespace wl::tunnel {

std::unique_ptr<TunnelClient> makeNativeTunnelClient(const TunnelConfig& cfg) {
  const auto& t = cfg.Transport;
  // An unknown name has to be rejected here, because runSession() treats anything but "websocket"
  // and "wss" as TLS directly over TCP.
  if (!t.empty() && t != "tcp" && t != "websocket" && t != "wss")
    throw std::runtime_error("unsupported transport \"" + t + "\"");
  return std::make_unique<native::NativeTunnelClient>(cfg);
}

}  // namespace wl::tunnel

namespace wl::tunnel::native {

namespace {

// Architecture names as the tunnel system spells them.
const char* archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string hostName() {
  char buf[256] = {};
  // One byte of the zeroed buffer is held back, so even a name cut at 255 bytes ends in a NUL. A
  // failure gives an empty name.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The tunnel system's own auth token, left at its client default: the server checks our
// tunnel token in the login's metas instead.
constexpr std::string_view kAuthToken = "";

// Work connections the server keeps ready for visitors.
constexpr int kPoolCount = 1;

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The threads serving work connections of one session; finished ones are reaped as new
// ones start, the rest joined when the session is over.
class Workers {
 public:
  ~Workers() { joinAll(); }
  // Called only from the session's reading thread, as is joinAll(), so the list needs no lock. fn
  // must not let an exception escape, since that would terminate the process.
  void start(std::function<void()> fn) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    list_.push_back({std::thread([fn = std::move(fn), done] {
                       fn();
                       *done = true;
                     }),
                     done});
  }
  void joinAll() {
    // Waits for workers that are still busy, so whatever they block on must have been closed
    // before.
    for (auto& w : list_) w.thread.join();
    list_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    for (auto it = list_.begin(); it != list_.end();) {
      // The flag is the last thing a worker sets, so this join waits only for the thread to exit
      // and does not hold up the control loop.
      if (*it->done) {
        it->thread.join();
        it = list_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::list<Worker> list_;
};

}  // namespace

// The pin is read from cfg_, because the parameter has already been moved from; this needs cfg_ to
// be declared before pin_.
NativeTunnelClient::NativeTunnelClient(TunnelConfig cfg, NativeClientOptions opts)
    : cfg_(std::move(cfg)), opts_(std::move(opts)), pin_(cfg_.Tls.pin) {}

NativeTunnelClient::~NativeTunnelClient() = default;

void NativeTunnelClient::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  // Done under mu_, so finish() cannot clear the descriptor between the test and the call. The
  // socket is only shut down, not closed: the session's TcpStream still owns it.
  if (activeFd_ >= 0) ::shutdown(activeFd_, SHUT_RDWR);
  cv_.notify_all();
}

std::optional<std::string> NativeTunnelClient::proxyPhase(const std::string& name) const {
  std::lock_guard lock(mu_);
  // The proxy is named after the subdomain, so any other name is unknown.
  if (name != cfg_.Subdomain) return std::nullopt;
  return phase_;
}

std::string NativeTunnelClient::runId() const {
  std::lock_guard lock(mu_);
  return runId_;
}

void NativeTunnelClient::setPhase(const char* phase) {
  std::lock_guard lock(mu_);
  phase_ = phase;
}

void NativeTunnelClient::keepPin(const std::string& keySha256, const std::string& certSha256) {
  {
    // The lock covers only the assignment, so the savePin callback runs without mu_ held. Later
    // sessions of this object use the new pin even when there is no callback.
    std::lock_guard lock(mu_);
    pin_ = keySha256;
  }
  log::warn("connecttunnel: the tunnel server's certificate is self-signed; its key is pinned from now on",
            {{"key_sha256", keySha256}, {"cert_sha256", certSha256}});
  if (cfg_.Tls.savePin) cfg_.Tls.savePin(keySha256);
}

void NativeTunnelClient::run() {
  auto backoff = opts_.backoffStart;
  for (;;) {
    bool loggedIn = runSession();
    std::unique_lock lock(mu_);
    // A phase that was never set stays unset, so failed first logins do not show up as a closed
    // proxy.
    if (phase_) phase_ = kPhaseClosed;
    if (loggedIn) backoff = opts_.backoffStart;
    // With a start of 1 s and a maximum of 8 s, failed logins wait 1, 2, 4, 8 and 8 s; a session
    // that did log in brings the next wait back to 1 s. A stop() that came earlier is seen at
    // once, as the predicate is tested before waiting.
    if (cv_.wait_for(lock, backoff, [&] { return stopping_; })) return;
    backoff = std::min(backoff * 2, opts_.backoffMax);
  }
}

// Runs one session from connecting to its end. The result says whether the login succeeded, even
// if the session broke later; run() uses it to reset the pause.
bool NativeTunnelClient::runSession() {
  // Declared before the threads that use them, so they outlive those threads.
  std::atomic<yamux::Session*> raw{nullptr};
  std::unique_ptr<TcpStream> tcp;  // outlives the layers above it: stop() may shut its socket
  std::unique_ptr<yamux::Session> session;
  std::shared_ptr<yamux::Stream> controlStream;
  std::unique_ptr<CryptoStream> control;
  std::mutex controlWriteMu;  // guards writes on `control` and lastNewProxy
  auto lastNewProxy = std::chrono::steady_clock::now();
  auto sendNewProxy = [&] {
    boost::json::object np{{"proxy_name", cfg_.Subdomain}, {"proxy_type", "http"}, {"subdomain", cfg_.Subdomain}};
    // The reading thread sends the first request and the ticker the repeats. The lock keeps their
    // messages from interleaving and the send time in step with them.
    std::lock_guard lock(controlWriteMu);
    writeControl(*control, msg::kNewProxy, np);
    lastNewProxy = std::chrono::steady_clock::now();
  };
  WorkConnectionCount workCount(opts_.maxWaitingWorkConns, opts_.maxOpenWorkConns);
  const WorkConnectionOptions workOpts{opts_.workConnStartTimeout, kPoolCount, cfg_.ConnectLocal, cfg_.LocalPort};
  bool warnedExcess = false;
  Workers workers;  // declared after what its threads use, so they are joined first
  std::condition_variable tickCv;
  bool sessionOver = false;
  std::thread ticker;
  bool loggedIn = false;

  auto finish = [&] {
    // The session is closed before the joins below, since the workers and the ticker may be
    // waiting on its streams.
    if (session) session->close();
    {
      std::lock_guard lock(mu_);
      sessionOver = true;
      // Cleared before the TcpStream goes away, so stop() cannot shut down a descriptor number
      // that has since been reused.
      activeFd_ = -1;
    }
    tickCv.notify_all();
    if (ticker.joinable()) ticker.join();
    workers.joinAll();
  };

  try {
    // While connecting, activeFd_ is not set and stop() has no socket to shut down; this callback
    // reports the stop instead.
    tcp = connectTcp(cfg_.ServerAddr, cfg_.ServerPort, opts_.connectTimeout, [this] {
      std::lock_guard lock(mu_);
      return stopping_;
    });
    {
      std::lock_guard lock(mu_);
      // Testing the flag and storing the descriptor under one lock closes the gap after the
      // connect: a stop() is either seen here or finds the descriptor.
      if (stopping_) return false;
      activeFd_ = tcp->fd();
    }
    // Bounds the TLS and WebSocket handshakes. It is lifted once they are done, because an
    // established session may be quiet for long.
    tcp->setReadTimeout(opts_.loginTimeout);
    auto bottom = std::make_unique<BorrowedStream>(*tcp);
    TlsOptions tls;
    tls.serverName = cfg_.ServerAddr;
    tls.caFile = cfg_.Tls.caFile;
    tls.insecure = cfg_.Tls.insecure;
    {
      std::lock_guard lock(mu_);
      tls.pinnedKey = pin_;
    }
    tls.onPinned = [this](const std::string& key, const std::string& cert) { keepPin(key, cert); };
    std::unique_ptr<ByteStream> transport;
    // The two names stack the same layers in opposite order: "websocket" carries TLS inside
    // WebSocket, "wss" carries WebSocket inside TLS.
    if (cfg_.Transport == "websocket") {
      transport = std::make_unique<TlsStream>(WebSocketStream::connect(std::move(bottom), cfg_.ServerAddr, cfg_.ServerPort), tls);
    } else if (cfg_.Transport == "wss") {
      transport = WebSocketStream::connect(std::make_unique<TlsStream>(std::move(bottom), tls), cfg_.ServerAddr, cfg_.ServerPort);
    } else {
      transport = std::make_unique<TlsStream>(std::move(bottom), tls);
    }
    tcp->setReadTimeout(std::chrono::milliseconds(0));

    yamux::SessionOptions so;
    so.client = true;
    so.acceptStreams = false;
    so.keepAliveInterval = opts_.keepAliveInterval;
    so.keepAliveTimeout = opts_.keepAliveTimeout;
    so.onGoAway = [&raw](std::uint32_t code) {
      // Our work connections need new streams, which the server will no longer take: log in afresh.
      log::warn("connecttunnel: the tunnel server is going away", {{"code", static_cast<std::int64_t>(code)}});
      // The pointer is null until the session has been constructed and stored, so an earlier
      // notice closes nothing. Closing makes the control loop's read fail, which leads back to
      // run().
      if (auto* s = raw.load()) s->close();
    };
    session = std::make_unique<yamux::Session>(std::move(transport), so);
    raw = session.get();

    controlStream = session->open();
    long long ts = unixNow();
    boost::json::object login{{"version", kClientProtocolVersion},
                              {"hostname", hostName()},
                              {"os", "linux"},
                              {"arch", archName()},
                              {"privilege_key", privilegeKey(kAuthToken, ts)},
                              {"timestamp", ts}};
    // The first login carries no run_id; later ones repeat the last one the server gave.
    if (std::string prev = runId(); !prev.empty()) login["run_id"] = prev;
    login["metas"] = boost::json::object{{"wandeloom_tunnel_token", cfg_.Token}};
    login["pool_count"] = kPoolCount;
    writeControl(*controlStream, msg::kLogin, login);

    // Only the login reply has a deadline; control messages after it may be far apart.
    controlStream->setReadTimeout(opts_.loginTimeout);
    ControlMessage resp = readControl(*controlStream);
    controlStream->setReadTimeout(std::chrono::milliseconds(0));
    if (resp.type != msg::kLoginResp) throw StreamError("expected LoginResp");
    if (auto err = textField(resp.body, "error"); !err.empty()) {
      log::warn("connecttunnel: login refused", {{"error", err}});
      finish();
      return false;
    }
    std::string runId = textField(resp.body, "run_id");
    {
      std::lock_guard lock(mu_);
      runId_ = runId;
    }
    // From here on a failure still returns true, so the next attempt starts with the shortest
    // pause.
    loggedIn = true;
    log::info("connecttunnel: logged in to the tunnel server",
              {{"server_version", textField(resp.body, "version")}, {"run_id", runId}});

    // The login and its reply use the bare control stream, and all later control messages pass
    // through this layer, so the switch has to come exactly here.
    control = std::make_unique<CryptoStream>(*controlStream, controlKey(kAuthToken));
    setPhase(kPhaseWaitStart);
    sendNewProxy();

    ticker = std::thread([&] {
      std::unique_lock lock(mu_);
      while (!tickCv.wait_for(lock, std::chrono::milliseconds(200), [&] { return sessionOver || stopping_; })) {
        std::string phase = phase_.value_or("");
        // Sending can block, so mu_ is released first; otherwise stop() and proxyPhase() would
        // wait for the network.
        lock.unlock();
        std::chrono::steady_clock::duration waited;
        {
          std::lock_guard wl(controlWriteMu);
          waited = std::chrono::steady_clock::now() - lastNewProxy;
        }
        // The wait counts from the latest send, so each repeat restarts it. A running proxy
        // matches neither case.
        bool resend = (phase == kPhaseWaitStart && waited >= opts_.proxyNoReplyResend) ||
                      (phase == kPhaseStartError && waited >= opts_.proxyErrorResend);
        // A failed send is dropped, because an exception leaving this thread would end the
        // process; the control loop notices the broken session itself.
        try {
          if (resend) sendNewProxy();
        } catch (const StreamError&) {
        }
        lock.lock();
      }
    });

    // There is no normal way out: the loop ends when a read or a handler throws, which is also how
    // a stop() gets through.
    for (;;) {
      ControlMessage m = readControl(*control);
      if (m.type == msg::kNewProxyResp) {
        if (textField(m.body, "proxy_name") != cfg_.Subdomain) continue;
        if (auto err = textField(m.body, "error"); !err.empty()) {
          setPhase(kPhaseStartError);
          log::warn("connecttunnel: the tunnel server refused the proxy", {{"proxy", cfg_.Subdomain}, {"error", err}});
        } else {
          setPhase(kPhaseRunning);
          log::info("connecttunnel: proxy running",
                    {{"proxy", cfg_.Subdomain}, {"remote_addr", textField(m.body, "remote_addr")}});
        }
      } else if (m.type == msg::kReqWorkConn) {
        // An excess request is skipped without opening a stream, and the session goes on. The
        // warning appears once per session.
        if (!workCount.admit()) {
          if (!warnedExcess) {
            log::warn("connecttunnel: the tunnel server asks for more work connections than allowed; ignoring the excess",
                      {{"waiting", workCount.waiting()}, {"open", workCount.open()}});
            warnedExcess = true;
          }
          continue;
        }
        std::shared_ptr<yamux::Stream> stream;
        try {
          stream = session->open();
        } catch (const StreamError&) {
          // admit() has already counted this connection and no worker will report its end, so the
          // count is given back before the error ends the session.
          workCount.ended(false);
          throw;
        }
        // The stream and run id are copied into the worker; the options and the counter are
        // references, valid because finish() joins the workers before they go.
        workers.start([stream, runId, &workOpts, &workCount] { serveWorkConnection(stream, runId, workOpts, workCount); });
      } else if (m.type == msg::kPong) {
        if (auto err = textField(m.body, "error"); !err.empty()) throw StreamError("heartbeat refused: " + err);
      }
    }
  } catch (const std::exception& e) {
    // After a stop() the broken connection is expected, so nothing is logged.
    bool stopping;
    {
      std::lock_guard lock(mu_);
      stopping = stopping_;
    }
    bool refused = dynamic_cast<const CertificateRefused*>(&e) != nullptr;
    if (!stopping && refused) {
      log::warn("connecttunnel: the tunnel server's certificate was refused",
                {{"error", e.what()},
                 {"hint", "a pinned key is replaced only by provisioning the tunnel for another server or token, "
                          "or by clearing the connect_tls_pin setting"}});
    } else if (!stopping) {
      log::warn("connecttunnel: tunnel session ended", {{"error", e.what()}});
    }
  }
  finish();
  return loggedIn;
}

}  // namespace wl::tunnel::native
