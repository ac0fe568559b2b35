#pragma once
// The age v1 file format, binary form, with X25519 recipients: header of recipient stanzas
// closed by an HMAC, then the payload as ChaCha20-Poly1305 STREAM chunks of 64 KiB.

#include <span>
#include <string>
#include <string_view>

#include "configuration/age_keys.h"
#include "util/error.h"

namespace tw::configuration::age {

// Encrypts to every recipient given, with a fresh file key, ephemeral shares and payload nonce.
Result<std::string> Encrypt(std::string_view plaintext, std::span<const X25519Recipient> recipients);

// Decrypts with the first identity that opens one of the X25519 stanzas. Fails on a wrong key, a
// malformed or damaged header, a header MAC mismatch, and a damaged, truncated or extended payload.
Result<std::string> Decrypt(std::string_view file, std::span<const X25519Identity> identities);

}  // namespace tw::configuration::age
