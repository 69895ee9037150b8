#pragma once
// The administrator's workspace settings: the workspace name and the Google Places key.
// Changes are saved to app_settings and published to Config at once, so the next request sees
// them. Safe from any thread (Config guards its own fields).
#include <string>

#include "core/config.hpp"
#include "core/result.hpp"

namespace wl::db {
class Database;
}

namespace wl::pairing {

struct WorkspaceSettings {
  std::string workspaceName;
  std::string connectPublicUrl;  // where offers point; "" while none is known
  std::string googlePlacesKey;   // a secret: show only its tail
};
// `failure` "failed to read settings".
Result<WorkspaceSettings> readSettings(db::Database& db, const Config& cfg);

struct SettingsChange {
  std::string workspaceName;         // always saved ("" clears it)
  std::string googlePlacesKey;       // saved when not empty
  bool clearGooglePlacesKey = false; // without a new key: removes the stored one
};
// Saves in that order, each published once saved; `failure` "failed to save workspace name",
// "failed to save google places key" or "failed to clear google places key" stops there.
Result<void> changeSettings(db::Database& db, Config& cfg, const SettingsChange& change);

}  // namespace wl::pairing
