#include "tunnel/native/work_connection.hpp"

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

}  // namespace

void serveWorkConnection(const std::shared_ptr<yamux::Stream>& stream, const std::string& runId, int localPort) {
  try {
    writeControl(*stream, msg::kNewWorkConn, {{"run_id", runId}});
    ControlMessage start = readControl(*stream);
    if (start.type != msg::kStartWorkConn) throw StreamError("work connection: expected StartWorkConn");
    if (auto err = textField(start.body, "error"); !err.empty()) throw StreamError("work connection refused: " + err);
  } catch (const StreamError& e) {
    // The usual way a pooled connection ends is its session going away; nothing to report.
    stream->shutdown();
    return;
  }
  std::unique_ptr<TcpStream> local;
  try {
    local = connectTcp("127.0.0.1", localPort, std::chrono::seconds(5));
  } catch (const StreamError& e) {
    log::warn("connecttunnel: cannot reach the local server", {{"port", localPort}, {"error", e.what()}});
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
