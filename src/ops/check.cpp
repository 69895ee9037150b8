/*
 * Compares the photo rows of the database with the files under media/ and gathers the differences
 * in a report. The rows are read first and fill a set of normalised keys; the folder is then
 * walked, and a regular file whose path is not in the set is an orphan. Orphans are deleted only
 * after the walk has ended without an error.
 */
#include "ops/check.hpp"

#include <filesystem>
#include <set>

#include "db/open.hpp"

namespace fs = std::filesystem;

namespace wl::ops {

Result<CheckReport> checkData(const LocalData& data, bool fixOrphans) {
  if (fixOrphans) {
    try {
      db::AcquireInstanceLock(data.dataDir);
    } catch (const std::exception& e) {
      return conflict(std::string(e.what()) + "; stop the server before removing orphans");
    }
  }
  auto db = SqliteFile::open(data.databaseFile, false);
  if (!db) return std::move(db).error();
  CheckReport report;
  if (auto r = db->query("PRAGMA integrity_check", {}, [&](const auto& row) { report.integrity.push_back(row.at(0)); });
      !r) {
    return failure("integrity check failed: " + r.error().message);
  }

  const fs::path media = fs::path(data.dataDir) / "media";
  std::set<std::string> named;
  auto rows = db->query("SELECT id, r2_key, thumbnail_key, preview_key FROM photos", {}, [&](const auto& row) {
    static const char* columns[] = {"r2_key", "thumbnail_key", "preview_key"};
    for (int c = 0; c < 3; ++c) {
      const std::string& key = row.at(c + 1);
      if (key.empty()) continue;
      // Normalised so that it compares equal to the path the walk below produces: a/../b.jpg
      // becomes b.jpg.
      const fs::path rel = fs::path(key).lexically_normal();
      named.insert(rel.generic_string());
      std::error_code ec;
      // A key that would climb out of the media folder names nothing there.
      if (rel.is_absolute() || *rel.begin() == ".." || !fs::is_regular_file(media / rel, ec)) {
        report.missing.push_back(row.at(0) + " " + columns[c] + " " + key);
      }
    }
  });
  // Going on with a partly filled set would list files in use as orphans and, with fixOrphans,
  // delete them.
  if (!rows) return failure("cannot read the photos: " + rows.error().message);

  std::error_code ec;
  if (fs::is_directory(media, ec)) {
    for (auto it = fs::recursive_directory_iterator(media, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file() || it->is_symlink()) continue;
      const std::string key = it->path().lexically_relative(media).generic_string();
      if (named.count(key)) continue;
      report.orphans.push_back(key);
    }
    if (ec) return failure("cannot read the media folder: " + ec.message());
    for (const auto& key : fixOrphans ? report.orphans : std::vector<std::string>{}) {
      // A file that cannot be removed is not counted, so with 3 orphans and 2 removed clean() is
      // false.
      if (fs::remove(media / key, ec)) ++report.removed;
    }
  }
  return report;
}

}  // namespace wl::ops
