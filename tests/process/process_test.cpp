// Runs the real server binary: start-up, logging, the instance lock and listener failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <soci/soci.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/database.hpp"
#include "support/http_client.hpp"
#include "../http/raw_connection.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous guard so a hung child never hangs the suite; not a timing assertion.
constexpr auto kPatience = 60s;

// Binding to port 0 makes the kernel pick an unused port, getsockname reads back which one, and
// closing the socket leaves the number for the server to bind.
unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits the log into JSON objects; a line that does not parse, or is not an object, goes to
// `bad`. Passing null ignores such lines, which suits polling a log whose last line may still be
// half written.
std::vector<boost::json::object> jsonLines(const std::string& text, std::vector<std::string>* bad) {
  std::vector<boost::json::object> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) {
      if (bad) bad->push_back(line);
      continue;
    }
    out.push_back(v.as_object());
  }
  return out;
}

// One run of the server binary with its output captured in a file.
class ServerProcess {
 public:
  // `fdLimit` (soft, hard), when given, is the child's descriptor limit.
  ServerProcess(const fs::path& workDir, const std::string& dataDir, const std::string& port, const std::string& tag,
                std::pair<rlim_t, rlim_t> fdLimit = {0, 0})
      : log_(workDir / ("out-" + tag + ".log")) {
    // execve gets exactly this list, so nothing from the environment of the test run reaches the
    // server.
    std::vector<std::string> env = {
        "HOME=" + workDir.string(),  // no pointer file of the user running the tests
        "DATA_DIR=" + dataDir,
        "PORT=" + port,
        "BIND_ADDR=127.0.0.1",
        "HUB_URL=http://127.0.0.1:9",
        "WANDELOOM_SKIP_IDENTITY_BIND=1",
        "WANDELOOM_DISABLE_TUNNEL=1",
        "PATH=/usr/bin:/bin",
    };
    pid_ = ::fork();
    // Every way out of the child branch is exec or _exit. Returning would leave a second copy of
    // the test program running, and a plain exit would run the parent's cleanup handlers.
    if (pid_ == 0) {
      // Opening with "w" truncates, so two runs in one work directory need different tags to keep
      // both logs.
      FILE* f = std::fopen(log_.c_str(), "w");
      if (!f || ::chdir(workDir.c_str()) != 0) _exit(127);
      ::dup2(fileno(f), STDOUT_FILENO);
      ::dup2(fileno(f), STDERR_FILENO);
      // A soft limit of 0 means keep the inherited limits. They are set before the exec because
      // resource limits carry over to the new program.
      if (fdLimit.first > 0) {
        rlimit lim{fdLimit.first, fdLimit.second};
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
      }
      // execve wants a null-terminated array of pointers; these point into `env`, which has to
      // stay alive until the call.
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(WANDELOOM_BIN), nullptr};
      ::execve(WANDELOOM_BIN, argv, envp.data());
      // Reached only if execve failed, since a successful call does not return.
      _exit(127);
    }
  }
  // Kills and reaps the child even when a failed ASSERT leaves the test early, so no server
  // outlives its test.
  ~ServerProcess() { kill(); }

  // Exit status once the process ended, or -1 if it is still running after kPatience.
  int waitExit() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A reaped pid may be reused by the system, so it is forgotten at once; the other methods
        // treat -1 as no process.
        pid_ = -1;
        // Death by a signal is reported the way shells do it, as 128 plus the number: SIGKILL, 9,
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void kill() {
    // Needed for more than repeated calls: kill with pid -1 would signal every process this user
    // may signal. The blocking wait further down returns once the child is really gone, when its
    // lock and port are free again.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Also reaps a process that has ended, and drops its exit status. A waitExit() after that
  // returns -1, so call waitExit() first when the code matters.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  std::string output() const { return readFile(log_); }
  pid_t pid() const { return pid_; }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string of our
    // own.
    std::string tmpl = (fs::temp_directory_path() / "wandeloom-proc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    work_ = tmpl;
    dataDir_ = (work_ / "data").string();
  }
  // Servers are locals of the test body, so they are already killed when their directory is
  // removed.
  void TearDown() override { fs::remove_all(work_); }

  // Polls /health until it answers or the process ends.
  wl::test::HttpResult waitHealthy(ServerProcess& p, unsigned short port) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Checking running() ends the wait as soon as a server dies at start-up, instead of polling
    // for the full minute.
    while (std::chrono::steady_clock::now() < deadline && p.running()) {
      try {
        wl::test::HttpClient c("127.0.0.1", port);
        return c.get("/health");
      } catch (const std::exception&) {
        std::this_thread::sleep_for(50ms);
      }
    }
    // Reached when the server died or time ran out; callers notice by comparing the status with
    // 200.
    return {};
  }

  fs::path work_;
  std::string dataDir_;
};

// The result points into `lines`, so it is valid only while that vector is neither changed nor
// destroyed.
const boost::json::object* findLine(const std::vector<boost::json::object>& lines, std::string_view msg) {
  for (const auto& l : lines)
    if (l.contains("msg") && l.at("msg").is_string() && l.at("msg").get_string() == msg) return &l;
  return nullptr;
}

TEST_F(ServerProcessTest, ServesHealthAndLogsJsonLines) {
  unsigned short port = freePort();
  ServerProcess server(work_, dataDir_, std::to_string(port), "a");
  auto res = waitHealthy(server, port);
  ASSERT_EQ(res.status, 200) << server.output();
  const auto health = boost::json::parse(res.body).as_object();
  ASSERT_FALSE(health.empty());
  // Boost.JSON objects keep the order of the text, so this checks that "status" is written first
  // in the answer.
  EXPECT_EQ(health.begin()->key(), "status");
  EXPECT_EQ(health.at("status"), "ok");
  EXPECT_EQ(health.at("tunnel"), (boost::json::object{{"state", "disabled"}}));

  std::string text = server.output();
  std::vector<std::string> bad;
  auto lines = jsonLines(text, &bad);
  EXPECT_TRUE(bad.empty()) << "non-JSON output: " << bad.front();
  for (const auto& l : lines) {
    std::vector<std::string> keys;
    for (const auto& kv : l) keys.emplace_back(kv.key());
    ASSERT_GE(keys.size(), 3u);
    // Only the first three keys and their order are fixed; what follows depends on the message.
    EXPECT_EQ((std::vector<std::string>{keys[0], keys[1], keys[2]}),
              (std::vector<std::string>{"time", "level", "msg"}));
  }
  const auto* starting = findLine(lines, "Wandeloom API starting");
  ASSERT_NE(starting, nullptr) << text;
  EXPECT_EQ(starting->at("port"), boost::json::value(std::to_string(port)));
  const auto* connected = findLine(lines, "database connected");
  ASSERT_NE(connected, nullptr) << text;
  EXPECT_EQ(connected->at("driver"), "sqlite");

  // The request line is written after the answer; give the logger its turn.
  const boost::json::object* request = nullptr;
  for (int i = 0; i < 200 && !request; ++i) {
    // Replacing `lines` invalidates `starting` and `connected`, which is why their checks come
    // before this loop. The loop waits at most 200 * 20 ms = 4 s.
    lines = jsonLines(server.output(), nullptr);
    request = findLine(lines, "request");
    if (!request) std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->at("method"), "GET");
  EXPECT_EQ(request->at("path"), "/health");
  EXPECT_EQ(request->at("status"), 200);

  // The database file holds the migration ledger.
  ASSERT_TRUE(fs::exists(fs::path(dataDir_) / "wandeloom.db"));
  ASSERT_TRUE(fs::exists(fs::path(dataDir_) / ".instance.lock"));
  wl::db::Database db(wl::db::Dialect::Sqlite, (fs::path(dataDir_) / "wandeloom.db").string(), 1);
  wl::db::Session s(db);
  long long rows = 0;
  s.sql() << "SELECT COUNT(*) FROM schema_migrations", soci::into(rows);
  EXPECT_GT(rows, 0);
  // Start-up made and kept the VAPID pair.
  std::string vapidPublic;
  s.sql() << "SELECT value FROM app_settings WHERE key = 'vapid_public_key'", soci::into(vapidPublic);
  // A VAPID public key is a 65-byte uncompressed P-256 point; 520 bits at 6 per character make 87
  // characters of unpadded base64url.
  EXPECT_EQ(vapidPublic.size(), 87u);
}

TEST_F(ServerProcessTest, SecondInstanceOnSameDataDirIsRefusedUntilFirstDies) {
  unsigned short port = freePort();
  auto first = std::make_unique<ServerProcess>(work_, dataDir_, std::to_string(port), "first");
  // The first server must be up, and so hold the lock, before the second starts; otherwise either
  // of them could win.
  ASSERT_EQ(waitHealthy(*first, port).status, 200) << first->output();

  // A port of its own leaves the data directory as the only thing the two servers share.
  ServerProcess second(work_, dataDir_, std::to_string(freePort()), "second");
  ASSERT_EQ(second.waitExit(), 1) << second.output();
  auto lines = jsonLines(second.output(), nullptr);
  const auto* refused = findLine(lines, "instance lock failed");
  ASSERT_NE(refused, nullptr) << second.output();
  EXPECT_EQ(refused->at("level"), "ERROR");
  std::string err(refused->at("error").as_string());
  EXPECT_NE(err.find("data directory \"" + dataDir_ + "\" is already in use by another Wandeloom process"),
            std::string::npos)
      << err;
  // The lock has to be taken before the database is opened, so a refused process must not have
  // logged a connection.
  EXPECT_EQ(findLine(lines, "database connected"), nullptr) << "refused process touched the database";

  // SIGKILL leaves the server no chance to clean up, so the next start works only if the lock ends
  // with the process that held it.
  first->kill();
  first.reset();
  unsigned short third = freePort();
  ServerProcess again(work_, dataDir_, std::to_string(third), "third");
  EXPECT_EQ(waitHealthy(again, third).status, 200) << again.output();
}

TEST_F(ServerProcessTest, UnusableListenerExitsWithServerFailed) {
  // A port another socket is listening on.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  struct Case {
    std::string port;
  };
  // The cases are text that is no number, a number above the highest port 65535, and a valid port
  // that is already taken.
  const Case cases[] = {{"abc"}, {"99999"}, {std::to_string(ntohs(addr.sin_port))}};
  for (const auto& tc : cases) {
    // A fresh data directory for each case keeps the instance lock out of the picture, so the
    // listener is the only thing that can fail.
    std::string dir = (work_ / ("data-" + tc.port)).string();
    ServerProcess p(work_, dir, tc.port, "port-" + tc.port);
    ASSERT_EQ(p.waitExit(), 1) << p.output();
    auto lines = jsonLines(p.output(), nullptr);
    const auto* failed = findLine(lines, "server failed");
    ASSERT_NE(failed, nullptr) << p.output();
    EXPECT_EQ(failed->at("level"), "ERROR");
    EXPECT_TRUE(failed->contains("error"));
  }
  ::close(holder);
}

// Lines of the output whose msg is `msg`.
std::vector<boost::json::object> linesWithMsg(const std::string& output, std::string_view msg) {
  std::vector<boost::json::object> out;
  for (auto& l : jsonLines(output, nullptr))
    if (l.contains("msg") && l.at("msg").is_string() && l.at("msg").get_string() == msg) out.push_back(l);
  return out;
}

TEST_F(ServerProcessTest, RunningOutOfDescriptorsNeitherSpinsNorFloodsTheLog) {
  // Soft limit below the hard one: the server raises it at start.
  {
    unsigned short port = freePort();
    // Soft limit 64, hard limit 256: the process may raise its own soft limit as far as the hard
    // one.
    ServerProcess server(work_, dataDir_, std::to_string(port), "raise", {64, 256});
    ASSERT_EQ(waitHealthy(server, port).status, 200) << server.output();
    std::string limits = readFile("/proc/" + std::to_string(server.pid()) + "/limits");
    auto at = limits.find("Max open files");
    ASSERT_NE(at, std::string::npos);
    // "Max open files" is 14 characters long; the soft and hard values follow it in that order.
    std::istringstream row(limits.substr(at + 14));
    long soft = 0, hard = 0;
    row >> soft >> hard;
    EXPECT_EQ(soft, 256);
    EXPECT_EQ(hard, 256);
  }

  unsigned short port = freePort();
  // With both limits at 64 there is no room to raise anything, so the descriptors can really run
  // out.
  ServerProcess server(work_, (work_ / "data-fd").string(), std::to_string(port), "fd", {64, 64});
  ASSERT_EQ(waitHealthy(server, port).status, 200) << server.output();
  // More connections than the server has descriptors; the rest wait in the listen queue.
  std::vector<std::unique_ptr<wl::test::RawConnection>> conns;
  // The connections are kept in the vector because destroying one would give its descriptor back
  // to the server.
  for (int i = 0; i < 120; ++i) conns.push_back(std::make_unique<wl::test::RawConnection>(port));
  std::vector<boost::json::object> warnings;
  for (int i = 0; i < 100 && warnings.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    warnings = linesWithMsg(server.output(), "http: accept failed");
  }
  ASSERT_FALSE(warnings.empty()) << "descriptors never ran out";
  // The log gets time to fill up if the server spins. The first warning plus one a second over 2.5
  // s makes about three lines, so the bound of four leaves one to spare.
  std::this_thread::sleep_for(2500ms);
  warnings = linesWithMsg(server.output(), "http: accept failed");
  // At most one line a second (a spinning loop wrote hundreds of thousands); each line says
  // how many failures it stands for.
  EXPECT_LE(warnings.size(), 4u);
  EXPECT_EQ(warnings.front().at("level"), "WARN");
  EXPECT_NE(std::string(warnings.front().at("error").as_string()).find("open files"), std::string::npos);
  EXPECT_TRUE(warnings.back().at("failures").is_int64());

  // Once clients let go, the server serves again.
  conns.clear();
  // waitHealthy retries while the server is still working off the closed connections, and returns
  // early if it has died.
  EXPECT_EQ(waitHealthy(server, port).status, 200);
}

TEST_F(ServerProcessTest, RawBytesInRequestPathsKeepEveryLogLineValid) {
  unsigned short port = freePort();
  ServerProcess server(work_, dataDir_, std::to_string(port), "utf8");
  ASSERT_EQ(waitHealthy(server, port).status, 200) << server.output();
  wl::test::RawConnection conn(port);
  // Two of the bad bytes are percent-encoded and one is sent raw, so the log has to cope with both
  // forms.
  conn.send("GET /api/%FF%C0/\xFE HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(conn.readResponse().status, 401);
  std::vector<boost::json::object> requests;
  for (int i = 0; i < 200 && requests.size() < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    requests = linesWithMsg(server.output(), "request");
  }
  ASSERT_EQ(requests.size(), 2u) << server.output();  // /health, then ours
  // The path is logged decoded, with each byte that is not valid UTF-8 replaced by U+FFFD, written
  // EF BF BD: three bad bytes, three replacements.
  EXPECT_EQ(requests[1].at("path"), "/api/\xEF\xBF\xBD\xEF\xBF\xBD/\xEF\xBF\xBD");
  std::vector<std::string> bad;
  // Called only to collect the broken lines; the parsed objects are not needed.
  jsonLines(server.output(), &bad);
  EXPECT_TRUE(bad.empty()) << bad.front();
}

}  // namespace
