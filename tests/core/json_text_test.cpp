/*
 * Checks the JSON writer's number format, key order and string escaping. Expected texts are
 * compared exactly, and selected results are also parsed back to show that no value was lost.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json_text.hpp"

namespace json = boost::json;

TEST(JsonText, NumbersReadTheWayClientsWriteThem) {
  // Whole doubles lose their fraction, so 135.0 is written as "135". Others get as many digits as
  // reading back needs, which for 0.1 + 0.2 is 17. JSON has no NaN, so it becomes null.
  struct Case {
    json::value v;
    const char* text;
  } cases[] = {
      {135.7727, "135.7727"},  {34.9671, "34.9671"}, {0.0, "0"},          {-0.5, "-0.5"},
      {135.0, "135"},          {1e21, "1e+21"},      {1.5e-7, "1.5e-07"}, {0.1 + 0.2, "0.30000000000000004"},
      {json::value(-42), "-42"}, {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(wl::serializeJson(c.v), c.text);
  // Whatever is written parses back to the same value.
  for (double d : {135.7727, 1e-300, 6.02214076e23, 0.1}) {
    EXPECT_EQ(json::parse(wl::serializeJson(d)).to_number<double>(), d);
  }
}

TEST(JsonText, KeepsKeyOrderAndEscapesText) {
  json::object o;
  o["z"] = "a\"b\\c\n\x01";
  o["a"] = json::array{1, true, nullptr, "é"};
  // "z" stays ahead of "a" because members are written in insertion order, not sorted.
  EXPECT_EQ(wl::serializeJson(o), R"({"z":"a\"b\\c\n\u0001","a":[1,true,null,"é"]})");
  EXPECT_EQ(json::parse(wl::serializeJson(o)), json::value(o));
}

TEST(JsonText, EscapesEachTextInOnePass) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},                                  // DEL and slash as they are
      {"é 東京 🚲", "\"é 東京 🚲\""},                          // UTF-8 passes through
      {"\xff\xc3(", "\"\xff\xc3(\""},                          // invalid UTF-8: bytes kept as they are
      {"\"\\\"", R"("\"\\\"")"},
  };
  for (const auto& c : cases) {
    // The string starts with "x" to show that appendJsonString adds to what is there and does not
    // replace it.
    std::string out = "x";
    wl::appendJsonString(out, c.text);
    EXPECT_EQ(out, "x" + c.want);
  }
}
