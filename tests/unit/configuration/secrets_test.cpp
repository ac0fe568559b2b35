#include "configuration/secrets.h"

#include <filesystem>
#include <functional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configuration/age_keys.h"
#include "configuration/identity.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/log.h"

namespace tw::configuration {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct KeyPair {
  std::string recipient;
  std::string identity;
};

KeyPair NewKeyPair() {
  auto id = age::X25519Identity::Generate().value();
  return {id.Recipient().String(), "# test key\n" + id.String() + "\n"};
}

std::string Stored(const KeyPair& keys, std::string_view plain) {
  return std::string(kEncryptedMarker) + encryptStr(keys.recipient, plain).value();
}

Config WithQueueSecret(std::string secret) {
  Config config;
  config.Queues = std::vector<StringMap>{{{"type", "sqs"}, {"key", "AKIA"}, {"secret", std::move(secret)}}};
  return config;
}

Config WithPassword(std::string password) {
  Config config;
  config.Password = std::move(password);
  return config;
}

// One start's worth of secret handling on a record holding one value, seen from the outside.
TEST(StoredSecrets, WhichValuesAreProtectedAndWhatTheyDecryptTo) {
  const KeyPair keys = NewKeyPair();
  const std::string alreadyStored = Stored(keys, "from an earlier start");
  struct Case {
    std::string name;
    Config config;
    bool encrypted;           // EncryptPlaintextSecrets reports a change
    std::string afterDecrypt; // the value in memory after both steps
    std::string logged;       // "" when nothing is logged
  };
  Case cases[] = {
      {"plain queue secret", WithQueueSecret("wJalrXUtnFEMI"), true, "wJalrXUtnFEMI", ""},
      {"empty queue secret", WithQueueSecret(""), true, "", ""},
      {"queue secret already stored", WithQueueSecret(alreadyStored), false, "from an earlier start", ""},
      {"lower-case marker is plain text", WithQueueSecret("tw_enc:abc"), true, "tw_enc:abc", ""},
      {"exactly the marker", WithQueueSecret("TW_ENC:"), false, "TW_ENC:", "error decrypting secret: "},
      {"plain password", WithPassword("hunter2"), true, "hunter2", ""},
      {"empty password", WithPassword(""), false, "", ""},
      {"password already stored", WithPassword(alreadyStored), false, "from an earlier start", ""},
      {"stored for another key pair", WithPassword(Stored(NewKeyPair(), "x")), false, "", "error decrypting secret: "},
      {"stored text not base64", WithPassword("TW_ENC:%%%"), false, "TW_ENC:%%%",
       "error decrypting secret: illegal base64 data at input byte 0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = [&]() -> std::string& { return c.config.Queues ? (*c.config.Queues)[0]["secret"] : c.config.Password; };
    const std::string before = value();
    log::Capture capture;
    EXPECT_EQ(EncryptPlaintextSecrets(c.config, keys.recipient), c.encrypted);
    const std::string stored = value();
    if (c.encrypted) {
      EXPECT_THAT(stored, StartsWith(kEncryptedMarker));
      EXPECT_TRUE(util::DecodeBase64(stored.substr(kEncryptedMarker.size())));
    } else {
      EXPECT_EQ(stored, before);
    }
    DecryptPlaintextSecrets(c.config, keys.identity);
    if (c.name == "stored for another key pair") {
      EXPECT_EQ(value(), stored) << "a value that can't be decrypted keeps its stored form";
    } else {
      EXPECT_EQ(value(), c.afterDecrypt);
    }
    if (c.logged.empty()) {
      EXPECT_THAT(capture.Messages(), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(capture.Messages(), ElementsAre(StartsWith(c.logged)));
    }
  }
}

TEST(StoredSecrets, EncryptingTheSameValueTwiceGivesDifferentTextsThatBothDecrypt) {
  const KeyPair keys = NewKeyPair();
  auto a = encryptStr(keys.recipient, "same value");
  auto b = encryptStr(keys.recipient, "same value");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(decryptStr(keys.identity, *a).value(), "same value");
  EXPECT_EQ(decryptStr(keys.identity, *b).value(), "same value");
}

TEST(StoredSecrets, EveryQueueInFileOrderAndOnlyWhereTheKeyIsPresent) {
  const KeyPair keys = NewKeyPair();
  Config config;
  config.Queues = std::vector<StringMap>{
      {{"type", "sqs"}, {"secret", "one"}},
      {{"type", "beanstalkd"}, {"endpoint", "127.0.0.1:11300"}},
      {{"type", "other"}, {"secret", "three"}, {"extra", "kept"}},
      {},
  };
  config.Password = "pw";
  EXPECT_TRUE(EncryptPlaintextSecrets(config, keys.recipient));
  const auto& queues = *config.Queues;
  EXPECT_THAT(queues[0].at("secret"), StartsWith("TW_ENC:"));
  EXPECT_EQ(queues[1].count("secret"), 0u) << "a queue without a secret gains none";
  EXPECT_THAT(queues[2].at("secret"), StartsWith("TW_ENC:"));
  EXPECT_EQ(queues[2].at("extra"), "kept");
  EXPECT_TRUE(queues[3].empty());
  EXPECT_THAT(config.Password, StartsWith("TW_ENC:"));
  EXPECT_FALSE(EncryptPlaintextSecrets(config, keys.recipient)) << "a second pass changes nothing";

  DecryptPlaintextSecrets(config, keys.identity);
  EXPECT_EQ(queues[0].at("secret"), "one");
  EXPECT_EQ(queues[2].at("secret"), "three");
  EXPECT_EQ(config.Password, "pw");
}

TEST(StoredSecrets, WithoutAUsableKeyPairValuesStayAsTheyAreAndEachFailureIsLogged) {
  const KeyPair keys = NewKeyPair();
  Config config = WithQueueSecret("plain");
  config.Password = Stored(keys, "pw");
  const std::string storedPassword = config.Password;

  log::Capture capture;
  EXPECT_FALSE(EncryptPlaintextSecrets(config, ""));
  EXPECT_EQ((*config.Queues)[0]["secret"], "plain");
  DecryptPlaintextSecrets(config, "not an identity\n");
  EXPECT_EQ(config.Password, storedPassword);
  EXPECT_THAT(capture.Messages(), ElementsAre(StartsWith("error encrypting secret: malformed recipient"), "couldn't id",
                                              "error decrypting secret: error at line 1: malformed secret key: "
                                              "separator '1' at invalid position: pos=-1, len=15"));
}

// The key pair lives in identity.txt beside the executable.
TEST(SecretKeyFile, IsCreatedOwnerOnlyWhenMissingAndReusedAfterwards) {
  test::TempDir dir;
  const fs::path file = dir / "identity.txt";
  SecretKeys first;
  {
    log::Capture capture;
    first = LoadOrCreateSecretKeys(dir.path());
    EXPECT_THAT(capture.Messages(), ElementsAre("Created identity file for stored secrets: " + file.string()));
  }
  ASSERT_TRUE(fs::exists(file));
#ifndef _WIN32  // Windows files have no such modes
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_THAT(first.recipient, StartsWith("age1"));
  EXPECT_EQ(first.recipient.size(), 62u);

  // The text form age-keygen writes: two comment lines, then the key.
  const std::string text = test::ReadFile(file);
  // std::regex: GoogleTest's own matcher knows only its simple syntax on Windows.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("# created: [0-9T:Z-]+\n# public key: age1[a-z0-9]{58}\nAGE-SECRET-KEY-1[A-Z0-9]{58}\n")))
      << text;
  EXPECT_THAT(text, HasSubstr("# public key: " + first.recipient + "\n"));

  log::Capture capture;
  SecretKeys second = LoadOrCreateSecretKeys(dir.path());
  EXPECT_THAT(capture.Messages(), ::testing::IsEmpty());
  EXPECT_EQ(second.recipient, first.recipient);
  EXPECT_EQ(test::ReadFile(file), text);
  EXPECT_EQ(decryptStr(second.identity, encryptStr(first.recipient, "v").value()).value(), "v");
}

TEST(SecretKeyFile, AFileThatCantBeUsedIsLeftAloneAndNothingIsEncrypted) {
  test::TempDir dir;
  const fs::path file = dir / "identity.txt";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string logged;
  };
  const Case cases[] = {
      {"not an identity", [&] { test::WriteFile(file, "# damaged\nAGE-SECRET-KEY-1XYZ\n"); },
       "Unable to use identity file " + file.string() + ": error at line 2: malformed secret key"},
      {"only comments", [&] { test::WriteFile(file, "# public key: age1...\n"); },
       "Unable to use identity file " + file.string() + ": no secret keys found"},
      {"a folder", [&] { fs::create_directory(file); }, "identity file " + file.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make();
    const std::string before = fs::is_regular_file(file) ? test::ReadFile(file) : "";
    log::Capture capture;
    SecretKeys keys = LoadOrCreateSecretKeys(dir.path());
    EXPECT_THAT(capture.Messages(), ElementsAre(HasSubstr(c.logged)));
    EXPECT_EQ(keys.recipient, "");
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(test::ReadFile(file), before) << "nothing generated over it";
    }

    Config config = WithPassword("plain");
    EXPECT_FALSE(EncryptPlaintextSecrets(config, keys.recipient));
    EXPECT_EQ(config.Password, "plain");
  }
}

}  // namespace
}  // namespace tw::configuration
