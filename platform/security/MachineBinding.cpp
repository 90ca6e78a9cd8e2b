/*
 * Reads the machine id from the first configured file that holds one, and combines it with the
 * user id as HKDF input to get a per-file key that wraps the master key with AES-GCM. wrap writes
 * the magic, the version and a fresh salt, then seals the master key under the key derived from
 * that salt, with those header bytes as associated data. unwrap checks the layout, derives the key
 * again from the stored salt and opens the seal, turning every failure into nullopt.
 */
#include "platform/security/MachineBinding.h"

#include "platform/foundation/Codec.h"
#include "platform/security/PresenceCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'V', 'K', 'B'};
constexpr std::uint8_t kVersion = 1;
// Magic plus version byte: 5 bytes, after which the 16-byte salt starts.
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kMachineIdLength = 32;

// The machine id in `path`, lower-cased, or nullopt (with *why) when the file does not hold one. A
// symbolic link is followed: distributions link one of the two usual places to the other.
std::optional<SecretBytes> readMachineId(const std::filesystem::path& path, std::string* why) {
  // O_NONBLOCK keeps open from blocking when a FIFO sits at the path; the regular-file check below
  // then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  // The buffer is 34 bytes: 32 hex digits, an optional line feed and one byte more. Any longer
  // file therefore reads back at least 33 characters after the line feed is stripped, and is
  // refused.
  std::array<char, kMachineIdLength + 2> raw{};
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Only one read is made; a short read leaves the text too short, and it is refused rather than
    // retried.
    do got = ::read(fd, raw.data(), raw.size());
    while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  // When fstat failed or the path is not a regular file, got stays -1 and the text is empty.
  std::string_view text(raw.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != kMachineIdLength || !isHexText(text)) {
    *why = got < 0 ? "not a readable file" : "holds no machine id";
    return std::nullopt;
  }
  SecretBytes id(kMachineIdLength);
  for (std::size_t i = 0; i < kMachineIdLength; ++i)
    id.data()[i] = static_cast<std::uint8_t>(asciiLower(text[i]));
  // The raw copy on the stack is zeroed so that only the wiping SecretBytes keeps the id.
  raw.fill(0);
  return id;
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<MachineBinding> MachineBinding::read(const MachineIdentitySource& source, std::string* problem) {
  const uid_t user = source.userId ? *source.userId : ::getuid();
  std::string tried;
  for (const auto& path : source.machineIdFiles) {
    std::string why;
    if (auto id = readMachineId(path, &why)) return MachineBinding(std::move(*id), user);
    // Collects one entry per failed file, e.g. "/etc/machine-id (No such file or directory)",
    // joined by commas; the id itself never appears.
    tried += (tried.empty() ? "" : ", ") + path.string() + " (" + why + ")";
  }
  *problem = tried.empty() ? "no machine id file is configured" : "no machine id in " + tried;
  return std::nullopt;
}

SecretBytes MachineBinding::keyFor(const Bytes& salt) const {
  // The user id is part of the HKDF info, so the same machine id and salt give a different key for
  // each user.
  const std::string info = "quorvex keychain machine binding v1, user " + std::to_string(userId_);
  return PresenceCrypto::expandKey(machineId_.span(), salt, info);
}

bool MachineBinding::looksBound(std::span<const std::uint8_t> file) {
  // The size must be exactly 81 bytes (4 + 1 + 16 + 12 + 32 + 16), so a file whose wrapped key has
  // another length never reaches the cipher.
  return file.size() == kFileSize && std::equal(kMagic.begin(), kMagic.end(), file.begin()) &&
         file[kMagic.size()] == kVersion;
}

Bytes MachineBinding::wrap(const SecretBytes& masterKey) const {
  Bytes file(std::vector<std::uint8_t>(kMagic.begin(), kMagic.end()));
  file.data.push_back(kVersion);
  const Bytes salt = PresenceCrypto::randomBytes(kSaltSize);
  file.data.insert(file.data.end(), salt.data.begin(), salt.data.end());
  // The header and salt are authenticated with the key, so no byte of the file can change unnoticed.
  const Bytes sealed = PresenceCrypto::sealWithKey(keyFor(salt), masterKey, asText(file.data));
  file.data.insert(file.data.end(), sealed.data.begin(), sealed.data.end());
  return file;
}

std::optional<SecretBytes> MachineBinding::unwrap(std::span<const std::uint8_t> file) const {
  if (!looksBound(file)) return std::nullopt;
  // The first 21 bytes (magic, version, salt) are exactly the bytes wrap passed as associated
  // data, so any change to them makes the tag fail.
  const auto header = file.first(kHeaderSize + kSaltSize);
  const Bytes salt(std::vector<std::uint8_t>(header.begin() + kHeaderSize, header.end()));
  const Bytes sealed(std::vector<std::uint8_t>(file.begin() + header.size(), file.end()));
  try {
    auto key = PresenceCrypto::openWithKey(keyFor(salt), sealed, asText(header));
    // An authentic seal holding a key of another length is still refused; only a key of kKeySize
    // bytes is returned.
    if (!key || key->size() != PresenceCrypto::kKeySize) return std::nullopt;
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qv
