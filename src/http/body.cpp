/*
 * Collects an incoming body piece by piece and hands it out as a read-only value backed by either
 * a shared string or an unlinked temporary file. BodyBuilder appends to its string until the limit
 * would be passed, then moves what it has to the file; finish() gives whichever one is in use to a
 * Body. Streams and views are cut from that Body and keep alive the storage they read.
 */
#include "http/body.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace wl::http {

struct Body::File {
  int fd = -1;
  std::uint64_t size = 0;
  // The descriptor is still -1 when opening failed, because spill() creates this object before the
  // file.
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

// Reads errno, so call it before anything else can change that value.
std::runtime_error ioError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// An anonymous file: created and unlinked at once, so only our descriptor keeps it.
int makeUnlinkedFile(const std::string& dir) {
  std::string base = dir.empty() ? std::filesystem::temp_directory_path().string() : dir;
  std::string path = base + "/.request-body-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {  // the data directory may not have been made yet
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    // The failed mkostemp may have altered the template, so it is built again. A directory that
    // could not be made shows up as this second attempt failing.
    path = base + "/.request-body-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
  }
  if (fd < 0) throw ioError("creating temporary file for request body in " + base);
  ::unlink(path.c_str());
  return fd;
}

void writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A return of zero counts as failure too, since retrying it could loop forever.
    if (w <= 0) throw ioError("writing request body to temporary file");
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

Body::Body(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

std::uint64_t Body::size() const {
  if (file_) return file_->size;
  return text_ ? text_->size() : 0;
}

const std::string& Body::text() const {
  if (file_) throw std::logic_error("request body is in a temporary file, not in memory");
  return text_ ? *text_ : emptyText();
}

int Body::fd() const { return file_ ? file_->fd : -1; }

std::size_t Body::readAt(std::uint64_t offset, char* dst, std::size_t n) const {
  std::uint64_t total = size();
  // Also covers a default Body: its size is 0, so the null text_ is not dereferenced below.
  if (offset >= total) return 0;
  if (n > total - offset) n = static_cast<std::size_t>(total - offset);
  if (!file_) {
    std::memcpy(dst, text_->data() + offset, n);
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's position alone, so copies sharing the file can read at the
    // same time.
    ssize_t r = ::pread(file_->fd, dst + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw ioError("reading request body from temporary file");
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

BodyStream Body::stream(std::uint64_t offset, std::uint64_t length) const {
  return BodyStream(*this, offset, length);
}

BodyView Body::view(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t total = size();
  if (offset > total) offset = total;
  // Comparing with what is left, instead of adding offset and length, cannot overflow even for
  // UINT64_MAX.
  if (length > total - offset) length = total - offset;
  BodyView v;
  if (!file_) {
    v.keep_ = text_;
    v.bytes_ = std::string_view(text()).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return v;
  }
  // mmap refuses a zero length, so an empty range returns before it.
  if (length == 0) return v;
  // mmap wants a page-aligned offset: map from the page holding the first byte.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, offset 5000 and length 100 give start 4096 and 1004 mapped bytes; the
  // view begins 904 bytes in.
  const std::uint64_t start = offset - offset % page;
  const auto mapped = static_cast<std::size_t>(length + (offset - start));
  void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, file_->fd, static_cast<off_t>(start));
  if (p == MAP_FAILED) throw ioError("mapping request body");
  // A mapping outlives the closing of its descriptor, so the view owns just the mapping and not
  // the File.
  v.keep_ = std::shared_ptr<const void>(p, [mapped](const void* q) {
    ::munmap(const_cast<void*>(q), mapped);
  });
  v.bytes_ = std::string_view(static_cast<const char*>(p) + (offset - start), static_cast<std::size_t>(length));
  return v;
}

BodyStream::BodyStream(Body body, std::uint64_t offset, std::uint64_t length)
    : body_(std::move(body)) {
  std::uint64_t total = body_.size();
  pos_ = offset < total ? offset : total;
  end_ = length < total - pos_ ? pos_ + length : total;
}

std::size_t BodyStream::read(char* dst, std::size_t n) {
  if (n > remaining()) n = static_cast<std::size_t>(remaining());
  std::size_t got = body_.readAt(pos_, dst, n);
  pos_ += got;
  return got;
}

BodyBuilder::BodyBuilder(std::string dir, std::uint64_t expected) : dir_(std::move(dir)) {
  if (expected > kMemoryBodyBytes) {
    spill();
  } else {
    text_.reserve(static_cast<std::size_t>(expected));
  }
}

void BodyBuilder::spill() {
  file_ = std::make_shared<Body::File>();
  file_->fd = makeUnlinkedFile(dir_);
  writeAll(file_->fd, text_.data(), text_.size());
  // Swapping with a temporary releases the buffer, which clear() would normally keep.
  std::string().swap(text_);
}

void BodyBuilder::append(const char* data, std::size_t n) {
  // A body of exactly 1048576 bytes stays in memory; one more byte moves it to the file.
  if (!file_ && size_ + n > kMemoryBodyBytes) spill();
  if (file_) {
    writeAll(file_->fd, data, n);
  } else {
    text_.append(data, n);
  }
  size_ += n;
}

Body BodyBuilder::finish() {
  Body body;
  if (file_) {
    // The size is recorded only here, and Body clips its reads to it.
    file_->size = size_;
    body.file_ = std::move(file_);
  } else {
    body.text_ = std::make_shared<const std::string>(std::move(text_));
  }
  return body;
}

}  // namespace wl::http
