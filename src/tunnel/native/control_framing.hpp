#pragma once
// Control messages as the tunnel server frames them: one type byte, the body length as a
// big-endian signed 64-bit integer, then the JSON body (snake_case keys, empty fields left
// out by the sender). Bodies over 10,240 bytes are refused, as the server refuses them.
#include <boost/json/object.hpp>
#include <string>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

namespace msg {
inline constexpr char kLogin = 'o';
inline constexpr char kLoginResp = '1';
inline constexpr char kNewProxy = 'p';
inline constexpr char kNewProxyResp = '2';
inline constexpr char kCloseProxy = 'c';
inline constexpr char kNewWorkConn = 'w';
inline constexpr char kReqWorkConn = 'r';
inline constexpr char kStartWorkConn = 's';
inline constexpr char kPing = 'h';
inline constexpr char kPong = '4';
}  // namespace msg

inline constexpr std::size_t kMaxControlBody = 10240;

struct ControlMessage {
  char type = 0;
  boost::json::object body;
};

std::string encodeControl(char type, const boost::json::object& body);
// Throws StreamError on a broken stream, a body over the limit or a body that is not a JSON
// object. Types this client does not know are returned as they are; the caller skips them.
ControlMessage readControl(ByteStream& s);
void writeControl(ByteStream& s, char type, const boost::json::object& body);

// A text field of a message body; empty when absent or not a string.
std::string textField(const boost::json::object& body, std::string_view key);

}  // namespace wl::tunnel::native
