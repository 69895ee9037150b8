#pragma once
// One work connection: the tunnel server asked for it (ReqWorkConn), the client opened a
// stream for it. It announces itself with NewWorkConn, waits (as long as the server keeps it
// pooled) for StartWorkConn, then copies bytes between the stream and this server's HTTP port
// on 127.0.0.1 until either side ends. One stream may carry several HTTP requests.
#include <memory>
#include <string>

#include "tunnel/native/tcp.hpp"
#include "tunnel/native/yamux.hpp"

namespace wl::tunnel::native {

// Runs on the calling thread (plus one helper thread while copying); returns when the
// connection is over. Failures are logged, never thrown.
// Copies bytes both ways between a stream and a socket until the socket's side ends (which
// closes the stream) or the stream breaks (which closes the socket). An end of stream from
// the tunnel only half-closes the socket, so the other side can still answer.
void relay(yamux::Stream& stream, TcpStream& socket);

void serveWorkConnection(const std::shared_ptr<yamux::Stream>& stream, const std::string& runId, int localPort);

}  // namespace wl::tunnel::native
