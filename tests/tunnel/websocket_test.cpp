/*
 * Checks WebSocket framing and the opening handshake byte by byte. One end of a socket pair goes
 * to WebSocketStream, while the test plays the other end with raw reads and writes. Where the
 * stream waits for an answer during the handshake, the raw end runs in a thread; otherwise its
 * bytes are written beforehand and wait in the socket.
 */
#include "tunnel/native/websocket.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tunnel/test_streams.hpp"

namespace wl::tunnel::native {
namespace {

using namespace std::string_literals;

TEST(TunnelWebSocket, AcceptKeyAndFramesMatchRfc6455Examples) {
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(ws::encodeFrame(ws::kText, "Hello", ""), "\x81\x05Hello"s);
  // The payload is XORed with the repeating four-byte mask: 'H' is 0x48, and 0x48 ^ 0x37 gives
  // 0x7f.
  EXPECT_EQ(ws::encodeFrame(ws::kText, "Hello", "\x37\xfa\x21\x3d"), "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s);
  // Lengths above 125 leave the second byte: 256 goes into 16 bits after 0x7e, and 65536 no longer
  // fits there, so it takes 64 bits after 0x7f.
  EXPECT_EQ(ws::encodeFrame(ws::kBinary, std::string(256, 'a'), "").substr(0, 4), "\x82\x7e\x01\x00"s);
  EXPECT_EQ(ws::encodeFrame(ws::kBinary, std::string(65536, 'a'), "").substr(0, 10),
            "\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s);
}

// Reads one HTTP head from the raw side.
std::string readHead(TcpStream& s) {
  // Reads byte by byte so that frames following the blank line stay in the socket. If the stream
  // ends early, the partial head is returned.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && s.readSome(&c, 1) == 1) head += c;
  return head;
}

std::string keyOf(const std::string& head) {
  // 19 is the length of the header name with its colon and space. The header has to be present.
  auto p = head.find("Sec-WebSocket-Key: ") + 19;
  return head.substr(p, head.find("\r\n", p) - p);
}

TEST(TunnelWebSocket, ClientUpgradesWithOriginAndSendsMaskedBinaryFrames) {
  auto [mine, raw] = test::socketPair();
  std::string head;
  // connect() blocks until the upgrade is answered, so the answer comes from another thread.
  std::thread server([&, &raw = raw] {
    head = readHead(*raw);
    // Answer, then in the same write: a fragmented text message, a ping between data and a close.
    raw->writeAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + webSocketAccept(keyOf(head)) + "\r\n\r\n" +
                  "\x01\x03" "abc"s + "\x89\x02hi"s + "\x80\x02" "de"s + ws::encodeFrame(ws::kBinary, "fgh", "\x01\x02\x03\x04") +
                  "\x88\x02\x03\xe8"s);
  });
  auto client = WebSocketStream::connect(std::move(mine), "tunnel.example", 7000);
  // After the join, head is complete and no longer written by the thread.
  server.join();
  EXPECT_EQ(head.rfind("GET /~!frp HTTP/1.1\r\n", 0), 0u) << head;
  for (const char* h : {"Host: tunnel.example:7000\r\n", "Upgrade: websocket\r\n", "Connection: Upgrade\r\n",
                        "Sec-WebSocket-Version: 13\r\n", "Origin: http://tunnel.example:7000\r\n"})
    EXPECT_NE(head.find(h), std::string::npos) << h;

  std::string got;
  char buf[64];
  // The pieces "abc", "de" and "fgh" come out as one byte stream. The close frame ends it, so
  // readSome returns 0.
  for (std::size_t k; (k = client->readSome(buf, sizeof buf)) > 0;) got.append(buf, k);
  EXPECT_EQ(got, "abcdefgh");

  // The ping was answered with a masked pong carrying its payload, and the close echoed.
  char frame[8];
  // Eight bytes are two of header, four of mask and two of payload.
  readExact(*raw, frame, 8);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x8a);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x82);
  std::string pong{static_cast<char>(frame[6] ^ frame[2]), static_cast<char>(frame[7] ^ frame[3])};
  EXPECT_EQ(pong, "hi");
  // The echoed close has the same size, as its payload is the two-byte status code.
  readExact(*raw, frame, 8);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x88);

  // Writing still works after the close was echoed, and goes out as one masked binary frame.
  client->writeAll("payload");
  readExact(*raw, frame, 6);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x82);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x80 | 7);
  std::string masked = readExact(*raw, 7);
  for (int i = 0; i < 7; ++i) masked[i] ^= frame[2 + i % 4];
  EXPECT_EQ(masked, "payload");
}

TEST(TunnelWebSocket, ClientRefusesAWrongAcceptKeyOrStatus) {
  // The first answer has the right status, but its accept value belongs to the sample key of the
  // first test, not to the key this client sent.
  const std::string answers[] = {
      "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
  };
  for (const auto& answer : answers) {
    auto [mine, raw] = test::socketPair();
    std::thread server([&, &raw = raw] {
      readHead(*raw);
      raw->writeAll(answer);
    });
    EXPECT_THROW(WebSocketStream::connect(std::move(mine), "h", 1), StreamError) << answer;
    // Joined within the loop, because the thread refers to this round's socket.
    server.join();
  }
}

TEST(TunnelWebSocket, ServerRefusesAnUpgradeWithoutOrigin) {
  auto [mine, raw] = test::socketPair();
  raw->writeAll("GET /~!frp HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // The refusal shows on both sides: the caller gets an exception and the peer a 403 response.
  EXPECT_THROW(WebSocketStream::accept(std::move(mine)), StreamError);
  EXPECT_EQ(readHead(*raw).rfind("HTTP/1.1 403", 0), 0u);
}

}  // namespace
}  // namespace wl::tunnel::native
