/*
 * Loads the server's identity from the database and, when no row exists, generates a key pair with
 * OpenSSL and stores it first. Keys travel as Base64 in the row and as raw 32-byte arrays in the
 * result. A fresh row and a stored one pass through the same decoding, so the length checks hold
 * for both.
 */
#include "pairing/identity.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "model/pairing.hpp"

namespace wl::pairing {

namespace {

struct KeyPair {
  std::string publicKey;  // 32 raw bytes
  std::string secretKey;  // 32 raw bytes
};

KeyPair generateX25519() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  // The short-circuit keeps the order OpenSSL needs: context, init, then keygen, which fills
  // `raw`. Any failure throws before `raw` is wrapped.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
    throw std::runtime_error("pairing: generate x25519 key pair failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  KeyPair kp{std::string(32, '\0'), std::string(32, '\0')};
  // The lengths go in as buffer sizes and come back as bytes written, hence the comparison with 32
  // after the calls.
  std::size_t pubLen = 32, secLen = 32;
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(kp.publicKey.data()),
                                  &pubLen) <= 0 ||
      EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(kp.secretKey.data()),
                                   &secLen) <= 0 ||
      pubLen != 32 || secLen != 32) {
    throw std::runtime_error("pairing: export x25519 key pair failed");
  }
  return kp;
}

std::optional<model::ServerIdentity> firstRow(db::Database& db) {
  db::Session s(db);
  // The ordering makes every start pick the same row should the table hold several.
  return model::selectOne<model::ServerIdentity>(s, {.where = {}, .params = {}, .tail = "ORDER BY server_id"});
}

bool decodeKey(const std::string& b64, std::array<std::uint8_t, 32>& out) {
  const auto bytes = crypto::base64Decode(b64);
  // The size is checked before the copy because `out` has a fixed 32 bytes; on failure `out` stays
  // untouched.
  if (!bytes || bytes->size() != out.size()) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

}  // namespace

std::string Identity::PublicKeyB64() const {
  return crypto::base64Encode(std::string_view(reinterpret_cast<const char*>(PublicKey.data()), PublicKey.size()));
}

Identity LoadOrCreateIdentity(db::Database& db) {
  std::optional<model::ServerIdentity> row = firstRow(db);
  if (!row) {
    const KeyPair kp = generateX25519();
    model::ServerIdentity fresh;
    fresh.server_id = crypto::uuidV4();
    fresh.public_key = crypto::base64Encode(kp.publicKey);
    fresh.secret_key = crypto::base64Encode(kp.secretKey);
    try {
      db::Session s(db);
      model::insert(s, fresh);
      row = fresh;
    } catch (const std::exception&) {
      // Another start inserted first: its row is the identity.
      row = firstRow(db);
      // Still no row means the insert failed for another reason than a race, so its own error is
      // passed on.
      if (!row) throw;
    }
  }
  Identity id;
  id.ServerID = row->server_id;
  if (!decodeKey(row->public_key, id.PublicKey)) {
    throw std::runtime_error("pairing: invalid stored public key");
  }
  if (!decodeKey(row->secret_key, id.SecretKey)) {
    throw std::runtime_error("pairing: invalid stored secret key");
  }
  return id;
}

}  // namespace wl::pairing
