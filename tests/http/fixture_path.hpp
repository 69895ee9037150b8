#pragma once
// Locates files under tests/http/fixtures. __FILE__ may be relative to the build directory
// when the compiler cache rewrote paths; the test executable lives in that directory.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace wl::test {

inline std::string readFixture(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path here = fs::path(__FILE__).parent_path();
  if (here.is_relative()) here = fs::read_symlink("/proc/self/exe").parent_path() / here;
  std::ifstream in(here / "fixtures" / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace wl::test
