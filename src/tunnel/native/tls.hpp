#pragma once
// TLS on OpenSSL over any ByteStream (a TCP socket, or a WebSocket for the "websocket"
// transport, where TLS runs inside the WebSocket). OpenSSL works on memory buffers here and
// this class moves the bytes, so one thread can read while another writes, which a single
// SSL object does not allow by itself.
//
// The tunnel server usually presents a certificate it made itself, so the peer is not
// verified unless a CA file is given (the tunnel system's own client behaves the same way).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

struct TlsOptions {
  bool server = false;
  std::string serverName;  // SNI and, with caFile, the name checked
  std::string caFile;      // verify the peer against this CA bundle when set
  std::string certPem;     // server side: certificate and key in PEM
  std::string keyPem;
};

class TlsStream : public ByteStream {
 public:
  // Runs the handshake over `inner` (owned). Throws StreamError when it fails.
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
