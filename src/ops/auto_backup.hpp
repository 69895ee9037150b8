#pragma once
// Automatic backups while the server runs: WANDELOOM_BACKUP_DIR names the folder, each backup
// a sub-folder "wandeloom-<UTC time>"; WANDELOOM_BACKUP_INTERVAL the period (default 24h;
// "90s", "30m", "6h", "2d" or plain seconds) and WANDELOOM_BACKUP_KEEP how many finished
// backups stay (default 7; older ones and unfinished ones are removed). The first is due one
// period after the newest one already there, or at once. Every run is logged, and its result
// is kept in the setting `backup_last_result` (JSON: `at`, `ok`, then `path`, `files`, `bytes`
// or `error`) for administrators. On PostgreSQL or S3 media it logs why it cannot, once.
// Threads: one task of its own, stopped and joined by the destructor.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/config.hpp"

namespace wl::db {
class Database;
}

namespace wl::ops {

inline constexpr const char* kBackupResultSetting = "backup_last_result";

struct BackupSchedule {
  std::filesystem::path dir;
  std::chrono::seconds interval{24 * 3600};
  int keep = 7;
};

// From the environment; nullopt when WANDELOOM_BACKUP_DIR is unset. A malformed interval or
// count is logged and the default used.
std::optional<BackupSchedule> backupScheduleFromEnv();
// "90s", "30m", "6h", "2d" or seconds; nullopt when malformed or not positive.
std::optional<std::chrono::seconds> parseInterval(std::string_view text);

class AutoBackup {
 public:
  // `cfg` and `db` must outlive this object.
  AutoBackup(const Config& cfg, db::Database& db, BackupSchedule schedule);
  ~AutoBackup();
  AutoBackup(const AutoBackup&) = delete;
  AutoBackup& operator=(const AutoBackup&) = delete;

 private:
  void loop(const std::stop_token& stop);
  void runOnce();
  void prune();

  const Config& cfg_;
  db::Database& db_;
  BackupSchedule schedule_;
  std::jthread task_;  // last: stopped before the members it uses go away
};

}  // namespace wl::ops
