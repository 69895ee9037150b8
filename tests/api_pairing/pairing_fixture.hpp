#pragma once
// API tests of pairing, devices, users and trip members: codes minted straight into the
// database, a public address switch, and small request helpers.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "pairing/offer.hpp"
#include "model/device_token.hpp"
#include "model/group.hpp"
#include "model/pairing.hpp"
#include "model/trip.hpp"
#include "model/trip_member.hpp"
#include "model/user.hpp"
#include "support/test_server.hpp"

namespace wl::test {

class PairingApi : public ApiTest {
 protected:
  HttpResult call(const std::string& method, const std::string& path, const boost::json::value& body = nullptr,
                  const std::string& token = {}) {
    auto c = client();
    c.setBearer(token);
    return c.request(method, path, body.is_null() ? "" : boost::json::serialize(body));
  }

  HttpResult pair(const boost::json::value& body) { return call("POST", "/api/pair", body); }

  // A code stored with `record`'s columns (expiry defaults to an hour from now).
  std::string mintCode(model::PairingToken record) {
    if (record.expires_at == Time{}) record.expires_at = now() + std::chrono::hours(1);
    db::Session s(server().db());
    return pairing::mintPairingToken(s, record);
  }
  std::string codeFor(const std::string& userId, bool multiUse = false) {
    model::PairingToken t;
    t.user_id = userId;
    t.multi_use = multiUse;
    return mintCode(t);
  }

  void setPublicAddress(const std::string& url) { db::SaveSetting(server().db(), "connect_custom_url", url); }

  // A trip of a fresh group whose only member is `userId`.
  std::string makeTrip(const std::string& userId) {
    const std::string groupId = server().createGroup(userId, "member");
    db::Session s(server().db());
    model::Trip t;
    t.title = "Trip";
    t.user_id = userId;
    t.group_id = groupId;
    model::insert(s, t);
    return t.id;
  }

  long long countRows(const std::string& sql, const model::Params& params = {}) {
    db::Session s(server().db());
    long long n = 0;
    model::queryRows(s, sql, params, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }

  // The offer inside a link's "#offer2=" fragment.
  static boost::json::object offerOf(const std::string& link) {
    const auto at = link.find("/pair#offer2=");
    if (at == std::string::npos) return {};
    const auto bytes = crypto::base64UrlDecode(link.substr(at + 13));
    return bytes ? boost::json::parse(*bytes).as_object() : boost::json::object{};
  }

  static std::string text(const boost::json::value& v, std::string_view key) {
    return std::string(v.as_object().at(key).as_string());
  }
};

}  // namespace wl::test
