#pragma once
// The threads that run the server's io_context (whose concurrency hint must allow `most`).
// Requests are handled on them directly, and handlers may block (a query, an fsync, a photo
// being rendered), so the pool grows when all its threads are stuck in handlers: when none
// has finished a handler for `stallTime`, one more thread joins, up to `most`, and leaves
// again once two threads are free. Under a load of short handlers the pool stays at `base`
// threads, one per core, which keeps the machine from juggling more threads than it can run.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace wl::http {

class IoThreads {
 public:
  IoThreads(boost::asio::io_context& ioc, int base, int most,
            std::chrono::milliseconds stallTime = std::chrono::milliseconds(10));
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  void start();
  // Call after stopping the io_context: waits for every thread.
  void join();

  // Marks the calling thread as busy in a handler for its lifetime.
  class Handling {
   public:
    explicit Handling(IoThreads& pool);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

   private:
    IoThreads& pool_;
  };

  // Threads running now, and threads started and not yet joined (for tests).
  int threads() const;
  std::size_t held() const;

 private:
  void run();
  void spare();
  void watch();
  void reap(std::unique_lock<std::mutex>& lk);  // REQUIRES: lk holds mu_; the watcher only

  boost::asio::io_context& ioc_;
  const int base_, most_;
  const std::chrono::milliseconds stallTime_;
  mutable std::mutex mu_;
  std::condition_variable started_;  // the watcher waits here while no handler runs
  std::condition_variable stopped_;  // and here between its looks
  bool watcherIdle_ = false;
  int threads_ = 0;                // running the io_context
  int handling_ = 0;               // of them inside a handler
  std::uint64_t finished_ = 0;     // handlers finished so far
  bool stopping_ = false;
  std::vector<std::thread> all_;   // base and watcher; joined at the end
  // Spares; each one that has returned is joined by the watcher (its stack stays mapped
  // until then), the rest at the end.
  std::list<std::thread> spares_;
  std::vector<std::thread::id> exited_;  // spares that have returned, not yet joined
};

}  // namespace wl::http
