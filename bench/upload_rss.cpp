// Peak memory of the request path under concurrent large uploads.
//
// Forks a server child with one upload route (100 MiB limit) whose handler parses the
// multipart form and reads the file part through to the end, as an upload handler would.
// The parent sends N concurrent multipart uploads of the given size and then prints the
// child's VmHWM from /proc/<pid>/status. Usage: wl_upload_rss [uploads=4] [MiB=100]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/multipart.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

using namespace wl::http;

// Reads one number from the process's status file. The colon is part of the match, so a key cannot
// match a longer field name, and stol skips the padding and stops at the unit: "VmHWM:   20480 kB"
// gives 20480. A missing file or field gives 0.
long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// Runs in the forked child and never returns: it reports its port through the pipe, then serves
// until the parent kills it.
[[noreturn]] void serve(int portPipe) {
  Router router;
  router.add("POST", "/upload", [](Request& req) {
    MultipartForm form = parseMultipart(req.body, req.header("Content-Type"));
    const MultipartPart* file = form.file("file");
    if (!file) return Response::bytes(400, "text/plain", "no file");
    BodyStream in = form.open(*file);
    // The handler holds 64 KiB of the file at a time, so its own buffer adds little to the peak.
    std::vector<char> buf(64 * 1024);
    unsigned long sum = 0, total = 0;
    while (std::size_t n = in.read(buf.data(), buf.size())) {
      total += n;
      // Touches one byte in every 4096, 16 for a full buffer. The sum goes into the answer, so the
      // reads have a visible use.
      for (std::size_t i = 0; i < n; i += 4096) sum += static_cast<unsigned char>(buf[i]);
    }
    return Response::bytes(200, "text/plain", std::to_string(total) + " " + std::to_string(sum));
  }, {}, kUploadBodyLimit);
  ServerOptions opts;
  opts.address = "127.0.0.1";
  opts.port = "0";
  Server server(router, opts);
  server.start();
  unsigned short port = server.port();
  // Written only after start(), so the port's arrival also tells the parent that the server is up.
  // Port "0" above lets the system pick a free one.
  if (::write(portPipe, &port, sizeof port) != sizeof port) _exit(1);
  server.wait();
  _exit(0);
}

// send may accept only part of the data, so this loops until all of it is taken. MSG_NOSIGNAL
// makes a closed connection return an error instead of raising SIGPIPE, which would end the whole
// benchmark.
bool sendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Returns the response's status line, "connect failed", or an empty string when sending fails or
// no answer arrives.
std::string upload(unsigned short port, std::uint64_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  const std::string head = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"v.mp4\"\r\n"
                           "Content-Type: video/mp4\r\n\r\n";
  const std::string tail = "\r\n--b0undary--\r\n";
  // size covers the whole body, framing included, so the file part is what remains. A 100 MiB
  // upload therefore meets the route's limit without exceeding it.
  std::uint64_t fileBytes = size - head.size() - tail.size();
  std::string request = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                        "Content-Length: " + std::to_string(size) + "\r\n\r\n" + head;
  bool ok = sendAll(fd, request.data(), request.size());
  // One 1 MiB piece is sent repeatedly, so the client never holds a whole upload; the last piece
  // is cut to the bytes left.
  std::string piece(1 << 20, 'v');
  for (std::uint64_t sent = 0; ok && sent < fileBytes;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), fileBytes - sent));
    ok = sendAll(fd, piece.data(), n);
    sent += n;
  }
  ok = ok && sendAll(fd, tail.data(), tail.size());
  char answer[256] = {};
  ssize_t n = ok ? ::recv(fd, answer, sizeof answer - 1, 0) : 0;
  ::close(fd);
  std::string line(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return line.substr(0, line.find("\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  int uploads = argc > 1 ? std::atoi(argv[1]) : 4;
  std::uint64_t size = (argc > 2 ? std::stoull(argv[2]) : 100) << 20;
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  // Forked before this process starts any threads, since a child inherits only the thread that
  // called fork. A separate process also keeps the client's memory out of the server's figures.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    serve(fds[1]);
  }
  ::close(fds[1]);
  unsigned short port = 0;
  // Blocks until the child reports its port. With the parent's write end closed, a child that dies
  // first yields end of file here instead of a hang.
  if (::read(fds[0], &port, sizeof port) != sizeof port) return 1;
  long idle = statusKb(child, "VmRSS");

  // Sized up front so each thread writes its own element without a lock or a reallocation.
  std::vector<std::string> answers(static_cast<std::size_t>(uploads));
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < uploads; ++i) {
    threads.emplace_back([&, i] { answers[static_cast<std::size_t>(i)] = upload(port, size); });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("%d concurrent uploads of %llu MiB in %.1f s\n", uploads,
              static_cast<unsigned long long>(size >> 20), seconds);
  for (const auto& a : answers) std::printf("  %s\n", a.c_str());
  // A peak measured over uploads the server did not take proves nothing.
  for (const auto& a : answers) {
    if (a.rfind("HTTP/1.1 200 ", 0) != 0) {
      std::fprintf(stderr, "an upload was not answered 200; no figure printed\n");
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return 1;
    }
  }
  // VmHWM is a high-water mark, so it can be read after the uploads end, but only while the child
  // still exists.
  std::printf("server RSS idle %.1f MB, peak (VmHWM) %.1f MB\n", idle / 1024.0,
              statusKb(child, "VmHWM") / 1024.0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return 0;
}
