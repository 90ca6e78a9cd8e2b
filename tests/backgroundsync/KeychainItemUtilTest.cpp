// The keychain item wrapper over a real keychain in a temporary app home, seen through a keychain that
// counts (and, when told to, fails) the calls the wrapper makes.

#include "backgroundsync/KeychainItemUtil.h"

#include "platform/foundation/Error.h"
#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qv::test {
namespace {

// Passes every call to a real keychain, counting them; a call named in `failures` answers the given
// status instead (once per listed entry, oldest first) without reaching the keychain.
class CountingKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;

  // Counted under "copy". The lambda holds query and result by reference and runs only when pass
  // finds no scripted failure for this op, so a refused call never reaches the real keychain.
  OSStatus copyMatching(const Value& query, Value* result) override {
    return pass("copy", [&] { return ForwardingKeychain::copyMatching(query, result); });
  }
  OSStatus add(const Value& attributes, Value* result) override {
    return pass("add", [&] { return ForwardingKeychain::add(attributes, result); });
  }
  OSStatus update(const Value& query, const Value& attributes) override {
    return pass("update", [&] { return ForwardingKeychain::update(query, attributes); });
  }
  OSStatus remove(const Value& query) override {
    return pass("remove", [&] { return ForwardingKeychain::remove(query); });
  }

  // Holds the number of requests per op name, including ones answered by a scripted failure. Tests
  // clear it just before the steps whose calls they check.
  std::map<std::string, int> calls;
  // A multimap, so one op can be failed several times. find returns the earliest-inserted entry of
  // equal keys, and each entry is erased after it answers once.
  std::multimap<std::string, OSStatus> failures;

 private:
  template <class F>
  OSStatus pass(const std::string& op, F&& f) {
    // The count goes up before the failure check, so a refused call still shows in calls.
    ++calls[op];
    if (auto it = failures.find(op); it != failures.end()) {
      OSStatus s = it->second;
      failures.erase(it);
      return s;
    }
    // The real keychain gets the call only when no failure is left listed for op.
    return f();
  }
};

// Lets the first search through and fails the second: the wrapper finds the item, then cannot read it.
class SecondCopyFails final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  OSStatus copyMatching(const Value& q, Value* r) override {
    // Only the call that makes n_ equal 2 fails. The first search and every search from the third
    // on go through to the real keychain.
    return ++n_ == 2 ? errSecNotAvailable : ForwardingKeychain::copyMatching(q, r);
  }

 private:
  // n_ starts at zero and is never reset, so one instance fails a single search in its whole life.
  int n_ = 0;
};

class KeychainItemUtilTest : public ::testing::Test {
 protected:
  // The stored value bytes of the item with this service, as text; nullopt when there is none.
  std::optional<std::string> storedValue(const std::string& service) {
    // Asks real directly rather than counting. That way the check neither adds to calls nor uses
    // up a scripted failure. It matches on service, not on the wrapper's generic identifier.
    Value out;
    if (real->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecReturnData, true}}, &out) !=
        errSecSuccess)
      return std::nullopt;
    return keychainDataText(out);
  }

  // The wrapper is built with id as its identifier, and id is then also set as the service, so
  // storedValue(id) can find the item. On a fresh item the first set adds it and the next two
  // update it.
  void saveCredentials(const std::string& id, const std::string& user, const std::string& value) {
    KeychainItemUtil item(*counting, id, std::nullopt);
    item.setObject(id, kSecAttrService);
    item.setObject(user, kSecAttrAccount);
    item.setObject(value, kSecValueData);
  }

  // The members are set up in declaration order. real is read from env, and counting wraps real,
  // so their order must stay as it is.
  TestEnvironment env;
  std::shared_ptr<FileKeychain> real = env.keychainPointer();
  std::shared_ptr<CountingKeychain> counting = std::make_shared<CountingKeychain>(real);
};

// Used both as the wrapper identifier and, in most tests, as the stored service.
const std::string kId = "com.zelmora.backgroundsync.backgroundsyncadapter.DK";

TEST_F(KeychainItemUtilTest, AFreshWrapperIsBlankAndWritesNothing) {
  KeychainItemUtil item(*counting, kId, std::nullopt);
  EXPECT_EQ(item.objectForKey(kSecAttrAccount), "");
  EXPECT_EQ(item.objectForKey(kSecValueData), "");
  EXPECT_EQ(item.objectForKey(kSecAttrLabel), "");
  EXPECT_EQ(item.objectForKey(kSecAttrDescription), "");
  EXPECT_EQ(item.objectForKey(kSecAttrGeneric), kId);
  // With no stored item, the string fields read as "", generic holds the identifier, and service
  // is absent.
  EXPECT_EQ(item.objectForKey(kSecAttrService), nullptr);
  // The constructor's single search is the only keychain call. Building a wrapper adds nothing.
  EXPECT_EQ(counting->calls, (std::map<std::string, int>{{"copy", 1}}));
  EXPECT_EQ(item.genericPasswordQuery(), (Value{{kSecClass, kSecClassGenericPassword}, {kSecAttrGeneric, kId},
                                                {kSecMatchLimit, kSecMatchLimitOne}, {kSecReturnAttributes, true}}));
}

TEST_F(KeychainItemUtilTest, WritesGoThroughOnlyWhenAValueChanges) {
  KeychainItemUtil item(*counting, kId, std::nullopt);
  // Clearing here drops the constructor's search, so the checks below see only the writes.
  counting->calls.clear();
  item.setObject(kId, kSecAttrService);
  item.setObject("user-1", kSecAttrAccount);
  item.setObject("device-key", kSecValueData);
  EXPECT_EQ(counting->calls["add"], 1);
  EXPECT_EQ(counting->calls["update"], 2);

  counting->calls.clear();
  item.setObject(kId, kSecAttrService);
  item.setObject("user-1", kSecAttrAccount);
  item.setObject("device-key", kSecValueData);
  // A null is skipped, so the cached "device-key" survives, as the check below shows.
  item.setObject(nullptr, kSecValueData);
  // Repeating equal values makes no call at all, not even a search.
  EXPECT_TRUE(counting->calls.empty());
  EXPECT_EQ(item.objectForKey(kSecValueData), "device-key");

  // A new wrapper loads what was written.
  KeychainItemUtil again(*counting, kId, std::nullopt);
  EXPECT_EQ(again.objectForKey(kSecAttrService), kId);
  EXPECT_EQ(again.objectForKey(kSecAttrAccount), "user-1");
  EXPECT_EQ(again.objectForKey(kSecValueData), "device-key");
  // Label was never written, so the loaded item reads as the default "".
  EXPECT_EQ(again.objectForKey(kSecAttrLabel), "");
  // Saving the same credentials through the new wrapper writes nothing either.
  counting->calls.clear();
  // Values loaded from the keychain compare equal to the same strings set again, so nothing is
  // written.
  again.setObject(kId, kSecAttrService);
  again.setObject("user-1", kSecAttrAccount);
  EXPECT_TRUE(counting->calls.empty());
}

// Several values set at once reach the keychain in one add or one update: the stored item has all of
// them or, when the write fails, none.
TEST_F(KeychainItemUtilTest, SeveralValuesGoThroughInOneWrite) {
  using Calls = std::map<std::string, int>;
  KeychainItemUtil item(*counting, kId, std::nullopt);
  struct Step {
    const char* name;
    Value objects;
    Calls calls;
  };
  const std::vector<Step> steps = {
      {"a fresh item", {{kSecAttrService, kId}, {kSecAttrAccount, "user-1"}, {kSecValueData, "device-key"}},
       {{"copy", 1}, {"add", 1}}},
      {"the same values", {{kSecAttrService, kId}, {kSecAttrAccount, "user-1"}, {kSecValueData, "device-key"}}, {}},
      {"nulls are skipped", {{kSecAttrAccount, nullptr}, {kSecValueData, nullptr}}, {}},
      {"a stored item", {{kSecAttrAccount, "user-2"}, {kSecValueData, "other-key"}, {kSecAttrLabel, nullptr}},
       {{"copy", 1}, {"update", 1}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    counting->calls.clear();
    // Trace of the steps. The first adds all three values after one search. The second and third
    // make no call. The fourth searches once and then updates account and data in a single update,
    // skipping the null label.
    item.setObjects(step.objects);
    EXPECT_EQ(counting->calls, step.calls);
  }
  KeychainItemUtil again(*counting, kId, std::nullopt);
  EXPECT_EQ(again.objectForKey(kSecAttrAccount), "user-2");
  EXPECT_EQ(again.objectForKey(kSecValueData), "other-key");

  // One update is scripted to fail, so the two-value write below raises without storing either
  // value.
  counting->failures = {{"update", errSecNotAvailable}};
  expectRaisesReason<InternalInconsistencyException>(
      [&] { again.setObjects({{kSecAttrAccount, "user-3"}, {kSecValueData, "third-key"}}); },
      "Couldn't update the Keychain Item.");
  // A fresh wrapper reads the stored item, which still holds user-2 and other-key, so neither new
  // value got through.
  KeychainItemUtil stored(*counting, kId, std::nullopt);
  EXPECT_EQ(stored.objectForKey(kSecAttrAccount), "user-2");
  EXPECT_EQ(stored.objectForKey(kSecValueData), "other-key");
}

TEST_F(KeychainItemUtilTest, ValuesAreUTF8Text) {
  saveCredentials(kId, "u", "abc");
  EXPECT_EQ(storedValue(kId), "abc");
  // A multi-byte UTF-8 value written through one wrapper reads back byte for byte through another.
  saveCredentials("com.zelmora.cache.k", "u", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x91");
  EXPECT_EQ(KeychainItemUtil(*counting, "com.zelmora.cache.k", std::nullopt).objectForKey(kSecValueData),
            "gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x91");

  // Bytes that are not UTF-8 are no value: the wrapper cannot be made for that item.
  ASSERT_EQ(real->update({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, kId}},
                         {{kSecValueData, Value::binary({0xff, 0xfe, 0x80})}}),
            errSecSuccess);
  // The bytes were written through real, bypassing the wrapper. Building a wrapper now raises the
  // same text as a failed read, trailing newline included.
  expectRaisesReason<InternalInconsistencyException>([&] { KeychainItemUtil broken(*counting, kId, std::nullopt); },
                                                     "Serious error, no matching item found in the keychain.\n");
}

TEST_F(KeychainItemUtilTest, ResetDeletesTheItemAndBlanksTheCache) {
  KeychainItemUtil never(*counting, "com.zelmora.cache.none", std::nullopt);
  // Resetting an identifier with no stored item does not raise, and its cache stays blank.
  EXPECT_NO_THROW(never.resetKeychainItem());
  EXPECT_EQ(never.objectForKey(kSecValueData), "");

  saveCredentials(kId, "user-1", "device-key");
  KeychainItemUtil item(*counting, kId, std::nullopt);
  item.resetKeychainItem();
  // The item is gone from the keychain, and the cached strings below are blanked while generic
  // keeps the identifier.
  EXPECT_EQ(storedValue(kId), std::nullopt);
  EXPECT_EQ(item.objectForKey(kSecAttrAccount), "");
  EXPECT_EQ(item.objectForKey(kSecValueData), "");
  EXPECT_EQ(item.objectForKey(kSecAttrGeneric), kId);
  // The identifier stays: the next change adds a fresh item.
  counting->calls.clear();
  item.setObject("user-2", kSecAttrAccount);
  // The item was deleted, so the next change adds rather than updates.
  EXPECT_EQ(counting->calls["add"], 1);
  EXPECT_EQ(KeychainItemUtil(*counting, kId, std::nullopt).objectForKey(kSecAttrAccount), "user-2");
}

TEST_F(KeychainItemUtilTest, TwoWrappersShareTheItemButNotTheirCaches) {
  KeychainItemUtil first(*counting, kId, std::nullopt);
  first.setObject(kId, kSecAttrService);
  // second loads the item after first has stored the service, so second's cache has the service
  // but an empty value.
  KeychainItemUtil second(*counting, kId, std::nullopt);
  first.setObject("by-first", kSecValueData);
  // first's later write does not reach second's cache.
  EXPECT_EQ(second.objectForKey(kSecValueData), "");
  second.setObject("by-second", kSecAttrAccount);  // writes its whole (older) cache
  // Trace: second sends its cached empty value along with the new account, which overwrites
  // "by-first". The stored value is therefore "".
  EXPECT_EQ(storedValue(kId), "");
  EXPECT_EQ(KeychainItemUtil(*counting, kId, std::nullopt).objectForKey(kSecAttrAccount), "by-second");
}

TEST_F(KeychainItemUtilTest, AnAccessGroupJoinsTheSearchAndTheItem) {
  KeychainItemUtil item(*counting, kId, std::string("group.shared"));
  // The group goes into the search query and into the cached attributes, so it is also written
  // with the item.
  EXPECT_EQ(item.genericPasswordQuery()[kSecAttrAccessGroup], "group.shared");
  EXPECT_EQ(item.objectForKey(kSecAttrAccessGroup), "group.shared");
  item.setObject("v", kSecValueData);
  Value out;
  // real finds the item by access group alone, which shows the group was stored.
  ASSERT_EQ(real->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccessGroup, "group.shared"}, {kSecReturnData, true}}, &out),
            errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "v");
  EXPECT_EQ(KeychainItemUtil(*counting, kId, std::nullopt).objectForKey(kSecValueData), "v");  // found by identifier
}

TEST_F(KeychainItemUtilTest, KeychainFailuresRaiseTheirTexts) {
  saveCredentials("com.zelmora.cache.stored", "u", "old");
  struct Case {
    const char* name;
    std::string id;
    std::multimap<std::string, OSStatus> failures;
    std::function<void(KeychainItemUtil&)> act;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"add refused", "com.zelmora.cache.fresh", {{"add", errSecNotAvailable}},
       [](KeychainItemUtil& i) { i.setObject("new", kSecValueData); }, "Couldn't add the Keychain Item."},
      {"update refused", "com.zelmora.cache.stored", {{"update", errSecNotAvailable}},
       [](KeychainItemUtil& i) { i.setObject("new", kSecValueData); }, "Couldn't update the Keychain Item."},
      {"delete refused", "com.zelmora.cache.stored", {{"remove", errSecNotAvailable}},
       [](KeychainItemUtil& i) { i.resetKeychainItem(); }, "Problem deleting current dictionary."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrapper is built before failures are scripted, so its constructor's search is not the
    // call that fails.
    KeychainItemUtil item(*counting, c.id, std::nullopt);
    // "fresh" has no item, so its write is an add. "stored" exists, so its write is an update, and
    // its reset is a delete.
    counting->failures = c.failures;
    expectRaisesReason<InternalInconsistencyException>([&] { c.act(item); }, c.text);
    // Clearing keeps a failure that was never used from leaking into the next case.
    counting->failures.clear();
  }
  // The failed update and the failed delete left the stored item as it was.
  EXPECT_EQ(storedValue("com.zelmora.cache.stored"), "old");

  // A failed first search is no error: the wrapper starts blank.
  counting->failures = {{"copy", errSecInteractionNotAllowed}};
  // The scripted failure answers this constructor's search. It is treated as "no item", so the
  // wrapper is blank even though "old" is stored.
  KeychainItemUtil locked(*counting, "com.zelmora.cache.stored", std::nullopt);
  EXPECT_EQ(locked.objectForKey(kSecValueData), "");
  // A failed second search (reading the value) is.
  SecondCopyFails secondCopyFails(real);
  // SecondCopyFails wraps real directly, so counting takes no part in this check.
  expectRaisesReason<InternalInconsistencyException>(
      [&] { KeychainItemUtil item(secondCopyFails, "com.zelmora.cache.stored", std::nullopt); },
      "Serious error, no matching item found in the keychain.\n");
}

TEST_F(KeychainItemUtilTest, AValueThatIsNotTextIsRefusedAndKeptInTheCache) {
  KeychainItemUtil item(*counting, kId, std::nullopt);
  // A non-text value raises InvalidArgumentException from setObject.
  EXPECT_THROW(item.setObject(42, kSecValueData), InvalidArgumentException);
  // The cache already holds 42 even though setObject raised.
  EXPECT_EQ(item.objectForKey(kSecValueData), 42);
  // No stored item turns up for this service after the failed set.
  EXPECT_EQ(storedValue(kId), std::nullopt);
}

}  // namespace
}  // namespace qv::test
