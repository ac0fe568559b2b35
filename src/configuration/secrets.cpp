#include "configuration/secrets.h"

#include "configuration/age.h"
#include "util/base64.h"
#include "util/log.h"

namespace tw::configuration {
namespace {

// Calls `visit` with every value that counts as a stored secret, in file order.
template <typename Visit>
void ForEachSecret(Config& config, Visit visit) {
  if (config.Queues) {
    for (auto& queue : *config.Queues) {
      if (auto it = queue.find("secret"); it != queue.end()) visit(it->second, true);
    }
  }
  visit(config.Password, false);
}

}  // namespace

bool IsMarked(std::string_view value) { return value.starts_with(kEncryptedMarker); }

Result<std::string> encryptStr(std::string_view agePublicKey, std::string_view textToEncrypt) {
  auto recipient = age::X25519Recipient::Parse(agePublicKey);
  if (!recipient) return std::unexpected(recipient.error());
  auto file = age::Encrypt(textToEncrypt, std::span(&*recipient, 1));
  if (!file) return std::unexpected(file.error());
  return util::EncodeBase64(*file);
}

Result<std::string> decryptStr(std::string_view privateKey, std::string_view base64EncodedTextToDecrypt) {
  auto identities = age::ParseIdentities(privateKey);
  if (!identities) {
    log::Println("couldn't id");
    return std::unexpected(identities.error());
  }
  if (identities->empty()) return Fail("no identity found in key file");
  auto file = util::DecodeBase64(base64EncodedTextToDecrypt);
  if (!file) return std::unexpected(file.error());
  return age::Decrypt(*file, std::span(identities->data(), 1));
}

bool EncryptPlaintextSecrets(Config& config, std::string_view agePublicKey) {
  bool changed = false;
  ForEachSecret(config, [&](std::string& value, bool isQueueSecret) {
    // A queue secret is protected whenever its key is present, even empty; the password only once set.
    if (IsMarked(value) || (!isQueueSecret && value.empty())) return;
    auto stored = encryptStr(agePublicKey, value);
    if (!stored) {
      log::Printf("error encrypting secret: {}", stored.error());
      return;
    }
    value = std::string(kEncryptedMarker) + *stored;
    changed = true;
  });
  return changed;
}

void DecryptPlaintextSecrets(Config& config, std::string_view privateKey) {
  ForEachSecret(config, [&](std::string& value, bool) {
    if (!IsMarked(value)) return;
    auto plain = decryptStr(privateKey, std::string_view(value).substr(kEncryptedMarker.size()));
    if (!plain) {
      log::Printf("error decrypting secret: {}", plain.error());
      return;
    }
    value = std::move(*plain);
  });
}

}  // namespace tw::configuration
