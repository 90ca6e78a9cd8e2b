#pragma once
// The device's identifier for this app: one random UUID per installation, made on first use and kept
// in the app home, so it stays the same across runs and changes only when the app's data is removed.
//
// File: <home>/Library/DeviceIdentifier, owner-only (0600), holding the 36-character upper-case UUID
// text (a trailing line break is tolerated). It is created once, atomically, and never rewritten: a
// file that is there but does not hold a UUID, or a symbolic link in its place (never followed), is
// reported as damaged and kept as it is.

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

class DeviceIdentity {
 public:
  struct Options {
    // The identifier file; empty means <AppFolders::library()>/DeviceIdentifier, resolved at each call
    // (so a test that points QUORVEX_HOME elsewhere gets its own).
    std::filesystem::path file;
  };

  DeviceIdentity() = default;
  explicit DeviceIdentity(Options options) : options_(std::move(options)) {}

  // The installation's identifier as UUID text, creating and storing a fresh one when no file exists.
  // nullopt (and one device-log line saying why, never the file's content) when the file is damaged
  // (not a UUID, not a regular file, a symbolic link, larger than an identifier), cannot be read, or
  // cannot be created.
  // Any thread; two callers racing on a fresh installation both answer the one identifier stored.
  std::optional<std::string> identifierForVendor() const;

 private:
  Options options_;
};

}  // namespace qv
