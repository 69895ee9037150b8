#pragma once
// Restoring a backup into a data directory whose server is stopped.
//
// The instance lock is taken first: it proves no server runs on the directory, and keeps one
// from starting until the restore ends. Then every file of the manifest is checked (size and
// SHA-256) before anything is touched; one that fails ends the restore with nothing changed.
// The directory's current contents (all but the lock) move into its folder `kAsideName`, the
// backup's files are copied in, and the set-aside data stays until a server has started on
// the restored directory (finishRestore). A copy that fails half-way puts everything back.
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "ops/sqlite_file.hpp"

namespace wl::ops {

inline constexpr const char* kAsideName = ".before-restore";

struct RestoreSummary {
  std::size_t files = 0;
  std::filesystem::path aside;  // where the replaced data waits
};

Result<RestoreSummary> restoreBackup(const LocalData& data, const std::filesystem::path& from);

// Start-up, once the server listens: removes the data a restore set aside (logged).
void finishRestore(const std::string& dataDir);

}  // namespace wl::ops
