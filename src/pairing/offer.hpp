#pragma once
// Pairing codes and the offers that carry them. A code is 32 random bytes in URL-safe Base64
// without padding; only its SHA-256 hash is stored. An offer is the compact JSON
// {"v":2,"name","base_url","code","expires_at"}; its link is the base address followed by
// "/pair#offer2=" and the offer's bytes in URL-safe Base64 without padding. The minting
// operations run on the connection they are given, so a caller's transaction covers them;
// database errors escape as exceptions.
#include <boost/json/object.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/time.hpp"
#include "model/pairing.hpp"
#include "model/record.hpp"
#include "model/user.hpp"

namespace wl::db {
class Database;
}

namespace wl::pairing {

inline constexpr std::chrono::hours kBootstrapOfferLifetime{24};
inline constexpr std::chrono::hours kMemberOfferLifetime{24 * 7};
inline constexpr std::chrono::hours kOwnerHubOfferLifetime{24 * 30};
// The e-mail of an owner created when ADMIN_EMAIL is empty; never used for mail.
inline constexpr std::string_view kLocalOwnerEmail = "owner@local.wandeloom.invalid";

struct PairingOffer {
  boost::json::object offer;  // the offer record, keys in wire order
  std::string link;
};

// Fills token_hash from a fresh code, inserts `record` and returns the code in clear.
std::string mintPairingToken(model::Conn c, model::PairingToken& record);

// The offer for `code` and its link. The link's base is `baseAddress`, or the public app URL
// when that is empty (the offer keeps the empty base_url).
PairingOffer buildPairingOffer(const Config& cfg, std::string_view baseAddress, std::string_view code,
                               const model::PairingToken& record);

// A single-use code for an existing user, expiring `lifetime` from now, as an offer.
PairingOffer mintPairingOffer(model::Conn c, const Config& cfg, std::string_view userId,
                              std::string_view deviceName, std::string_view baseAddress,
                              std::chrono::seconds lifetime);

// {"offer2": offer, "url2": link}.
boost::json::object offerResponse(const PairingOffer& offer);

// An expiry as RFC 3339 in whole seconds with the server's local UTC offset ("Z" for zero).
std::string formatOfferExpiry(Time t);

// The earliest-created active admin; else a new admin with ADMIN_EMAIL (or kLocalOwnerEmail).
model::User ensureOwnerUser(model::Conn c, const Config& cfg);

// Start-up: a 24-hour single-use owner code based on the public app URL; returns its link.
std::string BootstrapPairingOffer(db::Database& db, const Config& cfg);

// A 30-day multi-use owner code for `baseAddress`; returns the offer's JSON text.
std::string MintOwnerHubOffer(db::Database& db, const Config& cfg, std::string_view baseAddress);

// WorkspaceName if set, else the host name, else "Wandeloom".
std::string workspaceName(const Config& cfg);
// The address offers point to: the stored connect_custom_url if non-empty, else
// connect_public_url, else empty (no public address is known yet).
std::string resolveConnectPublicURL(db::Database& db);

}  // namespace wl::pairing
