#pragma once
// A WebSocket (RFC 6455) carrying a byte stream in binary messages, for the tunnel's
// "websocket" and "wss" transports. The client upgrades GET /~!frp with an Origin header
// (the tunnel server refuses a missing one) and masks every frame it sends; the server side,
// used by test stand-ins, answers the upgrade and sends unmasked frames. Text frames are read
// like binary ones, pings answered, a close frame is the end of the stream.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

inline constexpr const char* kTunnelWebSocketPath = "/~!frp";

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string webSocketAccept(std::string_view key);

namespace ws {
enum Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };
// One final frame; masked with `mask` (4 bytes) when it is not empty.
std::string encodeFrame(Opcode op, std::string_view payload, std::string_view mask);
}  // namespace ws

class WebSocketStream : public ByteStream {
 public:
  // Client: sends the upgrade for `host:port` and checks the answer. Throws StreamError.
  static std::unique_ptr<WebSocketStream> connect(std::unique_ptr<ByteStream> inner, const std::string& host, int port);
  // Server: reads the upgrade (the request line, Upgrade, key and Origin) and answers 101.
  static std::unique_ptr<WebSocketStream> accept(std::unique_ptr<ByteStream> inner);

  std::size_t readSome(char* buf, std::size_t n) override;
  void writeAll(std::string_view data) override;
  void shutdown() override { inner_->shutdown(); }

 private:
  WebSocketStream(std::unique_ptr<ByteStream> inner, bool client, std::string leftover);
  void fill(std::size_t n);  // until `in_` holds n unread bytes
  void sendFrame(ws::Opcode op, std::string_view payload);

  std::unique_ptr<ByteStream> inner_;
  bool client_;
  std::string in_;  // bytes read from `inner_` and not yet parsed
  std::size_t inOff_ = 0;
  std::uint64_t frameLeft_ = 0;  // payload bytes of the current data frame still to read
  std::string frameMask_;
  std::size_t maskPos_ = 0;
  bool ended_ = false;
  std::mutex writeMu_;
};

}  // namespace wl::tunnel::native
