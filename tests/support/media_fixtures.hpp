#pragma once
// Test images under tests/photo/fixtures (made by make-fixtures.sh with ImageMagick and
// exiftool) and multipart/form-data bodies to upload them with.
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
