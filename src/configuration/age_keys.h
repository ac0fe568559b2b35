#pragma once
// age X25519 keys and their text forms: recipients "age1..." and identities "AGE-SECRET-KEY-1...".

#include <string>
#include <string_view>
#include <vector>

#include "configuration/age_primitives.h"
#include "util/error.h"

namespace tw::configuration::age {

// The public half: who a file is encrypted to.
class X25519Recipient {
 public:
  static Result<X25519Recipient> Parse(std::string_view text);
  explicit X25519Recipient(const Key32& point) : point_(point) {}

  const Key32& Point() const { return point_; }
  std::string String() const;

 private:
  Key32 point_;
};

// The private half. The scalar is wiped when the identity goes away.
class X25519Identity {
 public:
  static Result<X25519Identity> Parse(std::string_view text);
  static Result<X25519Identity> Generate();

  X25519Identity(const X25519Identity&) = default;
  X25519Identity& operator=(const X25519Identity&) = default;
  ~X25519Identity() { Wipe(scalar_.data(), scalar_.size()); }

  const Key32& Scalar() const { return scalar_; }
  const X25519Recipient& Recipient() const { return recipient_; }
  std::string String() const;

 private:
  X25519Identity(const Key32& scalar, const Key32& point) : scalar_(scalar), recipient_(point) {}
  static Result<X25519Identity> FromScalar(const Key32& scalar);

  Key32 scalar_;
  X25519Recipient recipient_;
};

// Reads identity text as age-keygen writes it: one identity per line, blank lines and lines that
// begin with "#" skipped. Fails on a line that isn't an identity, and when there is none at all.
Result<std::vector<X25519Identity>> ParseIdentities(std::string_view text);

}  // namespace tw::configuration::age
