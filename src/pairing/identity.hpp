#pragma once
// The server's long-lived identity: a UUID naming this server towards the hub and in the
// trips it creates, with an X25519 key pair (NaCl "box" style) stored beside it. Created at
// the first start that finds no row and never changed afterwards. Neither key ever leaves
// the server.
#include <array>
#include <cstdint>
#include <string>

namespace wl::db {
class Database;
}

namespace wl::pairing {

struct Identity {
  std::string ServerID;
  std::array<std::uint8_t, 32> PublicKey{};
  std::array<std::uint8_t, 32> SecretKey{};

  // The public key in standard Base64 with padding (44 characters).
  std::string PublicKeyB64() const;
};

// Reads the first server_identities row, creating it (fresh key pair, new UUID) when the table
// is empty. Two starts racing on the creation both end on the stored row. Throws
// std::runtime_error "pairing: invalid stored public key" / "...secret key" when a stored key
// is not Base64 of exactly 32 bytes (the row is left as it is), and the database's error
// otherwise.
Identity LoadOrCreateIdentity(db::Database& db);

}  // namespace wl::pairing
