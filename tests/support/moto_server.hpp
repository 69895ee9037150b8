#pragma once
// A moto_server (S3 stand-in) on a free loopback port, started as a child process and
// stopped when the object goes away. available() is false when moto_server is not installed
// or did not come up; tests then skip with that reason.
#include <string>
#include <sys/types.h>

namespace wl::test {

class MotoServer {
 public:
  MotoServer();
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  bool available() const { return pid_ > 0; }
  const std::string& whyUnavailable() const { return why_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Creates `bucket` (anonymous PUT, which moto accepts); throws on failure.
  void createBucket(const std::string& bucket) const;

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string why_;
};

}  // namespace wl::test
