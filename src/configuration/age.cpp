#include "configuration/age.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/base64.h"

namespace tw::configuration::age {
namespace {

constexpr std::string_view kIntro = "age-encryption.org/v1\n";
constexpr std::string_view kStanzaPrefix = "-> ";
constexpr std::string_view kFooterPrefix = "---";
constexpr std::string_view kX25519Type = "X25519";
constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kStreamNonceSize = 16;
constexpr std::size_t kColumnsPerLine = 64;
constexpr std::size_t kBytesPerLine = kColumnsPerLine / 4 * 3;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kSealedChunkSize = kChunkSize + kAeadTagSize;

// Key material in a std::string, wiped when it goes out of scope.
struct SecretString {
  std::string bytes;
  SecretString() = default;
  explicit SecretString(std::string b) : bytes(std::move(b)) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { Wipe(bytes.data(), bytes.size()); }
};

std::string_view View(const Key32& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// Unpadded standard base64, as every header field is written.
std::string EncodeRaw(std::string_view bytes) {
  std::string text = util::EncodeBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Only the canonical unpadded form is accepted, so that a header has exactly one encoding and
// its MAC can't be sidestepped by rewriting it.
Result<std::string> DecodeRaw(std::string_view text) {
  if (text.find_first_of("\r\n=") != std::string_view::npos || text.size() % 4 == 1)
    return Fail("invalid base64 text");
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  auto bytes = util::DecodeBase64(padded);
  if (!bytes || EncodeRaw(*bytes) != text) return Fail("invalid base64 text");
  return bytes;
}

bool IsValidArg(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg)
    if (c < 33 || c > 126) return false;
  return true;
}

std::vector<std::string_view> SplitBlanks(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(' ');
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

struct Stanza {
  std::string type;
  std::vector<std::string> args;
  std::string body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::string_view macInput;  // the header from its first byte to the end of "---"
  std::string mac;
  std::size_t size = 0;  // bytes up to and including the closing line
};

// Reads one line ending in a line feed; without one the header is cut short.
struct LineReader {
  std::string_view in;
  std::size_t pos = 0;
  Result<std::string_view> Next() {
    size_t end = in.find('\n', pos);
    if (end == std::string_view::npos) return Fail("incomplete header");
    std::string_view line = in.substr(pos, end - pos);
    pos = end + 1;
    return line;
  }
};

Result<Header> ParseHeader(std::string_view file) {
  if (file.substr(0, kIntro.size()) != kIntro) {
    if (file.find('\n') == std::string_view::npos && kIntro.starts_with(file)) return Fail("incomplete header");
    return Fail("unexpected intro: not an age v1 file");
  }
  LineReader reader{file, kIntro.size()};
  Header header;
  while (true) {
    const std::size_t lineStart = reader.pos;
    auto line = reader.Next();
    if (!line) return std::unexpected(line.error());
    if (line->starts_with(kFooterPrefix)) {
      auto parts = SplitBlanks(*line);
      if (parts.size() != 2 || parts[0] != kFooterPrefix) return Fail("malformed closing line");
      auto mac = DecodeRaw(parts[1]);
      if (!mac || mac->size() != 32) return Fail("malformed closing line");
      header.macInput = file.substr(0, lineStart + kFooterPrefix.size());
      header.mac = std::move(*mac);
      header.size = reader.pos;
      return header;
    }
    if (!line->starts_with(kStanzaPrefix)) return Fail("malformed stanza opening line");
    auto args = SplitBlanks(line->substr(kStanzaPrefix.size()));
    for (auto arg : args)
      if (!IsValidArg(arg)) return Fail("malformed stanza opening line");
    Stanza stanza;
    stanza.type = args.front();
    stanza.args.assign(args.begin() + 1, args.end());
    // The body ends with its first line shorter than a full line, which may be empty.
    while (true) {
      auto body = reader.Next();
      if (!body) return std::unexpected(body.error());
      if (body->size() > kColumnsPerLine) return Fail("malformed body line: line too long");
      auto bytes = DecodeRaw(*body);
      if (!bytes) return Fail("malformed body line: " + bytes.error().message);
      stanza.body += *bytes;
      if (bytes->size() < kBytesPerLine) break;
    }
    header.stanzas.push_back(std::move(stanza));
  }
}

void WriteStanza(std::string& out, const Stanza& stanza) {
  out += kStanzaPrefix;
  out += stanza.type;
  for (const auto& arg : stanza.args) out += ' ' + arg;
  out += '\n';
  std::string body = EncodeRaw(stanza.body);
  for (std::size_t i = 0; i < body.size(); i += kColumnsPerLine) out += body.substr(i, kColumnsPerLine) + '\n';
  if (body.size() % kColumnsPerLine == 0) out += '\n';  // a full last line needs an empty one after it
}

Result<std::string> HeaderMac(std::string_view fileKey, std::string_view macInput) {
  auto hmacKey = HkdfSha256(fileKey, "", "header", 32);
  if (!hmacKey) return std::unexpected(hmacKey.error());
  SecretString key(std::move(*hmacKey));
  return HmacSha256(key.bytes, macInput);
}

std::array<std::uint8_t, kAeadNonceSize> ChunkNonce(std::uint64_t counter, bool last) {
  std::array<std::uint8_t, kAeadNonceSize> nonce{};
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

Result<Stanza> WrapFileKey(std::string_view fileKey, const X25519Recipient& recipient) {
  auto ephemeral = X25519Identity::Generate();
  if (!ephemeral) return std::unexpected(ephemeral.error());
  const Key32& share = ephemeral->Recipient().Point();
  auto shared = X25519Shared(ephemeral->Scalar(), recipient.Point());
  if (!shared) return std::unexpected(shared.error());
  SecretString secret(std::string(View(*shared)));
  Wipe(shared->data(), shared->size());
  auto wrapKey = HkdfSha256(secret.bytes, std::string(View(share)) + std::string(View(recipient.Point())), kX25519Label, 32);
  if (!wrapKey) return std::unexpected(wrapKey.error());
  SecretString key(std::move(*wrapKey));
  static constexpr std::array<std::uint8_t, kAeadNonceSize> kZeroNonce{};
  auto body = Seal(key.bytes, kZeroNonce, fileKey);
  if (!body) return std::unexpected(body.error());
  return Stanza{std::string(kX25519Type), {EncodeRaw(View(share))}, std::move(*body)};
}

// The file key from a stanza, nothing when it isn't for this identity, or an error when the
// stanza is one of ours but malformed.
Result<std::optional<std::string>> UnwrapFileKey(const Stanza& stanza, const X25519Identity& identity) {
  if (stanza.type != kX25519Type) return std::nullopt;
  if (stanza.args.size() != 1) return Fail("invalid X25519 recipient block");
  auto share = DecodeRaw(stanza.args[0]);
  if (!share) return Fail("failed to parse X25519 recipient: " + share.error().message);
  if (share->size() != 32) return Fail("invalid X25519 recipient block");
  if (stanza.body.size() != kFileKeySize + kAeadTagSize)
    return Fail("invalid X25519 recipient block: incorrect file key size");
  Key32 point;
  std::copy(share->begin(), share->end(), reinterpret_cast<char*>(point.data()));
  auto shared = X25519Shared(identity.Scalar(), point);
  if (!shared) return Fail("invalid X25519 recipient: " + shared.error().message);
  SecretString secret(std::string(View(*shared)));
  Wipe(shared->data(), shared->size());
  auto wrapKey = HkdfSha256(secret.bytes, *share + std::string(View(identity.Recipient().Point())), kX25519Label, 32);
  if (!wrapKey) return std::unexpected(wrapKey.error());
  SecretString key(std::move(*wrapKey));
  static constexpr std::array<std::uint8_t, kAeadNonceSize> kZeroNonce{};
  auto fileKey = Open(key.bytes, kZeroNonce, stanza.body);
  if (!fileKey) return std::nullopt;  // another recipient's stanza
  return std::optional<std::string>(std::move(*fileKey));
}

Result<std::string> DecryptPayload(std::string_view payloadKey, std::string_view sealed) {
  std::string plain;
  plain.reserve(sealed.size());
  std::uint64_t counter = 0;
  while (true) {
    if (sealed.size() < kAeadTagSize) {
      return Fail(counter == 0 && sealed.empty() ? "missing payload" : "truncated payload");
    }
    // A chunk shorter than a full one can only be the last. A full one that ends the file may be
    // the last too, but it must say so: a full chunk not marked last means chunks were cut off.
    const bool short_ = sealed.size() < kSealedChunkSize;
    std::string_view chunk = sealed.substr(0, kSealedChunkSize);
    Result<std::string> opened = Fail("short chunk");
    if (!short_) opened = Open(payloadKey, ChunkNonce(counter, false), chunk);
    bool last = false;
    if (!opened) {
      opened = Open(payloadKey, ChunkNonce(counter, true), chunk);
      if (!opened) return Fail("failed to decrypt and authenticate payload chunk");
      last = true;
    }
    if (last && opened->empty() && counter > 0) return Fail("last chunk is empty");
    plain += *opened;
    Wipe(opened->data(), opened->size());
    sealed.remove_prefix(chunk.size());
    if (last) {
      if (!sealed.empty()) return Fail("trailing data after end of encrypted file");
      return plain;
    }
    if (sealed.empty()) return Fail("truncated payload: last chunk missing");
    if (++counter >> 56 != 0) return Fail("payload too long");
  }
}

}  // namespace

Result<std::string> Encrypt(std::string_view plaintext, std::span<const X25519Recipient> recipients) {
  if (recipients.empty()) return Fail("no recipients specified");
  SecretString fileKey(std::string(kFileKeySize, '\0'));
  if (auto ok = RandomBytes({reinterpret_cast<std::uint8_t*>(fileKey.bytes.data()), kFileKeySize}); !ok)
    return std::unexpected(ok.error());

  std::string out(kIntro);
  for (const auto& recipient : recipients) {
    auto stanza = WrapFileKey(fileKey.bytes, recipient);
    if (!stanza) return std::unexpected(stanza.error());
    WriteStanza(out, *stanza);
  }
  out += kFooterPrefix;
  auto mac = HeaderMac(fileKey.bytes, out);
  if (!mac) return std::unexpected(mac.error());
  out += ' ' + EncodeRaw(*mac) + '\n';

  std::array<std::uint8_t, kStreamNonceSize> nonce;
  if (auto ok = RandomBytes(nonce); !ok) return std::unexpected(ok.error());
  std::string_view nonceView(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out += nonceView;
  auto payloadKey = HkdfSha256(fileKey.bytes, nonceView, "payload", 32);
  if (!payloadKey) return std::unexpected(payloadKey.error());
  SecretString key(std::move(*payloadKey));

  // An empty plaintext is one empty last chunk; otherwise no chunk is empty, and the last may be full.
  std::uint64_t counter = 0;
  std::size_t offset = 0;
  do {
    std::string_view chunk = plaintext.substr(offset, kChunkSize);
    offset += chunk.size();
    const bool last = offset == plaintext.size();
    auto sealed = Seal(key.bytes, ChunkNonce(counter++, last), chunk);
    if (!sealed) return std::unexpected(sealed.error());
    out += *sealed;
  } while (offset < plaintext.size());
  return out;
}

Result<std::string> Decrypt(std::string_view file, std::span<const X25519Identity> identities) {
  auto header = ParseHeader(file);
  if (!header) return Fail("failed to read header: " + header.error().message);
  if (identities.empty()) return Fail("no identities specified");

  std::optional<SecretString> fileKey;
  for (const auto& identity : identities) {
    for (const auto& stanza : header->stanzas) {
      auto key = UnwrapFileKey(stanza, identity);
      if (!key) return std::unexpected(key.error());
      if (*key) {
        fileKey.emplace(std::move(**key));
        break;
      }
    }
    if (fileKey) break;
  }
  if (!fileKey) return Fail("no identity matched any of the recipients");

  auto mac = HeaderMac(fileKey->bytes, header->macInput);
  if (!mac) return std::unexpected(mac.error());
  if (!EqualInConstantTime(*mac, header->mac)) return Fail("bad header MAC");

  std::string_view payload = file.substr(header->size);
  if (payload.size() < kStreamNonceSize) return Fail("failed to read nonce: truncated file");
  auto payloadKey = HkdfSha256(fileKey->bytes, payload.substr(0, kStreamNonceSize), "payload", 32);
  if (!payloadKey) return std::unexpected(payloadKey.error());
  SecretString key(std::move(*payloadKey));
  return DecryptPayload(key.bytes, payload.substr(kStreamNonceSize));
}

}  // namespace tw::configuration::age
