#pragma once
// The few cryptographic primitives the age format is built from, on OpenSSL's libcrypto.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tw::configuration::age {

using Key32 = std::array<std::uint8_t, 32>;
using Bytes = std::string;  // raw octets

// Overwrites memory that held key material; the compiler may not drop it.
void Wipe(void* data, std::size_t size);

// Fills the buffer from the system's cryptographic random source.
Result<void> RandomBytes(std::span<std::uint8_t> out);

// The public share of an X25519 scalar (clamping is part of X25519 itself).
Result<Key32> X25519Public(const Key32& scalar);

// X25519(scalar, point). Fails on a low-order point, whose shared secret would be all zeroes.
Result<Key32> X25519Shared(const Key32& scalar, const Key32& point);

// HKDF-SHA256 (extract and expand) with the given salt and info, `length` bytes of output.
Result<Bytes> HkdfSha256(std::string_view secret, std::string_view salt, std::string_view info, std::size_t length);

Result<Bytes> HmacSha256(std::string_view key, std::string_view message);

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadNonceSize = 12;

// ChaCha20-Poly1305 without associated data: ciphertext followed by the 16-byte tag.
Result<Bytes> Seal(std::string_view key, std::span<const std::uint8_t, kAeadNonceSize> nonce, std::string_view plaintext);

// Inverse of Seal; fails when the tag doesn't authenticate the ciphertext under this key and nonce.
Result<Bytes> Open(std::string_view key, std::span<const std::uint8_t, kAeadNonceSize> nonce, std::string_view sealed);

// Constant-time comparison of two equally long texts (false when the lengths differ).
bool EqualInConstantTime(std::string_view a, std::string_view b);

}  // namespace tw::configuration::age
