#include "tunnel/native/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace wl::tunnel::native {

namespace {

std::string sslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

}  // namespace

struct TlsStream::Ssl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // network → OpenSSL (owned by ssl)
  BIO* out = nullptr;  // OpenSSL → network (owned by ssl)
  ~Ssl() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
};

TlsStream::TlsStream(std::unique_ptr<ByteStream> inner, const TlsOptions& opts)
    : inner_(std::move(inner)), ssl_(std::make_unique<Ssl>()) {
  auto fail = [](const std::string& what) { throw StreamError("tls: " + what + ": " + sslErrors()); };
  ssl_->ctx = SSL_CTX_new(opts.server ? TLS_server_method() : TLS_client_method());
  if (!ssl_->ctx) fail("cannot create context");
  SSL_CTX_set_min_proto_version(ssl_->ctx, TLS1_2_VERSION);
  if (opts.server) {
    BIO* cb = BIO_new_mem_buf(opts.certPem.data(), static_cast<int>(opts.certPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(opts.keyPem.data(), static_cast<int>(opts.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    bool ok = cert && key && SSL_CTX_use_certificate(ssl_->ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ssl_->ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) fail("cannot load the certificate");
  } else if (!opts.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ssl_->ctx, opts.caFile.c_str(), nullptr) != 1) fail("cannot load " + opts.caFile);
    SSL_CTX_set_verify(ssl_->ctx, SSL_VERIFY_PEER, nullptr);
  }
  ssl_->ssl = SSL_new(ssl_->ctx);
  if (!ssl_->ssl) fail("cannot create session");
  ssl_->in = BIO_new(BIO_s_mem());
  ssl_->out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(ssl_->in, -1);
  SSL_set_bio(ssl_->ssl, ssl_->in, ssl_->out);
  if (opts.server) {
    SSL_set_accept_state(ssl_->ssl);
  } else {
    SSL_set_connect_state(ssl_->ssl);
    if (!opts.serverName.empty()) {
      // SNI carries names only, never address literals.
      unsigned char addr[16];
      bool literal = inet_pton(AF_INET, opts.serverName.c_str(), addr) == 1 ||
                     inet_pton(AF_INET6, opts.serverName.c_str(), addr) == 1;
      if (!literal) SSL_set_tlsext_host_name(ssl_->ssl, opts.serverName.c_str());
      if (!opts.caFile.empty()) {
        if (literal) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_->ssl), opts.serverName.c_str());
        else SSL_set1_host(ssl_->ssl, opts.serverName.c_str());
      }
    }
  }
  // The handshake runs before any other thread sees this object.
  for (;;) {
    int rc = SSL_do_handshake(ssl_->ssl);
    {
      std::lock_guard lock(writeMu_);
      flushPending();
    }
    if (rc == 1) break;
    int err = SSL_get_error(ssl_->ssl, rc);
    if (err != SSL_ERROR_WANT_READ) fail("handshake failed");
    if (!pullInput()) throw StreamError("tls: connection closed during the handshake");
  }
}

TlsStream::~TlsStream() = default;

void TlsStream::flushPending() {
  std::string pending;
  {
    std::lock_guard lock(sslMu_);
    char buf[16384];
    int k;
    while ((k = BIO_read(ssl_->out, buf, sizeof buf)) > 0) pending.append(buf, static_cast<std::size_t>(k));
  }
  if (!pending.empty()) inner_->writeAll(pending);
}

bool TlsStream::pullInput() {
  char buf[16384];
  std::size_t k = inner_->readSome(buf, sizeof buf);
  if (k == 0) return false;
  std::lock_guard lock(sslMu_);
  BIO_write(ssl_->in, buf, static_cast<int>(k));
  return true;
}

std::size_t TlsStream::readSome(char* buf, std::size_t n) {
  std::lock_guard readLock(readMu_);
  for (;;) {
    int rc, err;
    bool pendingOut;
    {
      std::lock_guard lock(sslMu_);
      rc = SSL_read(ssl_->ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_->ssl, rc);
      pendingOut = BIO_ctrl_pending(ssl_->out) > 0;
    }
    if (pendingOut) flushFromReader();  // e.g. a key update answer
    if (rc > 0) return static_cast<std::size_t>(rc);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err != SSL_ERROR_WANT_READ) throw StreamError("tls: read failed: " + sslErrors());
    if (!pullInput()) return 0;  // the peer closed without close_notify: treat as the end
  }
}

// A reader never waits for the writer: the writer may be blocked on a full socket whose peer
// is doing the same, and neither side would read again. The writer sends the reader's output
// when it is done.
void TlsStream::flushFromReader() {
  flushWanted_ = true;
  std::unique_lock lock(writeMu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  flushWanted_ = false;
  flushPending();
}

void TlsStream::writeAll(std::string_view data) {
  {
    std::lock_guard lock(writeMu_);
    while (!data.empty()) {
      int rc;
      {
        std::lock_guard sl(sslMu_);
        rc = SSL_write(ssl_->ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      }
      if (rc <= 0) throw StreamError("tls: write failed: " + sslErrors());
      data.remove_prefix(static_cast<std::size_t>(rc));
      flushPending();
    }
  }
  if (flushWanted_.exchange(false)) {
    std::lock_guard lock(writeMu_);
    flushPending();
  }
}

}  // namespace wl::tunnel::native
