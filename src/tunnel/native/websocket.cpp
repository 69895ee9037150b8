/*
 * Carries a byte stream inside WebSocket binary frames, after an HTTP upgrade as client or server.
 * connect() and accept() run the upgrade on the raw stream, then hand it to a WebSocketStream
 * together with bytes that arrived behind the head. Reading parses frames from a buffer, unmasks
 * payload and answers pings and closes on the way; writing cuts data into frames. Both send
 * through sendFrame, whose lock keeps frames whole when a reader's pong meets a writer's data.
 */
#include "tunnel/native/websocket.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "core/crypto.hpp"

namespace wl::tunnel::native {

std::string webSocketAccept(std::string_view key) {
  std::string in = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return crypto::base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

namespace ws {

// An empty mask means an unmasked frame; otherwise it must hold at least 4 bytes, since the
// payload loop indexes up to mask[3].
std::string encodeFrame(Opcode op, std::string_view payload, std::string_view mask) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | op));
  std::uint8_t maskBit = mask.empty() ? 0 : 0x80;
  std::uint64_t len = payload.size();
  // The shortest length form is chosen: 100 fits the 7 bits, 300 is written as 126, 0x01, 0x2c,
  // and 70000 as 127 plus eight bytes.
  if (len < 126) {
    out.push_back(static_cast<char>(maskBit | len));
  } else if (len <= 0xffff) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xff));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xff));
  }
  if (mask.empty()) return out + std::string(payload);
  out += mask.substr(0, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

}  // namespace ws

namespace {

constexpr std::size_t kMaxHandshake = 8192;

// Reads up to the blank line; what came after it is returned in `leftover`.
std::string readHead(ByteStream& s, std::string& leftover) {
  std::string buf;
  char chunk[1024];
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      leftover = buf.substr(end + 4);
      return buf.substr(0, end + 2);
    }
    if (buf.size() > kMaxHandshake) throw StreamError("websocket: handshake too long");
    std::size_t k = s.readSome(chunk, sizeof chunk);
    if (k == 0) throw StreamError("websocket: connection closed during the handshake");
    buf.append(chunk, k);
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The value of a header in a head block (names case-insensitive); empty when absent.
std::string headerValue(const std::string& head, std::string_view name) {
  std::size_t pos = head.find("\r\n");
  // Starting from the first CRLF skips the request or status line. The head ends in CRLF, so after
  // the last header pos + 2 equals its size and the loop stops.
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    auto colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(std::string(name))) {
      std::string v = line.substr(colon + 1);
      // For a value of blanks alone, npos makes this erase everything, and the next line then
      // erases from 0 in an empty string.
      v.erase(0, v.find_first_not_of(" \t"));
      v.erase(v.find_last_not_of(" \t") + 1);
      return v;
    }
    pos = end;
  }
  return "";
}

}  // namespace

WebSocketStream::WebSocketStream(std::unique_ptr<ByteStream> inner, bool client, std::string leftover)
    : inner_(std::move(inner)), client_(client), in_(std::move(leftover)) {}

std::unique_ptr<WebSocketStream> WebSocketStream::connect(std::unique_ptr<ByteStream> inner, const std::string& host,
                                                          int port) {
  auto nonce = crypto::randomBytes(16);
  if (!nonce) throw StreamError("websocket: no random bytes for the key");
  std::string key = crypto::base64Encode(*nonce);
  std::string hostPort = host + ":" + std::to_string(port);
  inner->writeAll(std::string("GET ") + kTunnelWebSocketPath + " HTTP/1.1\r\n" + "Host: " + hostPort +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                  "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://" + hostPort + "\r\n\r\n");
  std::string leftover;
  std::string head = readHead(*inner, leftover);
  std::string status = head.substr(0, head.find("\r\n"));
  if (status.rfind("HTTP/1.1 101", 0) != 0) throw StreamError("websocket: upgrade refused: " + status);
  if (headerValue(head, "Sec-WebSocket-Accept") != webSocketAccept(key))
    throw StreamError("websocket: upgrade answered with a wrong accept key");
  // The peer's first frame may have come in the same read as the head; dropping `leftover` would
  // lose it.
  return std::unique_ptr<WebSocketStream>(new WebSocketStream(std::move(inner), true, std::move(leftover)));
}

std::unique_ptr<WebSocketStream> WebSocketStream::accept(std::unique_ptr<ByteStream> inner) {
  std::string leftover;
  std::string head = readHead(*inner, leftover);
  std::string key = headerValue(head, "Sec-WebSocket-Key");
  bool ok = head.rfind(std::string("GET ") + kTunnelWebSocketPath + " ", 0) == 0 &&
            lower(headerValue(head, "Upgrade")) == "websocket" && !key.empty() &&
            !headerValue(head, "Origin").empty();
  if (!ok) {
    inner->writeAll("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    throw StreamError("websocket: bad upgrade request");
  }
  inner->writeAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + webSocketAccept(key) + "\r\n\r\n");
  return std::unique_ptr<WebSocketStream>(new WebSocketStream(std::move(inner), false, std::move(leftover)));
}

// Makes at least n unread bytes available from inOff_, blocking as needed; it may read beyond them
// into later frames. in_ can be cleared or reallocated here, so callers index from inOff_ again
// afterwards.
void WebSocketStream::fill(std::size_t n) {
  if (inOff_ > 0 && inOff_ == in_.size()) {
    in_.clear();
    inOff_ = 0;
  }
  char chunk[16384];
  while (in_.size() - inOff_ < n) {
    std::size_t k = inner_->readSome(chunk, sizeof chunk);
    if (k == 0) throw StreamError("websocket: connection closed in the middle of a frame");
    in_.append(chunk, k);
  }
}

std::size_t WebSocketStream::readSome(char* buf, std::size_t n) {
  // Runs until a data frame with payload is open. An empty data frame leaves frameLeft_ at 0 and
  // loops on, since returning 0 would tell the caller that the stream had ended.
  while (frameLeft_ == 0) {
    if (ended_) return 0;
    // An end of stream between frames is an orderly end.
    if (in_.size() == inOff_) {
      in_.clear();
      inOff_ = 0;
      char chunk[16384];
      std::size_t k = inner_->readSome(chunk, sizeof chunk);
      if (k == 0) return 0;
      in_.append(chunk, k);
    }
    fill(2);
    auto b0 = static_cast<unsigned char>(in_[inOff_]);
    auto b1 = static_cast<unsigned char>(in_[inOff_ + 1]);
    std::size_t headLen = 2;
    std::uint64_t len = b1 & 0x7f;
    // The 7-bit length doubles as a selector: 126 announces 2 more length bytes, 127 announces 8.
    // A masked frame with 126 has a header of 2 + 2 + 4 = 8 bytes.
    std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    bool masked = b1 & 0x80;
    fill(headLen + extra + (masked ? 4 : 0));
    if (extra) {
      len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | static_cast<unsigned char>(in_[inOff_ + 2 + i]);
    }
    headLen += extra;
    frameMask_ = masked ? in_.substr(inOff_ + headLen, 4) : "";
    headLen += masked ? 4 : 0;
    inOff_ += headLen;
    maskPos_ = 0;
    auto op = static_cast<ws::Opcode>(b0 & 0x0f);
    if (op == ws::kText || op == ws::kBinary || op == ws::kContinuation) {
      frameLeft_ = len;
      continue;
    }
    // Checked before fill, which would otherwise buffer as much as the peer claims.
    if (len > 125) throw StreamError("websocket: control frame too long");
    fill(static_cast<std::size_t>(len));
    std::string payload = in_.substr(inOff_, static_cast<std::size_t>(len));
    inOff_ += static_cast<std::size_t>(len);
    for (std::size_t i = 0; i < payload.size() && masked; ++i) payload[i] ^= frameMask_[i % 4];
    if (op == ws::kPing) {
      sendFrame(ws::kPong, payload);
    } else if (op == ws::kClose) {
      // The peer may be gone after its close, so a failed reply still counts as an orderly end.
      // The reply repeats at most the 2-byte status code.
      try {
        sendFrame(ws::kClose, payload.substr(0, 2));
      } catch (const StreamError&) {
      }
      ended_ = true;
    }
  }
  // The header may have used up the buffer. An end of stream here cuts a frame short, so it
  // throws, unlike the end between frames above.
  if (in_.size() == inOff_) {
    in_.clear();
    inOff_ = 0;
    char chunk[16384];
    std::size_t k = inner_->readSome(chunk, sizeof chunk);
    if (k == 0) throw StreamError("websocket: connection closed in the middle of a frame");
    in_.append(chunk, k);
  }
  // The smallest of the caller's room, the rest of the frame and what is buffered: 4096, 10 and 6
  // give 6, and the last 4 bytes are left for a later call.
  std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({n, frameLeft_, in_.size() - inOff_}));
  std::copy_n(in_.data() + inOff_, k, buf);
  // maskPos_ runs on across calls within a frame: after 6 bytes the next one uses mask byte 2.
  if (!frameMask_.empty())
    for (std::size_t i = 0; i < k; ++i) buf[i] ^= frameMask_[maskPos_++ % 4];
  inOff_ += k;
  frameLeft_ -= k;
  return k;
}

void WebSocketStream::sendFrame(ws::Opcode op, std::string_view payload) {
  std::string mask;
  // The protocol requires client frames to be masked, with a fresh random mask for each; server
  // frames go out unmasked.
  if (client_) {
    auto m = crypto::randomBytes(4);
    if (!m) throw StreamError("websocket: no random bytes for the mask");
    mask = *m;
  }
  std::lock_guard lock(writeMu_);
  inner_->writeAll(ws::encodeFrame(op, payload, mask));
}

void WebSocketStream::writeAll(std::string_view data) {
  constexpr std::size_t kMaxFrame = 64 * 1024;
  while (!data.empty()) {
    // 150000 bytes go out as frames of 65536, 65536 and 18928; the lock is released between them,
    // so a pong can slip in.
    std::size_t k = std::min(data.size(), kMaxFrame);
    sendFrame(ws::kBinary, data.substr(0, k));
    data.remove_prefix(k);
  }
}

}  // namespace wl::tunnel::native
