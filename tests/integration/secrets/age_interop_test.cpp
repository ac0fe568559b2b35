// Values we store must open with the reference `age` tool, and files it makes must open with ours,
// across the 64 KiB chunk boundaries; damaged files it makes must be refused.

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configuration/age.h"
#include "configuration/secrets.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace tw::configuration {
namespace {
namespace fs = std::filesystem;

// Runs a shell command; true on exit status 0. Output goes wherever the command redirects it.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class AgeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v age >/dev/null && command -v age-keygen >/dev/null"))
      GTEST_SKIP() << "the age tools are not installed (scripts/install-deps.sh test)";
  }

  // A key pair made by age-keygen: the identity file's text and the recipient the tool derives.
  struct ToolKeys {
    fs::path file;
    std::string identity;
    std::string recipient;
  };
  ToolKeys ToolKeyPair(const std::string& name) {
    ToolKeys keys{dir_ / name, "", ""};
    EXPECT_TRUE(Shell("age-keygen -o " + Quoted(keys.file) + " 2>/dev/null"));
    EXPECT_TRUE(Shell("age-keygen -y " + Quoted(keys.file) + " >" + Quoted(dir_ / (name + ".pub"))));
    keys.identity = test::ReadFile(keys.file);
    keys.recipient = test::ReadFile(dir_ / (name + ".pub"));
    if (!keys.recipient.empty() && keys.recipient.back() == '\n') keys.recipient.pop_back();
    return keys;
  }

  // The tool's encryption of the bytes to the recipients, in binary form.
  std::string ToolEncrypt(std::string_view plain, const std::vector<std::string>& recipients) {
    test::WriteFile(dir_ / "plain", plain);
    std::string command = "age";
    for (const auto& r : recipients) command += " -r " + r;
    EXPECT_TRUE(Shell(command + " -o " + Quoted(dir_ / "tool.age") + " " + Quoted(dir_ / "plain")));
    return test::ReadFile(dir_ / "tool.age");
  }

  // What the tool makes of a file, or nothing when it refuses it.
  std::optional<std::string> ToolDecrypt(std::string_view file, const fs::path& identityFile) {
    test::WriteFile(dir_ / "ours.age", file);
    fs::remove(dir_ / "out");
    if (!Shell("age -d -i " + Quoted(identityFile) + " -o " + Quoted(dir_ / "out") + " " + Quoted(dir_ / "ours.age") +
             " 2>" + Quoted(dir_ / "age.err")))
      return std::nullopt;
    return test::ReadFile(dir_ / "out");
  }

  test::TempDir dir_{"tw-age"};
};

std::string Pattern(size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

constexpr size_t kSizes[] = {0, 1, 65535, 65536, 65537, 4 * 65536 + 1234};

TEST_F(AgeTool, KeyPairsOfTheToolReadAsTheSameRecipient) {
  for (int i = 0; i < 3; ++i) {
    auto keys = ToolKeyPair("k" + std::to_string(i));
    auto ids = age::ParseIdentities(keys.identity);
    ASSERT_TRUE(ids) << ids.error().message;
    EXPECT_EQ(ids->front().Recipient().String(), keys.recipient);
    EXPECT_TRUE(age::X25519Recipient::Parse(keys.recipient));
  }
}

TEST_F(AgeTool, StoredValuesOpenWithTheTool) {
  auto keys = ToolKeyPair("key.txt");
  for (size_t size : kSizes) {
    const std::string plain = Pattern(size, 7 + static_cast<std::uint32_t>(size));
    auto stored = encryptStr(keys.recipient, plain);
    ASSERT_TRUE(stored) << size << ": " << stored.error().message;
    auto file = util::DecodeBase64(*stored);
    ASSERT_TRUE(file);
    auto opened = ToolDecrypt(*file, keys.file);
    ASSERT_TRUE(opened) << size << ": " << test::ReadFile(dir_ / "age.err");
    EXPECT_TRUE(*opened == plain) << "size " << size << " came back as " << opened->size() << " bytes";
  }
}

TEST_F(AgeTool, FilesOfTheToolOpenWithOurs) {
  auto keys = ToolKeyPair("key.txt");
  for (size_t size : kSizes) {
    const std::string plain = Pattern(size, 99 + static_cast<std::uint32_t>(size));
    const std::string file = ToolEncrypt(plain, {keys.recipient});
    ASSERT_FALSE(file.empty()) << size;
    auto opened = decryptStr(keys.identity, util::EncodeBase64(file));
    ASSERT_TRUE(opened) << size << ": " << opened.error().message;
    EXPECT_TRUE(*opened == plain) << "size " << size << " came back as " << opened->size() << " bytes";
  }
}

TEST_F(AgeTool, AFileForSeveralRecipientsOpensWithTheIdentityOfAnyStanza) {
  auto a = ToolKeyPair("a.txt");
  auto b = ToolKeyPair("b.txt");
  auto other = ToolKeyPair("other.txt");
  const std::string file = ToolEncrypt("for two", {a.recipient, b.recipient});
  for (const auto* keys : {&a, &b}) {
    auto opened = decryptStr(keys->identity, util::EncodeBase64(file));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, "for two");
  }
  auto refused = decryptStr(other.identity, util::EncodeBase64(file));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no identity matched any of the recipients");
}

// Faults in a three-chunk file made by the tool: each must be refused, none may yield text.
TEST_F(AgeTool, DamagedFilesOfTheToolAreRefused) {
  auto keys = ToolKeyPair("key.txt");
  auto stranger = ToolKeyPair("stranger.txt");
  const std::string plain = Pattern(2 * 65536 + 100, 5);
  const std::string file = ToolEncrypt(plain, {keys.recipient});
  ASSERT_TRUE(decryptStr(keys.identity, util::EncodeBase64(file))) << "the undamaged file opens";

  const size_t macLine = file.find("\n--- ") + 1;
  const size_t payload = file.find('\n', macLine) + 1;  // the 16-byte nonce, then the chunks
  const size_t chunks = payload + 16;
  const size_t sealedChunk = 65536 + 16;
  const size_t stanzaBody = file.find('\n', file.find("-> X25519 ")) + 1;
  auto flip = [&](size_t at) {
    std::string out = file;
    out[at] = static_cast<char>(out[at] ^ 0x01);
    return out;
  };
  auto swapChar = [&](size_t at) {  // stays within the base64 alphabet
    std::string out = file;
    out[at] = out[at] == 'A' ? 'B' : 'A';
    return out;
  };
  struct Case {
    std::string name;
    std::string file;
    std::string identity;
  };
  const Case cases[] = {
      {"wrong key", file, stranger.identity},
      {"wrong version line", std::string(file).replace(file.find("/v1"), 3, "/v2"), keys.identity},
      {"damaged ephemeral share", swapChar(file.find("-> X25519 ") + 12), keys.identity},
      {"damaged stanza body", swapChar(stanzaBody + 3), keys.identity},
      {"header MAC mismatch", swapChar(macLine + 6), keys.identity},
      {"header changed under its MAC", std::string(file).insert(macLine, "-> grease x\n\n"), keys.identity},
      {"damaged payload nonce", flip(payload + 3), keys.identity},
      {"damaged first chunk", flip(chunks + 10), keys.identity},
      {"damaged last chunk tag", flip(file.size() - 1), keys.identity},
      {"truncated by one byte", file.substr(0, file.size() - 1), keys.identity},
      {"truncated inside a chunk", file.substr(0, chunks + sealedChunk + 100), keys.identity},
      {"last chunk dropped at a chunk boundary", file.substr(0, chunks + 2 * sealedChunk), keys.identity},
      {"two last chunks dropped at a chunk boundary", file.substr(0, chunks + sealedChunk), keys.identity},
      {"extended by one byte", file + "x", keys.identity},
      {"extended by an empty chunk's length", file + std::string(16, '\0'), keys.identity},
      {"payload missing", file.substr(0, payload), keys.identity},
      {"chunks swapped",
       file.substr(0, chunks) + file.substr(chunks + sealedChunk, sealedChunk) + file.substr(chunks, sealedChunk) +
           file.substr(chunks + 2 * sealedChunk),
       keys.identity},
  };
  for (const auto& c : cases) {
    auto opened = decryptStr(c.identity, util::EncodeBase64(c.file));
    EXPECT_FALSE(opened) << c.name << " gave " << (opened ? opened->size() : 0) << " bytes";
  }
}

}  // namespace
}  // namespace tw::configuration
