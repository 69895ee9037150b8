#pragma once
// Rendered answers of the heavy trip and place reads, kept so that asking again costs no
// query when nothing was written in between.
//
// An answer is stored under the data version read before it was rendered (the application
// hands in db::Database::currentVersions), and served only while that version is still the
// current one: any committed change, through any connection of this process or of another,
// makes every stored answer stale at once; while the version cannot be told (the database's
// change feed is down), nothing is stored or served. Keys hold the caller's whole identity and the raw
// request target, so the access decision that produced an answer is replayed only for the
// same caller asking the same thing. Entries also age out after a few seconds, so that the
// signed media links inside a replayed answer keep most of their life. Memory is bounded by
// `maxBytes` (bodies, headers, keys and a fixed allowance per entry): storing past it evicts
// the oldest stored answers first, and an answer larger than a quarter of it is not kept.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/response.hpp"
#include "http/router.hpp"

namespace wl::http {

class AnswerCache {
 public:
  using Clock = std::chrono::steady_clock;

  // What an entry costs beyond its key, body and headers (the map node, the response object).
  static constexpr std::size_t kSlotOverhead = 256;

  explicit AnswerCache(std::size_t maxBytes = 8u << 20,
                       std::chrono::seconds maxAge = std::chrono::seconds(10))
      : maxBytes_(maxBytes), maxAge_(maxAge) {}

  std::shared_ptr<const Response> find(const std::string& key, std::uint64_t version) const;
  // `version` must have been read before the reads that rendered `answer`.
  void put(const std::string& key, std::uint64_t version, Response answer);
  void put(const std::string& key, std::uint64_t version, std::shared_ptr<const Response> answer);
  // What a request for `key` at `version` waits for (second: false): the render under way
  // when it is of that version or newer (its answer is the request's), else the end of that
  // render (to ask again then); with `anyUnderWay`, any render under way. Or, when none is, a
  // new render (second: true), which the caller renders and must finish().
  std::pair<std::shared_ptr<SharedRender>, bool> join(const std::string& key, std::uint64_t version,
                                                      bool anyUnderWay = false);
  // Ends a render begun by join(): its waiters get `answer` (nullptr: none to share).
  void finish(const std::string& key, const std::shared_ptr<SharedRender>& render,
              std::shared_ptr<const Response> answer);
  // Requests waiting for renders now (for tests).
  std::size_t waiting() const;
  void clear();
  // Answers served without a render of their own so far: from the cache, or shared by a render
  // they waited for (noteShared).
  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  void noteShared() { hits_.fetch_add(1, std::memory_order_relaxed); }
  // What is stored now: bytes as counted against maxBytes, and entries.
  std::size_t bytes() const;
  std::size_t size() const;
  // What `answer` stored under `key` counts against maxBytes.
  static std::size_t sizeOf(const std::string& key, const Response& answer);

 private:
  struct Slot {
    std::shared_ptr<const Response> answer;
    Clock::time_point stored;
    std::size_t bytes = 0;
    std::list<const std::string*>::iterator age;  // its place in order_
  };
  void drop(std::unordered_map<std::string, Slot>::iterator it);  // REQUIRES: mu_ held
  std::size_t maxBytes_;
  std::chrono::seconds maxAge_;
  mutable std::mutex mu_;
  std::uint64_t version_ = 0;  // of every stored answer
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, Slot> slots_;    // GUARDED_BY(mu_)
  std::list<const std::string*> order_;             // GUARDED_BY(mu_): keys of slots_, oldest first
  struct Flight {
    std::uint64_t version;
    std::shared_ptr<SharedRender> render;
    std::shared_ptr<SharedRender> after;  // ends, with no answer, when `render` does
  };
  std::unordered_map<std::string, Flight> flights_;  // GUARDED_BY(mu_): renders under way
  mutable std::atomic<std::uint64_t> hits_{0};
};

// The version of the stored data that the next read will see; nullopt when it cannot be told.
// Safe from any thread.
using DataVersion = std::function<std::optional<std::uint64_t>()>;

// A route guard that keeps the route's 200 answers and replays them for the same caller and
// target until the data version moves. Only for GET routes whose answer depends on nothing
// but the caller, the target and the stored data. While an answer is being rendered, the same
// request at that version waits for it (Response::awaiting) and is given its answer, even when
// a write has come since: the render began no earlier than the data that request saw. At a
// newer version it waits for that render to end and asks again, so renders of one answer run
// one at a time, however often writes come.
Middleware keptAnswers(std::shared_ptr<AnswerCache> cache, DataVersion version);

}  // namespace wl::http
