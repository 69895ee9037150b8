#pragma once
// Byte streams for tunnel tests: an in-memory one, and both ends of a socket pair.
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "tunnel/native/tcp.hpp"

namespace wl::tunnel::native::test {

// Reads from a fixed input (then the end of stream), collects what is written.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::string input = "") : input_(std::move(input)) {}
  std::size_t readSome(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, input_.size() - pos_);
    std::copy_n(input_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  void writeAll(std::string_view data) override { written += data; }
  void shutdown() override {}
  std::string written;

 private:
  std::string input_;
  std::size_t pos_ = 0;
};

inline std::pair<std::unique_ptr<TcpStream>, std::unique_ptr<TcpStream>> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  return {std::make_unique<TcpStream>(fds[0]), std::make_unique<TcpStream>(fds[1])};
}

}  // namespace wl::tunnel::native::test
