#include "tunnel/native/work_connection.hpp"

#include <algorithm>
#include <cassert>
#include <thread>

#include "core/log.hpp"
#include "tunnel/native/control_framing.hpp"

namespace wl::tunnel::native {

namespace {

// Bytes from the tunnel to the local server. A FIN from the tunnel half-closes the local
// socket so the server still answers; a broken stream ends the local connection.
void copyDown(yamux::Stream& stream, TcpStream& local) {
  char buf[32 * 1024];
  try {
    for (;;) {
      std::size_t k = stream.readSome(buf, sizeof buf);
      if (k == 0) {
        local.shutdownWrite();
        return;
      }
      local.writeAll(std::string_view(buf, k));
    }
  } catch (const StreamError&) {
    local.shutdown();
  }
}

// Bytes from the local server to the tunnel; when the server closes, so does the stream.
void copyUp(TcpStream& local, yamux::Stream& stream) {
  char buf[32 * 1024];
  try {
    for (;;) {
      std::size_t k = local.readSome(buf, sizeof buf);
      if (k == 0) break;
      stream.writeAll(std::string_view(buf, k));
    }
    stream.close();
  } catch (const StreamError&) {
    stream.shutdown();
  }
}

// The visitor StartWorkConn names; fields missing or of the wrong type stay empty.
Visitor visitorOf(const boost::json::object& start) {
  Visitor v{textField(start, "src_addr"), 0};
  if (const auto* port = start.if_contains("src_port"); port && port->is_int64()) {
    v.port = static_cast<int>(std::clamp<std::int64_t>(port->as_int64(), 0, 65535));
  }
  return v;
}

std::unique_ptr<TcpStream> connectLocal(const WorkConnectionOptions& opts, const Visitor& visitor) {
  if (opts.connectLocal) return std::make_unique<TcpStream>(opts.connectLocal(visitor));
  return connectTcp("127.0.0.1", opts.localPort, std::chrono::seconds(5));
}

}  // namespace

bool WorkConnectionCount::admit() {
  std::lock_guard lock(mu_);
  if (waiting_ >= maxWaiting_ || open_ >= maxOpen_) return false;
  ++waiting_;
  ++open_;
  return true;
}

void WorkConnectionCount::started() {
  std::lock_guard lock(mu_);
  assert(waiting_ > 0);
  --waiting_;
}

void WorkConnectionCount::ended(bool wasStarted) {
  std::lock_guard lock(mu_);
  if (!wasStarted) --waiting_;
  --open_;
  assert(waiting_ >= 0 && open_ >= waiting_);
}

bool WorkConnectionCount::releaseIfSurplus(int keep) {
  std::lock_guard lock(mu_);
  if (waiting_ <= keep) return false;
  --waiting_;
  --open_;
  return true;
}

int WorkConnectionCount::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

int WorkConnectionCount::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void serveWorkConnection(const std::shared_ptr<yamux::Stream>& stream, const std::string& runId,
                         const WorkConnectionOptions& opts, WorkConnectionCount& count) {
  bool started = false, released = false;
  struct Ended {
    WorkConnectionCount& count;
    const bool& started;
    const bool& released;
    ~Ended() {
      if (!released) count.ended(started);
    }
  } ended{count, started, released};
  Visitor visitor;
  try {
    writeControl(*stream, msg::kNewWorkConn, {{"run_id", runId}});
    while (!stream->waitReadable(opts.startTimeout)) {
      if (count.releaseIfSurplus(opts.pooled)) {
        released = true;
        stream->shutdown();
        return;
      }
    }
    // Once StartWorkConn begins, the rest of it must follow promptly.
    stream->setReadTimeout(opts.startTimeout);
    ControlMessage start = readControl(*stream);
    stream->setReadTimeout(std::chrono::milliseconds(0));
    if (start.type != msg::kStartWorkConn) throw StreamError("work connection: expected StartWorkConn");
    if (auto err = textField(start.body, "error"); !err.empty()) throw StreamError("work connection refused: " + err);
    visitor = visitorOf(start.body);
  } catch (const StreamError&) {
    // The usual ways a pooled connection ends are its session going away and the server
    // never using it; nothing to report.
    stream->shutdown();
    return;
  }
  started = true;
  count.started();
  std::unique_ptr<TcpStream> local;
  try {
    local = connectLocal(opts, visitor);
  } catch (const std::exception& e) {
    log::warn("connecttunnel: cannot reach the local server", {{"port", opts.localPort}, {"error", e.what()}});
    stream->shutdown();
    return;
  }
  relay(*stream, *local);
}

void relay(yamux::Stream& stream, TcpStream& socket) {
  std::thread up([&] { copyUp(socket, stream); });
  copyDown(stream, socket);
  up.join();
}

}  // namespace wl::tunnel::native
