#pragma once
// The one interface every layer of the tunnel client stacks on: TCP, TLS, WebSocket, yamux
// streams and the encrypted control stream all read and write bytes the same way, so the
// transports combine in any order the server expects.
//
// Threads: one thread may read while another writes; two concurrent readers (or writers) are
// not allowed unless a class says so. shutdown() may be called from any thread at any time.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wl::tunnel::native {

// A broken or closed connection; the text says which layer and why.
struct StreamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte, at most n; 0 means the peer ended the stream in order.
  // Throws StreamError on failure or after shutdown().
  virtual std::size_t readSome(char* buf, std::size_t n) = 0;
  // Writes everything or throws StreamError.
  virtual void writeAll(std::string_view data) = 0;
  // Wakes every blocked call and makes later ones fail; safe to repeat.
  virtual void shutdown() = 0;
};

// Passes calls to a stream owned elsewhere, so an owner can keep the bottom of a stack of
// layers (and its descriptor) alive longer than the layers above it.
class BorrowedStream : public ByteStream {
 public:
  explicit BorrowedStream(ByteStream& inner) : inner_(inner) {}
  std::size_t readSome(char* buf, std::size_t n) override { return inner_.readSome(buf, n); }
  void writeAll(std::string_view data) override { inner_.writeAll(data); }
  void shutdown() override { inner_.shutdown(); }

 private:
  ByteStream& inner_;
};

// Reads exactly n bytes; an end of stream before that is a StreamError.
void readExact(ByteStream& s, char* buf, std::size_t n);
std::string readExact(ByteStream& s, std::size_t n);

}  // namespace wl::tunnel::native
