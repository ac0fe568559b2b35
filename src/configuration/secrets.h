#pragma once
// Secrets kept in config.json (every queue's "secret", the login password) are stored as
// "TW_ENC:" followed by the base64 of their age encryption to the installation's key pair.
//
// At start:
//   auto keys = LoadOrCreateSecretKeys(execDir);
//   if (EncryptPlaintextSecrets(config, keys.recipient)) { /* rewrite config.json */ }
//   DecryptPlaintextSecrets(config, keys.identity);

#include <string>
#include <string_view>

#include "configuration/config.h"
#include "util/error.h"

namespace tw::configuration {

inline constexpr std::string_view kEncryptedMarker = "TW_ENC:";

// Whether a stored value is in its protected form: it starts with the marker, letter case counting.
bool IsMarked(std::string_view value);

// The base64 of the age encryption of the text to one recipient, without the marker.
Result<std::string> encryptStr(std::string_view agePublicKey, std::string_view textToEncrypt);

// The plain text of a stored value (marker already removed), with the first identity of the
// identity text.
Result<std::string> decryptStr(std::string_view privateKey, std::string_view base64EncodedTextToDecrypt);

// Replaces every plain queue "secret" (even an empty one) and a non-empty plain password by its
// protected form. True when a value changed, so that config.json must be rewritten. A value that
// can't be encrypted is logged and stays plain.
bool EncryptPlaintextSecrets(Config& config, std::string_view agePublicKey);

// Replaces every protected value by its plain text, in memory only. A value that can't be
// decrypted is logged and keeps its stored form.
void DecryptPlaintextSecrets(Config& config, std::string_view privateKey);

}  // namespace tw::configuration
