#pragma once
// TLS on OpenSSL over any ByteStream (a TCP socket, or a WebSocket for the "websocket"
// transport, where TLS runs inside the WebSocket). OpenSSL works on memory buffers here and
// this class moves the bytes, so one thread can read while another writes, which a single
// SSL object does not allow by itself.
//
// A client verifies the server's certificate in one of three ways:
// - by default against the system trust store and `serverName` (SNI for a name; a literal
//   address is matched against the certificate's addresses). A leaf that is self-signed
//   (issuer == subject, signed with its own key), as a tunnel server makes for itself when
//   none is configured, is taken by its public key instead, whatever names it holds: accepted
//   when its SHA-256 equals `pinnedKey`, or on first use when `pinnedKey` is empty (then
//   `onPinned` is called once the handshake is complete); any other key is refused. A chain
//   that verifies is accepted whatever the pin;
// - with `caFile`, against that CA bundle alone and `serverName`; nothing is pinned;
// - with `insecure`, not at all.
// A refused certificate ends the handshake with CertificateRefused, which says why.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

struct TlsOptions {
  bool server = false;
  std::string serverName;  // SNI and the name checked
  std::string caFile;      // trust only this CA bundle
  bool insecure = false;   // accept any certificate (wins over caFile)
  std::string pinnedKey;   // hex SHA-256 of the SubjectPublicKeyInfo of a self-signed server
  // Called with the hex SHA-256 of the key and of the certificate pinned on first use.
  std::function<void(const std::string& keySha256, const std::string& certSha256)> onPinned;
  std::string certPem;     // server side: certificate and key in PEM
  std::string keyPem;
};

struct CertificateRefused : StreamError {
  using StreamError::StreamError;
};

class TlsStream : public ByteStream {
 public:
  // Runs the handshake over `inner` (owned). Throws CertificateRefused when the server's
  // certificate is refused, StreamError when anything else fails.
  TlsStream(std::unique_ptr<ByteStream> inner, const TlsOptions& opts);
  ~TlsStream() override;
  std::size_t readSome(char* buf, std::size_t n) override;
  void writeAll(std::string_view data) override;
  void shutdown() override { inner_->shutdown(); }

 private:
  void flushPending();  // REQUIRES: writeMu_ held
  void flushFromReader();
  bool pullInput();     // one read of `inner_` into OpenSSL; false at end of stream

  std::unique_ptr<ByteStream> inner_;
  struct Ssl;
  std::unique_ptr<Ssl> ssl_;
  std::mutex sslMu_;    // the SSL object and its memory buffers
  std::mutex writeMu_;  // order of bytes on `inner_`; taken before sslMu_
  std::mutex readMu_;
  std::atomic<bool> flushWanted_{false};  // a reader left output for the writer to send
};

}  // namespace wl::tunnel::native
