/*
 * Copies a data directory into a folder and records what was copied. The database comes first,
 * then a walk copies and hashes the other files, and the manifest goes last. Both steps pass their
 * entries through one lambda, which keeps the manifest and the returned totals in step. An error
 * returns at once and leaves the folder without a manifest, which readManifest takes as
 * unfinished.
 */
#include "ops/backup.hpp"

#include "core/time.hpp"
#include "ops/manifest.hpp"
#include "ops/restore.hpp"

namespace fs = std::filesystem;

namespace wl::ops {
namespace {

// Also true for the database file itself, which must not be copied byte by byte while a server may
// be writing to it.
bool isJournalOf(const fs::path& p, const fs::path& db) {
  const std::string name = p.filename().string(), base = db.filename().string();
  return name == base || name == base + "-wal" || name == base + "-shm" || name == base + "-journal";
}

}  // namespace

Result<BackupSummary> takeBackup(const LocalData& data, const fs::path& into) {
  std::error_code ec;
  if (fs::exists(into, ec) && !fs::is_empty(into, ec)) {
    return invalid("the backup folder " + into.string() + " is not empty");
  }
  fs::create_directories(into, ec);
  if (ec) return failure("cannot create the backup folder " + into.string() + ": " + ec.message());

  Manifest manifest;
  manifest.createdAt = formatRFC3339(wl::now());
  BackupSummary sum;
  const auto add = [&](ManifestFile f) {
    sum.files++;
    sum.bytes += f.size;
    manifest.files.push_back(std::move(f));
  };

  {
    auto db = SqliteFile::open(data.databaseFile, true);
    if (!db) return std::move(db).error();
    const fs::path copy = into / kDatabaseName;
    // The path is bound as a parameter, so quotes in it need no escaping.
    if (auto r = db->query("VACUUM INTO ?1", {copy.string()}); !r) {
      return failure("the database copy failed: " + r.error().message);
    }
    auto f = hashFile(copy, kDatabaseName);
    if (!f) return std::move(f).error();
    add(std::move(*f));
  }

  const fs::path dataDir = fs::absolute(data.dataDir).lexically_normal();
  const fs::path dbFile = fs::absolute(data.databaseFile).lexically_normal();
  // Symlinks are resolved, so the walk recognises the destination however its path was written and
  // does not copy the backup into itself.
  const fs::path target = fs::weakly_canonical(into, ec);
  fs::recursive_directory_iterator it(dataDir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return failure("cannot read the data directory " + dataDir.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return failure("cannot read the data directory " + dataDir.string() + ": " + ec.message());
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (it->is_directory()) {
      // Backups kept inside the data directory, and data set aside by a restore, stay out.
      if (fs::weakly_canonical(p, ec) == target || fs::exists(p / kManifestName) || name == kAsideName) {
        it.disable_recursion_pending();
      }
      continue;
    }
    // is_regular_file follows symlinks, hence the second test: a link is left out even when it
    // points to a regular file.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    if (name.rfind(".instance.lock", 0) == 0 || (p.parent_path() == dbFile.parent_path() && isJournalOf(p, dbFile))) {
      continue;
    }
    const std::string rel = p.lexically_relative(dataDir).generic_string();
    // At the top of the backup these two names belong to the database copy and the manifest.
    if (rel == kDatabaseName || rel == kManifestName) continue;
    auto f = copyHashed(p, into / rel, rel);
    if (!f) {
      // A photo deleted while we walk is no loss: its row is gone too, or goes soon.
      if (!fs::exists(p)) continue;
      return std::move(f).error();
    }
    add(std::move(*f));
  }
  if (auto r = writeManifest(into, manifest); !r) return std::move(r).error();
  return sum;
}

}  // namespace wl::ops
