#pragma once
// Blobs as files under one base folder (the data directory's "media"). Keys are cleaned
// lexically and refused when they would leave the base folder (resolvePath). The content type
// is not stored: Get and Open report one guessed from the key's extension, which may come
// from a name a user chose, so it must never be what media is served with. A failed Upload may leave a partly
// written file under its key. Thread-safe (no state beyond the base path).
#include <string>
#include <string_view>

#include "storage/storage.hpp"

namespace wl::storage {

class LocalStorage : public Storage {
 public:
  // REQUIRES: `baseDir` exists (NewLocalStorage makes it).
  explicit LocalStorage(std::string baseDir) : baseDir_(std::move(baseDir)) {}

  void Delete(std::string_view key) override;
  Fetched Get(std::string_view key, const std::optional<ByteRange>& range, const Sink& sink) override;
  // The reader offers the open file's descriptor.
  std::unique_ptr<BlobReader> Open(std::string_view key, const std::optional<ByteRange>& range) override;
  std::string PublicURL(std::string_view key) const override;
  void Upload(std::string_view key, const Reader& body, std::uint64_t size,
              std::string_view contentType) override;
  using Storage::Upload;

  // The file path of `key`; throws Error "empty storage key" or "invalid storage key: %q".
  std::string resolvePath(std::string_view key) const;
  const std::string& baseDir() const { return baseDir_; }

 private:
  std::string baseDir_;
};

// LocalStorage in `dataDir`/media, made with its missing parents (0755). Throws Error
// "create media dir: %w".
std::unique_ptr<LocalStorage> NewLocalStorage(const std::string& dataDir);

// Lexical clean of a slash path: repeated separators collapsed, "." removed, ".." resolved
// against the element before it ("" becomes ".").
std::string cleanPath(std::string_view path);
// The registered content type of a file name's extension, or "application/octet-stream".
std::string contentTypeForName(std::string_view name);

}  // namespace wl::storage
