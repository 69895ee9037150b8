#include "http/io_threads.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace wl::http {

IoThreads::IoThreads(boost::asio::io_context& ioc, int base, int most,
                     std::chrono::milliseconds stallTime)
    : ioc_(ioc), base_(std::max(1, base)), most_(std::max({1, base, most})), stallTime_(stallTime) {}

IoThreads::~IoThreads() { join(); }

void IoThreads::start() {
  std::lock_guard lk(mu_);
  threads_ = base_;
  for (int i = 0; i < base_; ++i) all_.emplace_back([this] { run(); });
  all_.emplace_back([this] { watch(); });
}

void IoThreads::join() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  started_.notify_all();
  stopped_.notify_all();
  // Spares are added under the lock while the watcher runs; once it has ended, none is.
  for (std::size_t i = 0;; ++i) {
    std::thread t;
    {
      std::lock_guard lk(mu_);
      if (i >= all_.size()) break;
      t = std::move(all_[i]);
    }
    if (t.joinable()) t.join();
  }
  // The watcher has ended (it is in all_): no spare is added or joined any more.
  std::list<std::thread> spares;
  {
    std::lock_guard lk(mu_);
    all_.clear();
    spares.swap(spares_);
    exited_.clear();
  }
  for (auto& t : spares) t.join();
}

std::size_t IoThreads::held() const {
  std::lock_guard lk(mu_);
  return all_.size() + spares_.size();
}

void IoThreads::reap(std::unique_lock<std::mutex>& lk) {
  if (exited_.empty()) return;
  std::list<std::thread> done;
  for (auto id : exited_) {
    auto it = std::find_if(spares_.begin(), spares_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it != spares_.end()) done.splice(done.end(), spares_, it);
  }
  exited_.clear();
  lk.unlock();
  for (auto& t : done) t.join();  // each has returned or is about to
  lk.lock();
}

int IoThreads::threads() const {
  std::lock_guard lk(mu_);
  return threads_;
}

IoThreads::Handling::Handling(IoThreads& pool) : pool_(pool) {
  bool wake;
  {
    std::lock_guard lk(pool_.mu_);
    wake = pool_.handling_++ == 0 && pool_.watcherIdle_;
  }
  if (wake) pool_.started_.notify_one();
}

IoThreads::Handling::~Handling() {
  std::lock_guard lk(pool_.mu_);
  --pool_.handling_;
  ++pool_.finished_;
}

void IoThreads::run() { ioc_.run(); }

void IoThreads::spare() {
  for (;;) {
    ioc_.run_one_for(std::chrono::milliseconds(100));
    {
      std::lock_guard lk(mu_);
      // Needed while every other thread is still busy in a handler.
      if (!stopping_ && !ioc_.stopped() && handling_ >= threads_ - 1) continue;
      --threads_;
      exited_.push_back(std::this_thread::get_id());
    }
    started_.notify_one();  // an idle watcher joins this thread now, not at the next request
    // This thread may have been the one waiting for socket events; the others sleep until
    // work arrives, so hand them some, and one of them takes over the waiting.
    boost::asio::post(ioc_, [] {});
    return;
  }
}

void IoThreads::watch() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    reap(lk);
    if (stopping_) break;
    if (handling_ == 0) {
      // Sleeps while no handler runs; the first one to start wakes it.
      watcherIdle_ = true;
      started_.wait(lk, [this] { return stopping_ || handling_ > 0 || !exited_.empty(); });
      watcherIdle_ = false;
      continue;
    }
    // Otherwise a look every stallTime_: handlers starting under load wake nobody.
    const std::uint64_t finished = finished_;
    if (stopped_.wait_for(lk, stallTime_, [this] { return stopping_; })) break;
    if (handling_ < threads_ || finished_ != finished || threads_ >= most_) continue;
    ++threads_;
    spares_.emplace_back([this] { spare(); });
  }
}

}  // namespace wl::http
