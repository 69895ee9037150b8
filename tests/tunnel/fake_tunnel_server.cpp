/*
 * Runs an in-process tunnel server on loopback for client tests, with certificates made on the
 * spot. One listener takes tunnel clients: serveControl() sets up TLS, and WebSocket if asked,
 * starts a yamux session, checks the login and answers proxy requests. The other takes visitors:
 * servePublic() fetches a pooled work connection from the newest session and relays bytes through
 * it. Every accepted socket has its own thread, and mu_ guards the lists, counters and pool they
 * share. Atomic counters let a test script refusals, silences and extra streams.
 */
#include "tunnel/fake_tunnel_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/crypto.hpp"
#include "tunnel/native/control_framing.hpp"
#include "tunnel/native/crypto_stream.hpp"
#include "tunnel/native/tcp.hpp"
#include "tunnel/native/tls.hpp"
#include "tunnel/native/websocket.hpp"
#include "tunnel/native/work_connection.hpp"

namespace wl::tunnel::native::test {

namespace {

using namespace std::chrono_literals;

// Adapts OpenSSL's PEM writers, which print to a BIO, to return a string. The data pointer belongs
// to the BIO, so the text is copied before BIO_free().
std::string pemOf(int (*write)(BIO*, void*), void* obj) {
  BIO* b = BIO_new(BIO_s_mem());
  write(b, obj);
  char* data = nullptr;
  long len = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(b);
  return out;
}

// Serial, validity, name and key; the caller adds the issuer and extensions and signs.
X509* newCertificate(EVP_PKEY* key, const std::string& commonName) {
  // Shared by all certificates of the process, so one issuer does not hand out the same serial
  // twice.
  static std::atomic<long> serial{1};
  X509* cert = X509_new();
  // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Starting a minute in the past makes the certificate valid at once; it expires after an hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The context lets values be derived from the certificates: "hash" for the key identifier reads
  // the subject's public key, so the key must be set before this call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("test certificate: bad extension " + value);
  // X509_add_ext() stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string certPemOf(X509* cert) {
  return pemOf([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert);
}

std::string keyPemOf(EVP_PKEY* key) {
  return pemOf([](BIO* b, void* o) {
    return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
  }, key);
}

}  // namespace

TestCertificate selfSignedCertificate(const std::string& san) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = newCertificate(key, "tunnel test self-signed");
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExtension(cert, cert, NID_subject_alt_name, san);
  // Signing comes last because the signature covers the issuer and extensions set above.
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{certPemOf(cert), keyPemOf(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

void makeCertificate(std::string& certPem, std::string& keyPem) {
  auto c = selfSignedCertificate();
  certPem = std::move(c.cert);
  keyPem = std::move(c.key);
}

// Hashes the DER form of the public key and not the whole certificate, so the result stays the
// same when a certificate is reissued with the same key.
std::string keySha256Of(const std::string& certPem) {
  BIO* b = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  unsigned char* der = nullptr;
  int len = cert ? i2d_PUBKEY(X509_get0_pubkey(cert), &der) : 0;
  X509_free(cert);
  if (len <= 0) throw std::runtime_error("test certificate: cannot read the key");
  std::string spki(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return crypto::sha256Hex(spki);
}

// Owns the CA's key and certificate. cert is null until the constructor fills it in, which
// X509_free() accepts.
struct TestCa::Keys {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
  // Numbers the names, so that two CAs in one process have different subjects and cannot be
  // mistaken for each other by issuer name.
  static std::atomic<int> count{0};
  name_ = "Wandeloom tunnel test CA " + std::to_string(++count);
  X509* cert = keys_->cert = newCertificate(keys_->key, name_);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, keys_->key, EVP_sha256());
  // mkstemp() replaces the X's in place, so path holds the real file name afterwards. The file
  // lets a client load this CA by path, and the destructor removes it.
  char path[] = "/tmp/wl-tunnel-ca-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("test CA: cannot create a file");
  std::string pem = certPemOf(cert);
  bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::close(fd);
  file_ = path;
  if (!written) throw std::runtime_error("test CA: cannot write " + file_);
}

TestCa::~TestCa() { ::unlink(file_.c_str()); }

// The leaf gets its own key, but its issuer name and signature come from the CA, which is what
// lets a client holding the CA file verify it.
TestCertificate TestCa::issue(const std::string& san, const std::string& commonName) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = newCertificate(key, commonName);
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  addExtension(cert, keys_->cert, NID_basic_constraints, "CA:FALSE");
  addExtension(cert, keys_->cert, NID_subject_alt_name, san);
  X509_sign(cert, keys_->key, EVP_sha256());
  TestCertificate out{certPemOf(cert), keyPemOf(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

namespace {

// Port 0 lets the kernel choose a free one. SO_REUSEADDR allows the same port to be bound again
// after a shutdown, while old connections may still linger.
int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("fake tunnel server: cannot listen");
  return fd;
}

// Counts one down when above zero; true when it did.
bool takeOne(std::atomic<int>& n) {
  int v = n.load();
  // A failed exchange reloads v, so the loop tests the fresh value. With n at 1 and two callers,
  // one gets true and the other sees 0 and returns false.
  while (v > 0)
    if (n.compare_exchange_weak(v, v - 1)) return true;
  return false;
}

int portOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

// State of one logged-in client. crypto writes through *control, so it is declared after control
// and destroyed before it.
struct FakeTunnelServer::Live {
  std::shared_ptr<yamux::Session> session;
  std::shared_ptr<yamux::Stream> control;
  std::unique_ptr<CryptoStream> crypto;
  // Visitor threads and the control thread both send. The cipher's state advances with each byte,
  // so two interleaved messages would garble the rest of the stream.
  std::mutex writeMu;
  std::string runId;
  void send(char type, const boost::json::object& body) {
    std::lock_guard lock(writeMu);
    writeControl(*crypto, type, body);
  }
};

FakeTunnelServer::FakeTunnelServer(std::string tunnelToken, Transport transport, FakeServerOptions opts)
    : token_(std::move(tunnelToken)),
      authToken_(std::move(opts.authToken)),
      transport_(transport),
      certificate_(opts.certificate.cert.empty() ? selfSignedCertificate() : std::move(opts.certificate)) {
  listen();
}

// Takes effect for later connections: serveControl() copies the certificate just before its TLS
// handshake.
void FakeTunnelServer::setCertificate(TestCertificate c) {
  std::lock_guard lock(mu_);
  certificate_ = std::move(c);
}

FakeTunnelServer::~FakeTunnelServer() {
  shutdown();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Swapped out and joined without the lock, because each finishing thread takes mu_ to forget
    // its descriptor. shutdown() has already joined the acceptors, so no new thread can appear.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void FakeTunnelServer::listen() {
  listenFd_ = listenOn(port_);
  publicFd_ = listenOn(publicPort_);
  // Remembering the bound ports makes a later restart() come back on the same ones, so clients can
  // reconnect to an unchanged address.
  port_ = portOf(listenFd_);
  publicPort_ = portOf(publicFd_);
  acceptor_ = std::thread([this, fd = listenFd_] { acceptLoop(fd, false); });
  publicAcceptor_ = std::thread([this, fd = publicFd_] { acceptLoop(fd, true); });
}

void FakeTunnelServer::acceptLoop(int listenFd, bool isPublic) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Held until the descriptor and the thread are both recorded. The new thread needs mu_ to
    // erase the descriptor, so it cannot do that before it has been added.
    std::lock_guard lock(mu_);
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd, isPublic] { isPublic ? servePublic(fd) : serveControl(fd); });
  }
}

void FakeTunnelServer::shutdown() {
  // Makes a second call harmless, such as the destructor's after a test has already shut the
  // server down.
  if (listenFd_ < 0) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::shutdown(publicFd_, SHUT_RDWR);
  // Shutting the listeners down wakes accept4(), and the threads end. The descriptors are closed
  // only after the joins, so no accept can hit a reused number, and sessions are dropped last,
  // when the list can no longer grow.
  acceptor_.join();
  publicAcceptor_.join();
  ::close(listenFd_);
  ::close(publicFd_);
  listenFd_ = publicFd_ = -1;
  dropSessions();
}

// Needs a shutdown() first, since the old listeners would otherwise still hold the ports and
// listenOn() would throw.
void FakeTunnelServer::restart() { listen(); }

// Cuts the sockets without closing them: closing stays with the serving threads, whose reads fail
// and lead them to clean up.
void FakeTunnelServer::dropSessions() {
  std::lock_guard lock(mu_);
  for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
}

void FakeTunnelServer::goAway() {
  std::vector<std::shared_ptr<Live>> live;
  {
    std::lock_guard lock(mu_);
    // Copied so that the sessions are called without mu_ held; the shared pointers keep them alive
    // meanwhile.
    live = live_;
  }
  for (auto& l : live) l->session->goAway();
}

std::vector<boost::json::object> FakeTunnelServer::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::vector<std::string> FakeTunnelServer::issuedRunIds() const {
  std::lock_guard lock(mu_);
  return runIds_;
}

int FakeTunnelServer::newProxyCount() const {
  std::lock_guard lock(mu_);
  return newProxies_;
}

int FakeTunnelServer::workConnsReceived() const {
  std::lock_guard lock(mu_);
  return workConns_;
}

int FakeTunnelServer::streamsReset() const {
  std::lock_guard lock(mu_);
  return streamsReset_;
}

void FakeTunnelServer::setVisitor(std::string address, int port) {
  std::lock_guard lock(mu_);
  visitorAddress_ = std::move(address);
  visitorPort_ = port;
}

// Hands out a pooled connection without asking the client for another, unlike takeWorkConn(). Null
// after ten seconds with an empty pool.
std::shared_ptr<yamux::Stream> FakeTunnelServer::takeIdleWorkConn() {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, 10s, [&] { return !pool_.empty(); })) return nullptr;
  auto s = pool_.front();
  pool_.pop_front();
  return s;
}

// Opens n streams towards the client and counts those it resets. Runs on the control thread, so no
// control message is read until it returns.
void FakeTunnelServer::openStreams(yamux::Session& session, int n) {
  std::vector<std::shared_ptr<yamux::Stream>> opened;
  for (int i = 0; i < n; ++i) {
    auto s = session.open();
    try {
      s->writeAll("GET / HTTP/1.1\r\n\r\n");
    } catch (const StreamError&) {  // already reset
    }
    opened.push_back(s);
  }
  // A client that kept them would never answer: give up on the rest after a while.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (auto& s : opened) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    // All streams share one five-second deadline, so each read gets just the time that is left.
    s->setReadTimeout(left);
    try {
      char c;
      s->readSome(&c, 1);
    } catch (const StreamError& e) {
      // Only errors that mention a reset are counted; others, and streams that deliver a byte, are
      // passed over.
      if (std::string(e.what()).find("reset") == std::string::npos) continue;
      std::lock_guard lock(mu_);
      ++streamsReset_;
    }
  }
}

void FakeTunnelServer::serveControl(int fd) {
  // Owners of the socket; declared first so the descriptor is forgotten before it is closed.
  auto tcp = std::make_unique<TcpStream>(fd);
  TcpStream* socket = tcp.get();
  std::unique_ptr<ByteStream> transport;
  std::shared_ptr<yamux::Session> session;
  std::shared_ptr<Live> live;
  std::thread workAcceptor;
  auto forgetFd = [&] {
    std::lock_guard lock(mu_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    if (live) {
      live_.erase(std::remove(live_.begin(), live_.end(), live), live_.end());
      pool_.clear();  // pooled work connections belonged to the newest session
    }
  };
  try {
    socket->setReadTimeout(10s);
    transport = std::move(tcp);
    // The layers differ in order: kWebSocket puts TLS inside the WebSocket, kWss puts the
    // WebSocket inside TLS, and any other transport runs TLS straight on TCP.
    if (transport_ == Transport::kWebSocket) transport = WebSocketStream::accept(std::move(transport));
    TlsOptions tls;
    tls.server = true;
    {
      std::lock_guard lock(mu_);
      tls.certPem = certificate_.cert;
      tls.keyPem = certificate_.key;
    }
    if (transport_ == Transport::kWss) {
      transport = WebSocketStream::accept(std::make_unique<TlsStream>(std::move(transport), tls));
    } else {
      transport = std::make_unique<TlsStream>(std::move(transport), tls);
    }
    // Replaces the ten-second limit that covered the handshakes, since an established session may
    // stay quiet for longer.
    socket->setReadTimeout(0ms);
    yamux::SessionOptions so;
    so.client = false;
    so.keepAliveInterval = 0ms;
    session = std::make_shared<yamux::Session>(std::move(transport), so);
    auto control = session->accept();
    if (!control) throw StreamError("no control stream");

    ControlMessage login = readControl(*control);
    std::string error;
    {
      std::lock_guard lock(mu_);
      logins_.push_back(login.body);
    }
    long long ts = login.body.contains("timestamp") ? login.body.at("timestamp").to_number<long long>() : 0;
    const auto* metas = login.body.if_contains("metas");
    // The first failing check decides the error. takeOne() stands last, so a scripted refusal is
    // used up only by a login that would otherwise succeed.
    if (login.type != msg::kLogin) error = "expected Login";
    else if (textField(login.body, "privilege_key") != privilegeKey(authToken_, ts)) error = "token in login doesn't match token from configuration";
    else if (!metas || !metas->is_object() || textField(metas->as_object(), "wandeloom_tunnel_token") != token_) error = "wrong or missing tunnel token";
    else if (takeOne(refuseLogins)) error = "refused by the test";
    if (!error.empty()) {
      writeControl(*control, msg::kLoginResp, {{"version", "0.70.1"}, {"error", error}});
      // Gives the client up to five seconds to read the refusal and close before the connection is
      // torn down.
      session->waitClosed(5s);
      forgetFd();
      return;
    }

    live = std::make_shared<Live>();
    live->session = session;
    live->control = control;
    {
      std::lock_guard lock(mu_);
      live->runId = textField(login.body, "run_id");
      // A client that sends a run id keeps it. Numbers come from the count of all successful
      // logins: the first gets "run-1", and if it reconnects under that id, the next new client
      // gets "run-3".
      if (live->runId.empty()) live->runId = "run-" + std::to_string(runIds_.size() + 1);
      runIds_.push_back(live->runId);
    }
    writeControl(*control, msg::kLoginResp, {{"version", "0.70.1"}, {"run_id", live->runId}});
    // Encryption starts after the login reply, which still goes out in plain form. The session is
    // published in live_ only afterwards, because visitor threads then call send(), which needs
    // crypto.
    live->crypto = std::make_unique<CryptoStream>(*control, controlKey(authToken_));
    {
      std::lock_guard lock(mu_);
      live_.push_back(live);
    }
    // Runs beside the control loop, since work connections arrive as separate streams while that
    // loop blocks in its read. A stream must open with kNewWorkConn and this session's run id to
    // enter the pool.
    workAcceptor = std::thread([this, session, runId = live->runId] {
      while (auto s = session->accept()) {
        try {
          ControlMessage m = readControl(*s);
          if (m.type != msg::kNewWorkConn || textField(m.body, "run_id") != runId) {
            s->shutdown();
            continue;
          }
          std::lock_guard lock(mu_);
          ++workConns_;
          pool_.push_back(s);
          cv_.notify_all();
        } catch (const StreamError&) {
        }
      }
    });

    // A missing pool_count means 1 and larger values are capped: 8 gives 5.
    int poolCount = login.body.contains("pool_count") ? std::min(5, static_cast<int>(login.body.at("pool_count").to_number<long long>())) : 1;
    for (;;) {
      ControlMessage m = readControl(*live->crypto);
      // Other message types are read and dropped. The loop has no exit of its own: it ends when a
      // read or send throws.
      if (m.type != msg::kNewProxy) continue;
      std::string name = textField(m.body, "proxy_name");
      {
        std::lock_guard lock(mu_);
        ++newProxies_;
      }
      // Swallows the request without a reply. It was already counted above, so a test can see the
      // client ask again.
      if (takeOne(proxySilences)) continue;
      if (textField(m.body, "proxy_type") != "http" || textField(m.body, "subdomain").empty()) {
        live->send(msg::kNewProxyResp, {{"proxy_name", name}, {"error", "not an http proxy with a subdomain"}});
      } else if (takeOne(proxyErrors)) {
        live->send(msg::kNewProxyResp, {{"proxy_name", name}, {"error", "proxy start refused by the test"}});
      } else {
        live->send(msg::kNewProxyResp, {{"proxy_name", name}, {"remote_addr", ""}});
        for (int i = 0; i < poolCount; ++i) live->send(msg::kReqWorkConn, {});
        // exchange(0) hands the whole number to a single registration, so a reconnecting client
        // does not get the extra requests again.
        for (int i = extraWorkConnRequests.exchange(0); i > 0; --i) live->send(msg::kReqWorkConn, {});
        if (int n = streamsToOpen.exchange(0); n > 0) openStreams(*session, n);
      }
    }
  } catch (const std::exception&) {
  }
  // Closing comes before the join, because the acceptor thread leaves its loop only when accept()
  // returns null.
  if (live) live->session->close();
  if (workAcceptor.joinable()) workAcceptor.join();
  forgetFd();
}

std::shared_ptr<yamux::Stream> FakeTunnelServer::takeWorkConn() {
  std::unique_lock lock(mu_);
  if (live_.empty()) return nullptr;
  // The newest session serves visitors, so after a reconnect traffic follows the latest login.
  // Without any session the result is null.
  auto live = live_.back();
  if (pool_.empty()) {
    // Released because send() may block on the network, and the acceptor thread needs mu_ to add
    // the connection being waited for.
    lock.unlock();
    live->send(msg::kReqWorkConn, {});
    lock.lock();
    if (!cv_.wait_for(lock, 10s, [&] { return !pool_.empty(); })) return nullptr;
  }
  auto s = pool_.front();
  pool_.pop_front();
  lock.unlock();
  try {
    // One request per connection taken keeps the pool level: with 2 pooled, taking one leaves 1
    // and the request brings it back to 2. A failure here is ignored, as the caller already has
    // its stream.
    live->send(msg::kReqWorkConn, {});  // refill the pool
  } catch (const StreamError&) {
  }
  return s;
}

void FakeTunnelServer::servePublic(int fd) {
  TcpStream visitor(fd);
  std::string srcAddr;
  int srcPort = 0;
  {
    std::lock_guard lock(mu_);
    srcAddr = visitorAddress_;
    srcPort = visitorPort_;
  }
  // Without an address set through setVisitor(), the real peer of the socket is reported.
  if (srcAddr.empty()) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    srcAddr = text;
    srcPort = ntohs(peer.sin_port);
  }
  try {
    auto stream = takeWorkConn();
    if (stream) {
      // Has to precede the relayed bytes: it tells the client which proxy and visitor the stream
      // now serves.
      writeControl(*stream, msg::kStartWorkConn,
                   {{"proxy_name", "visitor"}, {"src_addr", srcAddr}, {"dst_addr", "127.0.0.1"},
                    {"src_port", srcPort}, {"dst_port", publicPort_}});
      relay(*stream, visitor);
      stream->close();
    }
  } catch (const std::exception&) {
  }
  // The lock is released and visitor destroyed after the erase, so the descriptor leaves the list
  // before it is closed and dropSessions() cannot hit a reused number.
  std::lock_guard lock(mu_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
}

}  // namespace wl::tunnel::native::test
