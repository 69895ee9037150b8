/*
 * Drives yamux sessions through a socket pair and checks the frames they exchange. In most tests a
 * RawPeer writes and reads single frames by hand, so the order of its next() calls is part of what
 * is checked: an unexpected frame in between makes the comparison fail. The last test joins two
 * real sessions instead and compares echoed data under load.
 */
#include "tunnel/native/yamux.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tunnel/test_streams.hpp"

namespace wl::tunnel::native::yamux {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

TEST(TunnelYamux, HeadersAreTwelveBigEndianBytes) {
  struct Case {
    Header h;
    std::string bytes;
  };
  // The bytes are version, type, two of flags, four of stream id and four of length. The last
  // field is a byte count for data, an increment for window updates, an echoed value for pings and
  // a reason code for GoAway.
  const Case cases[] = {
      {{Type::kWindowUpdate, kSyn, 1, 0}, "\x00\x01\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00"s},
      {{Type::kData, kFin, 3, 5}, "\x00\x00\x00\x04\x00\x00\x00\x03\x00\x00\x00\x05"s},
      {{Type::kPing, kAck, 0, 0x12345678}, "\x00\x02\x00\x02\x00\x00\x00\x00\x12\x34\x56\x78"s},
      {{Type::kGoAway, 0, 0, kProtocolError}, "\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"s},
      {{Type::kWindowUpdate, kRst, 0x01020304, 0x00040000}, "\x00\x01\x00\x08\x01\x02\x03\x04\x00\x04\x00\x00"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeHeader(c.h), c.bytes);
    char raw[kHeaderSize];
    c.bytes.copy(raw, kHeaderSize);
    EXPECT_EQ(decodeHeader(raw), c.h);
  }
  // The first header has version 1 instead of 0; the second has type 4, one past GoAway.
  for (std::string bad : {"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s, "\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s}) {
    char raw[kHeaderSize];
    bad.copy(raw, kHeaderSize);
    EXPECT_THROW(decodeHeader(raw), StreamError);
  }
}

// The far end of a session, speaking frames by hand.
struct RawPeer {
  std::unique_ptr<TcpStream> io;
  // The length field is sent as given, not derived from the payload, so the caller must keep the
  // two in step.
  void send(Header h, std::string payload = "") { io->writeAll(encodeHeader(h) + payload); }
  Header next(std::string* payload = nullptr) {
    char raw[kHeaderSize];
    readExact(*io, raw, kHeaderSize);
    Header h = decodeHeader(raw);
    // Only data frames have a body. For the other types length is a plain value, and reading that
    // many bytes would block or swallow the next frames.
    std::string body = h.type == Type::kData ? readExact(*io, h.length) : "";
    if (payload) *payload = body;
    return h;
  }
};

struct Pair {
  std::unique_ptr<Session> session;
  RawPeer peer;
};

Pair clientSession(SessionOptions opts = {}) {
  auto [mine, raw] = test::socketPair();
  // Replaces the default interval with zero to keep keep-alive pings out of the frames that tests
  // read one by one. A test that wants pings has to set an interval other than the default.
  opts.keepAliveInterval = opts.keepAliveInterval == SessionOptions{}.keepAliveInterval ? 0ms : opts.keepAliveInterval;
  return {std::make_unique<Session>(std::move(mine), opts), RawPeer{std::move(raw)}};
}

TEST(TunnelYamux, ClientOpensOddStreamsAndAnswersPings) {
  auto [session, peer] = clientSession();
  auto a = session->open();
  auto b = session->open();
  // Stream ids on the client side are odd and go up by two; the peer uses even ones, such as 2
  // below.
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kSyn, 1, 0}));
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kSyn, 3, 0}));
  peer.send({Type::kPing, kSyn, 0, 77});
  EXPECT_EQ(peer.next(), (Header{Type::kPing, kAck, 0, 77}));

  // A stream the server opens is acknowledged and accepted; its data and FIN arrive in order.
  peer.send({Type::kWindowUpdate, kSyn, 2, 0});
  peer.send({Type::kData, kFin, 2, 5}, "hello");
  auto in = session->accept();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id(), 2u);
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kAck, 2, 0}));
  EXPECT_EQ(readExact(*in, 5), "hello");
  char c;
  // The FIN ends just the reading direction: the stream can still send "x" and then close its own
  // side.
  EXPECT_EQ(in->readSome(&c, 1), 0u);
  in->writeAll("x");
  std::string payload;
  EXPECT_EQ(peer.next(&payload), (Header{Type::kData, 0, 2, 1}));
  EXPECT_EQ(payload, "x");
  in->closeWrite();
  // Closing the write side has no data to send, so the FIN travels on a window update of zero.
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kFin, 2, 0}));
}

TEST(TunnelYamux, SenderStopsAtTheWindowUntilTheReceiverGrantsMore) {
  auto [session, peer] = clientSession();
  auto s = session->open();
  peer.next();  // SYN
  // More than the initial window and the first grant together, so the writer has to stop twice.
  // With yamux's standard window of 256 KiB, 244 KiB remain after the 100 KiB grant.
  const std::size_t total = 600 * 1024;
  // writeAll blocks once the window is used up, so it runs apart from the thread that grants more.
  auto writer = std::async(std::launch::async, [&, s = s] { s->writeAll(std::string(total, 'z')); });

  std::size_t got = 0;
  while (got < kInitialWindow) got += peer.next().length;
  EXPECT_EQ(got, kInitialWindow);
  // Nothing more may come until we grant it.
  EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
  // The read timeout turns silence into a StreamError. It is set back afterwards so that the later
  // reads can wait for data.
  peer.io->setReadTimeout(200ms);
  char probe;
  EXPECT_THROW(peer.io->readSome(&probe, 1), StreamError);
  peer.io->setReadTimeout(0ms);

  peer.send({Type::kWindowUpdate, 0, 1, 100 * 1024});
  std::size_t second = 0;
  while (second < 100 * 1024) second += peer.next().length;
  EXPECT_EQ(second, 100 * 1024u);
  // 1 MiB is more than what remains, so the writer can finish.
  peer.send({Type::kWindowUpdate, 0, 1, 1 << 20});
  while (got + second < total) second += peer.next().length;
  EXPECT_EQ(got + second, total);
  // Passes on an exception thrown in the writer.
  writer.get();
}

TEST(TunnelYamux, ReceiverGrantsConsumedBytesAndRefusesOverruns) {
  auto [session, peer] = clientSession();
  auto s = session->open();
  peer.next();  // SYN
  peer.send({Type::kWindowUpdate, kAck, 1, 0});
  peer.send({Type::kData, 0, 1, kInitialWindow}, std::string(kInitialWindow, 'a'));
  // Reading half of the window earns an update of at least that much.
  readExact(*s, kInitialWindow / 2);
  // The initial window was filled completely, so update.length is all the peer may still send. One
  // byte more, as sent below, overruns it.
  Header update = peer.next();
  EXPECT_EQ(update.type, Type::kWindowUpdate);
  EXPECT_EQ(update.streamId, 1u);
  EXPECT_GE(update.length, kInitialWindow / 2);

  // More than the granted window is a protocol error: GoAway, then the session ends.
  peer.send({Type::kData, 0, 1, update.length + 1}, std::string(update.length + 1, 'b'));
  EXPECT_EQ(peer.next(), (Header{Type::kGoAway, 0, 0, kProtocolError}));
  EXPECT_TRUE(session->waitClosed(5s));
  EXPECT_THROW(session->open(), StreamError);
}

TEST(TunnelYamux, SessionThatAcceptsNoStreamsResetsThePeersOnes) {
  SessionOptions opts;
  opts.acceptStreams = false;
  auto [session, peer] = clientSession(opts);
  peer.send({Type::kWindowUpdate, kSyn, 2, 0});
  peer.send({Type::kData, 0, 2, 5}, "hello");  // late frames of the refused stream are dropped
  // This SYN comes on a data frame, so the session must also skip the five payload bytes to find
  // the next header.
  peer.send({Type::kData, kSyn, 4, 5}, "hello");
  // The two resets follow directly on each other: the late data on stream 2 gets no second reset.
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kRst, 2, 0}));
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kRst, 4, 0}));
  EXPECT_FALSE(session->isClosed());
  auto mine = session->open();  // our own streams go on
  EXPECT_EQ(peer.next(), (Header{Type::kWindowUpdate, kSyn, 1, 0}));
}

TEST(TunnelYamux, WindowUpdateOverflowingTheSendWindowEndsTheSession) {
  auto [session, peer] = clientSession();
  auto s = session->open();
  peer.next();  // SYN
  // Added to the initial window this gives 0xffffffff, the largest 32-bit value; the further
  // increment of 1 would wrap it to 0.
  peer.send({Type::kWindowUpdate, kAck, 1, 0xffffffffu - kInitialWindow});  // exactly the maximum
  peer.send({Type::kWindowUpdate, 0, 1, 1});
  EXPECT_EQ(peer.next(), (Header{Type::kGoAway, 0, 0, kProtocolError}));
  EXPECT_TRUE(session->waitClosed(5s));
}

TEST(TunnelYamux, GoAwayStopsNewStreamsAndUnansweredPingEndsSession) {
  // Declared before the session so that it outlives the callback that refers to it.
  std::promise<std::uint32_t> code;
  SessionOptions opts;
  opts.onGoAway = [&](std::uint32_t c) { code.set_value(c); };
  auto [session, peer] = clientSession(opts);
  auto open = session->open();
  peer.send({Type::kGoAway, 0, 0, kInternalError});
  // Waiting for the code also makes sure the GoAway has been handled before open() is tried.
  EXPECT_EQ(code.get_future().get(), kInternalError);
  EXPECT_THROW(session->open(), StreamError);
  open->writeAll("still fine");  // streams already open go on

  SessionOptions ka;
  ka.keepAliveInterval = 50ms;
  ka.keepAliveTimeout = 100ms;
  auto [quiet, silent] = clientSession(ka);
  // The ping is read but left unanswered, so the timeout runs out.
  EXPECT_EQ(silent.next().type, Type::kPing);
  EXPECT_TRUE(quiet->waitClosed(5s));
  EXPECT_NE(quiet->closeReason().find("keep-alive"), std::string::npos);

  auto [alive, answering] = clientSession(ka);
  // Three answered rounds at 50 ms go past the 100 ms timeout of the first ping, so a session that
  // ignored the answers would have time to close.
  for (int i = 0; i < 3; ++i) {
    Header ping = answering.next();
    answering.send({Type::kPing, kAck, 0, ping.length});
  }
  EXPECT_FALSE(alive->isClosed());
}

// Two sessions back to back under load: several streams echo megabytes at once.
TEST(TunnelYamux, ManyStreamsCarryLargeTransfersIntact) {
  auto [a, b] = test::socketPair();
  SessionOptions server;
  // The two ends need opposite roles, as the role decides whether stream ids are odd or even.
  server.client = false;
  Session client(std::move(a), SessionOptions{});
  Session far(std::move(b), server);
  std::vector<std::thread> echo;
  std::thread acceptor([&] {
    while (auto s = far.accept()) {
      // The copy of s keeps the stream alive after the loop has moved on to the next one.
      echo.emplace_back([s] {
        char buf[8192];
        for (std::size_t k; (k = s->readSome(buf, sizeof buf)) > 0;) s->writeAll(std::string_view(buf, k));
        s->closeWrite();
      });
    }
  });
  constexpr int kStreams = 6;
  constexpr std::size_t kBytes = 3 << 20;
  std::vector<std::future<bool>> results;
  for (int i = 0; i < kStreams; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      auto s = client.open();
      std::string data(kBytes, '\0');
      // The pattern is shifted by the stream's number, so bytes that end up in the wrong stream
      // show in the comparison.
      for (std::size_t j = 0; j < kBytes; ++j) data[j] = static_cast<char>((j * 31 + i) & 0xff);
      // Writing and reading run at the same time. Sending all 3 MiB first would stall: the echo
      // fills the window towards this side, stops reading, and then the writer gets no more window
      // either.
      std::thread w([&] {
        s->writeAll(data);
        s->closeWrite();
      });
      std::string back;
      char buf[16384];
      for (std::size_t k; (k = s->readSome(buf, sizeof buf)) > 0;) back.append(buf, k);
      w.join();
      return back == data;
    }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
  // Closing makes accept() return null, which ends the acceptor. Only after its join does the echo
  // list stop growing, so the echo threads are joined last. The results are collected before, as
  // closing would cut running transfers short.
  far.close();
  acceptor.join();
  for (auto& t : echo) t.join();
}

}  // namespace
}  // namespace wl::tunnel::native::yamux
