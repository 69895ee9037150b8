/*
 * Captures the JSON lines that wl::log emits through a replaceable sink, parses them with
 * Boost.JSON and compares keys, order, levels and text. A LogCapture has to exist before a test's
 * first log call, because the sink is one setting shared by the whole process; its destructor puts
 * an empty sink back. The tests cover key order, escaping, redirected std::clog output, concurrent
 * writers and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/log.hpp"

namespace {

class LogCapture {
 public:
  LogCapture() {
    // The lambda holds `this`, so the sink must be replaced before this object goes. It appends
    // without a lock, so the concurrent test also relies on the logger calling the sink for one
    // line at a time.
    wl::log::setSink([this](std::string_view l) { lines_.emplace_back(l); });
  }
  ~LogCapture() { wl::log::setSink({}); }
  std::vector<std::string> lines_;
};

TEST(Log, LineHasFixedKeysThenAttributesInCallOrder) {
  LogCapture cap;
  wl::log::error("server failed", {{"zeta", 1}, {"error", "boom \"x\""}, {"alpha", true}});
  ASSERT_EQ(cap.lines_.size(), 1u);
  const auto& line = cap.lines_[0];
  auto obj = boost::json::parse(line).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : obj) keys.emplace_back(kv.key());
  // Boost.JSON keeps keys in the order parsed; zeta before alpha shows that the attributes are not
  // sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "zeta", "error", "alpha"}));
  EXPECT_EQ(obj["level"], "ERROR");
  EXPECT_EQ(obj["msg"], "server failed");
  EXPECT_EQ(obj["error"], "boom \"x\"");
  std::string t(obj["time"].as_string());
  EXPECT_EQ(t.size(), 30u) << t;  // 2026-01-02T03:04:05.123456789Z
  EXPECT_EQ(t[19], '.');
  EXPECT_EQ(t.back(), 'Z');
}

TEST(Log, EveryControlCharacterQuoteAndBackslashRoundTrips) {
  std::string text = "a\"b\\c/";
  for (char c = 1; c < 0x20; ++c) text += c;
  LogCapture cap;
  wl::log::info(text, {{text, text}, {"n", 1.5}});
  ASSERT_EQ(cap.lines_.size(), 1u);
  // JSON must escape these bytes, and a raw newline would split the record. The explicit 4 is the
  // number of characters searched for.
  EXPECT_EQ(cap.lines_[0].find_first_of(std::string("\n\r\t\x01", 4)), std::string::npos);
  auto obj = boost::json::parse(cap.lines_[0]).as_object();
  EXPECT_EQ(std::string(obj["msg"].as_string()), text);
  EXPECT_EQ(std::string(obj[text].as_string()), text);
  EXPECT_EQ(obj["n"], 1.5);
}

TEST(Log, LevelsAndPlainTextRedirect) {
  LogCapture cap;
  wl::log::info("a");
  wl::log::warn("b");
  // Kept so that std::clog is restored before the first ASSERT, which could otherwise leave the
  // test with the redirect in place.
  auto* old = std::clog.rdbuf();
  wl::log::installAsDefault();
  std::clog << "plain text line" << std::endl;
  std::clog.rdbuf(old);
  ASSERT_EQ(cap.lines_.size(), 3u);
  EXPECT_EQ(boost::json::parse(cap.lines_[0]).at("level"), "INFO");
  EXPECT_EQ(boost::json::parse(cap.lines_[1]).at("level"), "WARN");
  auto third = boost::json::parse(cap.lines_[2]);
  EXPECT_EQ(third.at("level"), "INFO");
  EXPECT_EQ(third.at("msg"), "plain text line");
}

TEST(Log, ConcurrentLinesStayWhole) {
  LogCapture cap;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([i] {
      for (int j = 0; j < 200; ++j) wl::log::info("request", {{"n", i * 1000 + j}});
    });
  for (auto& t : ts) t.join();
  ASSERT_EQ(cap.lines_.size(), 800u);
  for (const auto& l : cap.lines_) EXPECT_NO_THROW(boost::json::parse(l)) << l;
}

}  // namespace

TEST(Log, InvalidUtf8IsWrittenAsReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A sequence cut short gives one replacement for all its bytes (E2 82 becomes one), while bytes
  // that cannot form a sequence give one each (ED A0 80 becomes three).
  const std::vector<Case> cases = {
      {"/caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80", "/caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
      {"/\xFF\xFE/a", "/" + r + r + "/a"},
      {"/\xC3", "/" + r},                      // cut off at the end
      {"/\xE2\x82\"", "/" + r + "\""},        // cut off before an ASCII quote
      {"/\xC0\xAF", "/" + r + r},              // overlong '/'
      {"/\xED\xA0\x80", "/" + r + r + r},      // a surrogate
      {"/\xF4\x90\x80\x80", "/" + r + r + r + r},  // above U+10FFFF
      {"\x80x", r + "x"},                      // a lone continuation byte
  };
  for (const auto& c : cases) {
    LogCapture cap;
    wl::log::info(c.in, {{c.in, c.in}, {"list", boost::json::array{boost::json::string(c.in)}}});
    ASSERT_EQ(cap.lines_.size(), 1u);
    boost::system::error_code ec;
    auto v = boost::json::parse(cap.lines_[0], ec);  // rejects invalid UTF-8
    ASSERT_FALSE(ec) << cap.lines_[0];
    const auto& obj = v.as_object();
    EXPECT_EQ(obj.at("msg"), c.out.c_str());
    EXPECT_EQ(obj.at(c.out), c.out.c_str());
    EXPECT_EQ(obj.at("list").as_array().at(0), c.out.c_str());
  }
}
