#include "tunnel/native/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/crypto.hpp"

namespace wl::tunnel::native {

namespace {

// What the client's certificate check decided, read back after the handshake.
struct Verification {
  bool pinning = false;  // a self-signed leaf may be taken by its key
  std::string pinnedKey;
  std::string firstUseKey, firstUseCert;  // set when a key was taken on first use
  std::string refusal;                    // why the certificate was refused
};

// The SHA-256 of the SubjectPublicKeyInfo: stays the same when the certificate is renewed
// with the same key.
std::string keySha256(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (len <= 0) return "";
  std::string spki(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return crypto::sha256Hex(spki);
}

std::string certSha256(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
  return crypto::hexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Self-signed in the strict sense: its own issuer, and its signature verifies with its own key.
bool selfSigned(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  return key && X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0 &&
         X509_verify(cert, key) == 1;
}

// Replaces the chain check of the handshake: the usual verification first, then the pin.
int verifyServer(X509_STORE_CTX* store, void* arg) {
  auto& v = *static_cast<Verification*>(arg);
  if (X509_verify_cert(store) == 1) return 1;
  std::string why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!v.pinning || !leaf || !selfSigned(leaf)) {
    v.refusal = "the server's certificate is not trusted: " + why;
    return 0;
  }
  std::string key = keySha256(leaf);
  if (key.empty()) {
    v.refusal = "cannot read the server's key";
    return 0;
  }
  if (v.pinnedKey.empty()) {
    v.firstUseKey = key;
    v.firstUseCert = certSha256(leaf);
  } else if (key != v.pinnedKey) {
    v.refusal = "the server's self-signed key is not the one pinned: pinned sha256 " + v.pinnedKey + ", presented " + key;
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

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
  Verification verification;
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
  } else if (!opts.insecure) {
    if (!opts.caFile.empty()) {
      if (SSL_CTX_load_verify_locations(ssl_->ctx, opts.caFile.c_str(), nullptr) != 1) fail("cannot load " + opts.caFile);
    } else if (SSL_CTX_set_default_verify_paths(ssl_->ctx) != 1) {
      fail("cannot load the system trust store");
    }
    ssl_->verification.pinning = opts.caFile.empty();
    ssl_->verification.pinnedKey = opts.pinnedKey;
    SSL_CTX_set_verify(ssl_->ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ssl_->ctx, verifyServer, &ssl_->verification);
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
      if (!opts.insecure) {
        SSL_set_hostflags(ssl_->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bool set = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_->ssl), opts.serverName.c_str()) == 1
                           : SSL_set1_host(ssl_->ssl, opts.serverName.c_str()) == 1;
        if (!set) fail("cannot check the name " + opts.serverName);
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
    if (!ssl_->verification.refusal.empty()) {
      ERR_clear_error();
      throw CertificateRefused("tls: " + ssl_->verification.refusal);
    }
    int err = SSL_get_error(ssl_->ssl, rc);
    if (err != SSL_ERROR_WANT_READ) fail("handshake failed");
    if (!pullInput()) throw StreamError("tls: connection closed during the handshake");
  }
  const auto& v = ssl_->verification;
  if (!v.firstUseKey.empty() && opts.onPinned) opts.onPinned(v.firstUseKey, v.firstUseCert);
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
