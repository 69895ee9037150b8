/*
 * Reads a backup schedule from the environment and runs it on a background thread. The constructor
 * starts that thread only if localData accepts the configuration; loop then waits, takes one
 * backup through takeBackup, prunes the folder and waits again. The schedule's progress is kept
 * nowhere but in the backup folders: their names give the order and a manifest marks a finished
 * one, so a restarted server carries on from what is on disk.
 */
#include "ops/auto_backup.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/log.hpp"
#include "core/stop.hpp"
#include "core/time.hpp"
#include "db/settings.hpp"
#include "ops/backup.hpp"
#include "ops/manifest.hpp"

namespace fs = std::filesystem;

namespace wl::ops {
namespace {

constexpr std::string_view kPrefix = "wandeloom-";

// An unset variable and an empty one both give "", so callers test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Backup folders of ours in `dir`, oldest first (their names sort by time).
std::vector<fs::path> backupFolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_directory() && e.path().filename().string().rfind(kPrefix, 0) == 0) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fields have a fixed width, run from year to second and are in UTC, so sorting by name is
// sorting by time; loop and prune rely on that.
std::string folderName(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(kPrefix) + buf;
}

}  // namespace

// The number is read first, and what follows must be exactly one known unit: "2d" gives n = 2 and
// unit "d", so 2 * 86400 = 172800 seconds, while "2 d", "1h30m" and "h" give nullopt.
std::optional<std::chrono::seconds> parseInterval(std::string_view text) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || n <= 0) return std::nullopt;
  const std::string_view unit(end, text.data() + text.size() - end);
  long long scale = 0;
  if (unit.empty() || unit == "s") scale = 1;
  else if (unit == "m") scale = 60;
  else if (unit == "h") scale = 3600;
  else if (unit == "d") scale = 86400;
  // Dividing the limit instead of multiplying n keeps the test itself from overflowing; for days,
  // n may be at most 2^40 / 86400 = 12725829. An unknown unit leaves scale at 0 and is caught
  // before the division.
  if (scale == 0 || n > (1LL << 40) / scale) return std::nullopt;
  return std::chrono::seconds(n * scale);
}

std::optional<BackupSchedule> backupScheduleFromEnv() {
  const std::string dir = env("WANDELOOM_BACKUP_DIR");
  if (dir.empty()) return std::nullopt;
  BackupSchedule s;
  s.dir = dir;
  if (const std::string v = env("WANDELOOM_BACKUP_INTERVAL"); !v.empty()) {
    if (auto i = parseInterval(v)) s.interval = *i;
    else log::warn("backup: WANDELOOM_BACKUP_INTERVAL not understood, using 24h", {{"value", v}});
  }
  if (const std::string v = env("WANDELOOM_BACKUP_KEEP"); !v.empty()) {
    int k = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), k);
    // The number must use up the whole text, so "7x" is refused rather than read as 7.
    if (ec == std::errc() && end == v.data() + v.size() && k > 0) s.keep = k;
    else log::warn("backup: WANDELOOM_BACKUP_KEEP not understood, keeping 7", {{"value", v}});
  }
  return s;
}

AutoBackup::AutoBackup(const Config& cfg, db::Database& db, BackupSchedule schedule)
    : cfg_(cfg), db_(db), schedule_(std::move(schedule)) {
  auto data = localData(cfg_.DatabaseURL, cfg_.DataDir, !cfg_.S3AccessKey.empty(), "backup");
  if (!data) {
    log::warn("backup: automatic backups are off", {{"error", data.error().message}});
    return;
  }
  log::info("backup: automatic backups on", {{"dir", schedule_.dir.string()},
                                             {"interval_seconds", static_cast<std::int64_t>(schedule_.interval.count())},
                                             {"keep", schedule_.keep}});
  // Started last, when the members that loop uses are set. After the early return above, task_
  // holds no thread and the destructor has nothing to join.
  task_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

AutoBackup::~AutoBackup() = default;

void AutoBackup::loop(const std::stop_token& stop) {
  auto wait = std::chrono::seconds(0);
  std::error_code ec;
  const auto folders = backupFolders(schedule_.dir);
  if (!folders.empty()) {
    // The manifest is written last, so its time is when the newest backup finished. If that folder
    // has no manifest, ec is set, wait stays 0 and a run starts at once. With a 24h interval and a
    // manifest 5h old, wait becomes 19h.
    const auto last = fs::last_write_time(folders.back() / kManifestName, ec);
    if (!ec) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - last);
      if (age < schedule_.interval) wait = schedule_.interval - age;
    }
  }
  while (sleepFor(stop, wait)) {
    runOnce();
    prune();
    wait = schedule_.interval;
  }
}

void AutoBackup::runOnce() {
  const fs::path into = schedule_.dir / folderName(std::chrono::system_clock::now());
  boost::json::object result{{"at", formatRFC3339(wl::now())}};
  auto data = localData(cfg_.DatabaseURL, cfg_.DataDir, !cfg_.S3AccessKey.empty(), "backup");
  // A refusal by localData takes the same path as a failed backup, so it is logged and recorded
  // too.
  auto r = data ? takeBackup(*data, into) : Result<BackupSummary>(data.error());
  if (r) {
    log::info("backup: done", {{"path", into.string()}, {"files", static_cast<std::int64_t>(r->files)},
                               {"bytes", static_cast<std::int64_t>(r->bytes)}});
    result.emplace("ok", true);
    result.emplace("path", into.string());
    result.emplace("files", r->files);
    result.emplace("bytes", r->bytes);
  } else {
    const std::string why = r.error().message + (r.error().cause.empty() ? "" : ": " + r.error().cause);
    log::error("backup: failed", {{"path", into.string()}, {"error", why}});
    result.emplace("ok", false);
    result.emplace("error", why);
  }
  // An exception leaving the thread's function would end the process through std::terminate, so a
  // failed save is only logged.
  try {
    db::SaveSetting(db_, kBackupResultSetting, boost::json::serialize(result));
  } catch (const std::exception& e) {
    log::warn("backup: could not record the result", {{"error", e.what()}});
  }
}

void AutoBackup::prune() {
  auto folders = backupFolders(schedule_.dir);
  std::vector<fs::path> finished;
  std::error_code ec;
  for (const auto& f : folders) {
    if (fs::exists(f / kManifestName, ec)) finished.push_back(f);
  }
  const std::size_t keep = static_cast<std::size_t>(schedule_.keep);
  for (const auto& f : folders) {
    const bool isFinished = std::find(finished.begin(), finished.end(), f) != finished.end();
    // The list is sorted oldest first and its last `keep` entries stay: with 9 finished and keep
    // 7, those at index 0 and 1 are old. The size test comes first because end() - keep could
    // otherwise point before begin().
    const bool old = isFinished && finished.size() > keep &&
                     std::find(finished.begin(), finished.end(), f) < finished.end() - static_cast<std::ptrdiff_t>(keep);
    // An unfinished folder is a failed run's (only this task writes here while it runs).
    if (!old && isFinished) continue;
    fs::remove_all(f, ec);
    if (ec) log::warn("backup: could not remove an old backup", {{"path", f.string()}, {"error", ec.message()}});
  }
}

}  // namespace wl::ops
