// Photo bytes through the EXIF reader: whatever the file holds, a position is finite and every
// tag value is valid UTF-8 without NUL (PostgreSQL's jsonb refuses either).
#include <boost/json.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "photo/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const wl::photo::ExifInfo info = wl::photo::extractExif(bytes);
  if (info.lat && !std::isfinite(*info.lat)) std::abort();
  if (info.lng && !std::isfinite(*info.lng)) std::abort();
  if (info.tags) {
    for (const auto& tag : *info.tags) {
      const auto& value = tag.value().as_string();
      if (std::string_view(value).find('\0') != std::string_view::npos) std::abort();
    }
    boost::system::error_code ec;
    (void)boost::json::parse(boost::json::serialize(*info.tags), ec);  // refuses invalid UTF-8
    if (ec) std::abort();
  }
  (void)wl::photo::parseExifTime(bytes);
  return 0;
}
