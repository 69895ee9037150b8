/*
 * Turns storage keys into paths below the base folder and works on the files with POSIX calls.
 * Upload, Open and Delete pass their key through resolvePath before touching the disk. Open checks
 * the file and hands its descriptor to a FileBlob, and Get is Open drained into a sink by readAll.
 * System call failures become an Error that carries both the full message and the bare cause.
 */
#include "storage/local_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/text.hpp"

namespace wl::storage {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  // Negative means nothing is owned: the open failed, or the descriptor was handed on.
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor number twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string errnoText(int err) { return std::strerror(err); }

// mkdir -p with mode 0755 (before the umask) for every folder it makes.
void makeDirs(const fs::path& dir, std::string_view wrap) {
  // Grows by one element per step: for "/srv/data" it is "/", then "/srv", then "/srv/data".
  // Folders that exist already answer EEXIST and are passed over.
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      // Read before the message is built, since allocating strings may change errno.
      const std::string cause = errnoText(errno);
      throw Error(std::string(wrap) + cause, cause);
    }
  }
  // mkdir also answers EEXIST when a plain file has the name, so the final path is checked to be a
  // folder.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Error(std::string(wrap) + "not a directory", "not a directory");
  }
}

}  // namespace

// Works on the text alone, without looking at the disk. "a/./b//../c" becomes "a/c", "/../x"
// becomes "/x", and "../x" stays as it is because there is nothing before it to remove.
std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
    } else if (elem == "..") {
      // A ".." that was kept is not removed by the next one, so "../../x" keeps both.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
    } else {
      out.push_back(elem);
    }
    i = j + 1;
  }
  std::string joined = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '/';
    joined += out[k];
  }
  return joined.empty() ? "." : joined;
}

std::string contentTypeForName(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"avif", "image/avif"}, {"bmp", "image/bmp"},        {"gif", "image/gif"},
      {"heic", "image/heic"}, {"jpeg", "image/jpeg"},      {"jpg", "image/jpeg"},
      {"png", "image/png"},   {"svg", "image/svg+xml"},    {"tif", "image/tiff"},
      {"tiff", "image/tiff"}, {"webp", "image/webp"},      {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"}, {"mp4", "video/mp4"},    {"mpeg", "video/mpeg"},
      {"ogv", "video/ogg"},   {"webm", "video/webm"},      {"json", "application/json"},
      {"pdf", "application/pdf"}, {"txt", "text/plain; charset=utf-8"},
  };
  // Only the last path element counts, so the dot in "v1.2/readme" is not taken for an extension.
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(last.substr(dot + 1));
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char may hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string LocalStorage::resolvePath(std::string_view key) const {
  if (key.empty()) throw Error("empty storage key");
  std::string slashed(key);
  // Backslashes count as separators, so "..\x" is judged as "../x" and refused.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string clean = cleanPath(slashed);
  const auto invalid = [&] { return Error("invalid storage key: " + quoteText(key)); };
  // "a/../../b" cleans to "../b" and is refused, while a name such as "..b" passes. A leading
  // slash must be refused before the join, because an absolute right-hand path would replace the
  // base folder.
  if (clean == "." || clean == ".." || clean.rfind("../", 0) == 0 || clean.front() == '/') {
    throw invalid();
  }
  const fs::path joined = fs::path(baseDir_) / clean;
  const std::string rel = joined.lexically_relative(baseDir_).generic_string();
  if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) throw invalid();
  return joined.string();
}

std::string LocalStorage::PublicURL(std::string_view key) const { return "/media/" + std::string(key); }

void LocalStorage::Upload(std::string_view key, const Reader& body, std::uint64_t size,
                          std::string_view) {
  const fs::path path = resolvePath(key);
  makeDirs(path.parent_path(), "create dir: ");
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (f.fd < 0) {
    const std::string cause = errnoText(errno);
    throw Error("create file: " + cause, cause);
  }
  std::vector<char> buf(1 << 16);
  std::uint64_t written = 0;
  for (;;) {
    std::size_t n = 0;
    try {
      // The source's own exceptions are rethrown as Error, so callers see one type whichever side
      // failed.
      n = body(buf.data(), buf.size());
    } catch (const std::exception& e) {
      throw Error(std::string("write file: ") + e.what(), e.what());
    }
    if (n == 0) break;
    // write may take less than it was given: if it takes 40000 of 65536 bytes, the next call
    // starts at offset 40000 with the remaining 25536. An interrupted call is repeated.
    for (std::size_t off = 0; off < n;) {
      const ssize_t w = ::write(f.fd, buf.data() + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        const std::string cause = errnoText(errno);
        throw Error("write file: " + cause, cause);
      }
      off += static_cast<std::size_t>(w);
    }
    written += n;
  }
  // The body is read to its end whatever size says, so both a short and a long stream are noticed
  // here, after the bytes were written.
  if (written != size) {
    const std::string cause = "expected " + std::to_string(size) + " bytes, got " + std::to_string(written);
    throw Error("write file: " + cause, cause);
  }
}

namespace {

// A file's range, read with pread from an open descriptor.
class FileBlob : public BlobReader {
 public:
  // Takes ownership of fd; info must already hold the resolved offset and length.
  FileBlob(Fetched info, int fd, std::string key) : BlobReader(std::move(info)), fd_(fd), key_(std::move(key)) {
    pos_ = info_.offset;
    left_ = info_.length;
  }
  int fileDescriptor() const override { return fd_.fd; }
  std::size_t read(char* buf, std::size_t len) override {
    for (;;) {
      // pread uses pos_ and leaves the descriptor's own offset alone. Once left_ is 0 the call
      // asks for no bytes and returns 0, which marks the end; a file cut short meanwhile ends
      // early in the same way.
      const ssize_t n = ::pread(fd_.fd, buf, std::min<std::uint64_t>(len, left_), static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const std::string cause = errnoText(errno);
        throw Error("read " + key_ + ": " + cause, cause);
      }
      pos_ += static_cast<std::uint64_t>(n);
      left_ -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  Fd fd_;
  std::string key_;
  std::uint64_t pos_ = 0, left_ = 0;
};

}  // namespace

std::unique_ptr<BlobReader> LocalStorage::Open(std::string_view key, const std::optional<ByteRange>& range) {
  const std::string path = resolvePath(key);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::string cause = errnoText(errno);
    throw Error("open " + std::string(key) + ": " + cause, cause);
  }
  // Closes the descriptor if the file check or resolveRange throws before the handover.
  Fd owner(fd);
  struct stat st{};
  // Opening a folder for reading succeeds, so the type has to be checked here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Error("open " + std::string(key) + ": not a file");
  }
  Fetched info;
  info.contentType = contentTypeForName(path);
  info.totalSize = static_cast<std::uint64_t>(st.st_size);
  info.length = info.totalSize;
  if (range) std::tie(info.offset, info.length) = resolveRange(*range, info.totalSize);
  // Left set, owner would close the descriptor on return and the blob would read from a closed
  // one.
  owner.fd = -1;  // the blob owns it now
  return std::make_unique<FileBlob>(std::move(info), fd, std::string(key));
}

Fetched LocalStorage::Get(std::string_view key, const std::optional<ByteRange>& range,
                          const Sink& sink) {
  return readAll(*Open(key, range), sink);
}

void LocalStorage::Delete(std::string_view key) {
  const std::string path = resolvePath(key);
  // A file that is already gone counts as deleted, so a repeated Delete succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const std::string cause = errnoText(errno);
    throw Error("delete file: " + cause, cause);
  }
}

std::unique_ptr<LocalStorage> NewLocalStorage(const std::string& dataDir) {
  const fs::path base = fs::path(dataDir) / "media";
  makeDirs(base, "create media dir: ");
  return std::make_unique<LocalStorage>(base.string());
}

}  // namespace wl::storage
