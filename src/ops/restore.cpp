/*
 * Replaces the contents of a data directory with those of a backup. Reading and verifying the
 * backup come before the first move; then the current files are renamed into the aside folder and
 * the backup's files are copied in. Moves remembers each rename, and the fail lambda uses it to
 * put the old files back. After a success the aside folder blocks another restore until
 * finishRestore or a person removes it.
 */
#include "ops/restore.hpp"

#include <utility>
#include <vector>

#include "core/log.hpp"
#include "db/open.hpp"
#include "ops/manifest.hpp"

namespace fs = std::filesystem;

namespace wl::ops {
namespace {

// Moves made so far, undone in reverse when the restore cannot finish.
class Moves {
 public:
  Result<void> move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return failure("cannot move " + from.string() + " aside: " + ec.message());
    // Recorded only once the rename has succeeded, so undo touches no path that was not moved.
    done_.emplace_back(from, to);
    return {};
  }
  void undo() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      std::error_code ec;
      // A restored file or folder may already stand at the old place, and a rename onto a folder
      // that is not empty fails, so the place is cleared first.
      fs::remove_all(it->first, ec);
      fs::rename(it->second, it->first, ec);
      if (ec) log::error("restore: could not put back " + it->first.string(), {{"error", ec.message()}});
    }
    done_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
};

Result<void> verify(const fs::path& from, const Manifest& m) {
  bool hasDatabase = false;
  for (const auto& f : m.files) {
    hasDatabase = hasDatabase || f.path == kDatabaseName;
    auto got = hashFile(from / f.path, f.path);
    if (!got) return invalid("backup file " + f.path + " cannot be read: " + got.error().message + got.error().cause);
    if (got->size != f.size || got->sha256 != f.sha256) {
      return invalid("backup file " + f.path + " does not match its checksum: the backup is damaged");
    }
  }
  if (!hasDatabase) return invalid("the backup holds no database");
  return {};
}

}  // namespace

Result<RestoreSummary> restoreBackup(const LocalData& data, const fs::path& from) {
  try {
    db::AcquireInstanceLock(data.dataDir);
  } catch (const std::exception& e) {
    return conflict(std::string(e.what()) + "; stop the server before restoring");
  }
  auto manifest = readManifest(from);
  if (!manifest) return std::move(manifest).error();
  if (auto ok = verify(from, *manifest); !ok) return std::move(ok).error();

  const fs::path dataDir = fs::absolute(data.dataDir).lexically_normal();
  const fs::path dbFile = fs::absolute(data.databaseFile).lexically_normal();
  const fs::path aside = dataDir / kAsideName;
  std::error_code ec;
  if (fs::exists(aside, ec)) {
    return conflict("data replaced by an earlier restore still waits in " + aside.string() +
                    "; start the server once (or remove that folder) before restoring again");
  }
  fs::create_directory(aside, ec);
  if (ec) return failure("cannot create " + aside.string() + ": " + ec.message());

  Moves moves;
  const auto fail = [&](Error e) -> Result<RestoreSummary> {
    moves.undo();
    // remove deletes only an empty folder, so anything undo could not put back is kept.
    fs::remove(aside, ec);
    return e;
  };
  std::vector<fs::path> current;
  // The list is complete before the first move, so the renames do not disturb the iteration.
  for (const auto& entry : fs::directory_iterator(dataDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != ".instance.lock" && name != kAsideName) current.push_back(entry.path());
  }
  // The database may live outside the data directory (DATABASE_URL names its file).
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path p = dbFile.string() + suffix;
    if (p.parent_path() != dataDir && fs::exists(p, ec)) current.push_back(p);
  }
  for (const auto& p : current) {
    // With the data in /data, /data/media becomes media inside the aside folder, and a database at
    // /srv/app.db becomes database/app.db there.
    const fs::path to = aside / (p.parent_path() == dataDir ? p.filename() : fs::path("database") / p.filename());
    fs::create_directories(to.parent_path(), ec);
    if (auto r = moves.move(p, to); !r) return fail(std::move(r).error());
  }

  RestoreSummary sum{0, aside};
  std::vector<fs::path> copied;
  for (const auto& f : manifest->files) {
    // Maps the backup's fixed database name back to the file the server is configured to use.
    const fs::path to = f.path == kDatabaseName ? dbFile : dataDir / f.path;
    auto r = copyHashed(from / f.path, to, f.path);
    if (r) copied.push_back(to);
    // The hash is compared again because the file could have changed since verify read it.
    if (!r || r->sha256 != f.sha256) {
      // undo clears only places that something was moved from; files restored to new places are
      // deleted here.
      for (const auto& c : copied) fs::remove(c, ec);
      return fail(r ? invalid("backup file " + f.path + " changed while it was restored") : std::move(r).error());
    }
    ++sum.files;
  }
  return sum;
}

void finishRestore(const std::string& dataDir) {
  const fs::path aside = fs::path(dataDir) / kAsideName;
  std::error_code ec;
  // Without the folder no restore is waiting, so a call at an ordinary start does nothing.
  if (!fs::exists(aside, ec)) return;
  fs::remove_all(aside, ec);
  if (ec) {
    log::warn("restore: could not remove the replaced data", {{"path", aside.string()}, {"error", ec.message()}});
  } else {
    log::info("restore: the restored data directory served; the replaced data was removed",
              {{"path", aside.string()}});
  }
}

}  // namespace wl::ops
