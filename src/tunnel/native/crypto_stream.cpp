/*
 * Derives the login digest and the channel key, and wraps a ByteStream so that bytes are encrypted
 * on the way out and decrypted on the way in. Reading and writing keep separate cipher objects,
 * created on first use because the IV is exchanged then. Bytes have to pass through each cipher in
 * stream order, without gaps or repeats.
 */
#include "tunnel/native/crypto_stream.hpp"

#include <openssl/evp.h>

#include "core/crypto.hpp"

namespace wl::tunnel::native {

std::string md5Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("md5 failed");
  return crypto::hexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations, std::size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha1(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("pbkdf2 failed");
  return out;
}

// Token "abc" with timestamp 12 hashes the text "abc12", with no separator.
std::string privilegeKey(std::string_view token, long long timestamp) {
  return md5Hex(std::string(token) + std::to_string(timestamp));
}

std::string controlKey(std::string_view token) { return pbkdf2HmacSha1(token, "frp", 64, 16); }

struct Aes128Cfb::Ctx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(c); }
};

Aes128Cfb::Aes128Cfb(std::string_view key, std::string_view iv, Mode mode) : ctx_(std::make_unique<Ctx>()) {
  if (key.size() != 16 || iv.size() != 16) throw std::invalid_argument("aes-128-cfb needs a 16-byte key and iv");
  if (!ctx_->c || EVP_CipherInit_ex(ctx_->c, EVP_aes_128_cfb128(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()),
                                    reinterpret_cast<const unsigned char*>(iv.data()),
                                    mode == Mode::kEncrypt ? 1 : 0) != 1)
    throw std::runtime_error("aes-128-cfb init failed");
}

Aes128Cfb::~Aes128Cfb() = default;

// CFB turns n bytes into n bytes without padding, so the output is sized up front and no final
// call is needed. The context carries the position: 5 bytes and then 11 complete one block.
std::string Aes128Cfb::update(std::string_view in) {
  std::string out(in.size(), '\0');
  int len = 0;
  if (!in.empty() && EVP_CipherUpdate(ctx_->c, reinterpret_cast<unsigned char*>(out.data()), &len,
                                      reinterpret_cast<const unsigned char*>(in.data()),
                                      static_cast<int>(in.size())) != 1)
    throw std::runtime_error("aes-128-cfb update failed");
  return out;
}

CryptoStream::CryptoStream(ByteStream& inner, std::string key) : inner_(inner), key_(std::move(key)) {}

CryptoStream::~CryptoStream() = default;

std::size_t CryptoStream::readSome(char* buf, std::size_t n) {
  // Taking the IV here rather than in the constructor keeps construction from blocking on a peer
  // that has not written yet.
  if (!dec_) {
    std::string iv = readExact(inner_, 16);
    dec_ = std::make_unique<Aes128Cfb>(key_, iv, Aes128Cfb::Mode::kDecrypt);
  }
  std::size_t k = inner_.readSome(buf, n);
  std::string plain = dec_->update(std::string_view(buf, k));
  plain.copy(buf, k);
  return k;
}

void CryptoStream::writeAll(std::string_view data) {
  // Held across both encryption and sending: if two writers sent in another order than they
  // encrypted, the peer would decrypt garbage.
  std::lock_guard lock(writeMu_);
  std::string out;
  if (!enc_) {
    auto iv = crypto::randomBytes(16);
    if (!iv) throw StreamError("crypto: no random bytes for the IV");
    enc_ = std::make_unique<Aes128Cfb>(key_, *iv, Aes128Cfb::Mode::kEncrypt);
    // The IV goes ahead of the first ciphertext in the same write; a first write of 10 bytes sends
    // 26.
    out = *iv;
  }
  out += enc_->update(data);
  inner_.writeAll(out);
}

}  // namespace wl::tunnel::native
