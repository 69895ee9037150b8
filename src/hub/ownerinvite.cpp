/*
 * Mints an owner offer and uploads it to the hub with the stored backend token as bearer. Missing
 * prerequisites return silently before anything is minted, while later failures are logged and
 * swallowed.
 */
#include "hub/ownerinvite.hpp"

#include <stdexcept>

#include "core/log.hpp"
#include "db/settings.hpp"
#include "pairing/offer.hpp"

namespace wl::hub::ownerinvite {

void Publish(db::Database* db, const Config& cfg, const std::string& publicURL, const Options& opts) {
  if (!db || publicURL.empty()) return;
  const std::string token = db::ResolveSetting(db, "identity_backend_token");
  if (token.empty()) return;
  const std::string base = BaseURL(db, cfg);
  if (base.empty()) return;

  std::string offer;
  // Minting has its own handler so that the warning names the step that failed and nothing is sent
  // without an offer.
  try {
    offer = pairing::MintOwnerHubOffer(*db, cfg, publicURL);
  } catch (const std::exception& e) {
    log::warn("ownerinvite: failed to mint owner offer", {{"error", e.what()}});
    return;
  }
  try {
    Call c;
    c.path = "/api/backends/pairing-offer";
    // The offer is spliced in unescaped, so it must already be valid JSON text.
    c.jsonBody = "{\"offer\":" + offer + "}";  // the offer embedded as an object, keys in wire order
    c.bearer = token;
    c.timeout = opts.callTimeout;
    c.cancelled = opts.cancelled;
    const outside::Response res = call(base, c);
    // Throwing sends a refused upload through the same warning as a transport failure.
    if (res.status != 200) throw std::runtime_error("unexpected status " + std::to_string(res.status));
  } catch (const std::exception& e) {
    log::warn("ownerinvite: failed to publish owner offer to the hub", {{"error", e.what()}});
    return;
  }
  log::info("ownerinvite: owner offer published", {{"public_url", publicURL}});
}

}  // namespace wl::hub::ownerinvite
