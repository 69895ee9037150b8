/*
 * Writes a pairing link with short instructions to a private file in the data directory. The
 * directory is ensured first, then the text is built and written through a POSIX descriptor, which
 * gives control over mode and symlinks. Errors travel back as text and end in a warning, so a
 * failed write does not stop the caller.
 */
#include "pairing/invite_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/log.hpp"

namespace wl::pairing {

namespace {

// Writes `content` to `path` with mode 0600, replacing an earlier file (whatever its mode).
// Returns the error text, empty on success.
std::string writePrivate(const std::string& path, std::string_view content) {
  // With O_NOFOLLOW the open fails when the file name itself is a symbolic link, so the link's
  // target is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  std::string err;
  // The mode given to open() only applies to a newly created file; an older one with 0644 would
  // keep it. Narrowing it comes before the first byte is written.
  if (::fchmod(fd, 0600) != 0) err = std::strerror(errno);
  std::size_t done = 0;
  while (err.empty() && done < content.size()) {
    // write() may take only part of the data, so `done` advances by what was accepted, and a call
    // interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = std::strerror(errno);
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The descriptor is closed on the error paths too, and an earlier error takes precedence over
  // one from close().
  if (::close(fd) != 0 && err.empty()) err = std::strerror(errno);
  return err;
}

}  // namespace

std::string inviteFileContent(std::string_view url) {
  std::string text =
      "Wandeloom's first pairing link (valid for 24 hours; a new one is generated on the next "
      "restart, overwriting this file)\n"
      "Open the URL below on your phone or in a browser to complete pairing:\n\n";
  text.append(url).append("\n");
  return text;
}

void writeInviteFile(const std::string& dataDir, std::string_view url) {
  if (dataDir.empty()) return;
  std::error_code ec;
  // New directories get 0755 under the usual umask; an existing one keeps its mode.
  std::filesystem::create_directories(dataDir, ec);
  if (ec || !std::filesystem::is_directory(dataDir)) {
    log::warn("failed to ensure data dir for pairing invite file",
              {{"error", ec ? ec.message() : std::string("not a directory")}});
    return;
  }
  const std::string path = (std::filesystem::path(dataDir) / kInviteFileName).string();
  const std::string err = writePrivate(path, inviteFileContent(url));
  if (!err.empty()) log::warn("failed to write pairing invite file", {{"error", err}, {"path", path}});
}

}  // namespace wl::pairing
