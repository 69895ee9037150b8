/*
 * Supplies what the storage backends share: convenience forms of upload and download, an in-memory
 * fallback for opening a blob, range arithmetic and the choice of backend. The conveniences go
 * through the virtual Upload and Get, so they work with whichever backend implements those.
 */
#include "storage/storage.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/local_storage.hpp"
#include "storage/r2_storage.hpp"

namespace wl::storage {

void Storage::Upload(std::string_view key, std::string_view bytes, std::string_view contentType) {
  std::size_t pos = 0;
  Upload(
      key,
      [&](char* buf, std::size_t len) {
        // pos never passes the size, so the subtraction cannot wrap; once all is copied n is 0,
        // which marks the end.
        const std::size_t n = std::min(len, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return n;
      },
      bytes.size(), contentType);
}

std::string Storage::GetAll(std::string_view key, std::string* contentType) {
  std::string out;
  const Fetched f = Get(key, std::nullopt, [&](std::string_view chunk) { out.append(chunk); });
  if (contentType) *contentType = f.contentType;
  return out;
}

namespace {

// A blob held in memory.
class HeldBlob : public BlobReader {
 public:
  HeldBlob(Fetched info, std::string bytes) : BlobReader(std::move(info)), bytes_(std::move(bytes)) {}
  std::size_t read(char* buf, std::size_t len) override {
    const std::size_t n = std::min(len, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<BlobReader> Storage::Open(std::string_view key, const std::optional<ByteRange>& range) {
  std::string bytes;
  // Get finishes before the reader is built, so a missing blob or bad range throws here and not
  // from read.
  Fetched info = Get(key, range, [&](std::string_view chunk) { bytes.append(chunk); });
  return std::make_unique<HeldBlob>(std::move(info), std::move(bytes));
}

Fetched readAll(BlobReader& reader, const Sink& sink) {
  Fetched out = reader.info();
  std::vector<char> buf(1 << 16);
  std::uint64_t sent = 0;
  while (sent < out.length) {
    // Capping the request at what is left keeps the sink from getting more than the announced
    // length.
    const std::size_t n = reader.read(buf.data(), std::min<std::uint64_t>(buf.size(), out.length - sent));
    if (n == 0) break;  // shrank while being read
    sink(std::string_view(buf.data(), n));
    sent += n;
  }
  out.length = sent;
  return out;
}

std::shared_ptr<Storage> openStorage(const Config& cfg) {
  if (!cfg.S3AccessKey.empty()) return std::make_shared<R2Storage>(cfg);
  return NewLocalStorage(cfg.DataDir);
}

std::pair<std::uint64_t, std::uint64_t> resolveRange(const ByteRange& r, std::uint64_t size) {
  if (!r.first) {
    if (r.suffix == 0 || size == 0) throw RangeNotSatisfiable(size);
    // A suffix longer than the blob means all of it: suffix 500 of 200 bytes gives {0, 200}.
    const std::uint64_t n = std::min(r.suffix, size);
    return {size - n, n};
  }
  if (*r.first >= size) throw RangeNotSatisfiable(size);
  // The check above ensures size is at least 1, so size - 1 cannot wrap. With first 100, last 999
  // and size 500, last becomes 499 and the result is {100, 400}.
  const std::uint64_t last = r.last ? std::min(*r.last, size - 1) : size - 1;
  return {*r.first, last - *r.first + 1};
}

}  // namespace wl::storage
