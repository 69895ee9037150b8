#pragma once
// The health of a data directory's contents: SQLite's integrity check, photo rows whose media
// files are missing, and media files that no row names (orphans). Only reads, unless told to
// remove the orphans; that needs the instance lock (a running server may be writing a file
// whose row is not committed yet).
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ops/sqlite_file.hpp"

namespace wl::ops {

struct CheckReport {
  std::vector<std::string> integrity;  // {"ok"} when sound, else SQLite's findings
  std::vector<std::string> missing;    // "<photo id> <column> <key>"
  std::vector<std::string> orphans;    // keys (paths under media/)
  std::size_t removed = 0;
  bool clean() const { return integrity == std::vector<std::string>{"ok"} && missing.empty() && orphans.size() == removed; }
};

Result<CheckReport> checkData(const LocalData& data, bool fixOrphans);

}  // namespace wl::ops
