#include "support/moto_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "outside/http_client.hpp"

namespace wl::test {

namespace {

unsigned short freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  unsigned short port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

bool answers(unsigned short port) {
  try {
    outside::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    r.timeout = std::chrono::milliseconds(1000);
    return outside::fetch(r).status > 0;
  } catch (...) {
    return false;
  }
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  std::size_t i = 0;
  while (i <= all.size()) {
    std::size_t j = all.find(':', i);
    if (j == std::string::npos) j = all.size();
    const std::string candidate = all.substr(i, j - i) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

MotoServer::MotoServer() {
  // scripts/test starts one for the whole run; every test program then shares it.
  if (const char* shared = std::getenv("WANDELOOM_TEST_MOTO_URL"); shared && *shared) {
    endpoint_ = shared;
    return;
  }
  if (!onPath("moto_server")) {
    why_ = "moto_server is not installed";
    return;
  }
  port_ = freePort();
  const std::string port = std::to_string(port_);
  endpoint_ = "http://127.0.0.1:" + port;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test program
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("moto_server", "moto_server", "-H", "127.0.0.1", "-p", port.c_str(), nullptr);
    ::_exit(127);
  }
  // Python takes its time to start on a busy machine (over 20 s has been seen).
  for (int i = 0; i < 900; ++i) {
    if (answers(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;  // it died
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  why_ = "moto_server did not start within 90 s";
  endpoint_.clear();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

MotoServer::~MotoServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void MotoServer::createBucket(const std::string& bucket) const {
  outside::Request r;
  r.method = "PUT";
  r.url = endpoint() + "/" + bucket;
  const auto res = outside::fetch(r);
  if (res.status != 200 && res.status != 409) throw std::runtime_error("create bucket: status " + std::to_string(res.status));
}

}  // namespace wl::test
