// The keychain cache through the shell: sequences of write, read and remove, what each answers and which
// items they leave in the keychain, and a keychain that refuses writes.

#include "app/ZelKeychainPlugin.h"

#include "KeychainCacheEntries.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace qv::test {
namespace {

// The service name under which the harness registers the plugin; every call in this file goes to
// it.
const char* const kPlugin = kCachePlugin;

// Each test gets a fresh environment, and the plugin writes through `refusing`, which wraps the
// environment's keychain. `entries()` reads that keychain directly, so the checks see what was
// stored whatever the refusal flags are.
class ZelKeychainPluginTest : public ::testing::Test {
 protected:
  // The factory captures `this`, so the plugin it makes is given this fixture's `refusing` and not
  // a copy made when the factory was registered.
  ZelKeychainPluginTest() {
    shell.addPlugin(kPlugin, [this] {
      return std::static_pointer_cast<Plugin>(
          std::make_shared<ZelKeychainPlugin>(ZelKeychainPlugin::Options{refusing}));
    });
  }

  // The one answer of a call; the actions answer before the call returns to the loop.
  PluginResult call(const std::string& action, Value arguments) {
    // Any count other than one answer fails the call's check. When there is no answer at all, a
    // default result is returned, so the caller's status and message checks fail instead of
    // reading past an empty vector.
    const auto answers = shell.call(kPlugin, action, std::move(arguments));
    EXPECT_EQ(answers.size(), 1u) << action;
    return answers.empty() ? PluginResult() : answers.front();
  }

  // Every item of the keychain, in creation order.
  std::vector<Entry> entries() { return cacheEntries(env.keychain()); }

  // Members are built in declaration order: `refusing` needs `env` to exist already, and `shell`,
  // declared last, is destroyed first, before the keychains its plugin holds.
  TestEnvironment env;
  std::shared_ptr<RefusingKeychain> refusing = std::make_shared<RefusingKeychain>(env.keychainPointer());
  PluginHarness shell;
};

// One call and the answer it must give. A message of `nullptr` means the answer carries no
// payload, as an OK write or remove does.
struct Step {
  const char* action;
  Value arguments;
  CommandStatus status;
  Value message;
};

// The plugin's error text for a read whose user does not match the stored item. A call that gives
// no user shows up here as "(null)".
Value unknownUser(const std::string& user) { return Value{{"error", "Unknown user " + user}}; }

// Item identifiers the plugin uses: key "k" gives this one, and a call with no key at all gives
// `kNilEntry`.
const std::string kEntry = "com.zelmora.cache.k";
const std::string kNilEntry = "com.zelmora.cache.(null)";

// Each case runs its steps in order on the same plugin, checks every answer, and then compares the
// keychain's items with `after`.
TEST_F(ZelKeychainPluginTest, CallSequencesAnswerAndLeaveTheseItems) {
  // Short local names keep the long case table readable.
  const CommandStatus OK = CommandStatus::OK;
  const CommandStatus JSON = CommandStatus::JSONException;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Entry> after;
  };
  const std::vector<Case> cases = {
      {"written entry reads back only for its user",
       {{"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), OK, nullptr},
        {"read", options({{"user", "u1"}, {"key", "k"}}), OK, {{"k", "v"}}},
        {"read", options({{"user", "u2"}, {"key", "k"}}), JSON, unknownUser("u2")},
        {"read", options({{"key", "k"}}), JSON, unknownUser("(null)")},
        {"read", options({{"user", "U1"}, {"key", "k"}}), JSON, unknownUser("U1")}},
       {{kEntry, "u1", "v"}}},
      {"a read of a key never written leaves a blank item that a write then fills",
       {{"read", options({{"user", "u1"}, {"key", "k"}}), JSON, unknownUser("u1")},
        {"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), OK, nullptr},
        {"read", options({{"user", "u1"}, {"key", "k"}}), OK, {{"k", "v"}}}},
       {{kEntry, "u1", "v"}}},
      {"the empty user matches a blank item",
       {{"read", options({{"user", ""}, {"key", "k"}}), OK, {{"k", ""}}}},
       {{kEntry, "", ""}}},
      {"removing a key never written",
       {{"remove", options({{"key", "k"}}), OK, nullptr}},
       {}},
      {"a removed entry is gone for its user",
       {{"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), OK, nullptr},
        {"remove", options({{"key", "k"}}), OK, nullptr},
        {"read", options({{"user", "u1"}, {"key", "k"}}), JSON, unknownUser("u1")}},
       {{kEntry, "", ""}}},
      {"a write without a value keeps the stored value",
       {{"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), OK, nullptr},
        {"write", options({{"user", "u1"}, {"key", "k"}}), OK, nullptr},
        {"write", options({{"user", "u1"}, {"key", "k"}, {"value", nullptr}}), OK, nullptr},
        {"read", options({{"user", "u1"}, {"key", "k"}}), OK, {{"k", "v"}}}},
       {{kEntry, "u1", "v"}}},
      {"another user's write takes the entry over",
       {{"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v1"}}), OK, nullptr},
        {"write", options({{"user", "u2"}, {"key", "k"}, {"value", "v2"}}), OK, nullptr},
        {"read", options({{"user", "u1"}, {"key", "k"}}), JSON, unknownUser("u1")},
        {"read", options({{"user", "u2"}, {"key", "k"}}), OK, {{"k", "v2"}}}},
       {{kEntry, "u2", "v2"}}},
      {"entries of two keys stay apart",
       {{"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), OK, nullptr},
        {"write", options({{"user", "u1"}, {"key", "other"}, {"value", "w"}}), OK, nullptr},
        {"remove", options({{"key", "other"}}), OK, nullptr},
        {"read", options({{"user", "u1"}, {"key", "k"}}), OK, {{"k", "v"}}}},
       {{kEntry, "u1", "v"}}},
      {"text beyond ASCII comes back unchanged",
       {{"write", options({{"user", "ü"}, {"key", "k"}, {"value", "Grüße ✓ 日本"}}), OK, nullptr},
        {"read", options({{"user", "ü"}, {"key", "k"}}), OK, {{"k", "Grüße ✓ 日本"}}}},
       {{kEntry, "ü", "Grüße ✓ 日本"}}},
      {"calls without arguments share the (null) entry",
       {{"write", Value::array(), OK, nullptr},
        {"read", Value::array(), JSON, unknownUser("(null)")}},
       {{kNilEntry, "", ""}}},
      {"without arguments the (null) entry is removed",
       {{"write", Value::array(), OK, nullptr}, {"remove", Value::array(), OK, nullptr}},
       {}},
      {"a read without a key whose blank entry matches",
       {{"read", options({{"user", ""}}), JSON, {{"error", "The entry key is missing"}}}},
       {{kNilEntry, "", ""}}},
      {"options that are not a dictionary",
       {{"write", Value::array({"u1"}), JSON, {{"error", "Options must be a dictionary"}}},
        {"read", Value::array({nullptr}), JSON, {{"error", "Options must be a dictionary"}}},
        {"remove", Value::array({Value::array()}), JSON, {{"error", "Options must be a dictionary"}}}},
       {}},
      {"a value of another kind changes nothing of the entry",
       {{"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), OK, nullptr},
        {"write", options({{"user", "u2"}, {"key", "k"}, {"value", 5}}), JSON, {{"error", "The value must be a text"}}},
        {"write", options({{"user", 7}, {"key", "k"}, {"value", "w"}}), JSON, {{"error", "The user must be a text"}}},
        {"write", options({{"user", "u1"}, {"key", true}, {"value", "w"}}), JSON, {{"error", "The key must be a text"}}},
        {"read", options({{"user", "u1"}, {"key", "k"}}), OK, {{"k", "v"}}}},
       {{kEntry, "u1", "v"}}},
  };
  // The cases share one keychain, so each must leave it empty for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // The trace names the step's index and its exact arguments, so a failure points at a single
      // call, e.g. "1: write [...]".
      SCOPED_TRACE(std::to_string(i) + ": " + step.action + " " + step.arguments.dump());
      const PluginResult answer = call(step.action, step.arguments);
      EXPECT_EQ(answer.status(), step.status);
      EXPECT_EQ(answer.message(), step.message);
    }
    // This compares the items the steps left, before the clean-up below removes them.
    EXPECT_EQ(entries(), c.after);
    // The clean-up removes every key a case may have written, then the entry with no key. Removing
    // a key that was never written answers OK and adds nothing, so these calls are harmless for
    // cases that never touched a key.
    for (const char* key : {"k", "other"}) call("remove", options({{"key", key}}));
    call("remove", Value::array());
    // An ASSERT here stops the test, so leftover items cannot make later cases fail for the wrong
    // reason.
    ASSERT_TRUE(entries().empty());
  }
}

// A keychain failure is answered with the wrapper's text, and the entry keeps what it held.
TEST_F(ZelKeychainPluginTest, ARefusedWriteIsAnsweredAndLeavesTheEntryAsItWas) {
  // Each case sets the refusal flags for a single step. `after` is what the keychain must still
  // hold, which is the state before the refused call.
  struct Case {
    const char* name;
    bool existing;  // the entry u1/k/v is stored first
    bool failAdd, failUpdate, failRemove;
    Step step;
    std::vector<Entry> after;
  };
  // Both the update of a value and a change of user are refused through the update path, so the
  // two cases expect the same text.
  const Value update = {{"error", "Couldn't update the Keychain Item."}};
  const std::vector<Case> cases = {
      {"an update of a stored entry", true, false, true, false,
       {"write", options({{"user", "u1"}, {"key", "k"}, {"value", "new"}}), CommandStatus::JSONException, update},
       {{kEntry, "u1", "v"}}},
      {"a change of user", true, false, true, false,
       {"write", options({{"user", "u2"}, {"key", "k"}, {"value", "v"}}), CommandStatus::JSONException, update},
       {{kEntry, "u1", "v"}}},
      {"the first write of a new entry", false, true, false, false,
       {"write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}}), CommandStatus::JSONException,
        {{"error", "Couldn't add the Keychain Item."}}},
       {}},
      {"a remove", true, false, false, true,
       {"remove", options({{"key", "k"}}), CommandStatus::JSONException, {{"error", "Problem deleting current dictionary."}}},
       {{kEntry, "u1", "v"}}},
      // A read of a stored entry writes nothing, so it is answered whatever the keychain refuses.
      {"a read of a stored entry", true, true, true, true,
       {"read", options({{"user", "u1"}, {"key", "k"}}), CommandStatus::OK, {{"k", "v"}}},
       {{kEntry, "u1", "v"}}},
      {"a read that would add a blank item", false, true, false, false,
       {"read", options({{"user", "u1"}, {"key", "k"}}), CommandStatus::JSONException,
        {{"error", "Couldn't add the Keychain Item."}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry is stored before any flag is set, so this setup write is never refused.
    if (c.existing) {
      ASSERT_EQ(call("write", options({{"user", "u1"}, {"key", "k"}, {"value", "v"}})).status(), CommandStatus::OK);
    }
    // The flags are set only around the one call under test.
    std::tie(refusing->failAdd, refusing->failUpdate, refusing->failRemove) = std::tuple(c.failAdd, c.failUpdate, c.failRemove);
    const PluginResult answer = call(c.step.action, c.step.arguments);
    // The flags are cleared before the checks, because the clean-up remove below goes through the
    // plugin and would otherwise be refused too.
    std::tie(refusing->failAdd, refusing->failUpdate, refusing->failRemove) = std::tuple(false, false, false);
    EXPECT_EQ(answer.status(), c.step.status);
    EXPECT_EQ(answer.message(), c.step.message);
    EXPECT_EQ(entries(), c.after);
    // This resets the keychain for the next case. For cases that never stored an entry, removing
    // "k" still answers OK and leaves nothing.
    call("remove", options({{"key", "k"}}));
  }
}

// Building the plugin with default options and no keychain must throw `InvalidArgumentException`,
// and the check covers both the exception type and its exact reason text.
TEST(ZelKeychainPluginOptionsTest, APluginWithoutTheAppsKeychainIsRefused) {
  expectRaisesReason<InvalidArgumentException>([] { ZelKeychainPlugin plugin(ZelKeychainPlugin::Options{}); },
                                               "ZelKeychainPlugin: Options.keychain is required");
}

}  // namespace
}  // namespace qv::test
