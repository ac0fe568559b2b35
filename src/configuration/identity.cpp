#include "configuration/identity.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "configuration/age_keys.h"
#include "util/error.h"
#include "util/log.h"
#include "util/open_file.h"
#include "util/utf8_path.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tw::configuration {
namespace fs = std::filesystem;
namespace {

Result<std::string> ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("read error");
  return text.str();
}

// Creates the file only if it doesn't exist yet, with owner-only access from the first byte.
Result<void> CreateKeyFile(const fs::path& file, std::string_view text) {
#ifndef _WIN32
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(std::error_code(errno, std::generic_category()).message());
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int writeErrno = errno;
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return Fail(std::error_code(writeErrno ? writeErrno : EIO, std::generic_category()).message());
  }
  return {};
#else
  util::FilePtr out(util::CreateNewFile(file));
  if (!out) return Fail(std::error_code(errno, std::generic_category()).message());
  const bool written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  if (std::fclose(out.release()) != 0 || !written) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return Fail("write error");
  }
  return {};
#endif
}

}  // namespace

SecretKeys::~SecretKeys() { age::Wipe(identity.data(), identity.size()); }

SecretKeys LoadOrCreateSecretKeys(const fs::path& dir) {
  const fs::path file = dir / kIdentityFileName;
  SecretKeys keys;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) {
    auto identity = age::X25519Identity::Generate();
    if (!identity) {
      log::Printf("Unable to create identity file {}: {}", util::PathToUtf8(file), identity.error());
      return keys;
    }
    const std::string recipient = identity->Recipient().String();
    std::string text = fmt::format("# created: {:%Y-%m-%dT%H:%M:%SZ}\n# public key: {}\n{}\n",
                                   std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                                   recipient, identity->String());
    auto created = CreateKeyFile(file, text);
    age::Wipe(text.data(), text.size());
    if (!created) {
      // Encrypting to a key that isn't kept anywhere would lose the secrets at the next start.
      log::Printf("Unable to create identity file {}: {}", util::PathToUtf8(file), created.error());
      return keys;
    }
    log::Printf("Created identity file for stored secrets: {}", util::PathToUtf8(file));
  }

  auto text = ReadWhole(file);
  if (!text) {
    log::Printf("Unable to read identity file {}: {}", util::PathToUtf8(file), text.error());
    return keys;
  }
  keys.identity = std::move(*text);
  auto identities = age::ParseIdentities(keys.identity);
  if (!identities) {
    log::Printf("Unable to use identity file {}: {}", util::PathToUtf8(file), identities.error());
    return keys;
  }
  keys.recipient = identities->front().Recipient().String();
  return keys;
}

}  // namespace tw::configuration
