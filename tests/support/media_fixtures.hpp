#pragma once
// Test images under tests/photo/fixtures (made by make-fixtures.sh with ImageMagick and
// exiftool), PNGs that only claim a size, and multipart/form-data bodies to upload them with.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wl::test {

inline std::string readMediaFixture(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path here = fs::path(__FILE__).parent_path();
  if (here.is_relative()) here = fs::read_symlink("/proc/self/exe").parent_path() / here;
  std::ifstream in(here / ".." / "photo" / "fixtures" / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A PNG whose header says w × h (8-bit grey) followed by `zeroBytes` of zero pixel data
// (stored deflate blocks), far less than the header promises: enough for anything that reads
// only the header, a truncated image for anything that decodes.
inline std::string pngWithSize(std::uint32_t w, std::uint32_t h, std::size_t zeroBytes = 0) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : typed) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(~crc);
  };
  std::string idat = "\x78\x01";
  do {  // non-final stored blocks of at most 65,535 bytes: the stream never ends
    const std::size_t n = std::min<std::size_t>(zeroBytes, 65535);
    idat += std::string{0, static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
                        static_cast<char>(~n & 0xFF), static_cast<char>((~n >> 8) & 0xFF)};
    idat += std::string(n, '\0');
    zeroBytes -= n;
  } while (zeroBytes > 0);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\0\0\0\0", 5)) +
         chunk("IDAT", idat) + chunk("IEND", "");
}

struct MultipartBody {
  std::string body;
  std::string contentType;
};

// A form with the text `fields` and, unless `fileName` is empty, the file part "file".
inline MultipartBody multipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string& fileName, const std::string& bytes,
                                   const std::string& fileField = "file") {
  const std::string boundary = "----wandeloomTestBoundary7MA4YWxkTrZu0gW";
  std::string b;
  for (const auto& [k, v] : fields) {
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  }
  if (!fileName.empty()) {
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" +
         fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  }
  b += "--" + boundary + "--\r\n";
  return {b, "multipart/form-data; boundary=" + boundary};
}

}  // namespace wl::test
