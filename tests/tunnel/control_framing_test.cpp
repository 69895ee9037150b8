/*
 * Pins the byte layout of control messages and the frames readControl() must refuse. Encoding is
 * compared with literal bytes, so a mistake shared by writer and reader cannot cancel out. Reading
 * then runs over in-memory streams, first with encodeControl() output and then with frames built
 * by hand.
 */
#include "tunnel/native/control_framing.hpp"

#include <gtest/gtest.h>

#include "tunnel/test_streams.hpp"

namespace wl::tunnel::native {
namespace {

using namespace std::string_literals;

TEST(TunnelControlFraming, FramesAreTypeByteBigEndianInt64LengthAndJson) {
  // The s suffix keeps the embedded zero bytes, at which a plain C string would end.
  EXPECT_EQ(encodeControl(msg::kReqWorkConn, {}), "r\0\0\0\0\0\0\0\x02{}"s);
  std::string body = R"({"proxy_name":"trip","proxy_type":"http","subdomain":"trip"})";
  std::string frame = encodeControl(msg::kNewProxy, {{"proxy_name", "trip"}, {"proxy_type", "http"}, {"subdomain", "trip"}});
  // The body is 60 bytes, hence 0x3c. Keys must keep their insertion order for this to match.
  EXPECT_EQ(frame, "p\0\0\0\0\0\0\0\x3c"s + body);
  // A body long enough to need the second length byte.
  std::string big(300, 'x');
  // 300 characters plus the 8 of {"v":""} make 308, which is 0x0134.
  EXPECT_EQ(encodeControl(msg::kLogin, {{"v", big}}).substr(0, 9), "o\0\0\0\0\0\0\x01\x34"s);
}

TEST(TunnelControlFraming, ReadsWhatItWritesAndRefusesBadFrames) {
  test::MemoryStream two(encodeControl(msg::kLoginResp, {{"version", "0.70.1"}, {"run_id", "abc"}}) +
                         encodeControl(msg::kPong, {}));
  ControlMessage first = readControl(two);
  EXPECT_EQ(first.type, msg::kLoginResp);
  EXPECT_EQ(textField(first.body, "run_id"), "abc");
  EXPECT_EQ(textField(first.body, "missing"), "");
  EXPECT_EQ(readControl(two).type, msg::kPong);
  EXPECT_THROW(readControl(two), StreamError);  // the end of the stream

  // Takes the length apart from the body, so a frame can lie about its size.
  auto frameWithLength = [](std::uint64_t len, std::string body) {
    std::string f = "1";
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((len >> shift) & 0xff));
    return f + body;
  };
  // The wrapper {"a":""} takes 8 bytes, so the whole body is exactly kMaxControlBody long, the
  // largest size accepted.
  std::string atLimit = R"({"a":")" + std::string(kMaxControlBody - 8, 'x') + R"("})";
  ASSERT_EQ(atLimit.size(), kMaxControlBody);
  test::MemoryStream ok(frameWithLength(atLimit.size(), atLimit));
  EXPECT_NO_THROW(readControl(ok));
  // In turn: one byte over the limit, a negative length, JSON that is not an object, text that is
  // not JSON, and 10 bytes announced with 2 present.
  const std::string refused[] = {
      frameWithLength(kMaxControlBody + 1, std::string(kMaxControlBody + 1, ' ')),
      frameWithLength(0x8000000000000000ull, ""),  // negative as int64
      frameWithLength(2, "[]"),
      frameWithLength(3, "{x}"),
      frameWithLength(10, "{}"),  // truncated
  };
  for (const auto& bytes : refused) {
    test::MemoryStream s(bytes);
    EXPECT_THROW(readControl(s), StreamError) << bytes.substr(9);
  }
}

}  // namespace
}  // namespace wl::tunnel::native
