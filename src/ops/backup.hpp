#pragma once
// A backup of a running (or stopped) server's data directory into a folder of its own: a
// consistent copy of the SQLite database made with VACUUM INTO (one read transaction, so every
// write committed before it began is in it and writers go on meanwhile), then every other
// file of the data directory (the local media, the files the server keeps beside them), and
// last the manifest. Left out: the instance lock, the database's journal files, a restore's
// set-aside data and any folder of backups inside the data directory.
// Media are copied after the database, so every file a copied row names is there unless it
// was deleted in between; files newer than the copy are extra, never missing.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "ops/sqlite_file.hpp"

namespace wl::ops {

struct BackupSummary {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// REQUIRES: `into` does not exist or is an empty folder (else an invalid error).
Result<BackupSummary> takeBackup(const LocalData& data, const std::filesystem::path& into);

}  // namespace wl::ops
