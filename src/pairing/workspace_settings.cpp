/*
 * Reads the workspace settings and changes them one by one, storing each value before the same
 * value goes into the running Config. A failed save leaves Config unchanged for that value and
 * ends the sequence, while values saved before it stay in force.
 */
#include "pairing/workspace_settings.hpp"

#include "db/errors.hpp"
#include "db/settings.hpp"
#include "pairing/offer.hpp"

namespace wl::pairing {

namespace {

// Turns an exception into a Result with the caller's message, so changeSettings can stop on a
// plain test.
Result<void> save(db::Database& db, std::string_view key, std::string_view value, std::string_view failure) {
  try {
    db::SaveSetting(db, key, value);
  } catch (...) {
    return db::failureFrom(std::current_exception(), std::string(failure));
  }
  return {};
}

}  // namespace

Result<WorkspaceSettings> readSettings(db::Database& db, const Config& cfg) {
  WorkspaceSettings out;
  out.googlePlacesKey = cfg.googlePlacesKey();
  try {
    out.connectPublicUrl = resolveConnectPublicURL(db);
  } catch (...) {
    return db::failureFrom(std::current_exception(), "failed to read settings");
  }
  out.workspaceName = cfg.workspaceName();
  return out;
}

Result<void> changeSettings(db::Database& db, Config& cfg, const SettingsChange& change) {
  if (auto ok = save(db, "workspace_name", change.workspaceName, "failed to save workspace name"); !ok) return ok;
  cfg.setWorkspaceName(change.workspaceName);
  // A new key wins over the clear flag: with both given, the key is replaced. With neither, the
  // stored key is left alone.
  if (!change.googlePlacesKey.empty()) {
    if (auto ok = save(db, "google_places_api_key", change.googlePlacesKey, "failed to save google places key"); !ok) {
      return ok;
    }
    cfg.setGooglePlacesKey(change.googlePlacesKey);
  } else if (change.clearGooglePlacesKey) {
    if (auto ok = save(db, "google_places_api_key", "", "failed to clear google places key"); !ok) return ok;
    cfg.setGooglePlacesKey("");
  }
  return {};
}

}  // namespace wl::pairing
