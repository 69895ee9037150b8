#pragma once
// One work connection: the tunnel server asked for it (ReqWorkConn), the client opened a
// stream for it. It announces itself with NewWorkConn, waits for StartWorkConn, then copies
// bytes between the stream and this server's HTTP layer until either side ends. A server
// keeps the pool the login asked for (`pooled`) until a visitor comes, which may take hours,
// so those wait as long as it takes; any connection waiting beyond that pool is reset after
// `startTimeout`, so a server that never uses what it asked for cannot hold it. One stream may carry several HTTP requests. The HTTP layer is reached through
// TunnelConfig::ConnectLocal with the visitor StartWorkConn names, or else over TCP on
// 127.0.0.1.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "tunnel/client.hpp"
#include "tunnel/native/tcp.hpp"
#include "tunnel/native/yamux.hpp"

namespace wl::tunnel::native {

// The work connections of one session in flight. A tunnel server asks for a few and keeps
// them pooled; requests beyond the limits are ignored, so a hostile server cannot make the
// client open streams and threads without end. Thread-safe.
class WorkConnectionCount {
 public:
  WorkConnectionCount(int maxWaiting, int maxOpen) : maxWaiting_(maxWaiting), maxOpen_(maxOpen) {}
  // Counts one more connection, waiting for StartWorkConn; false (nothing counted) when
  // `maxWaiting` are waiting already or `maxOpen` are open.
  bool admit();
  // The connection got StartWorkConn. REQUIRES: admitted, not yet started.
  void started();
  // The connection is over; `wasStarted` says whether started() was called for it.
  void ended(bool wasStarted);
  // Ends one waiting connection when more than `keep` are waiting (true: it is counted out,
  // don't call ended() for it). REQUIRES: admitted, not yet started.
  bool releaseIfSurplus(int keep);
  int waiting() const;
  int open() const;

 private:
  const int maxWaiting_, maxOpen_;
  mutable std::mutex mu_;
  int waiting_ = 0;  // guarded by mu_
  int open_ = 0;     // guarded by mu_, includes the waiting ones
};

struct WorkConnectionOptions {
  std::chrono::milliseconds startTimeout{10000};
  int pooled = 1;  // waiting connections exempt from startTimeout: the pool the login asked for
  LocalConnector connectLocal;  // empty: TCP to 127.0.0.1:localPort
  int localPort = 0;
};

// Copies bytes both ways between a stream and a socket until the socket's side ends (which
// closes the stream) or the stream breaks (which closes the socket). An end of stream from
// the tunnel only half-closes the socket, so the other side can still answer.
void relay(yamux::Stream& stream, TcpStream& socket);

// Runs on the calling thread (plus one helper thread while copying); returns when the
// connection is over. Failures are logged, never thrown. REQUIRES: `count.admit()` succeeded
// for this connection; it is ended here.
void serveWorkConnection(const std::shared_ptr<yamux::Stream>& stream, const std::string& runId,
                         const WorkConnectionOptions& opts, WorkConnectionCount& count);

}  // namespace wl::tunnel::native
