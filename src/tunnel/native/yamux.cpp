/*
 * Runs many byte streams over one transport, with a reader thread, an optional ping thread and the
 * stream callers sharing one SessionCore. The reader decodes each header, updates the stream's
 * windows, buffer and flags under `mu`, then wakes waiters on the single condition variable.
 * Stream calls wait on that variable, record their change under `mu` and release it before
 * sending, because a send may block. Streams and the core hold each other by shared_ptr, so a
 * stream must leave the core's map before either can be freed.
 */
#include "tunnel/native/yamux.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace wl::tunnel::native::yamux {

namespace {

constexpr std::size_t kMaxDataFrame = 32 * 1024;  // keeps streams interleaved fairly

void putBe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Going through unsigned char prevents sign extension: a byte 0xff taken as a negative char would
// set all the higher bits of the result.
std::uint32_t getBe(const char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

// A data frame of 5 bytes on stream 1 gives 00 00, flags 00 00, id 00 00 00 01, length 00 00 00
// 05.
std::string encodeHeader(const Header& h) {
  std::string out;
  out.reserve(kHeaderSize);
  out.push_back(0);
  out.push_back(static_cast<char>(h.type));
  putBe(out, h.flags, 2);
  putBe(out, h.streamId, 4);
  putBe(out, h.length, 4);
  return out;
}

Header decodeHeader(const char (&raw)[kHeaderSize]) {
  if (raw[0] != 0) throw StreamError("yamux: unsupported version " + std::to_string(static_cast<unsigned char>(raw[0])));
  auto type = static_cast<unsigned char>(raw[1]);
  // Checked before the cast, so the switch in readLoop sees only the four known types.
  if (type > 3) throw StreamError("yamux: unknown frame type " + std::to_string(type));
  return {static_cast<Type>(type), static_cast<std::uint16_t>(getBe(raw + 2, 2)), getBe(raw + 4, 4), getBe(raw + 8, 4)};
}

// State shared by the session handle, its threads and its streams. `mu` guards everything
// but the transport writes, which `writeMu` serialises; nothing blocks on the network while
// holding `mu`.
struct SessionCore : std::enable_shared_from_this<SessionCore> {
  SessionCore(std::unique_ptr<ByteStream> t, SessionOptions o)
      : transport(std::move(t)), opts(std::move(o)), nextId(opts.client ? 1 : 2) {}

  std::unique_ptr<ByteStream> transport;
  SessionOptions opts;
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // every state change: data, windows, accept, close, pong
  std::mutex writeMu;
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams;
  std::deque<std::shared_ptr<Stream>> acceptQueue;
  std::uint32_t nextId;
  // Ping ids start at 1, so this 0 cannot pass for an answer to the first ping.
  std::uint32_t lastPingAcked = 0;
  bool closed = false;
  bool remoteGoAway = false;
  std::string reason;

  // Header and payload go out in one write under `writeMu`, so frames from different threads
  // cannot mix. Call it without `mu`.
  void send(const Header& h, std::string_view payload = {}) {
    std::string frame = encodeHeader(h);
    frame.append(payload);
    std::lock_guard lock(writeMu);
    transport->writeAll(frame);
  }

  // The first caller sets the reason; later calls return early and cannot overwrite it.
  void close(const std::string& why) {
    std::map<std::uint32_t, std::shared_ptr<Stream>> gone;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
      reason = why;
      // `gone` is declared outside the locked block, so the map's references are dropped after
      // `mu` is released.
      gone.swap(streams);  // breaks the stream → core ownership cycle
      acceptQueue.clear();
    }
    cv.notify_all();
    // The reader may be blocked in a transport read, which the condition variable cannot wake;
    // joining it relies on this shutdown.
    transport->shutdown();
  }

  // GoAway has to precede close(), which shuts the transport down. REQUIRES: `mu` not held, since
  // close() locks it.
  void protocolError(const std::string& why) {
    try {
      send({Type::kGoAway, 0, 0, kProtocolError});
    } catch (const StreamError&) {
    }
    close(why);
  }

  // Called with `mu` held: forgets a stream both sides are done with.
  void forgetIfDone(const Stream& s) {
    // A stream that only sent FIN stays in the map, because the peer's data must still find it.
    // Erasing an id that is already gone does nothing, so repeated calls are fine.
    if (s.reset_ || (s.finSent_ && (s.finReceived_ || s.readClosed_))) streams.erase(s.id_);
  }

  void readLoop() {
    try {
      for (;;) {
        char raw[kHeaderSize];
        readExact(*transport, raw, kHeaderSize);
        Header h = decodeHeader(raw);
        switch (h.type) {
          case Type::kData:
          case Type::kWindowUpdate: onStreamFrame(h); break;
          case Type::kPing: onPing(h); break;
          case Type::kGoAway: onGoAway(h); break;
        }
        std::lock_guard lock(mu);
        // Ends the loop after a handler closed the session, for example through protocolError.
        if (closed) return;
      }
    } catch (const std::exception& e) {
      close(e.what());
    }
  }

  void onPing(const Header& h) {
    if (h.flags & kSyn) {
      send({Type::kPing, kAck, 0, h.length});
    } else if (h.flags & kAck) {
      std::lock_guard lock(mu);
      lastPingAcked = h.length;
      cv.notify_all();
    }
  }

  void onGoAway(const Header& h) {
    {
      std::lock_guard lock(mu);
      remoteGoAway = true;
    }
    // Called without `mu`, so the callback may use session methods that lock it.
    if (opts.onGoAway) opts.onGoAway(h.length);
  }

  void onStreamFrame(const Header& h) {
    std::string payload;
    if (h.type == Type::kData && h.length > 0) {
      // No stream may be sent more than its window; a bigger frame is never legitimate.
      if (h.length > kInitialWindow) return protocolError("yamux: data frame over the window");
      // Read before the stream is looked up, even if the frame is then dropped: otherwise the next
      // header would be parsed from the middle of this payload.
      payload = readExact(*transport, h.length);
    }
    bool ackOpen = false;
    {
      std::unique_lock lock(mu);
      if (closed) return;
      auto it = streams.find(h.streamId);
      std::shared_ptr<Stream> s;
      if (it != streams.end()) {
        s = it->second;
      } else if (h.flags & kSyn) {
        // The peer's ids have the other parity and are never 0. On a client, a SYN for stream 4
        // passes, while one for an unknown stream 3 ends the session.
        bool peerId = h.streamId != 0 && (h.streamId % 2 == (opts.client ? 0u : 1u));
        if (!peerId) {
          lock.unlock();
          return protocolError("yamux: peer opened stream " + std::to_string(h.streamId) + " with our parity");
        }
        if (!opts.acceptStreams) {
          lock.unlock();
          return send({Type::kWindowUpdate, kRst, h.streamId, 0});
        }
        // The constructor is private and open to this struct as a friend, which make_shared is
        // not.
        s = std::shared_ptr<Stream>(new Stream(shared_from_this(), h.streamId));
        streams.emplace(h.streamId, s);
        acceptQueue.push_back(s);
        ackOpen = true;
      } else {
        return;  // a stream we already forgot: its late frames are dropped
      }
      if (h.type == Type::kWindowUpdate) {
        // Compared by subtraction because the sum itself could wrap. With a send window of 262144,
        // the largest delta accepted is 4294705151.
        if (h.length > UINT32_MAX - s->sendWindow_) {
          lock.unlock();
          return protocolError("yamux: peer overflowed the send window of stream " + std::to_string(h.streamId));
        }
        s->sendWindow_ += h.length;
      } else if (!payload.empty()) {
        if (payload.size() > s->recvWindow_) {
          lock.unlock();
          return protocolError("yamux: peer exceeded the receive window of stream " + std::to_string(h.streamId));
        }
        // Charged even when reading is closed and the bytes are discarded. Only readSome grants
        // window back, so the peer then has no more than the remainder to send.
        s->recvWindow_ -= static_cast<std::uint32_t>(payload.size());
        if (!s->readClosed_) s->buf_ += payload;
      }
      // Flags are applied after the payload, so a data frame carrying FIN still delivers its bytes
      // before the end of stream.
      if (h.flags & kFin) s->finReceived_ = true;
      if (h.flags & kRst) s->reset_ = true;
      forgetIfDone(*s);
    }
    cv.notify_all();
    if (ackOpen) send({Type::kWindowUpdate, kAck, h.streamId, 0});
  }

  // Sends one ping at a time and starts the next interval once it is answered. With the default 30
  // s and 10 s, a silent peer is given up about 40 s after the last answer.
  void keepAliveLoop() {
    std::uint32_t pingId = 0;
    std::unique_lock lock(mu);
    for (;;) {
      if (cv.wait_for(lock, opts.keepAliveInterval, [&] { return closed; })) return;
      ++pingId;
      lock.unlock();
      try {
        send({Type::kPing, kSyn, 0, pingId});
      } catch (const StreamError&) {
      }
      lock.lock();
      // The predicate is tested before waiting, so an answer that arrived while `mu` was released
      // is not missed.
      if (!cv.wait_for(lock, opts.keepAliveTimeout, [&] { return closed || lastPingAcked == pingId; })) {
        lock.unlock();
        close("yamux: keep-alive ping was not answered");
        return;
      }
      if (closed) return;
    }
  }
};

Stream::Stream(std::shared_ptr<SessionCore> core, std::uint32_t id) : core_(std::move(core)), id_(id) {}

Stream::~Stream() = default;

std::size_t Stream::readSome(char* out, std::size_t n) {
  auto& c = *core_;
  std::unique_lock lock(c.mu);
  auto ready = [&] { return bufOff_ < buf_.size() || finReceived_ || reset_ || readClosed_ || c.closed; };
  if (readTimeout_.count() > 0) {
    if (!c.cv.wait_for(lock, readTimeout_, ready)) throw StreamError("yamux: read timed out");
  } else {
    c.cv.wait(lock, ready);
  }
  // Buffered bytes are delivered first, even after a FIN, a reset or the end of the session; those
  // show only once the buffer is empty.
  if (bufOff_ < buf_.size() && !readClosed_) {
    std::size_t k = std::min(n, buf_.size() - bufOff_);
    std::copy_n(buf_.data() + bufOff_, k, out);
    bufOff_ += k;
    if (bufOff_ == buf_.size()) {
      buf_.clear();
      // A consumed prefix is erased only when it exceeds a full window, which avoids moving the
      // remaining bytes on every read.
      bufOff_ = 0;
    } else if (bufOff_ > kInitialWindow) {
      buf_.erase(0, bufOff_);
      bufOff_ = 0;
    }
    // Grant back what was consumed once at least half the window is free again.
    std::uint32_t buffered = static_cast<std::uint32_t>(buf_.size() - bufOff_);
    // Buffered bytes plus `recvWindow_` never exceed kInitialWindow, so this cannot go below zero.
    // If 200000 bytes arrived, `recvWindow_` is 62144; after 131072 are read, 68928 stay buffered
    // and delta is 131072, just enough to grant.
    std::uint32_t delta = kInitialWindow - buffered - recvWindow_;
    bool grant = delta >= kInitialWindow / 2 && !finReceived_ && !reset_ && !c.closed;
    // Raised before the grant is sent, since the peer may use it before this thread runs again.
    if (grant) recvWindow_ += delta;
    lock.unlock();
    if (grant) {
      // A failed grant is swallowed because the bytes already copied to `out` must still be
      // returned.
      try {
        c.send({Type::kWindowUpdate, 0, id_, delta});
      } catch (const StreamError&) {
      }
    }
    return k;
  }
  if (reset_) throw StreamError("yamux: stream " + std::to_string(id_) + " was reset");
  if (finReceived_ && !readClosed_) return 0;
  if (readClosed_) throw StreamError("yamux: stream " + std::to_string(id_) + " is closed");
  throw StreamError("yamux: session ended: " + c.reason);
}

// Sends one frame per pass, waiting whenever the window is used up. With enough window, 100000
// bytes go out as three frames of 32768 and one of 1696. If it throws midway, earlier frames may
// already have been sent.
void Stream::writeAll(std::string_view data) {
  auto& c = *core_;
  while (!data.empty()) {
    std::unique_lock lock(c.mu);
    c.cv.wait(lock, [&] { return sendWindow_ > 0 || reset_ || finSent_ || c.closed; });
    if (c.closed) throw StreamError("yamux: session ended: " + c.reason);
    if (reset_) throw StreamError("yamux: stream " + std::to_string(id_) + " was reset");
    if (finSent_) throw StreamError("yamux: stream " + std::to_string(id_) + " is closed for writing");
    std::size_t k = std::min({data.size(), static_cast<std::size_t>(sendWindow_), kMaxDataFrame});
    // Taken while `mu` is held, so a window update handled during the send adds to the reduced
    // value.
    sendWindow_ -= static_cast<std::uint32_t>(k);
    lock.unlock();
    c.send({Type::kData, 0, id_, static_cast<std::uint32_t>(k)}, data.substr(0, k));
    data.remove_prefix(k);
  }
}

void Stream::closeWrite() {
  auto& c = *core_;
  {
    std::lock_guard lock(c.mu);
    if (finSent_ || reset_ || c.closed) return;
    // Set under the lock, so FIN is sent at most once; it also makes a writer waiting for window
    // wake and throw.
    finSent_ = true;
    c.forgetIfDone(*this);
  }
  c.cv.notify_all();
  try {
    c.send({Type::kWindowUpdate, kFin, id_, 0});
  } catch (const StreamError&) {
  }
}

void Stream::close() {
  {
    std::lock_guard lock(core_->mu);
    // Set before closeWrite(), whose forgetIfDone can then drop the stream without waiting for the
    // peer's FIN.
    readClosed_ = true;
    buf_.clear();
    bufOff_ = 0;
  }
  closeWrite();
  std::lock_guard lock(core_->mu);
  // Needed when closeWrite() returned early because FIN had been sent before.
  core_->forgetIfDone(*this);
  core_->cv.notify_all();
}

void Stream::shutdown() {
  auto& c = *core_;
  bool send = false;
  {
    std::lock_guard lock(c.mu);
    // No RST is sent for a stream already reset by either side.
    if (!reset_ && !c.closed) send = true;
    reset_ = true;
    c.forgetIfDone(*this);
  }
  c.cv.notify_all();
  if (send) {
    try {
      c.send({Type::kWindowUpdate, kRst, id_, 0});
    } catch (const StreamError&) {
    }
  }
}

void Stream::setReadTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(core_->mu);
  readTimeout_ = timeout;
}

// An end or a failure counts as readable too, so true does not promise bytes: the next readSome
// may return 0 or throw.
bool Stream::waitReadable(std::chrono::milliseconds timeout) {
  auto& c = *core_;
  std::unique_lock lock(c.mu);
  return c.cv.wait_for(lock, timeout,
                       [&] { return bufOff_ < buf_.size() || finReceived_ || reset_ || readClosed_ || c.closed; });
}

Session::Session(std::unique_ptr<ByteStream> transport, SessionOptions opts)
    : core_(std::make_shared<SessionCore>(std::move(transport), std::move(opts))) {
  // The threads hold a plain pointer to the core, which stays valid because the destructor joins
  // them before `core_` is released.
  reader_ = std::thread([c = core_.get()] { c->readLoop(); });
  if (core_->opts.keepAliveInterval.count() > 0) keepAlive_ = std::thread([c = core_.get()] { c->keepAliveLoop(); });
}

// Must not run on the reader thread, for instance inside onGoAway, because a thread cannot join
// itself.
Session::~Session() {
  core_->close("session closed");
  if (reader_.joinable()) reader_.join();
  if (keepAlive_.joinable()) keepAlive_.join();
}

std::shared_ptr<Stream> Session::open() {
  std::shared_ptr<Stream> s;
  {
    std::lock_guard lock(core_->mu);
    if (core_->closed) throw StreamError("yamux: session ended: " + core_->reason);
    if (core_->remoteGoAway) throw StreamError("yamux: the peer is going away");
    std::uint32_t id = core_->nextId;
    core_->nextId += 2;
    s = std::shared_ptr<Stream>(new Stream(core_, id));
    // Registered before SYN is sent, so the reader finds the stream however fast the peer replies.
    // The peer's ACK is not awaited; the caller may write within the initial window at once.
    core_->streams.emplace(id, s);
  }
  core_->send({Type::kWindowUpdate, kSyn, s->id(), 0});
  return s;
}

std::shared_ptr<Stream> Session::accept() {
  std::unique_lock lock(core_->mu);
  core_->cv.wait(lock, [&] { return !core_->acceptQueue.empty() || core_->closed; });
  if (core_->closed) return nullptr;
  auto s = core_->acceptQueue.front();
  core_->acceptQueue.pop_front();
  return s;
}

// Only notifies the peer; local state is unchanged and existing streams go on.
void Session::goAway(std::uint32_t code) { core_->send({Type::kGoAway, 0, 0, code}); }

void Session::close() { core_->close("session closed"); }

bool Session::isClosed() const {
  std::lock_guard lock(core_->mu);
  return core_->closed;
}

std::string Session::closeReason() const {
  std::lock_guard lock(core_->mu);
  return core_->reason;
}

bool Session::waitClosed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mu);
  return core_->cv.wait_for(lock, timeout, [&] { return core_->closed; });
}

}  // namespace wl::tunnel::native::yamux
