/*
 * Creates pairing codes, stores their hashes and packs the clear codes into offers and links.
 * Minting fills a record's hash and inserts it; building then reads the same record's expiry, so
 * offer and row agree. The start-up and hub variants first find or create an owner, in the same
 * transaction as the code. Name and address helpers fall back step by step when a setting is
 * empty.
 */
#include "pairing/offer.hpp"

#include <boost/json.hpp>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <unistd.h>

#include "core/crypto.hpp"
#include "core/json_text.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "pairing/pairing.hpp"

namespace wl::pairing {

std::string mintPairingToken(model::Conn c, model::PairingToken& record) {
  const auto bytes = crypto::randomBytes(32);
  if (!bytes) throw std::runtime_error("pairing: random source failed");
  std::string code = crypto::base64UrlEncode(*bytes);
  // The row keeps only the hash, so the returned code is the one chance to hand it out; it cannot
  // be read back later.
  record.token_hash = pairing::HashPairingToken(code);
  model::insert(c, record);
  return code;
}

std::string formatOfferExpiry(Time t) {
  // Rounding down means the printed expiry is never later than the stored one: 12:00:00.9 is shown
  // as 12:00:00.
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t)));
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf;
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign is split off first so that division and remainder work on a positive number. An
  // offset of -12600 seconds gives 3 hours and 1800 / 60 = 30 minutes, printed as "-03:30".
  const long abs = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
  return out + zone;
}

PairingOffer buildPairingOffer(const Config& cfg, std::string_view baseAddress, std::string_view code,
                               const model::PairingToken& record) {
  PairingOffer out;
  out.offer = boost::json::object{{"v", 2},
                                  {"name", workspaceName(cfg)},
                                  {"base_url", baseAddress},
                                  {"code", code},
                                  {"expires_at", formatOfferExpiry(record.expires_at)}};
  // The fallback affects the link alone; `base_url` inside the offer has already been set from
  // `baseAddress`.
  const std::string base = baseAddress.empty() ? cfg.PublicAppURL : std::string(baseAddress);
  out.link = base + "/pair#offer2=" + crypto::base64UrlEncode(serializeJson(out.offer));
  return out;
}

PairingOffer mintPairingOffer(model::Conn c, const Config& cfg, std::string_view userId,
                              std::string_view deviceName, std::string_view baseAddress,
                              std::chrono::seconds lifetime) {
  model::PairingToken record;
  record.user_id = std::string(userId);
  record.device_name = std::string(deviceName);
  // The expiry must be set before mintPairingToken, which inserts the record as it stands.
  record.expires_at = c.db.clock().now() + lifetime;
  const std::string code = mintPairingToken(c, record);
  return buildPairingOffer(cfg, baseAddress, code, record);
}

boost::json::object offerResponse(const PairingOffer& offer) {
  return boost::json::object{{"offer2", offer.offer}, {"url2", offer.link}};
}

model::User ensureOwnerUser(model::Conn c, const Config& cfg) {
  // The id breaks ties between admins created at the same moment, so repeated calls choose the
  // same owner. Deactivated admins are passed over, and a new one is created if no other is left.
  if (auto owner = model::selectOne<model::User>(
          c, {.where = "role = ? AND is_active = ?", .params = {"admin", true}, .tail = "ORDER BY created_at, id"})) {
    return *owner;
  }
  model::User owner;
  owner.role = "admin";
  owner.email = cfg.AdminEmail.empty() ? std::string(kLocalOwnerEmail) : cfg.AdminEmail;
  model::insert(c, owner);
  return owner;
}

std::string BootstrapPairingOffer(db::Database& db, const Config& cfg) {
  // One transaction covers owner and code, so a failed mint does not leave a new owner behind. The
  // link is returned only after the commit, when its code is stored.
  db::Tx tx(db);
  const model::User owner = ensureOwnerUser(tx, cfg);
  const PairingOffer offer =
      mintPairingOffer(tx, cfg, owner.id, "Owner (bootstrap)", cfg.PublicAppURL, kBootstrapOfferLifetime);
  tx.commit();
  return offer.link;
}

std::string MintOwnerHubOffer(db::Database& db, const Config& cfg, std::string_view baseAddress) {
  db::Tx tx(db);
  const model::User owner = ensureOwnerUser(tx, cfg);
  model::PairingToken record;
  record.user_id = owner.id;
  record.device_name = "Owner";
  // This is why the record is filled here by hand: mintPairingOffer does not set multi_use.
  record.multi_use = true;
  record.expires_at = db.clock().now() + kOwnerHubOfferLifetime;
  const std::string code = mintPairingToken(tx, record);
  tx.commit();
  return serializeJson(buildPairingOffer(cfg, baseAddress, code, record).offer);
}

std::string workspaceName(const Config& cfg) {
  std::string name = cfg.workspaceName();
  if (!name.empty()) return name;
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even when it is
  // cut off.
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "Wandeloom";
}

std::string resolveConnectPublicURL(db::Database& db) {
  // The custom address wins whenever it is set; the other setting is read only if it is empty.
  std::string url = db::ResolveSetting(&db, "connect_custom_url");
  if (!url.empty()) return url;
  return db::ResolveSetting(&db, "connect_public_url");
}

}  // namespace wl::pairing
