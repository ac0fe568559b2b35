#include "configuration/age_primitives.h"

#include <algorithm>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace tw::configuration::age {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Kdf = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// The failure with OpenSSL's own reason appended, and its error queue emptied so that a later
// failure doesn't report a stale reason.
std::unexpected<Error> CryptoFailure(std::string_view what) {
  std::string text(what);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return Fail(std::move(text));
}

const unsigned char* Data(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<Pkey> PrivateKey(const Key32& scalar) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  if (!key) return CryptoFailure("invalid X25519 private key");
  return key;
}

}  // namespace

void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

Result<void> RandomBytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return CryptoFailure("random source failed");
  return {};
}

Result<Key32> X25519Public(const Key32& scalar) {
  auto key = PrivateKey(scalar);
  if (!key) return std::unexpected(key.error());
  Key32 pub{};
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &len) != 1 || len != pub.size())
    return CryptoFailure("X25519 public key");
  return pub;
}

Result<Key32> X25519Shared(const Key32& scalar, const Key32& point) {
  auto key = PrivateKey(scalar);
  if (!key) return std::unexpected(key.error());
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), point.size()));
  if (!peer) return CryptoFailure("invalid X25519 public key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(key->get(), nullptr));
  Key32 shared{};
  size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    Wipe(shared.data(), shared.size());
    return CryptoFailure("X25519 key agreement failed");
  }
  // OpenSSL refuses an all-zero result too, but the check is cheap and the rule is ours.
  static constexpr Key32 kZero{};
  if (CRYPTO_memcmp(shared.data(), kZero.data(), shared.size()) == 0) return Fail("X25519 shared secret is zero");
  return shared;
}

Result<Bytes> HkdfSha256(std::string_view secret, std::string_view salt, std::string_view info, std::size_t length) {
  Kdf kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return CryptoFailure("HKDF unavailable");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return CryptoFailure("HKDF context");
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size());
  // An absent salt is HKDF's all-zero salt, which is what an empty one means.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
    return CryptoFailure("HKDF failed");
  return out;
}

Result<Bytes> HmacSha256(std::string_view key, std::string_view message) {
  Bytes mac(32, '\0');
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Data(message), message.size(),
            reinterpret_cast<unsigned char*>(mac.data()), &len) ||
      len != mac.size())
    return CryptoFailure("HMAC failed");
  return mac;
}

Result<Bytes> Seal(std::string_view key, std::span<const std::uint8_t, kAeadNonceSize> nonce, std::string_view plaintext) {
  if (key.size() != 32) return Fail("ChaCha20-Poly1305 key must be 32 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kAeadTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, Data(key), nonce.data()) != 1)
    return CryptoFailure("ChaCha20-Poly1305 init");
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, Data(plaintext), static_cast<int>(plaintext.size())) != 1)
    return CryptoFailure("ChaCha20-Poly1305 encrypt");
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1) return CryptoFailure("ChaCha20-Poly1305 encrypt");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, dst + plaintext.size()) != 1)
    return CryptoFailure("ChaCha20-Poly1305 tag");
  return out;
}

Result<Bytes> Open(std::string_view key, std::span<const std::uint8_t, kAeadNonceSize> nonce, std::string_view sealed) {
  if (key.size() != 32) return Fail("ChaCha20-Poly1305 key must be 32 bytes");
  if (sealed.size() < kAeadTagSize) return Fail("ciphertext shorter than its tag");
  const size_t textSize = sealed.size() - kAeadTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(textSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, Data(key), nonce.data()) != 1)
    return CryptoFailure("ChaCha20-Poly1305 init");
  if (textSize > 0 && EVP_DecryptUpdate(ctx.get(), dst, &len, Data(sealed), static_cast<int>(textSize)) != 1)
    return CryptoFailure("ChaCha20-Poly1305 decrypt");
  std::array<unsigned char, kAeadTagSize> tag;
  std::copy_n(Data(sealed) + textSize, tag.size(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tag.size(), tag.data()) != 1)
    return CryptoFailure("ChaCha20-Poly1305 tag");
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1) {
    ERR_clear_error();
    Wipe(out.data(), out.size());
    return Fail("authentication failed");
  }
  return out;
}

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tw::configuration::age
