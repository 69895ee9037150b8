#pragma once
// A bare TCP connection for tests that must send a request piece by piece, stop half-way, or
// watch the server close: what a well-behaved HTTP client cannot do. Every blocking call has
// a generous guard so a server that never answers fails the test instead of hanging it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace wl::test {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and header fields
  std::string body;
  bool hasHeader(const std::string& line) const { return head.find(line) != std::string::npos; }
};

class RawConnection {
 public:
  static constexpr int kGuardMs = 10000;

  explicit RawConnection(unsigned short port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval tv{kGuardMs / 1000, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server has closed or reset the connection.
  bool send(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Closes the sending side (the server reads the end of the stream); answers still arrive.
  void closeWrite() { ::shutdown(fd_, SHUT_WR); }

  // Sends `total` filler bytes in 1 MiB pieces; returns how many went out before the server
  // closed (or `total`).
  std::uint64_t sendFiller(std::uint64_t total) {
    const std::string piece(1 << 20, 'x');
    std::uint64_t sent = 0;
    while (sent < total) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - sent));
      if (!send(piece.substr(0, n))) break;
      sent += n;
    }
    return sent;
  }

  // Reads one response (Content-Length framed, or to the end when it has none). Status 0 when
  // the connection ended or the guard ran out before a status line arrived.
  RawResponse readResponse() {
    RawResponse res;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return res;
    }
    res.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    res.status = std::stoi(res.head.substr(9, 3));
    auto cl = lower(res.head).find("\r\ncontent-length:");
    if (cl == std::string::npos) {
      while (fill()) {
      }
      res.body = std::move(buffer_);
      buffer_.clear();
      return res;
    }
    std::size_t length = std::stoul(res.head.substr(cl + 17));
    while (buffer_.size() < length && fill()) {
    }
    res.body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
    return res;
  }

  // Reads up to the end of a response's head and returns it (status line and header fields);
  // the body stays unread. Empty when the connection ended or the guard ran out first.
  std::string readHead() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return {};
    }
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    return head;
  }

  // Reads and drops data until the server closes; false if it is still open after `guardMs`.
  bool waitClosed(int guardMs = kGuardMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

  // Reads everything until the server closes (or the guard runs out); returns the byte count.
  std::uint64_t drain() {
    std::uint64_t total = buffer_.size();
    buffer_.clear();
    while (fill()) {
      total += buffer_.size();
      buffer_.clear();
    }
    return total;
  }

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace wl::test
