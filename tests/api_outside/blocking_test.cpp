// Reads that call outside services run on the worker pool: requests stuck on a host that never
// answers leave the I/O thread (one, as the test server runs) free for everyone else.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "api_outside/outside_fixture.hpp"

namespace wl::test {
namespace {

// A loopback listener that accepts connections and never answers, until released: then it
// closes them, and every later one at once.
class Tarpit {
 public:
  Tarpit() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("tarpit: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~Tarpit() {
    release();
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    acceptor_.join();
    ::close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }

  // Waits until `n` connections are held; false if they did not come within a generous guard.
  bool waitHolding(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return held_.size() >= n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lk(mu_);
      if (released_) {
        ::close(c);
        continue;
      }
      held_.push_back(c);
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> held_;
  bool released_ = false;
};

class BlockingReadsApi : public OutsideApi {
 protected:
  void configure(Config& cfg) override {
    OutsideApi::configure(cfg);
    cfg.FetchAllowPrivate = true;  // the tarpit is on loopback
  }
};

TEST_P(BlockingReadsApi, LinksStuckOnATarpitLeaveTripReadsServed) {
  const std::string group = server().createGroup(sharer.id);
  const auto made = post("/api/trips", {{"title", "T"}, {"start_date", "2024-05-01"}, {"end_date", "2024-05-02"},
                                        {"group_id", group}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string trip(made.json().at("id").as_string());

  Tarpit tarpit;
  const int workers = server().cfg().Workers;
  std::vector<std::thread> stuck;
  std::vector<int> statuses(workers + 4);
  std::atomic<int> answered{0};
  for (auto& status : statuses) {
    stuck.emplace_back([&] {
      auto c = client();
      c.setBearer(sharer.token);
      status = c.get("/api/resolve-url?url=" + tarpit.url()).status;
      ++answered;
    });
  }
  // Every worker now waits on the tarpit, and more requests queue behind them.
  ASSERT_TRUE(tarpit.waitHolding(static_cast<std::size_t>(workers)));

  const auto read = get("/api/trips/" + trip);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(get("/health").status, 200);
  EXPECT_EQ(answered.load(), 0);  // served while every link was still pending

  tarpit.release();
  for (auto& t : stuck) t.join();
  for (int status : statuses) EXPECT_EQ(status, 502);
}

INSTANTIATE_TEST_SUITE_P(Db, BlockingReadsApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
