// A .env file's content through the parser the server reads its configuration with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)wl::parseDotEnv(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
