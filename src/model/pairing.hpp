#pragma once
// PairingToken (`pairing_tokens`, keyed by token_hash: no id assignment) and ServerIdentity
// (`server_identities`, one row, server_id assigned on insert; public/secret key never
// serialised). LocalServerID reads the server's identifier.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct PairingToken {
  static constexpr const char* kTable = "pairing_tokens";
  std::string token_hash;
  std::optional<std::string> user_id;
  std::optional<std::string> trip_id;
  std::string trip_role;
  std::optional<std::string> group_id;
  std::string device_name;
  std::string invitee_name;
  bool multi_use = false;
  Time expires_at{};
  std::optional<Time> used_at;
  Time created_at{};
  std::optional<std::string> consumed_idempotency_key;
  std::optional<std::string> consumed_device_token_id;
};
FieldList bindFields(PairingToken& p);

struct ServerIdentity {
  static constexpr const char* kTable = "server_identities";
  std::string server_id;
  std::string public_key;
  std::string secret_key;
  Time created_at{};
};
FieldList bindFields(ServerIdentity& s);

// The server_id of the first server_identities row; empty when there is none. Throws on a
// database failure, so that no record is stamped with an id that was never read.
std::string LocalServerID(Conn c);
std::string LocalServerID(db::Database& db);

}  // namespace wl::model
