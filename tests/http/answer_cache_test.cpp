// The kept-answer cache's own bookkeeping: its memory bound in bytes and what it evicts.
// (What it replays through the API, and when, is tested in tests/api_trips.)
#include "http/answer_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wl::http {
namespace {

Response answerOf(std::size_t bodyBytes) { return Response::bytes(200, "application/json", std::string(bodyBytes, 'x')); }

// The room for exactly `n` answers of `bodyBytes` under keys of one character.
std::size_t roomFor(int n, std::size_t bodyBytes) { return n * AnswerCache::sizeOf("k", answerOf(bodyBytes)); }

TEST(AnswerCache, StoringPastTheByteBoundEvictsTheOldestFirst) {
  const std::size_t body = 1000;
  const struct {
    const char* what;
    std::vector<std::string> stored;  // in order, all of one size
    std::string reread;               // read again before the last is stored (not a use: no effect)
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  } cases[] = {
      {"within the bound", {"a", "b", "c", "d"}, "", {"a", "b", "c", "d"}, {}},
      {"one past the bound", {"a", "b", "c", "d", "e"}, "", {"b", "c", "d", "e"}, {"a"}},
      {"two past the bound", {"a", "b", "c", "d", "e", "f"}, "", {"c", "d", "e", "f"}, {"a", "b"}},
      {"a reread does not keep the oldest", {"a", "b", "c", "d", "e"}, "a", {"b", "c", "d", "e"}, {"a"}},
      {"storing a key again makes it the newest", {"a", "b", "c", "d", "a", "e"}, "", {"a", "c", "d", "e"}, {"b"}},
  };
  for (const auto& c : cases) {
    AnswerCache cache(roomFor(4, body));
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      if (i + 1 == c.stored.size() && !c.reread.empty()) (void)cache.find(c.reread, 1);
      cache.put(c.stored[i], 1, answerOf(body));
    }
    for (const auto& k : c.kept) EXPECT_NE(cache.find(k, 1), nullptr) << c.what << ": " << k;
    for (const auto& k : c.gone) EXPECT_EQ(cache.find(k, 1), nullptr) << c.what << ": " << k;
    EXPECT_EQ(cache.size(), c.kept.size()) << c.what;
    EXPECT_LE(cache.bytes(), roomFor(4, body)) << c.what;
  }
}

TEST(AnswerCache, AnAnswerTooLargeForItsShareIsNotKeptAndEvictsNothing) {
  const std::size_t bound = 64 * 1024;
  const struct {
    std::size_t body;
    bool kept;
  } cases[] = {
      {1000, true},
      {bound / 4 - 2000, true},
      {bound / 4 + 1, false},
      {bound, false},
      {bound * 4, false},
  };
  for (const auto& c : cases) {
    AnswerCache cache(bound);
    cache.put("small", 1, answerOf(100));
    cache.put("big", 1, answerOf(c.body));
    EXPECT_EQ(cache.find("big", 1) != nullptr, c.kept) << c.body;
    EXPECT_NE(cache.find("small", 1), nullptr) << c.body;
    EXPECT_LE(cache.bytes(), bound) << c.body;
  }
}

TEST(AnswerCache, CountsEveryStoredByteAndForgetsThemWithTheEntries) {
  AnswerCache cache(1 << 20);
  Response a = answerOf(500);
  a.setHeader("ETag", "\"abc\"");
  const std::size_t sizeA = AnswerCache::sizeOf("key-a", a);
  EXPECT_GE(sizeA, 500 + 5 + 4 + 5 + AnswerCache::kSlotOverhead);
  cache.put("key-a", 1, a);
  cache.put("key-b", 1, answerOf(300));
  EXPECT_EQ(cache.bytes(), sizeA + AnswerCache::sizeOf("key-b", answerOf(300)));
  cache.put("key-a", 1, answerOf(10));  // replaced, not counted twice
  EXPECT_EQ(cache.bytes(), AnswerCache::sizeOf("key-a", answerOf(10)) + AnswerCache::sizeOf("key-b", answerOf(300)));
  cache.put("key-c", 2, answerOf(10));  // a newer data version: the older answers go
  EXPECT_EQ(cache.bytes(), AnswerCache::sizeOf("key-c", answerOf(10)));
  EXPECT_EQ(cache.find("key-a", 2), nullptr);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace wl::http
