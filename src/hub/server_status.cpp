/*
 * Collects the status from the database, the metrics and the pending binding; only the address
 * lookup is guarded, and its failure discards the whole result.
 */
#include "hub/server_status.hpp"

#include "core/metrics.hpp"
#include "core/version.hpp"
#include "db/errors.hpp"
#include "pairing/offer.hpp"

namespace wl::hub {

Result<ServerStatus> readServerStatus(db::Database& db) {
  ServerStatus out;
  out.version = std::string(kServerVersion);
  try {
    out.publicUrl = pairing::resolveConnectPublicURL(db);
  } catch (...) {
    return db::unexpected();
  }
  out.tunnelState = metrics::tunnelStateName();
  out.binding = pendingBinding();
  return out;
}

}  // namespace wl::hub
