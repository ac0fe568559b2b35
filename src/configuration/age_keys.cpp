#include "configuration/age_keys.h"

#include <algorithm>

#include <fmt/format.h>

#include "configuration/bech32.h"

namespace tw::configuration::age {
namespace {

constexpr std::string_view kRecipientHrp = "age";
constexpr std::string_view kIdentityHrp = "AGE-SECRET-KEY-";

Result<Key32> KeyBytes(std::string_view data) {
  if (data.size() != 32) return Fail(fmt::format("invalid key length {}", data.size()));
  Key32 key;
  std::copy(data.begin(), data.end(), reinterpret_cast<char*>(key.data()));
  return key;
}

}  // namespace

Result<X25519Recipient> X25519Recipient::Parse(std::string_view text) {
  auto fail = [&](const std::string& why) { return Fail(fmt::format("malformed recipient {:?}: {}", text, why)); };
  auto decoded = DecodeBech32(text);
  if (!decoded) return fail(decoded.error().message);
  if (decoded->hrp != kRecipientHrp) return fail(fmt::format("invalid type {:?}", decoded->hrp));
  auto point = KeyBytes(decoded->data);
  if (!point) return fail(point.error().message);
  return X25519Recipient(*point);
}

std::string X25519Recipient::String() const {
  std::string_view bytes(reinterpret_cast<const char*>(point_.data()), point_.size());
  return EncodeBech32(kRecipientHrp, bytes).value();  // 32 bytes behind a fixed prefix can't fail
}

Result<X25519Identity> X25519Identity::FromScalar(const Key32& scalar) {
  auto point = X25519Public(scalar);
  if (!point) return std::unexpected(point.error());
  return X25519Identity(scalar, *point);
}

Result<X25519Identity> X25519Identity::Parse(std::string_view text) {
  // The error never quotes the text: it is a private key.
  auto decoded = DecodeBech32(text);
  if (!decoded) return Fail("malformed secret key: " + decoded.error().message);
  if (decoded->hrp != kIdentityHrp) return Fail(fmt::format("malformed secret key: unknown type {:?}", decoded->hrp));
  auto scalar = KeyBytes(decoded->data);
  Wipe(decoded->data.data(), decoded->data.size());
  if (!scalar) return Fail("malformed secret key: " + scalar.error().message);
  auto identity = FromScalar(*scalar);
  Wipe(scalar->data(), scalar->size());
  return identity;
}

Result<X25519Identity> X25519Identity::Generate() {
  Key32 scalar;
  if (auto ok = RandomBytes(scalar); !ok) return std::unexpected(ok.error());
  auto identity = FromScalar(scalar);
  Wipe(scalar.data(), scalar.size());
  return identity;
}

std::string X25519Identity::String() const {
  std::string_view bytes(reinterpret_cast<const char*>(scalar_.data()), scalar_.size());
  return EncodeBech32(kIdentityHrp, bytes).value();
}

Result<std::vector<X25519Identity>> ParseIdentities(std::string_view text) {
  std::vector<X25519Identity> ids;
  int lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto id = X25519Identity::Parse(line);
    if (!id) return Fail(fmt::format("error at line {}: {}", lineNo, id.error().message));
    ids.push_back(std::move(*id));
  }
  if (ids.empty()) return Fail("no secret keys found");
  return ids;
}

}  // namespace tw::configuration::age
