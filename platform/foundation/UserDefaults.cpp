#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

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

std::optional<Bytes> fromHex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  Bytes b;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nib(s[i]), lo = nib(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return b;
}

// The file keeps each object with its kind, so that a Date, Bytes or a double holding a whole
// number read back as what was stored.
Value encode(const DefaultsObject& object) {
  if (auto* date = std::get_if<Date>(&object)) return {{"type", "date"}, {"value", date->sinceReference()}};
  if (auto* bytes = std::get_if<Bytes>(&object)) return {{"type", "data"}, {"value", hexText(*bytes)}};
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
    if (auto b = fromHex(v.get<std::string>())) return DefaultsObject(*b);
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

}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  if (!standardInstance()) {
    fs::path dir = AppFolders::ensureDirectory(AppFolders::library() / "Preferences");
    standardInstance() = std::make_unique<UserDefaults>(dir / (Bundle::main().bundleIdentifier() + ".json"));
  }
  return *standardInstance();
}

void UserDefaults::resetStandard() {
  std::lock_guard lock(standardMutex());
  standardInstance().reset();
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { load(); }

void UserDefaults::load() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  std::ifstream in(file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Value root;
  bool ok = in.good() || in.eof();
  ok = ok && parseJSON(text.str(), &root) && root.is_object() && root.contains("values") && root["values"].is_object();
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
    return;
  }
  // Keep the unreadable file for inspection instead of overwriting it with an empty store.
  fs::path aside = file_;
  aside += ".corrupt-" + std::to_string(std::time(nullptr));
  fs::rename(file_, aside, ec);
  DeviceLog::write("user defaults: " + file_.string() + " is unreadable; moved aside to " + aside.string() +
                   " and starting empty");
}

void UserDefaults::save() {
  lastWriteOk_ = false;
  Value values = Value::object();
  for (const auto& [key, object] : values_) values[key] = encode(object);
  std::string text;
  try {
    text = jsonText(Value{{"version", 1}, {"values", std::move(values)}}, true) + "\n";
  } catch (const InvalidArgumentException& e) {
    // setObject() refuses whatever could end here; kept so that a miss shows rather than throws.
    DeviceLog::write("user defaults: cannot write " + file_.string() + ": " + e.reason());
    return;
  }

  fs::path tmp = file_;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    DeviceLog::write("user defaults: cannot write " + tmp.string());
    return;
  }
  bool ok = writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, file_, ec);
  if (!ok || ec) {
    fs::remove(tmp, ec);
    DeviceLog::write("user defaults: cannot write " + file_.string());
    return;
  }
  lastWriteOk_ = true;
}

std::optional<DefaultsObject> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::setObject(const std::string& key, DefaultsObject object) {
  // Storing null removes the key, as the system does for nil.
  const auto* v = std::get_if<Value>(&object);
  const bool removes = v != nullptr && v->is_null();
  if (!removes) {
    if (auto reason = unwritableReason(key, object)) {
      DeviceLog::write("user defaults: refused a value that cannot be saved: " + *reason);
      return false;
    }
  }
  std::lock_guard lock(mutex_);
  if (removes) {
    values_.erase(key);
  } else {
    values_[key] = std::move(object);
  }
  save();
  return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key)) save();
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
  return lastWriteOk_;
}

}  // namespace qv
