#include "configuration/age.h"

#include <gtest/gtest.h>

#include "util/base64.h"

namespace tw::configuration::age {
namespace {

// A key pair and a file made by the reference age tools (age-keygen, then age -r).
constexpr std::string_view kToolIdentityFile =
    "# created: 2026-12-14T06:00:14Z\n"
    "# public key: age1wcsvgy5vmw8fpumalng23ycmm8f6pqaj6kplveenx7xu5et9a44qm4jmmq\n"
    "AGE-SECRET-KEY-1KR35PVATRFF0NR6Q8MWFZMEDVK4GAAMR7GZUEQ36HHMAG3JULSHQU7HCNH\n";
constexpr std::string_view kToolRecipient = "age1wcsvgy5vmw8fpumalng23ycmm8f6pqaj6kplveenx7xu5et9a44qm4jmmq";
constexpr std::string_view kToolFileBase64 =
    "YWdlLWVuY3J5cHRpb24ub3JnL3YxCi0+IFgyNTUxOSBhcm4ydjlMZ1NmNm9IRnEvbSt1ZFJzRGRyZ0FoemdIZTI3U3BwRmthQTJRCnJ4enZuUlVOZG52"
    "eDlWdFpnTStaMm8xUWZ4ZDVJUXJOSnQ4c01wcWhUWXMKLS0tIFBzREpqQjAwMytad0Y2RUx0YzBHRDBLWVBVenBXSG1oYXV2WnFTaVVpUjgKmL9S4XyQ"
    "ReaOGQ67Jy0RTmfp/KWtiYHNroOgwJHoJsT0sorM0gBPi/SU99tjXbo/x8QEB71Zpt5U0NnvfA==";
constexpr std::string_view kToolPlaintext = "Tarnwell label printer secret";

std::vector<X25519Identity> ToolIdentities() { return ParseIdentities(kToolIdentityFile).value(); }
std::string ToolFile() { return util::DecodeBase64(kToolFileBase64).value(); }

// Deterministic bytes of every value, so that a misplaced chunk can't go unnoticed.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

TEST(AgeKeys, ToolKeyPairDerivesItsPublishedRecipient) {
  auto ids = ToolIdentities();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].Recipient().String(), kToolRecipient);
  EXPECT_EQ(ids[0].String(), "AGE-SECRET-KEY-1KR35PVATRFF0NR6Q8MWFZMEDVK4GAAMR7GZUEQ36HHMAG3JULSHQU7HCNH");
  auto recipient = X25519Recipient::Parse(kToolRecipient);
  ASSERT_TRUE(recipient);
  EXPECT_EQ(recipient->Point(), ids[0].Recipient().Point());
}

TEST(AgeKeys, RejectsKeysOfTheWrongKindOrSize) {
  const std::string identity(ToolIdentities()[0].String());
  EXPECT_FALSE(X25519Recipient::Parse(identity)) << "an identity is not a recipient";
  EXPECT_FALSE(X25519Identity::Parse(kToolRecipient)) << "a recipient is not an identity";
  std::string upper(kToolRecipient);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(X25519Recipient::Parse(upper)) << "recipients are lower case";
  EXPECT_FALSE(X25519Recipient::Parse("")) << "empty";
  EXPECT_FALSE(X25519Recipient::Parse(std::string(kToolRecipient.substr(0, 61)) + "x")) << "checksum";
  EXPECT_FALSE(X25519Recipient::Parse("age1qyqszqgpqyqszqgpqyqszqgpqyqszqgpqyqszqgpqyqszqgpqyqsyqsypr")) << "31 bytes";
}

TEST(AgeKeys, IdentityTextSkipsCommentsAndBlankLinesAndReportsTheBadLine) {
  const std::string id1 = ToolIdentities()[0].String();
  const std::string id2 = X25519Identity::Generate().value().String();
  struct Case {
    std::string text;
    std::vector<std::string> want;  // empty: the text must be refused
    std::string error;
  };
  const Case cases[] = {
      {"# comment\n\n" + id1 + "\n", {id1}, ""},
      {id1, {id1}, ""},
      {id1 + "\r\n# x\r\n" + id2 + "\r\n", {id1, id2}, ""},
      {"# only comments\n\n", {}, "no secret keys found"},
      {"", {}, "no secret keys found"},
      {"# c\n" + id1 + "\nnot a key\n", {}, "error at line 3"},
      {" " + id1 + "\n", {}, "error at line 1"},
  };
  for (const auto& c : cases) {
    auto ids = ParseIdentities(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(ids) << c.text;
      EXPECT_NE(ids.error().message.find(c.error), std::string::npos) << ids.error().message;
      EXPECT_EQ(ids.error().message.find("AGE-SECRET-KEY-1"), std::string::npos) << "errors never show a key";
      continue;
    }
    ASSERT_TRUE(ids) << ids.error().message;
    ASSERT_EQ(ids->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ((*ids)[i].String(), c.want[i]);
  }
}

TEST(AgeFormat, DecryptsAFileMadeByTheReferenceTool) {
  auto plain = Decrypt(ToolFile(), ToolIdentities());
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, kToolPlaintext);
}

// The payload is one 16-byte nonce and ceil(n / 64 KiB) chunks, at least one, each with a
// 16-byte tag: an extra empty chunk at a boundary or a missing last one shows in the length.
TEST(AgeFormat, RoundTripsAcrossChunkBoundariesWithTheExactPayloadSize) {
  auto id = X25519Identity::Generate().value();
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u, 3u * 65536u + 7u}) {
    const std::string plain = Pattern(size);
    auto file = Encrypt(plain, std::span(&id.Recipient(), 1));
    ASSERT_TRUE(file) << size;
    const size_t headerSize = file->find('\n', file->find("\n--- ") + 1) + 1;
    const size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
    EXPECT_EQ(file->size() - headerSize, 16 + size + 16 * chunks) << size;
    auto back = Decrypt(*file, std::span(&id, 1));
    ASSERT_TRUE(back) << size << ": " << back.error().message;
    EXPECT_EQ(*back, plain) << size;
  }
}

TEST(AgeFormat, HeaderNamesTheRecipientsOnly) {
  auto id = X25519Identity::Generate().value();
  auto file = Encrypt("x", std::span(&id.Recipient(), 1)).value();
  EXPECT_TRUE(file.starts_with("age-encryption.org/v1\n-> X25519 "));
  EXPECT_EQ(file.find(id.Recipient().String()), std::string::npos);
}

TEST(AgeFormat, EveryRecipientCanDecryptAndOthersCannot) {
  std::vector<X25519Identity> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(X25519Identity::Generate().value());
  std::vector<X25519Recipient> recipients = {ids[0].Recipient(), ids[1].Recipient()};
  auto file = Encrypt("shared", recipients).value();
  for (int i = 0; i < 2; ++i) {
    auto plain = Decrypt(file, std::span(&ids[i], 1));
    ASSERT_TRUE(plain) << i << ": " << plain.error().message;
    EXPECT_EQ(*plain, "shared");
  }
  auto wrong = Decrypt(file, std::span(&ids[2], 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "no identity matched any of the recipients");
  EXPECT_TRUE(Decrypt(file, std::span(&ids[1], 2))) << "the second identity opens the second stanza";
}

// Edits the header of the tool's file without recomputing its MAC: a parser that accepted
// alternative spellings would let a header be altered unnoticed.
TEST(AgeFormat, RefusesHeadersThatAreNotExactlyTheFormat) {
  const std::string file = ToolFile();
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = file;
    size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return out.replace(at, from.size(), to);
  };
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {"version line", replace("age-encryption.org/v1\n", "age-encryption.org/v2\n")},
      {"blank after the arrow", replace("-> X25519 ", "->  X25519 ")},
      {"padding on the share", replace("A2Q\n", "A2Q=\n")},
      {"non-canonical last character of the share", replace("A2Q\n", "A2R\n")},
      {"second argument", replace("A2Q\n", "A2Q extra\n")},
      {"stanza body one byte short", replace("hTYs\n", "hTY\n")},
      {"MAC damaged", replace("--- Ps", "--- Pt")},
      {"no closing line", file.substr(0, file.find("\n---") + 1)},
      {"carriage return before line feed", replace("A2Q\n", "A2Q\r\n")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto plain = Decrypt(c.file, ToolIdentities());
    EXPECT_FALSE(plain) << c.name;
  }
}

// A file assembled step by step from the primitives, so that its payload can end in ways our
// encryptor never writes.
std::string HandMadeFile(const X25519Identity& to, const std::vector<std::pair<std::string, bool>>& chunks) {
  auto raw = [](std::string_view bytes) {
    std::string text = util::EncodeBase64(bytes);
    return text.substr(0, text.find('='));
  };
  auto view = [](const Key32& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); };
  const std::string fileKey = "0123456789abcdef";
  auto ephemeral = X25519Identity::Generate().value();
  const std::string share = view(ephemeral.Recipient().Point());
  auto shared = X25519Shared(ephemeral.Scalar(), to.Recipient().Point()).value();
  auto wrapKey = HkdfSha256(view(shared), share + view(to.Recipient().Point()), "age-encryption.org/v1/X25519", 32);
  const std::array<std::uint8_t, 12> zero{};
  auto body = Seal(wrapKey.value(), zero, fileKey).value();
  std::string file = "age-encryption.org/v1\n-> X25519 " + raw(share) + "\n" + raw(body) + "\n---";
  auto mac = HmacSha256(HkdfSha256(fileKey, "", "header", 32).value(), file).value();
  const std::string nonce(16, 'n');
  file += " " + raw(mac) + "\n" + nonce;
  auto payloadKey = HkdfSha256(fileKey, nonce, "payload", 32).value();
  std::uint8_t counter = 0;
  for (const auto& [text, last] : chunks) {
    std::array<std::uint8_t, 12> chunkNonce{};
    chunkNonce[10] = counter++;
    chunkNonce[11] = last ? 1 : 0;
    file += Seal(payloadKey, chunkNonce, text).value();
  }
  return file;
}

TEST(AgeFormat, AFullLastChunkIsMarkedLastNotFollowedByAnEmptyOne) {
  auto id = X25519Identity::Generate().value();
  const std::string full = Pattern(65536);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, bool>> chunks;
    bool opens;
  };
  const Case cases[] = {
      {"one full chunk marked last", {{full, true}}, true},
      {"empty file: one empty chunk marked last", {{"", true}}, true},
      {"full chunk, then an empty last chunk", {{full, false}, {"", true}}, false},
      {"full chunk not marked last, nothing after it", {{full, false}}, false},
      {"short chunk not marked last", {{"abc", false}}, false},
      {"a chunk after the last one", {{"abc", true}, {"def", true}}, false},
  };
  for (const auto& c : cases) {
    auto plain = Decrypt(HandMadeFile(id, c.chunks), std::span(&id, 1));
    EXPECT_EQ(plain.has_value(), c.opens) << c.name << (plain ? "" : ": " + plain.error().message);
  }
}

}  // namespace
}  // namespace tw::configuration::age
