/*
 * Turns JSON objects into length-prefixed control messages and back over a ByteStream, one message
 * per call. Reading leaves the stream at the start of the next message, except that a refused
 * length leaves the body unread.
 */
#include "tunnel/native/control_framing.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>

namespace wl::tunnel::native {

std::string encodeControl(char type, const boost::json::object& body) {
  std::string json = boost::json::serialize(body);
  std::string out;
  out.reserve(9 + json.size());
  out.push_back(type);
  auto len = static_cast<std::uint64_t>(json.size());
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xff));
  out += json;
  return out;
}

ControlMessage readControl(ByteStream& s) {
  char head[9];
  readExact(s, head, sizeof head);
  std::int64_t len = 0;
  // Without the unsigned cast a byte of 0x80 or more would sign-extend and overwrite the higher
  // bytes. Six zero bytes followed by 1 and 2 give 258.
  for (int i = 1; i < 9; ++i) len = (len << 8) | static_cast<unsigned char>(head[i]);
  // Refused before the body is allocated; a prefix with its top bit set shows up as a negative
  // length.
  if (len < 0 || static_cast<std::uint64_t>(len) > kMaxControlBody)
    throw StreamError("control: message body of " + std::to_string(len) + " bytes is over the limit");
  std::string json = readExact(s, static_cast<std::size_t>(len));
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) throw StreamError("control: message body is not a JSON object");
  return {head[0], std::move(v.as_object())};
}

void writeControl(ByteStream& s, char type, const boost::json::object& body) { s.writeAll(encodeControl(type, body)); }

std::string textField(const boost::json::object& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->value().is_string()) return "";
  return std::string(it->value().as_string());
}

}  // namespace wl::tunnel::native
