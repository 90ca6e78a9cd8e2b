#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Codec.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Text.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace qv {

namespace {

std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<UserDefaults>& standardInstance() {
  static std::unique_ptr<UserDefaults> d;
  return d;
}

// The file keeps each object with its kind, so that a Date, Bytes or a double holding a whole
// number read back as what was stored.
Value encode(const DefaultsObject& object) {
  if (auto* date = std::get_if<Date>(&object)) return {{"type", "date"}, {"value", date->sinceReference()}};
  if (auto* bytes = std::get_if<Bytes>(&object)) return {{"type", "data"}, {"value", hexEncode(*bytes)}};
  const Value& v = std::get<Value>(object);
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    return {{"type", "double"}, {"value", shortestText(v.get<double>())}};
  }
  return {{"type", "value"}, {"value", v}};
}

std::optional<DefaultsObject> decode(const Value& entry) {
  if (!entry.is_object() || !entry.contains("type") || !entry.contains("value")) return std::nullopt;
  const std::string type = entry["type"].is_string() ? entry["type"].get<std::string>() : "";
  const Value& v = entry["value"];
  if (type == "date" && v.is_number()) return DefaultsObject(Date::fromReference(v.get<double>()));
  if (type == "data" && v.is_string()) {
    // The file holds data as written: lower-case digits only.
    if (auto b = hexDecode(v.get<std::string>(), HexCase::Lower)) return DefaultsObject(*b);
    return std::nullopt;
  }
  if (type == "double" && v.is_string()) return DefaultsObject(Value(std::strtod(v.get<std::string>().c_str(), nullptr)));
  if (type == "value") return DefaultsObject(v);
  return std::nullopt;
}

// A stored value sits three levels down in the file: {"values": {key: {"value": ...}}}. The file
// is read back through the depth-limited parser, so a value may use only what is left.
constexpr std::size_t kFileEnvelopeDepth = 3;

// Why `object` could never be written under `key`, or nullopt when it can. Checked before anything
// changes, so that one bad value can neither sit in memory nor stop every later save.
std::optional<std::string> unwritableReason(const std::string& key, const DefaultsObject& object) {
  if (!isValidUTF8(key)) return "the key is not valid UTF-8";
  // The depth check comes before encode(), whose copy of the value recurses once per level.
  if (const auto* v = std::get_if<Value>(&object); v && !isWithinDepthLimit(*v, kMaxValueDepth - kFileEnvelopeDepth)) {
    return "the value is nested too deeply";
  }
  try {
    jsonText(encode(object));
  } catch (const InvalidArgumentException& e) {
    return e.reason();
  }
  return std::nullopt;
}

// The system's text-to-boolean rule: after white space, an optional sign and leading zeros, the text
// starts with Y, y, T, t or a digit 1 to 9.
bool textBool(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The tail of the log lines about a file that stays where it is.
constexpr const char* kKeptAsItIs = "kept as it is, starting empty, and no change will be saved";
// A damaged file is renamed to "<name><infix><unix time>".
constexpr const char* kSetAsideInfix = ".corrupt-";

std::string errnoText(int error) { return std::generic_category().message(error); }

// Reads what is left of the file open on `fd` into *text. Answers nullopt, or the system's reason why it
// cannot.
std::optional<std::string> readWholeFile(int fd, std::string* text) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoText(errno);
    if (n == 0) return std::nullopt;
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether a damaged copy of `file` lies beside it. A folder that is not there holds none; any other
// failure to look is put in *problem.
bool hasSetAsideCopy(const fs::path& file, std::string* problem) {
  const std::string prefix = file.filename().string() + kSetAsideInfix;
  std::error_code ec;
  fs::directory_iterator it(file.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) *problem = ec.message();
  return false;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  if (!standardInstance()) standardInstance() = std::make_unique<UserDefaults>(standardFile());
  return *standardInstance();
}

fs::path UserDefaults::standardFile() {
  return AppFolders::ensureDirectory(AppFolders::library() / "Preferences") /
         (Bundle::main().bundleIdentifier() + ".json");
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { load(); }

void UserDefaults::load() {
  // The file is never reached through a symbolic link: a link in its place, dangling or not, says
  // nothing of this home's preferences and must not be written over or through.
  const OpenedEntry entry = openEntry(file_, EntryKind::kRegularFile);
  // Only a file that is not there is missing (a file where its folder belongs holds none either); a
  // folder we may not look into is not proof of that.
  const bool missing =
      entry.status == EntryStatus::kMissing || (entry.status == EntryStatus::kFailed && entry.error == ENOTDIR);
  if (entry.status == EntryStatus::kSymbolicLink) {
    fileState_ = FileState::kUnreadable;
    DeviceLog::write("user defaults: " + file_.string() + " is a symbolic link, not followed; " + kKeptAsItIs);
    return;
  }
  if (!missing && entry.status != EntryStatus::kOpened) {
    fileState_ = FileState::kUnreadable;
    const std::string why =
        entry.status == EntryStatus::kWrongKind ? "it is not a regular file" : errnoText(entry.error);
    DeviceLog::write("user defaults: " + file_.string() + " cannot be read (" + why + "); " + kKeptAsItIs);
    return;
  }
  if (missing) {
    // A damaged file set aside at an earlier start means this home had preferences: the store may
    // not pass for a new one.
    std::string problem;
    const bool setAside = hasSetAsideCopy(file_, &problem);
    if (!problem.empty()) {
      fileState_ = FileState::kUnreadable;
      DeviceLog::write("user defaults: " + file_.parent_path().string() + " cannot be read (" + problem + "); " +
                       kKeptAsItIs);
      return;
    }
    fileState_ = setAside ? FileState::kSetAside : FileState::kNone;
    return;
  }

  std::string text;
  const std::optional<std::string> problem = readWholeFile(entry.fd, &text);
  ::close(entry.fd);
  if (problem) {
    // Unreadable is not damaged: the file may be whole, so it stays where it is, untouched.
    fileState_ = FileState::kUnreadable;
    DeviceLog::write("user defaults: " + file_.string() + " cannot be read (" + *problem + "); " + kKeptAsItIs);
    return;
  }
  Value root;
  bool ok = parseJSON(text, &root) && root.is_object() && root.contains("values") && root["values"].is_object();
  std::map<std::string, DefaultsObject> values;
  if (ok) {
    for (auto it = root["values"].begin(); it != root["values"].end(); ++it) {
      auto object = decode(it.value());
      if (!object) {
        ok = false;
        break;
      }
      values.emplace(it.key(), std::move(*object));
    }
  }
  if (ok) {
    values_ = std::move(values);
    fileState_ = FileState::kRead;
    return;
  }
  // Keep the damaged file for inspection instead of overwriting it with an empty store. An earlier
  // damaged copy of the same second keeps its name: the new one takes the next free "-<n>".
  const std::string stamp = file_.string() + kSetAsideInfix + std::to_string(std::time(nullptr));
  fs::path aside = stamp;
  std::error_code ec;
  for (int n = 1; ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0; ++n) {
    if (errno != EEXIST || n > 1000) {
      ec.assign(errno, std::generic_category());
      break;
    }
    aside = stamp + "-" + std::to_string(n);
  }
  if (ec) {
    fileState_ = FileState::kUnreadable;
    DeviceLog::write("user defaults: " + file_.string() + " is damaged and cannot be moved aside (" + ec.message() +
                     "); " + kKeptAsItIs);
    return;
  }
  fileState_ = FileState::kSetAside;
  DeviceLog::write("user defaults: " + file_.string() + " is damaged; moved aside to " + aside.string() +
                   " and starting empty");
}

std::optional<std::string> UserDefaults::refusesChanges() const {
  if (fileState_ != FileState::kUnreadable) return std::nullopt;
  return "the preferences file could not be read and is kept as it is";
}

std::optional<std::string> UserDefaults::save() {
  lastWriteOk_ = false;
  if (auto refused = refusesChanges()) return refused;
  Value values = Value::object();
  for (const auto& [key, object] : values_) values[key] = encode(object);
  std::string text;
  try {
    text = jsonText(Value{{"version", 1}, {"values", std::move(values)}}, true) + "\n";
  } catch (const InvalidArgumentException& e) {
    // setObject() refuses whatever could end here; kept so that a miss shows rather than throws.
    DeviceLog::write("user defaults: cannot write " + file_.string() + ": " + e.reason());
    return e.reason();
  }

  fs::path tmp = file_;
  tmp += ".tmp";
  // The temporary file is never reached through a symbolic link either: one planted in its place would
  // have the preferences written (and truncated) wherever it points.
  const int fd =
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      DeviceLog::write("user defaults: cannot write " + tmp.string() +
                       " (it is a symbolic link, not followed; it is left as it is)");
      return "the temporary file is a symbolic link";
    }
    const std::string reason = errnoText(errno);
    DeviceLog::write("user defaults: cannot write " + tmp.string() + " (" + reason + ")");
    return reason;
  }
  // Owner-only whatever the umask, also when an earlier write that did not finish left the file.
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0) {
    reason = errnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    DeviceLog::write("user defaults: cannot write " + tmp.string() +
                     " (it is not a regular file; it is left as it is)");
    return "the temporary file is not a regular file";
  } else if (::fchmod(fd, 0600) != 0 || !writeAll(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
    reason = errnoText(errno);
  }
  if (::close(fd) != 0 && reason.empty()) reason = errnoText(errno);
  std::error_code ec;
  if (reason.empty()) {
    // rename() puts the file in the place of whatever entry is there, never through it.
    fs::rename(tmp, file_, ec);
    if (ec) reason = ec.message();
  }
  if (!reason.empty()) {
    fs::remove(tmp, ec);
    DeviceLog::write("user defaults: cannot write " + file_.string() + " (" + reason + ")");
    return reason;
  }
  lastWriteOk_ = true;
  return std::nullopt;
}

std::optional<DefaultsObject> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Storing null removes the key, as the system does for nil.
bool isRemoval(const DefaultsObject& object) {
  const auto* v = std::get_if<Value>(&object);
  return v != nullptr && v->is_null();
}

std::optional<std::string> refusal(const std::string& key, const DefaultsObject& object) {
  auto reason = unwritableReason(key, object);
  if (reason) DeviceLog::write("user defaults: refused a value that cannot be saved: " + *reason);
  return reason;
}

}  // namespace

bool UserDefaults::setObject(const std::string& key, DefaultsObject object) {
  return change(key, std::move(object), true);
}

bool UserDefaults::setObjectInMemory(const std::string& key, DefaultsObject object) {
  return change(key, std::move(object), false);
}

bool UserDefaults::change(const std::string& key, DefaultsObject object, bool write) {
  const bool removes = isRemoval(object);
  if (!removes && refusal(key, object)) return false;
  std::lock_guard lock(mutex_);
  if (auto refused = refusesChanges()) {
    DeviceLog::write("user defaults: refused a change of " + file_.string() + ": " + *refused);
    return false;
  }
  if (removes) {
    values_.erase(key);
  } else {
    values_[key] = std::move(object);
  }
  if (write) save();
  return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key)) save();
}

std::optional<std::string> UserDefaults::saveObject(const std::string& key, DefaultsObject object) {
  if (isRemoval(object)) return saveRemoval(key);
  if (auto reason = refusal(key, object)) return reason;
  std::lock_guard lock(mutex_);
  if (auto refused = refusesChanges()) return refused;
  std::optional<DefaultsObject> previous;
  if (auto it = values_.find(key); it != values_.end()) previous = std::move(it->second);
  values_[key] = std::move(object);
  auto failure = save();
  if (failure) {
    // The file still holds the previous state of the key: memory goes back to it.
    if (previous) {
      values_[key] = std::move(*previous);
    } else {
      values_.erase(key);
    }
  }
  return failure;
}

std::optional<std::string> UserDefaults::saveRemoval(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusesChanges()) return refused;
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  DefaultsObject previous = std::move(it->second);
  values_.erase(it);
  auto failure = save();
  if (failure) values_.emplace(key, std::move(previous));
  return failure;
}

std::optional<Value> UserDefaults::valueForKey(const std::string& key) const {
  auto object = objectForKey(key);
  if (!object) return std::nullopt;
  if (auto* v = std::get_if<Value>(&*object)) return *v;
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return textBool(v->get<std::string>());
  return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (!v) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT64_MAX));
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) {
    errno = 0;
    long long n = std::strtoll(v->get<std::string>().c_str(), nullptr, 10);
    return n;
  }
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (!v) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return std::strtod(v->get<std::string>().c_str(), nullptr);
  return 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = valueForKey(key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number() || v->is_boolean()) return describe(*v);
  return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
  auto object = objectForKey(key);
  if (!object) return std::nullopt;
  if (auto* d = std::get_if<Date>(&*object)) return *d;
  return std::nullopt;
}

std::optional<Bytes> UserDefaults::dataForKey(const std::string& key) const {
  auto object = objectForKey(key);
  if (!object) return std::nullopt;
  if (auto* b = std::get_if<Bytes>(&*object)) return *b;
  return std::nullopt;
}

std::vector<std::string> UserDefaults::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : values_) out.push_back(k);
  return out;
}

bool UserDefaults::synchronize() const {
  std::lock_guard lock(mutex_);
  return lastWriteOk_ && !refusesChanges();
}

}  // namespace qv
