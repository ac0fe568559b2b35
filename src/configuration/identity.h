#pragma once
// The key pair that protects stored secrets: identity.txt beside the executable, in the text form
// age-keygen writes (comment lines and one AGE-SECRET-KEY-1... line).

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::configuration {

inline constexpr std::string_view kIdentityFileName = "identity.txt";

// Both halves as text. An empty recipient means nothing can be encrypted; the identity text is
// whatever the file held, so that decryption reports why it can't be used.
struct SecretKeys {
  std::string recipient;
  std::string identity;

  SecretKeys() = default;
  SecretKeys(SecretKeys&&) = default;
  SecretKeys& operator=(SecretKeys&&) = default;
  ~SecretKeys();
};

// Reads identity.txt from the folder. When there is none, creates one readable by its owner only,
// logs where, and uses it. A file that exists but can't be read or parsed is logged and left as
// it is: secrets then stay as they are stored rather than being locked to a new key.
SecretKeys LoadOrCreateSecretKeys(const std::filesystem::path& dir);

}  // namespace tw::configuration
