#pragma once
// The control channel's encryption after login: AES-128 in full-block CFB mode, one
// continuous keystream per direction, each direction opened by its writer's random 16-byte IV.
// The key is PBKDF2-HMAC-SHA1 of the tunnel system's auth token (salt "frp", 64 rounds),
// which is empty by default and never our tunnel token; an empty token still encrypts. Also
// the login digest (hex MD5 of that token and the timestamp).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tunnel/native/byte_stream.hpp"

namespace wl::tunnel::native {

std::string md5Hex(std::string_view data);
std::string pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations, std::size_t length);
// The login's privilege_key: hex MD5 of the auth token followed by the decimal timestamp.
std::string privilegeKey(std::string_view token, long long timestamp);
// The 16-byte control-channel key for an auth token.
std::string controlKey(std::string_view token);

// One direction of AES-128-CFB128; keeps its position in the keystream across calls.
class Aes128Cfb {
 public:
  enum class Mode { kEncrypt, kDecrypt };
  Aes128Cfb(std::string_view key, std::string_view iv, Mode mode);  // REQUIRES: 16-byte key and iv
  ~Aes128Cfb();
  Aes128Cfb(const Aes128Cfb&) = delete;
  Aes128Cfb& operator=(const Aes128Cfb&) = delete;
  std::string update(std::string_view in);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Encrypts everything written and decrypts everything read over `inner`, which it does not
// own. The first write sends a fresh random IV; the first read takes the peer's IV. Reads on
// one thread, writes (serialised inside) on any.
class CryptoStream : public ByteStream {
 public:
  CryptoStream(ByteStream& inner, std::string key);
  ~CryptoStream() override;
  std::size_t readSome(char* buf, std::size_t n) override;
  void writeAll(std::string_view data) override;
  void shutdown() override { inner_.shutdown(); }

 private:
  ByteStream& inner_;
  std::string key_;
  std::mutex writeMu_;
  std::unique_ptr<Aes128Cfb> enc_;
  std::unique_ptr<Aes128Cfb> dec_;
};

}  // namespace wl::tunnel::native
