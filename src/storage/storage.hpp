#pragma once
// Blob storage: photos and videos as opaque blobs under relative, slash-separated keys
// ("photos/<trip>/<uuid>-thumb.jpg"). One backend is chosen at start (openStorage) and shared
// by every request thread; implementations keep no mutable state beyond what they guard
// themselves, so every operation may be called from any thread. Operations on different keys
// are independent; two uploads to one key race and the last completed write wins.
//
// Failures throw storage::Error, whose what() is the message to log and whose cause() is the
// text of the underlying failure (the "%w" of the message).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace wl::storage {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string cause = {})
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// Get of a byte range that starts at or past the end of the blob.
class RangeNotSatisfiable : public Error {
 public:
  explicit RangeNotSatisfiable(std::uint64_t size)
      : Error("range not satisfiable"), size_(size) {}
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_;
};

// Copies up to `len` bytes into `buf`; 0 at the end. Throws on a read failure.
using Reader = std::function<std::size_t(char* buf, std::size_t len)>;
// Receives a blob's bytes in order.
using Sink = std::function<void(std::string_view chunk)>;

// One byte range as HTTP writes it: "first-last", "first-" or the suffix "-length".
struct ByteRange {
  std::optional<std::uint64_t> first;  // absent: a suffix range
  std::optional<std::uint64_t> last;   // inclusive; absent: to the end (or suffix length in `suffix`)
  std::uint64_t suffix = 0;            // for a suffix range: how many bytes from the end
};

// What Get sent to its sink.
struct Fetched {
  std::string contentType;
  std::uint64_t totalSize = 0;  // the whole blob
  std::uint64_t offset = 0;     // first byte sent
  std::uint64_t length = 0;     // bytes sent
};

// A blob opened for reading, from its first byte in range to the last, in order. Owns what
// it holds open (a file, a transfer) until destroyed; one reader per thread at a time.
class BlobReader {
 public:
  explicit BlobReader(Fetched info) : info_(std::move(info)) {}
  virtual ~BlobReader() = default;
  // What the reader yields: `length` bytes from `offset` of a blob of `totalSize`.
  const Fetched& info() const { return info_; }
  // A descriptor of the file the bytes lie in (from info().offset), for sending them without
  // reading them into memory; -1 when they must be read.
  virtual int fileDescriptor() const { return -1; }
  // Copies the next bytes into `buf`; 0 at the end. Blocks until some arrive; throws Error.
  virtual std::size_t read(char* buf, std::size_t len) = 0;

 protected:
  Fetched info_;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Removes the blob; a key with no blob counts as removed.
  virtual void Delete(std::string_view key) = 0;
  // Streams the blob (or `range` of it, clipped to its end) to `sink` and says what was sent.
  // A missing blob fails with Error; a range starting past the end with RangeNotSatisfiable
  // before anything is sent.
  virtual Fetched Get(std::string_view key, const std::optional<ByteRange>& range,
                      const Sink& sink) = 0;
  // Opens the blob (or `range` of it, clipped to its end) for reading; fails as Get does,
  // before any byte is read. Both backends stream; the default (for stand-ins) holds the
  // blob in memory.
  virtual std::unique_ptr<BlobReader> Open(std::string_view key, const std::optional<ByteRange>& range);
  // The address under which the backend publishes `key` (no check that it is reachable).
  virtual std::string PublicURL(std::string_view key) const = 0;
  // Stores exactly `size` bytes read from `body` under `key`, replacing what was there.
  virtual void Upload(std::string_view key, const Reader& body, std::uint64_t size,
                      std::string_view contentType) = 0;

  // Conveniences over the operations above.
  void Upload(std::string_view key, std::string_view bytes, std::string_view contentType);
  std::string GetAll(std::string_view key, std::string* contentType = nullptr);
};

// The backend the configuration asks for: the S3-compatible bucket when S3AccessKey is set,
// else local files under DataDir/media. Throws Error ("create media dir: …") when the local
// folder cannot be made; the S3 backend never fails here.
std::shared_ptr<Storage> openStorage(const Config& cfg);

// The byte range a request asked for, resolved against a blob of `size` bytes: the first
// byte and the count. Throws RangeNotSatisfiable when it starts at or past the end (or is an
// empty suffix).
std::pair<std::uint64_t, std::uint64_t> resolveRange(const ByteRange& r, std::uint64_t size);

// Reads `reader` to its end into `sink`; what was sent (length cut short if the blob shrank).
Fetched readAll(BlobReader& reader, const Sink& sink);

}  // namespace wl::storage
