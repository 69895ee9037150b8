#include "storage/storage.hpp"

#include <algorithm>
#include <cstring>

#include "storage/local_storage.hpp"
#include "storage/r2_storage.hpp"

namespace wl::storage {

void Storage::Upload(std::string_view key, std::string_view bytes, std::string_view contentType) {
  std::size_t pos = 0;
  Upload(
      key,
      [&](char* buf, std::size_t len) {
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

std::shared_ptr<Storage> openStorage(const Config& cfg) {
  if (!cfg.S3AccessKey.empty()) return std::make_shared<R2Storage>(cfg);
  return NewLocalStorage(cfg.DataDir);
}

std::pair<std::uint64_t, std::uint64_t> resolveRange(const ByteRange& r, std::uint64_t size) {
  if (!r.first) {
    if (r.suffix == 0 || size == 0) throw RangeNotSatisfiable(size);
    const std::uint64_t n = std::min(r.suffix, size);
    return {size - n, n};
  }
  if (*r.first >= size) throw RangeNotSatisfiable(size);
  const std::uint64_t last = r.last ? std::min(*r.last, size - 1) : size - 1;
  return {*r.first, last - *r.first + 1};
}

}  // namespace wl::storage
