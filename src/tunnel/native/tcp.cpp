/*
 * Connects to a host by trying its resolved addresses in turn, and wraps the resulting descriptor
 * as a blocking ByteStream. The connect phase runs non-blocking so that it can be timed and
 * cancelled; the descriptor is switched back before a TcpStream takes it over, to close it in its
 * destructor. Failures to resolve, connect, read or write surface as StreamError with a cause.
 */
#include "tunnel/native/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace wl::tunnel::native {

TcpStream::TcpStream(int fd) : fd_(fd) {
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpStream::~TcpStream() { ::close(fd_); }

std::size_t TcpStream::readSome(char* buf, std::size_t n) {
  for (;;) {
    ssize_t k = ::recv(fd_, buf, n, 0);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno == EINTR) continue;
    // On a blocking socket this means that the limit set by setReadTimeout has passed.
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw StreamError("tcp: read timed out");
    throw StreamError(std::string("tcp: read failed: ") + std::strerror(errno));
  }
}

void TcpStream::writeAll(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process.
    ssize_t k = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      throw StreamError(std::string("tcp: write failed: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(k));
  }
}

void TcpStream::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

void TcpStream::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void TcpStream::setReadTimeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

namespace {

// Non-blocking connect bounded by poll, then back to blocking mode.
int connectWithin(const addrinfo* ai, std::chrono::milliseconds timeout, const std::function<bool()>& cancelled,
                  std::string& why) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Waiting in 100 ms slices lets cancelled() be asked between them; one long poll would hold
      // up a stop until the deadline.
      rc = ::poll(&p, 1, 100);
      if (rc != 0) break;
      bool stop = cancelled && cancelled();
      if (stop || std::chrono::steady_clock::now() >= deadline) {
        why = stop ? "cancelled" : "connect timed out";
        ::close(fd);
        return -1;
      }
    }
    // poll also returns when the connect has failed, so SO_ERROR has to tell success from refusal.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (rc < 0 || err != 0) {
      why = std::strerror(rc < 0 ? errno : err);
      ::close(fd);
      return -1;
    }
  } else if (rc < 0) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

}  // namespace

std::unique_ptr<TcpStream> connectTcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                                      const std::function<bool()>& cancelled) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string where = host + ":" + std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) throw StreamError("tcp: cannot resolve " + where + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, ::freeaddrinfo);
  std::string why = "no address";
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Each address gets the full timeout: three silent ones at 10 s take about 30 s. A failure
    // overwrites `why`, so the final error names the last cause.
    int fd = connectWithin(ai, timeout, cancelled, why);
    if (fd >= 0) return std::make_unique<TcpStream>(fd);
  }
  throw StreamError("tcp: cannot connect to " + where + ": " + why);
}

}  // namespace wl::tunnel::native
