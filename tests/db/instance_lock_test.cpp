/*
 * Checks that only one process at a time can hold a data directory. The other holders are forked
 * children, and each reports its result through a pipe before the parent goes on, so the order of
 * the attempts is fixed. A child dies by SIGKILL, which shows that the lock goes with the process
 * and needs no cleanup.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "db/open.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

// Takes the lock in a child process and reports through a pipe: 'y' held, 'n' refused.
// The child then waits to be killed, holding whatever it got.
struct LockHolder {
  pid_t pid = -1;
  char status = '?';
  explicit LockHolder(const std::string& dir) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      char c = 'y';
      try {
        AcquireInstanceLock(dir);
      } catch (...) {
        c = 'n';
      }
      (void)!::write(fds[1], &c, 1);
      // The child must never return, or it would run the rest of the tests as well.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // Blocks until the child has reported. If it died first, the closed pipe gives 0 bytes and the
    // status is '!'.
    if (::read(fds[0], &status, 1) != 1) status = '!';
    ::close(fds[0]);
  }
  void kill() {
    // Makes a second call harmless, as when the destructor follows an explicit kill. The wait
    // below ensures that the child is gone before the lock is tried again.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { kill(); }
};

std::string refusal(const std::string& dir) {
  return "data directory \"" + dir +
         "\" is already in use by another Wandeloom process (a desktop window or another "
         "server?) \xE2\x80\x94 close it before starting, or point DATA_DIR at a different data "
         "directory";
}

TEST(InstanceLock, SecondProcessIsRefusedAtOnceUntilFirstDies) {
  testing::TempDir tmp;
  const std::string dir = tmp / "nested/data";  // made by the lock itself

  LockHolder first(dir);
  ASSERT_EQ(first.status, 'y');
  EXPECT_TRUE(std::filesystem::exists(dir + "/.instance.lock"));

  LockHolder second(dir);
  EXPECT_EQ(second.status, 'n');

  try {
    AcquireInstanceLock(dir);
    ADD_FAILURE() << "lock taken twice";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), refusal(dir));
  }

  first.kill();
  EXPECT_NO_THROW(AcquireInstanceLock(dir));  // this process now holds it for good

  // Refused by this process's own lock, now that the first holder is dead.
  LockHolder third(dir);
  EXPECT_EQ(third.status, 'n');
}

TEST(InstanceLock, DataDirThatCannotBeMadeIsReported) {
  testing::TempDir tmp;
  std::string file = tmp / "plain-file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  try {
    AcquireInstanceLock(file + "/data");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to create data dir \"" + file + "/data\": mkdir " + file + ": not a directory");
  }
}

}  // namespace
}  // namespace wl::db
