// The I/O thread pool: a handler stuck on the only thread gets a spare to run the rest, and
// the spare leaves once it is no longer needed.
#include "http/io_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace wl::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Polls `done` for up to five seconds.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Posts a handler that waits until a second one releases it; only a spare thread can run the
// second while the first holds the pool's only thread. True once the first has finished.
bool stuckUntilASpareReleasesIt(asio::io_context& ioc, IoThreads& pool) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> stuckDone{false};
  };
  // Shared, so a handler still running after a failed wait touches nothing freed.
  auto st = std::make_shared<Shared>();
  asio::post(ioc, [&pool, st] {
    IoThreads::Handling busy(pool);
    std::unique_lock lk(st->mu);
    st->cv.wait_for(lk, 10s, [&] { return st->released; });
    st->stuckDone = true;
  });
  asio::post(ioc, [&pool, st] {
    IoThreads::Handling busy(pool);
    {
      std::lock_guard lk(st->mu);
      st->released = true;
    }
    st->cv.notify_all();
  });
  return eventually([&] { return st->stuckDone.load(); });
}

TEST(IoThreads, ASpareRunsOtherWorkWhileTheOnlyThreadIsStuckThenLeaves) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  IoThreads pool(ioc, 1, 4, 10ms);
  pool.start();

  EXPECT_TRUE(stuckUntilASpareReleasesIt(ioc, pool));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 1; })) << pool.threads();

  guard.reset();
  ioc.stop();
  pool.join();
}

// Bursts of stuck handlers, each bringing a spare that leaves again: the threads that left
// are joined as they go, so the pool holds no more threads after many bursts than after one.
TEST(IoThreads, SparesThatLeftAreJoinedNotKept) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  IoThreads pool(ioc, 1, 4, 1ms);
  pool.start();
  const std::size_t atStart = pool.held();  // the base thread and the watcher

  for (int burst = 0; burst < 20; ++burst) {
    ASSERT_TRUE(stuckUntilASpareReleasesIt(ioc, pool)) << burst;
    ASSERT_TRUE(eventually([&] { return pool.threads() == 1; })) << burst;
  }
  EXPECT_TRUE(eventually([&] { return pool.held() == atStart; })) << pool.held() << " threads held";

  guard.reset();
  ioc.stop();
  pool.join();
}

}  // namespace
}  // namespace wl::http
