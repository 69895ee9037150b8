#pragma once
// What the layers above keep per pooled connection (prepared statements), side by side in the
// connection's one cache slot: everything goes when the connection is reopened or closed.
// Only the thread that holds the connection may use it.
#include <memory>

#include "db/database.hpp"

namespace wl::db {

struct LayerCaches final : ConnectionCache {
  std::unique_ptr<ConnectionCache> statements;  // model/statement.cpp's kept SOCI statements
  std::unique_ptr<ConnectionCache> direct;      // db/direct_query.cpp's driver statements
};

// The caches of pooled connection `sql`, made on first use; nullptr for a session not from
// db's pool.
inline LayerCaches* layerCaches(Database& db, soci::session& sql) {
  auto* slot = db.cacheOf(sql);
  if (!slot) return nullptr;
  if (!*slot) *slot = std::make_unique<LayerCaches>();
  return static_cast<LayerCaches*>(slot->get());
}

}  // namespace wl::db
