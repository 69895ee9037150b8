#include "handler/pair.hpp"

#include <boost/json.hpp>
#include <memory>
#include <optional>

#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "db/sql.hpp"
#include "handler/auth.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/rate_limiter.hpp"
#include "http/router.hpp"
#include "model/device_token.hpp"
#include "model/pairing.hpp"
#include "model/user.hpp"
#include "pairing/idempotency.hpp"
#include "pairing/offer.hpp"
#include "pairing/pairing.hpp"

namespace wl::handler {

using pairing::workspaceName;
using http::bodyText;

namespace {

constexpr std::string_view kInvalidCode = "invalid or expired code";

[[noreturn]] void refuseCode() { throw http::HttpError(400, std::string(kInvalidCode)); }

// A refusal raised inside the transaction of step 7.
struct CodeRefused {};

http::Response pairAnswer(int status, const std::string& token, const model::User& user, const Config& cfg) {
  boost::json::object u{{"id", user.id}, {"name", user.name}, {"role", user.role}};
  return http::Response::json(
      status, boost::json::object{{"device_token", token},
                                  {"user", std::move(u)},
                                  {"backend", boost::json::object{{"name", workspaceName(cfg)}}}});
}

std::optional<model::User> activeUser(model::Conn c, const std::optional<std::string>& id) {
  if (!id || !crypto::isUuid(*id)) return std::nullopt;
  auto user = model::findUserByID(c, *id);
  if (!user || !user->is_active) return std::nullopt;
  return user;
}

}  // namespace

http::Response PairHandler::pair(http::Request& req) {
  const boost::json::object body = req.jsonObject();
  const std::string code = pairing::trimmed(bodyText(body, "code").value_or(""));
  if (code.empty()) throw http::HttpError(400, "code is required");
  const std::string deviceName = pairing::trimmed(bodyText(body, "device_name").value_or(""));
  const std::string key = pairing::trimmed(bodyText(body, "idempotency_key").value_or(""));
  if (!key.empty() && !pairing::isIdempotencyKey(key)) throw http::HttpError(400, "invalid idempotency_key");

  const std::string codeHash = pairing::HashPairingToken(code);
  std::optional<model::PairingToken> token;
  std::string secret;
  {
    db::Session s(db_);
    token = model::findByID<model::PairingToken>(s, codeHash);
  }
  if (!token) refuseCode();
  if (!key.empty()) secret = pairing::GetOrCreateIdempotencySecret(db_);

  // Replay of the request that consumed this single-use code.
  if (token->used_at) {
    if (key.empty() || token->consumed_idempotency_key != key || !token->consumed_device_token_id) refuseCode();
    const std::string derived = pairing::DeriveDeviceToken(secret, key, codeHash);
    db::Session s(db_);
    if (!crypto::isUuid(*token->consumed_device_token_id)) refuseCode();
    auto device = model::findByID<model::DeviceToken>(s, *token->consumed_device_token_id);
    if (!device || !crypto::constantTimeEqual(device->token_hash, auth::hashToken(derived))) refuseCode();
    auto user = activeUser(s, device->user_id);
    if (!user) refuseCode();
    return pairAnswer(200, derived, *user, cfg_);
  }
  if (!pairing::TokenIsUsable(token, db_.clock().now())) refuseCode();

  // A multi-use code paired earlier with this key: hand back the same device.
  std::string deviceToken;
  if (!key.empty()) {
    deviceToken = pairing::DeriveDeviceToken(secret, key, codeHash);
    if (token->multi_use) {
      db::Session s(db_);
      auto device = model::selectOne<model::DeviceToken>(
          s, {.where = "token_hash = ?", .params = {auth::hashToken(deviceToken)}, .tail = {}});
      if (device) {
        auto user = activeUser(s, device->user_id);
        if (!user) refuseCode();
        return pairAnswer(200, deviceToken, *user, cfg_);
      }
    }
  } else {
    deviceToken = auth::mintDeviceToken().token;
  }

  // The user, the code's consumption and the device commit together or not at all.
  model::User user;
  try {
    db::Tx tx(db_);
    try {
      if (token->trip_id) {
        user = pairing::CreateMemberFromShareToken(tx, *token, deviceName);
        const std::string role = token->trip_role == "editor" ? "editor" : "viewer";
        model::exec(tx,
                    "INSERT INTO trip_members (id, trip_id, user_id, role, created_at) VALUES (?, ?, ?, ?, ?) "
                    "ON CONFLICT (trip_id, user_id) DO UPDATE SET role = excluded.role",
                    {crypto::uuidV4(), *token->trip_id, user.id, role, db_.clock().now()});
      } else {
        auto owner = activeUser(tx, token->user_id);
        if (!owner) throw CodeRefused{};
        user = *owner;
      }
      if (!token->multi_use &&
          model::exec(tx, "UPDATE pairing_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL",
                      {db_.clock().now(), codeHash}) == 0) {
        throw CodeRefused{};
      }
    } catch (const CodeRefused&) {
      refuseCode();
    }

    model::DeviceToken device;
    device.user_id = user.id;
    device.name = deviceName.empty() ? "Device" : deviceName;
    device.kind = "user";
    device.token_hash = auth::hashToken(deviceToken);
    try {
      model::insert(tx, device);
    } catch (...) {
      http::failWith(500, "failed to create device token");
    }

    if (!key.empty() && !token->multi_use) {
      // Best effort: without it the code simply cannot be replayed.
      db::Savepoint sp(tx);
      try {
        model::exec(tx,
                    "UPDATE pairing_tokens SET consumed_idempotency_key = ?, consumed_device_token_id = ? "
                    "WHERE token_hash = ?",
                    {key, device.id, codeHash});
        sp.release();
      } catch (const std::exception&) {
      }
    }
    tx.commit();
  } catch (...) {
    // Refusals about the code are answered above. A database failure is not the code's fault:
    // the code stays usable and the caller may retry, so it must not read as an invalid code.
    http::failWith(500, "failed to pair device");
  }
  return pairAnswer(201, deviceToken, user, cfg_);
}

}  // namespace wl::handler
