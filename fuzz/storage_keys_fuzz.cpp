// Storage keys through the local backend's path resolution: a key either is refused or names a
// file strictly inside the media folder, however it mixes slashes, dots and backslashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/local_storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wl::storage::LocalStorage storage("/srv/wandeloom/media");
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  std::string path;
  try {
    path = storage.resolvePath(key);
  } catch (const wl::storage::Error&) {
    return 0;  // refused
  }
  const std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
  if (normal.rfind("/srv/wandeloom/media/", 0) != 0 || normal.size() <= 21) std::abort();
  return 0;
}
