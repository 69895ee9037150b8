#pragma once
// A connected TCP socket as a ByteStream. Owns the descriptor; shutdown() wakes readers and
// writers blocked on it from any thread (that is how the client's stop() stays prompt).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

class TcpStream : public ByteStream {
 public:
  explicit TcpStream(int fd);  // takes ownership of a connected socket
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  std::size_t readSome(char* buf, std::size_t n) override;
  void writeAll(std::string_view data) override;
  void shutdown() override;
  // Half-close: the peer reads an end of stream, reading here goes on.
  void shutdownWrite();
  // Bounds each blocking read (zero: no bound); a read that times out throws StreamError.
  void setReadTimeout(std::chrono::milliseconds timeout);
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Resolves host and connects to the first address that answers within `timeout`, giving up
// early once `cancelled` (checked ten times a second) says so. Throws StreamError with the
// host, port and cause.
std::unique_ptr<TcpStream> connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                                      const std::function<bool()>& cancelled = {});

}  // namespace wl::tunnel::native
