/*
 * Hashes and copies files, and writes and reads the manifest that lists them. Both hashFile and
 * copyHashed go through stream, so an entry's size and hash describe the bytes that were read, and
 * in a copy those same bytes are written. writeManifest makes the list appear in one step, and
 * readManifest accepts it only if each entry has its path, size and hash and the path stays inside
 * the folder.
 */
#include "ops/manifest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/crypto.hpp"

namespace fs = std::filesystem;

namespace wl::ops {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Reads errno, so it must be called straight after the call that failed.
std::string sysError(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// Closes the descriptor on every way out of a scope; a negative value means that nothing was
// opened.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool safeRelative(const std::string& p) {
  if (p.empty() || p.front() == '/' || p == kManifestName) return false;
  // Checked part by part: media/a.jpg passes, while media/../../x fails at the first "..". A
  // trailing slash gives an empty last part and is refused, since an entry has to name a file.
  for (const auto& part : fs::path(p)) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

// Reads `from`, hashing, and writes it to `out` when out >= 0.
Result<ManifestFile> stream(const fs::path& from, int out, std::string relative) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return failure("", sysError("open", from));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  auto buf = std::make_unique<char[]>(kChunk);
  ManifestFile f{std::move(relative), 0, {}};
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("", sysError("read", from));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
    f.size += static_cast<std::uint64_t>(n);
    // write may take fewer bytes than asked: if it takes 600000 of 1048576, the next round writes
    // the remaining 448576 from that offset. With out = -1 the loop is skipped and the file is
    // only hashed.
    for (ssize_t done = 0; out >= 0 && done < n;) {
      const ssize_t w = ::write(out, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failure("", sysError("write", from));
      done += w;
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  f.sha256 = crypto::hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
  return f;
}

}  // namespace

Result<ManifestFile> hashFile(const fs::path& file, std::string relative) {
  return stream(file, -1, std::move(relative));
}

Result<ManifestFile> copyHashed(const fs::path& from, const fs::path& to, std::string relative) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return failure("", "mkdir " + to.parent_path().string() + ": " + ec.message());
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640)};
  if (out.fd < 0) return failure("", sysError("create", to));
  auto f = stream(from, out.fd, std::move(relative));
  // Some write errors surface only when the data reach the disk, so the copy counts as done only
  // after fsync.
  if (f && ::fsync(out.fd) != 0) return failure("", sysError("fsync", to));
  return f;
}

Result<void> writeManifest(const fs::path& dir, const Manifest& m) {
  boost::json::array files;
  for (const auto& f : m.files) {
    files.push_back(boost::json::object{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
  }
  const std::string text =
      boost::json::serialize(boost::json::object{{"format", "wandeloom-backup"}, {"version", 1},
                                                 {"created_at", m.createdAt}, {"files", std::move(files)}}) +
      "\n";
  // Kept in the same folder because a rename replaces its target in one step only within one file
  // system.
  const fs::path tmp = dir / (std::string(kManifestName) + ".tmp");
  {
    Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640)};
    if (out.fd < 0) return failure("", sysError("create", tmp));
    if (::write(out.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(out.fd) != 0) {
      return failure("", sysError("write", tmp));
    }
  }
  std::error_code ec;
  fs::rename(tmp, dir / kManifestName, ec);
  if (ec) return failure("", "rename " + tmp.string() + ": " + ec.message());
  // Syncing the folder makes the rename itself last through a crash. A folder that cannot be
  // opened here is no error: the manifest is already in place.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

Result<Manifest> readManifest(const fs::path& dir) {
  std::ifstream in(dir / kManifestName, std::ios::binary);
  if (!in) return invalid("no " + std::string(kManifestName) + " in " + dir.string() + ": not a finished backup");
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  const auto v = boost::json::parse(ss.str(), ec);
  const auto bad = [&] { return invalid("the manifest in " + dir.string() + " is damaged"); };
  if (ec || !v.is_object()) return bad();
  const auto& o = v.as_object();
  if (!o.contains("files") || !o.at("files").is_array()) return bad();
  Manifest m;
  // created_at is optional; without it createdAt stays empty.
  if (const auto* at = o.if_contains("created_at"); at && at->is_string()) m.createdAt = at->as_string().c_str();
  for (const auto& e : o.at("files").as_array()) {
    const auto* f = e.if_object();
    if (!f || !f->contains("path") || !f->at("path").is_string() || !f->contains("size") ||
        !f->at("size").is_number() || !f->contains("sha256") || !f->at("sha256").is_string()) {
      return bad();
    }
    ManifestFile mf{f->at("path").as_string().c_str(), 0, f->at("sha256").as_string().c_str()};
    if (!safeRelative(mf.path)) return invalid("the manifest names a path outside the backup: " + mf.path);
    boost::system::error_code nec;
    // A negative or fractional size cannot be converted exactly and sets nec.
    mf.size = f->at("size").to_number<std::uint64_t>(nec);
    if (nec) return bad();
    m.files.push_back(std::move(mf));
  }
  return m;
}

}  // namespace wl::ops
