// Requests for an answer that is being rendered wait for that render, holding no thread, and
// are given its answer; a render that gives none lets them render it themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/answer_cache.hpp"
#include "http/middleware.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::http {
namespace {

// A kept route whose renders block until released; the first `failures` renders answer 500.
class SharedRenders : public ::testing::Test {
 protected:
  void start(int failures) {
    failures_ = failures;
    srv.router.use(cors());
    srv.router.add("GET", "/slow", [this](Request&) {
      std::unique_lock lock(mu);
      const int n = ++renders;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
      if (n <= failures_) return Response::error(500, "failed", "X");
      return Response::bytes(200, "text/plain", "render " + std::to_string(n));
    }, {keptAnswers(cache, [this] { return std::optional<std::uint64_t>(version.load()); })});
    srv.router.add("GET", "/hello", [](Request&) { return Response::bytes(200, "text/plain", "hello"); });
    // One I/O thread and one spare: a request that waited by holding a thread would stop the rest.
    ServerOptions opts;
    opts.ioThreads = 1;
    opts.workers = 2;
    srv.start(opts);
  }

  // Blocks until `done` holds, checking whenever a render starts and every few milliseconds.
  template <class F>
  bool until(F done) {
    std::unique_lock lock(mu);
    for (int i = 0; i < 30000; ++i) {
      if (done()) return true;
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return done();
  }

  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }

  // Sends `n` requests for /slow, each from a thread of its own: the first starts the render,
  // and each later one is sent (after `beforeEach`) once the ones before it wait for it.
  bool sendWhileRendering(std::size_t n, const std::function<void()>& beforeEach = {}) {
    answers.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && beforeEach) beforeEach();
      clients.emplace_back([this, i] { answers[i] = srv.client().get("/slow"); });
      if (!until([&] { return i == 0 ? renders == 1 : cache->waiting() == i; })) return false;
    }
    return true;
  }

  // Lets the render end and waits for every answer.
  void finishAll() {
    release();
    for (auto& t : clients) t.join();
    clients.clear();
  }

  void TearDown() override { finishAll(); }

  test::LogCapture logs;
  std::shared_ptr<AnswerCache> cache = std::make_shared<AnswerCache>();
  std::atomic<std::uint64_t> version{1};
  std::mutex mu;
  std::condition_variable cv;
  int renders = 0;  // GUARDED_BY(mu)
  bool released = false;  // GUARDED_BY(mu)
  int failures_ = 0;
  test::RouterServer srv;
  std::vector<test::HttpResult> answers;
  std::vector<std::thread> clients;
};

TEST_F(SharedRenders, WaitersHoldNoThreadAndGetTheAnswerEvenAfterAWrite) {
  start(0);
  ASSERT_TRUE(sendWhileRendering(6));
  EXPECT_EQ(srv.client().get("/hello").body, "hello");  // the spare thread is free
  version = 2;  // a write while the render runs: the waiters came before it
  finishAll();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "render 1");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(std::count_if(a.headers.begin(), a.headers.end(), [](const auto& h) { return h.first == "Vary"; }), 1);
  }
  EXPECT_EQ(cache->hits(), answers.size() - 1);  // shared answers count as served without a render
  // Requests after the write render anew.
  EXPECT_EQ(srv.client().get("/slow").body, "render 2");
  std::lock_guard lock(mu);
  EXPECT_EQ(renders, 2);
}

TEST_F(SharedRenders, RequestsAfterAWriteWaitForTheRenderUnderWayThenShareOneRender) {
  start(0);
  // Writes come while it renders; each later request sees newer data than that render's.
  ASSERT_TRUE(sendWhileRendering(5, [&] { version = version + 1; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(renders, 1);  // none of them began a render of its own meanwhile
  }
  finishAll();
  EXPECT_EQ(answers[0].body, "render 1");
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].body, "render 2") << i;
  std::lock_guard lock(mu);
  EXPECT_EQ(renders, 2);
}

TEST_F(SharedRenders, ARenderWithoutAnAnswerLetsTheWaitersRenderIt) {
  start(1);
  ASSERT_TRUE(sendWhileRendering(3));
  finishAll();
  EXPECT_EQ(answers[0].status, 500);
  // One of the two rendered it again, and the other was given that answer.
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].body, "render 2");
  std::lock_guard lock(mu);
  EXPECT_EQ(renders, 2);
}

}  // namespace
}  // namespace wl::http
