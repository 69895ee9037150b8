#pragma once
// A loopback stand-in for the tunnel server, enough of it to drive the client end to end:
// it takes TLS (inside a WebSocket for that transport), runs the server side of yamux,
// checks the Login as a stock server does (privilege_key recomputed from its own auth token,
// empty by default, and the tunnel token in metas), answers LoginResp, switches the control
// stream to AES-CFB keyed by its auth token, answers NewProxy and keeps a pool of work
// connections. Every
// connection to its public port is relayed through one work connection, the way the real
// server relays a visitor's HTTP request. Knobs let a test refuse logins, fail the proxy
// start, drop sessions, send GoAway or go away entirely and come back on the same port.
#include <boost/json/object.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/native/yamux.hpp"

namespace wl::tunnel::native::test {

// Certificates made in memory for the tests; no key is ever written to disk.
struct TestCertificate {
  std::string cert, key;  // PEM
};

// A throwaway self-signed P-256 certificate for `san` (e.g. "IP:127.0.0.1",
// "DNS:tunnel.example"), as a tunnel server makes for itself.
TestCertificate selfSignedCertificate(const std::string& san = "IP:127.0.0.1");
void makeCertificate(std::string& certPem, std::string& keyPem);  // for 127.0.0.1
// Hex SHA-256 of a certificate's SubjectPublicKeyInfo.
std::string keySha256Of(const std::string& certPem);

// A throwaway certificate authority; its certificate (no key) is in file(), removed with it.
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;
  // A leaf for `san` signed by this CA; `commonName` as given (the CA's own name makes a leaf
  // whose issuer equals its subject without being self-signed).
  TestCertificate issue(const std::string& san, const std::string& commonName = "tunnel test leaf") const;
  const std::string& commonName() const { return name_; }
  const std::string& file() const { return file_; }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string name_, file_;
};

struct FakeServerOptions {
  std::string authToken;        // the tunnel system's own token; a stock server leaves it empty
  TestCertificate certificate;  // empty: a fresh self-signed one for 127.0.0.1
};

class FakeTunnelServer {
 public:
  // TLS; WebSocket with TLS inside it ("websocket"); TLS with WebSocket inside it ("wss",
  // as a TLS-terminating proxy in front of the real server would present it).
  enum class Transport { kTls, kWebSocket, kWss };
  // `tunnelToken` is the one expected in metas.wandeloom_tunnel_token.
  FakeTunnelServer(std::string tunnelToken, Transport transport, FakeServerOptions opts = {});
  ~FakeTunnelServer();

  int port() const { return port_; }
  int publicPort() const { return publicPort_; }

  std::atomic<int> refuseLogins{0};  // so many next logins get LoginResp with an error
  std::atomic<int> proxyErrors{0};   // so many next NewProxy get NewProxyResp with an error
  std::atomic<int> proxySilences{0}; // so many next NewProxy get no answer at all
  // A hostile server: so many more ReqWorkConn after the proxy started; so many streams it
  // opens itself after the proxy started (each sent a few bytes, then watched for a reset).
  std::atomic<int> extraWorkConnRequests{0};
  std::atomic<int> streamsToOpen{0};

  // The visitor StartWorkConn names for the next public connections; by default each
  // connection's own peer address.
  void setVisitor(std::string address, int port);

  // Every Login body received, valid or not, in order.
  std::vector<boost::json::object> logins() const;
  // run_ids handed out, in order.
  std::vector<std::string> issuedRunIds() const;
  int newProxyCount() const;
  int workConnsReceived() const;  // NewWorkConn streams, over all sessions
  int streamsReset() const;       // of the streams it opened, those the client reset
  // A pooled work connection, taken out of the pool (nullptr when none came within 10 s).
  std::shared_ptr<yamux::Stream> takeIdleWorkConn();

  void setCertificate(TestCertificate c);  // presented from the next connection on
  void dropSessions();  // cuts every connection abruptly
  void goAway();        // sends GoAway on every session (and keeps them open)
  void shutdown();      // stops listening and drops everything
  void restart();       // listens again on the same ports

 private:
  struct Live;
  void listen();
  void acceptLoop(int fd, bool isPublic);
  void serveControl(int fd);
  void servePublic(int fd);
  void openStreams(yamux::Session& session, int n);
  std::shared_ptr<yamux::Stream> takeWorkConn();

  const std::string token_;
  const std::string authToken_;
  const Transport transport_;
  TestCertificate certificate_;  // guarded by mu_
  int port_ = 0, publicPort_ = 0;
  int listenFd_ = -1, publicFd_ = -1;
  std::thread acceptor_, publicAcceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<boost::json::object> logins_;
  std::vector<std::string> runIds_;
  int newProxies_ = 0;
  int workConns_ = 0;
  int streamsReset_ = 0;
  std::string visitorAddress_;  // empty: the public connection's peer
  int visitorPort_ = 0;
  std::vector<std::shared_ptr<Live>> live_;  // logged-in sessions, newest last
  std::vector<int> openFds_;                 // every accepted socket, for dropping
  std::deque<std::shared_ptr<yamux::Stream>> pool_;
  std::vector<std::thread> threads_;
};

}  // namespace wl::tunnel::native::test
