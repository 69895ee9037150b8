#pragma once
// The caller's free-form client preferences (the users.preferences JSON object). A caller
// without a live user row has none: 401 "unauthorized". Safe from any thread.
#include "core/caller.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "model/record.hpp"

namespace wl::preferences {

Result<model::JSON> getPreferences(db::Database& db, const Caller& caller);

// Replaces the whole object.
Result<void> savePreferences(db::Database& db, const Caller& caller, const model::JSON& prefs);

}  // namespace wl::preferences
