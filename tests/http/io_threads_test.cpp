// The I/O thread pool: a handler stuck on the only thread gets a spare to run the rest, and
// the spare leaves once it is no longer needed.
#include "http/io_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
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

TEST(IoThreads, ASpareRunsOtherWorkWhileTheOnlyThreadIsStuckThenLeaves) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  IoThreads pool(ioc, 1, 4, 10ms);
  pool.start();

  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> stuckDone{false};
  asio::post(ioc, [&] {
    IoThreads::Handling busy(pool);
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return released; });
    stuckDone = true;
  });
  // Only a second thread can run this while the first handler waits for it.
  asio::post(ioc, [&] {
    IoThreads::Handling busy(pool);
    {
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
  });
  EXPECT_TRUE(eventually([&] { return stuckDone.load(); }));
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
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> stuckDone{false};
    asio::post(ioc, [&] {
      IoThreads::Handling busy(pool);
      std::unique_lock lk(mu);
      cv.wait_for(lk, 10s, [&] { return released; });
      stuckDone = true;
    });
    asio::post(ioc, [&] {
      IoThreads::Handling busy(pool);
      {
        std::lock_guard lk(mu);
        released = true;
      }
      cv.notify_all();
    });
    ASSERT_TRUE(eventually([&] { return stuckDone.load(); })) << burst;
    ASSERT_TRUE(eventually([&] { return pool.threads() == 1; })) << burst;
  }
  EXPECT_TRUE(eventually([&] { return pool.held() == atStart; })) << pool.held() << " threads held";

  guard.reset();
  ioc.stop();
  pool.join();
}

}  // namespace
}  // namespace wl::http
