#pragma once
// A moto_server (S3 stand-in) on loopback: the one WANDELOOM_TEST_MOTO_URL names (scripts/test
// starts it), else a child process on a free port, stopped when the object goes away.
// available() is false when moto_server is not installed or did not come up; tests then skip
// with that reason. Test programs may share one server: give each its own bucket (uniqueBucket).
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace wl::test {

class MotoServer {
 public:
  MotoServer();
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  bool available() const { return !endpoint_.empty(); }
  const std::string& whyUnavailable() const { return why_; }
  const std::string& endpoint() const { return endpoint_; }
  // "<prefix>-<process id>", a bucket name no other test program uses at the same time.
  static std::string uniqueBucket(const std::string& prefix) { return prefix + "-" + std::to_string(::getpid()); }
  // Creates `bucket` (anonymous PUT, which moto accepts); throws on failure.
  void createBucket(const std::string& bucket) const;

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string endpoint_;
  std::string why_;
};

}  // namespace wl::test
