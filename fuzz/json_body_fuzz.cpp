// A JSON request body through the bounded parser and the field readers handlers use.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "http/body_fields.hpp"
#include "http/json_body.hpp"

using namespace wl::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Body body(std::string(reinterpret_cast<const char*>(data), size));
  JsonBodyError error = JsonBodyError::None;
  // A smaller memory bound than production's, so the fuzzer also reaches the refusal.
  boost::json::value v = parseJsonBody(body, error, 1 << 20);
  if (error != JsonBodyError::None || !v.is_object()) return 0;
  const boost::json::object& o = v.as_object();
  for (const char* key : {"name", "lat", "day", "visible", "categories", "note"}) {
    try {
      (void)bodyText(o, key);
      (void)bodyNumber(o, key);
      (void)bodyInteger(o, key);
      (void)bodyInt32(o, key);
      (void)bodyBool(o, key);
      (void)bodyFlag(o, key);
      (void)bodyObject(o, key);
    } catch (const std::exception&) {
      // Refusals are HttpErrors; anything worse shows up as a sanitizer report.
    }
  }
  return 0;
}
