/*
 * Turns raw bytes into random values, digests and text, and text back into bytes. Random bytes
 * feed the hex strings and UUIDs, digests come back raw for hexEncode to make printable, and both
 * base64 forms share one encoder and one decoder, told apart by alphabet and padding. Malformed
 * text gives nullopt from the decoders, whereas a failed library call in hashing, HMAC or UUID
 * creation throws. The state kept between calls belongs to hmacSha256: one algorithm object for
 * the process and one keyed context per thread, so it takes no lock.
 */
#include "core/crypto.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

#include "core/text.hpp"

namespace wl::crypto {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each 3 input bytes form a 24-bit number that is cut into four 6-bit alphabet indexes. The casts
// to unsigned char matter: a negative char would smear sign bits over the neighbouring bytes.
std::string b64Encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  // One byte left gives two characters: "M" is 0x4D, so v is 0x4D0000, the indexes are 19 and 16,
  // and the output is "TQ", plus "==" when padded.
  if (rest == 1) {
    unsigned v = (unsigned char)in[i] << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

// Strict decoder: a character outside the alphabet, whitespace included, refuses the whole text.
// Empty input decodes to an empty string, not nullopt.
std::optional<std::string> b64Decode(std::string_view in, const char* alphabet, bool padded) {
  int table[256];
  for (int& t : table) t = -1;
  for (int k = 0; k < 64; ++k) table[(unsigned char)alphabet[k]] = k;
  if (padded) {
    if (in.size() % 4 != 0) return std::nullopt;
    // At most two '=' are stripped; one further in stays in the text and is refused, because the
    // table maps it to -1.
    std::size_t pads = 0;
    while (pads < 2 && pads < in.size() && in[in.size() - 1 - pads] == '=') ++pads;
    // A single character beyond a group of four carries 6 bits, too few for a byte, so no valid
    // unpadded text has that length.
    in.remove_suffix(pads);
  } else if (in.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = table[(unsigned char)c];
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc harmlessly, since just the lowest `bits` are still pending.
    // For "TQ", acc is 19 * 64 + 16 = 1232; shifted right by 4 it gives 77, 'M', and the 4 bits
    // left are zero. "TR" would leave 1 and be refused.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero for a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

std::string randomHex(std::size_t nbytes) {
  auto b = randomBytes(nbytes);
  // The return type has no room for failure, so it throws rather than hand out a short or
  // predictable value.
  if (!b) throw std::runtime_error("random source failed");
  return hexEncode(*b);
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps c >> 4 within 0 to 15; a signed char of 0x80 or more would
  // index before the table.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  // Two digits make one byte, so an odd length cannot be whole. Empty text is valid and yields an
  // empty string.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigitValue(hex[i]), lo = hexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi << 4 | lo);
  }
  return out;
}

std::string base64Encode(std::string_view bytes) { return b64Encode(bytes, kB64, true); }
std::optional<std::string> base64Decode(std::string_view text) { return b64Decode(text, kB64, true); }
std::string base64UrlEncode(std::string_view bytes) { return b64Encode(bytes, kB64Url, false); }
std::optional<std::string> base64UrlDecode(std::string_view text) { return b64Decode(text, kB64Url, false); }

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256Hex(std::string_view data) { return hexEncode(sha256(data)); }

namespace {
// The thread's HMAC-SHA256 state, keyed with the last key it was given: signing many links
// with one secret (a timeline's photos) keys it once instead of once a message.
struct KeyedMac {
  // Owned by this struct and created on the thread's first use; the destructor releases it when
  // the thread ends.
  EVP_MAC_CTX* ctx = nullptr;
  std::string key;
  // True only while ctx really holds `key`; cleared before a key change and after a failure, so a
  // half-initialised context is not reused.
  bool keyed = false;
  ~KeyedMac() { EVP_MAC_CTX_free(ctx); }
};
}  // namespace

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  // An empty key takes the one-shot call with a non-null pointer and length 0, because a null key
  // passed to EVP_MAC_init means "keep the previous key", and an empty view may hold a null
  // pointer.
  if (key.empty()) {
    unsigned int len = 0;
    static const unsigned char kEmpty = 0;
    if (!HMAC(EVP_sha256(), &kEmpty, 0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len))
      throw std::runtime_error("hmac failed");
    return std::string(reinterpret_cast<char*>(md), len);
  }
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process
  thread_local KeyedMac state;
  if (!mac) throw std::runtime_error("hmac failed");
  if (!state.ctx && !(state.ctx = EVP_MAC_CTX_new(mac))) throw std::runtime_error("hmac failed");
  int ok;
  if (state.keyed && state.key == key) {
    // A null key restarts the MAC for a new message under the key already set, which skips the key
    // setup.
    ok = EVP_MAC_init(state.ctx, nullptr, 0, nullptr);  // the same key again
  } else {
    // Cleared first, so that if the initialisation below fails, the next call with the old key
    // does not trust a context that may have changed.
    state.keyed = false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    ok = EVP_MAC_init(state.ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
    if (ok) {
      state.key.assign(key);
      state.keyed = true;
    }
  }
  std::size_t len = 0;
  if (!ok || !EVP_MAC_update(state.ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) ||
      !EVP_MAC_final(state.ctx, md, &len, sizeof md)) {
    // Forces the next call on this thread to set its key afresh.
    state.keyed = false;
    throw std::runtime_error("hmac failed");
  }
  return std::string(reinterpret_cast<char*>(md), len);
}

// Unequal lengths return at once, so the length is not hidden; for equal lengths the time does not
// depend on where the bytes differ.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string uuidV4() {
  auto b = randomBytes(16);
  if (!b) throw std::runtime_error("random source failed");
  std::string& r = *b;
  // Byte 6 gets version 4 in its high half and byte 8 the variant bits 10 at its top: 0xAB becomes
  // 0x4B, and 0xFF becomes 0xBF. The other 122 bits stay random.
  r[6] = char((r[6] & 0x0f) | 0x40);
  r[8] = char((r[8] & 0x3f) | 0x80);
  std::string h = hexEncode(r);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Checks the shape only: 36 characters, hyphens at the four fixed places, hex digits elsewhere.
// The version and variant digits are not examined.
bool isUuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (hexDigitValue(t[i]) < 0) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> bcryptHash(std::string_view password, int cost) {
  // bcrypt reads at most 72 bytes and stops at a NUL; longer input is refused rather than silently cut.
  if (password.size() > 72 || password.find('\0') != std::string_view::npos) return std::nullopt;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libxcrypt draws the salt from the system itself. A cost it
  // does not accept makes it return null, hence nullopt.
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt)) return std::nullopt;
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), salt, &data, sizeof data);
  if (!out || out[0] == '*') return std::nullopt;
  // `out` points into `data`, which ends with this call, so the text must be copied.
  return std::string(out);
}

bool bcryptVerify(std::string_view password, std::string_view hash) {
  if (hash.size() < 7 || hash[0] != '$' || password.find('\0') != std::string_view::npos) return false;
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  std::string pw(password), h(hash);
  // The stored hash doubles as the setting: its start names the scheme, cost and salt, so the same
  // password reproduces the whole string. The copies above supply the terminating NUL that a view
  // need not have.
  const char* out = crypt_rn(pw.c_str(), h.c_str(), &data, sizeof data);
  if (!out || out[0] == '*') return false;
  return constantTimeEqual(out, hash);
}

}  // namespace wl::crypto
