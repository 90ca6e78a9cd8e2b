/*
 * Implements the keychain cache's three actions on top of KeychainItemUtil. Each action reads its
 * options through optionsOf and textOption, maps the entry key to an identifier with
 * identifierFor, makes a fresh wrapper for that identifier on the configured keychain, and works
 * through it. answerGuarded turns any exception thrown inside into the error answer, so validation
 * failures and keychain failures reach the web content the same way. Nothing is kept between
 * calls; actions affect each other only through the stored items.
 */
#include "app/ZelKeychainPlugin.h"

#include "backgroundsync/KeychainItemUtil.h"
#include "platform/foundation/Error.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/shell/PluginResult.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qv {

namespace {

// How a missing entry key or user is printed into identifiers and answers.
constexpr char kNil[] = "(null)";

// Without arguments, a placeholder object on which every lookup of user, key or value finds
// nothing; an argument that is not an object, null included, is refused here before any keychain
// work.
Value optionsOf(const CommandRecord& command) {
  Value options = command.argumentCount() > 0 ? command.argumentAtIndex(0) : Value{{"_key", "_value"}};
  if (!options.is_object()) throw InvalidArgumentException("Options must be a dictionary");
  return options;
}

// The text under `name`, nullopt when absent or null. Anything else is refused before any write, so a
// wrong kind never leaves an entry half-changed.
std::optional<std::string> textOption(const Value& options, const char* name) {
  auto it = options.find(name);
  // Absent and explicit null are treated alike, so {"key": null} names the same entry as a call
  // without a key.
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw InvalidArgumentException(std::string("The ") + name + " must be a text");
  return it->get<std::string>();
}

// For example key "token" gives "com.zelmora.cache.token"; no key gives
// "com.zelmora.cache.(null)", which every keyless call shares.
std::string identifierFor(const std::optional<std::string>& key) {
  return std::string(ZelKeychainPlugin::kIdentifierPrefix) + "." + key.value_or(kNil);
}

// A missing option becomes a JSON null, not an empty text, so absence stays distinguishable from
// "".
Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

}  // namespace

ZelKeychainPlugin::ZelKeychainPlugin(Options options) : options_(std::move(options)) {
  // Checked here because every action dereferences the keychain without checking again.
  if (!options_.keychain) throw InvalidArgumentException("ZelKeychainPlugin: Options.keychain is required");
  addAction("write", &ZelKeychainPlugin::write);
  addAction("read", &ZelKeychainPlugin::read);
  addAction("remove", &ZelKeychainPlugin::remove);
}

void ZelKeychainPlugin::write(const CommandRecord& command) {
  answerGuarded(command, [&] {
    // All three options are read and type-checked before the wrapper exists, so a wrong kind
    // throws before anything is written.
    const Value options = optionsOf(command);
    const auto key = textOption(options, "key");
    const auto user = textOption(options, "user");
    const auto value = textOption(options, "value");
    const std::string identifier = identifierFor(key);
    KeychainItemUtil wrapper(*options_.keychain, identifier, std::nullopt);
    // The whole entry goes to setObjects in a single call, so the user and the value are written
    // together rather than one after the other.
    Value entry = Value::object();
    entry[kSecAttrService] = identifier;
    entry[kSecAttrAccount] = textOrNull(user);
    entry[kSecValueData] = textOrNull(value);
    wrapper.setObjects(entry);
    return PluginResult::ok();
  });
}

void ZelKeychainPlugin::read(const CommandRecord& command) {
  answerGuarded(command, [&] {
    const Value options = optionsOf(command);
    const auto key = textOption(options, "key");
    const auto user = textOption(options, "user");
    const std::string identifier = identifierFor(key);
    KeychainItemUtil wrapper(*options_.keychain, identifier, std::nullopt);
    // Setting the service first is what creates the blank item for a key that has none, so the
    // account read below is "" rather than missing.
    wrapper.setObject(identifier, kSecAttrService);
    const Value account = wrapper.objectForKey(kSecAttrAccount);
    const Value value = wrapper.objectForKey(kSecValueData);
    // Every mismatch, including an absent user or a non-text stored account, gets the same answer
    // naming only the requested user, so nothing stored is revealed.
    if (!user || !account.is_string() || account.get_ref<const std::string&>() != *user) {
      return PluginResult::errorDictionary(CommandStatus::JSONException, "Unknown user " + user.value_or(kNil));
    }
    // A matching entry whose value reads as null is answered with status 1 and no message.
    if (value.is_null()) return PluginResult::ok();
    // Reached only when no key was given yet the shared "(null)" entry's account matched the user;
    // there is no key to answer under.
    if (!key) throw InvalidArgumentException("The entry key is missing");
    Value answer = Value::object();
    // The value is returned under the requested key, e.g. {"token": <stored text>}.
    answer[*key] = value;
    return PluginResult::ok(std::move(answer));
  });
}

void ZelKeychainPlugin::remove(const CommandRecord& command) {
  answerGuarded(command, [&] {
    // The key is validated while the identifier is built inside the guard, so a wrong-kind key is
    // answered as an error rather than escaping.
    KeychainItemUtil wrapper(*options_.keychain, identifierFor(textOption(optionsOf(command), "key")), std::nullopt);
    wrapper.resetKeychainItem();
    return PluginResult::ok();
  });
}

}  // namespace qv
