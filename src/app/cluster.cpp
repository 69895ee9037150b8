/*
 * Gives one process its place among server instances, with heartbeat_ as the switch between two
 * modes. While it is null (SQLite) the process counts itself as the only instance, shares no
 * limits or versions and leads at once. Otherwise the heartbeat supplies the instance count and a
 * lock on the same database decides leadership.
 */
#include "app/cluster.hpp"

#include <unistd.h>

#include "app/shared_limits.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "db/cluster.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"

namespace wl::app {
namespace {

// The latest release the leader's update check learned, for the other instances to report.
constexpr const char* kSharedLatestVersion = "update_latest_version";

std::string hostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps the name terminated even when it is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace

Cluster::Cluster(db::Database& db, std::string databaseURL) : db_(db), url_(std::move(databaseURL)) {
  if (!db.isPostgres()) return;
  db::InstanceInfo info{crypto::randomHex(16), hostName(), std::string(kServerVersion)};
  heartbeat_ = std::make_unique<db::InstanceHeartbeat>(url_, info);
  log::info("cluster: instance registered",
            {{"instance", info.id}, {"live_instances", static_cast<std::int64_t>(heartbeat_->liveInstances())}});
}

Cluster::~Cluster() { stopLeading(); }

int Cluster::liveInstances() const { return heartbeat_ ? heartbeat_->liveInstances() : 1; }

std::shared_ptr<http::SharedWindows> Cluster::sharedLimits() {
  if (!heartbeat_) return nullptr;
  // The callback holds this object, so the returned windows must not be used after it is gone.
  return databaseWindows(db_, [this] { return liveInstances(); });
}

hub::updatecheck::Options Cluster::updateOptions() {
  hub::updatecheck::Options opts;
  if (!heartbeat_) return opts;
  opts.active = false;  // until this instance leads
  opts.share = [&db = db_](const std::string& latest) { db::SaveSetting(db, kSharedLatestVersion, latest); };
  opts.shared = [&db = db_]() -> std::optional<std::string> {
    std::string v = db::ReadSetting(db, kSharedLatestVersion);
    if (v.empty()) return std::nullopt;
    return v;
  };
  return opts;
}

void Cluster::lead(std::function<void(bool)> onChange) {
  if (!heartbeat_) {
    // Kept so that stopLeading() can later report the end of leadership.
    sqliteOnChange_ = std::move(onChange);
    sqliteOnChange_(true);
    return;
  }
  leader_ = std::make_unique<db::LeaderLock>(url_, std::move(onChange));
}

void Cluster::stopLeading() {
  leader_.reset();
  if (sqliteOnChange_) {
    auto onChange = std::move(sqliteOnChange_);
    // A moved-from function has no guaranteed state; clearing it keeps a second call from
    // reporting again.
    sqliteOnChange_ = nullptr;
    onChange(false);
  }
}

}  // namespace wl::app
