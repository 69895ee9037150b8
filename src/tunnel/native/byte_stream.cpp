/*
 * Collects short reads until the requested count has arrived; the string overload allocates the
 * full size first and fills it in place.
 */
#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

void readExact(ByteStream& s, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t k = s.readSome(buf + got, n - got);
    // An orderly end is still an error here, because bytes are owed. With n of 0 the stream is not
    // touched.
    if (k == 0) throw StreamError("connection closed in the middle of a message");
    got += k;
  }
}

std::string readExact(ByteStream& s, std::size_t n) {
  std::string out(n, '\0');
  readExact(s, out.data(), n);
  return out;
}

}  // namespace wl::tunnel::native
