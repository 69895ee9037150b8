#pragma once
// Stream multiplexing, version 0 of the yamux framing: many ordered byte streams over one
// connection. Every frame starts with a 12-byte header (version, type, flags, stream id,
// length, big-endian). The client opens odd stream ids, the server even ones. Each stream
// starts with a 256 KiB window in both directions; a receiver grants more with WindowUpdate
// deltas once half of its window is consumed, and a sender never exceeds what it was granted.
// Pings are answered, and sent every keepAliveInterval; an unanswered one ends the session.
// Bounds against a hostile peer: data beyond the window we granted, or window updates that
// would overflow the send window, are protocol errors that end the session; so each stream
// buffers at most kInitialWindow bytes. A session that does not accept streams (a client that
// only opens them) answers the peer's SYN with RST and keeps nothing of that stream.
//
// Ownership and threads: Session owns the transport, a reader thread and a keep-alive thread;
// its destructor closes everything and joins them. Streams are shared handles that outlive
// the session safely (their calls then fail). One reader and one writer per stream at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native::yamux {

enum class Type : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum Flag : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };
enum GoAwayCode : std::uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint32_t kInitialWindow = 256 * 1024;

struct Header {
  Type type = Type::kData;
  std::uint16_t flags = 0;
  std::uint32_t streamId = 0;
  std::uint32_t length = 0;  // payload size, window delta, ping value or GoAway code
  bool operator==(const Header&) const = default;
};

std::string encodeHeader(const Header& h);
// Throws StreamError for a version other than 0 or an unknown type.
Header decodeHeader(const char (&raw)[kHeaderSize]);

struct SessionOptions {
  bool client = true;
  // False: streams the peer opens are refused with RST; accept() then only waits for the end.
  bool acceptStreams = true;
  std::chrono::milliseconds keepAliveInterval{30000};  // zero: never ping
  std::chrono::milliseconds keepAliveTimeout{10000};
  // Called on the reader thread when the peer sends GoAway (after which open() fails).
  std::function<void(std::uint32_t code)> onGoAway;
};

struct SessionCore;

class Stream : public ByteStream {
 public:
  ~Stream() override;
  std::uint32_t id() const { return id_; }
  std::size_t readSome(char* buf, std::size_t n) override;
  void writeAll(std::string_view data) override;
  // Resets the stream (RST) and wakes its callers.
  void shutdown() override;
  // Sends FIN: the peer reads an end of stream; reading here goes on.
  void closeWrite();
  // Sends FIN if not yet sent and stops reading; the stream is done.
  void close();
  // Bounds each blocking read (zero: no bound); a read that times out throws StreamError.
  void setReadTimeout(std::chrono::milliseconds timeout);
  // Waits up to `timeout` for something to read (bytes, an end or a failure); false when
  // nothing came. Reads nothing.
  bool waitReadable(std::chrono::milliseconds timeout);

 private:
  friend struct SessionCore;
  friend class Session;
  Stream(std::shared_ptr<SessionCore> core, std::uint32_t id);
  std::shared_ptr<SessionCore> core_;
  std::uint32_t id_;
  // Guarded by the core's mutex.
  std::string buf_;
  std::size_t bufOff_ = 0;
  std::uint32_t recvWindow_ = kInitialWindow;
  std::uint32_t sendWindow_ = kInitialWindow;
  bool finSent_ = false, finReceived_ = false, reset_ = false, readClosed_ = false;
  std::chrono::milliseconds readTimeout_{0};
};

class Session {
 public:
  Session(std::unique_ptr<ByteStream> transport, SessionOptions opts);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a stream (SYN is sent at once). Throws StreamError once the session ended or the
  // peer sent GoAway.
  std::shared_ptr<Stream> open();
  // Waits for a stream the peer opened; nullptr once the session ended.
  std::shared_ptr<Stream> accept();
  // Tells the peer no new streams will be accepted.
  void goAway(std::uint32_t code = kNormal);
  // Ends the session: shuts the transport down and fails every stream. Safe from any thread.
  void close();
  bool isClosed() const;
  // Why the session ended (empty while open).
  std::string closeReason() const;
  // Blocks until the session ended or `timeout` passed; true when ended.
  bool waitClosed(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<SessionCore> core_;
  std::thread reader_;
  std::thread keepAlive_;
};

}  // namespace wl::tunnel::native::yamux
