// The data protection key's keychain record: wrap, unwrap, re-wrap, legacy copy and deletion, over
// the real keychain of a test environment.

#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Security/KovaltSecurityManagerInternal.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "platform/client/Logger.h"
#include "platform/client/SecurityHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/security/FileKeychain.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/support/ExpectRaises.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/ScopedLogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace qv::test {
namespace {

// True for exactly `digits` lower-case hexadecimal digits.
bool isLowerHex(const std::string& text, std::size_t digits) {
  // The length is checked first, so a string of the wrong length fails before its characters are
  // looked at; upper-case digits are rejected.
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

const std::string kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class KovaltSecurityManagerTest : public ::testing::Test {
 protected:
  // As the naming test checks, this is "KovaltKey_" followed by the bundle identifier with its
  // dots removed.
  static std::string service() { return KovaltSecurityManagerInternal::_dpkIdentifierWithBundleId(); }

  // Looks up the generic-password item by both service and account; any status other than success,
  // including not found, gives nullopt.
  std::optional<std::string> itemText(const std::string& service, const std::string& account) {
    Value out;
    Value q{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, account}, {kSecReturnData, true}};
    if (keychain->copyMatching(q, &out) != errSecSuccess) return std::nullopt;
    return keychainDataText(out);
  }
  // Reads only the current service; a missing item or text that does not parse as JSON gives a
  // null Value, so comparisons against a real record fail.
  Value record(const std::string& account) {
    Value v;
    auto text = itemText(service(), account);
    if (!text || !parseJSON(*text, &v)) return nullptr;
    return v;
  }
  // Tries an update first and adds only when the update reports item-not-found, so the same call
  // both creates and overwrites. Other update failures are ignored, and the ASSERT ends only this
  // helper, not the calling test.
  void putRecord(const std::string& service, const std::string& account, const std::string& text) {
    Value q{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, account}};
    if (keychain->update(q, Value{{kSecValueData, keychainData(text)}}) == errSecItemNotFound) {
      q[kSecValueData] = keychainData(text);
      ASSERT_EQ(keychain->add(q, nullptr), errSecSuccess);
    }
  }

  TestEnvironment env;
  // Members are initialised in declaration order, so env exists before its keychain pointer is
  // taken.
  const std::shared_ptr<FileKeychain> keychain = env.keychainPointer();
  // Captures log records for the whole test so later checks can search them.
  ScopedLogCapture logs;
};

TEST_F(KovaltSecurityManagerTest, ServiceAndAccountNames) {
  std::string id = Bundle::main().bundleIdentifier();
  id.erase(std::remove(id.begin(), id.end(), '.'), id.end());
  EXPECT_EQ(service(), "KovaltKey_" + id);
  // The literal check runs only when the tests run under the default bundle identifier.
  if (Bundle::main().bundleIdentifier() == Bundle::kIdentifier) {
    EXPECT_EQ(service(), "KovaltKey_comzelmoraquorvex");
  }

  // The default user is "kovalt", but a manager named "kovalt" reports "KovaltKey"; "KovaltKey"
  // and a lone space are kept unchanged.
  EXPECT_EQ(KovaltSecurityManager(keychain).username(), "kovalt");
  EXPECT_EQ(KovaltSecurityManager(std::string("kovalt"), keychain).username(), "KovaltKey");
  EXPECT_EQ(KovaltSecurityManager(std::string("KovaltKey"), keychain).username(), "KovaltKey");
  EXPECT_EQ(KovaltSecurityManager(std::string(" "), keychain).username(), " ");
}

TEST_F(KovaltSecurityManagerTest, AMissingOrEmptyUserIsRefused) {
  // A null user and an empty user both raise, with reasons that differ only in the tail ("(null)"
  // versus nothing).
  for (const auto& [given, reason] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "Username was (null)"}, {std::string(), "Username was "}}) {
    expectRaises([&] { KovaltSecurityManager manager(given, keychain); }, "KOV_ALT_EXCEPTION", reason);
    EXPECT_TRUE(logs->contains("KOV_ALT_EXCEPTION raised, " + reason, LogLevel::Trace));
  }
}

// The key records live only in the keychain the store was given: without one nothing falls back to
// a process-wide keychain.
TEST_F(KovaltSecurityManagerTest, AManagerWithoutAKeychainIsRefused) {
  // The same reason is expected from the two constructors and from the static removal.
  const std::string reason = "The store's key records need a keychain (keychain is required).";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"default user", [] { KovaltSecurityManager manager(nullptr); }},
      {"named user", [] { KovaltSecurityManager manager(std::string("alice"), nullptr); }},
      {"removing one user's records", [] { KovaltSecurityManager::removeKeyRecordsOfUser("alice", nullptr); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    expectRaises(call, "NSInvalidArgumentException", reason);
  }
}

TEST_F(KovaltSecurityManagerTest, StoredKeyRoundTripsAndKeepsTheRecordFormat) {
  KovaltSecurityManager manager(std::string("alice"), keychain);
  // Before anything is stored, the presence check logs the not-found line and answers false.
  EXPECT_FALSE(manager.isKeyChainFullyPopulated());
  EXPECT_TRUE(logs->contains("DPK doc not found in keychain"));
  ASSERT_TRUE(manager.generateAndStoreDpkUsingPassword("pw-secret", kSalt));
  EXPECT_TRUE(manager.isKeyChainFullyPopulated());

  auto dpk = manager.getDPK("pw-secret");
  ASSERT_TRUE(dpk);
  EXPECT_TRUE(isLowerHex(*dpk, 64));
  // A wrong password gives no key at all, never a different key.
  EXPECT_EQ(manager.getDPK("pw-wrong"), std::nullopt);
  EXPECT_EQ(manager.getDPK("pw-secret"), dpk);  // same key every time

  Value r = record("alice");
  ASSERT_TRUE(r.is_object());
  // Exactly five fields: iv, jsonSalt, iterations, version and the wrapped dpk.
  EXPECT_EQ(r.size(), 5u);
  EXPECT_TRUE(isLowerHex(r["iv"].get<std::string>(), 32));
  EXPECT_EQ(r["jsonSalt"], kSalt);
  EXPECT_EQ(r["iterations"], 10000);
  EXPECT_EQ(r["version"], "1.0");
  const std::string wrapped = r["dpk"].get<std::string>();
  // The wrapped key has a fixed length and carries no padding characters.
  EXPECT_EQ(wrapped.size(), 280u);
  EXPECT_EQ(wrapped.find('='), std::string::npos);
  // The wrapped key is the helper's format under the wrapping key, independently of the manager.
  EXPECT_EQ(SecurityHelper::decrypt(SecurityHelper::keyWithPassword("pw-secret", kSalt, 10000), wrapped, "iv", false, true), dpk);
  EXPECT_EQ(itemText(service(), "alice")->find(' '), std::string::npos);  // compact JSON

  // This query matches on account alone, so it finds the record whatever its service.
  Value attrs;
  ASSERT_EQ(keychain->copyMatching({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "alice"}, {kSecReturnAttributes, true}},
                                   &attrs),
            errSecSuccess);
  EXPECT_EQ(attrs[kSecAttrAccessible], kSecAttrAccessibleAfterFirstUnlock);

  // A second store keeps the first record.
  EXPECT_FALSE(manager.generateAndStoreDpkUsingPassword("other", kSalt));
  EXPECT_TRUE(logs->contains("Doc already exists in keychain"));
  EXPECT_EQ(manager.getDPK("pw-secret"), dpk);
  // No captured log line may contain the password.
  for (const auto& rec : logs->records()) EXPECT_EQ(rec.message.find("pw-secret"), std::string::npos) << rec.message;
}

TEST_F(KovaltSecurityManagerTest, ADerivedKeyComesFromTheSecureRandomText) {
  KovaltSecurityManager manager(std::string("bob"), keychain);
  // storeDPK derives the key from the given text with the same salt and iteration count, so
  // reading returns exactly that derivation.
  ASSERT_TRUE(manager.storeDPK("secure-random-text", "pw", kSalt));
  EXPECT_EQ(manager.getDPK("pw"), SecurityHelper::keyWithPassword("secure-random-text", kSalt, 10000));
}

TEST_F(KovaltSecurityManagerTest, PasswordChangeKeepsTheKeyAndSalt) {
  KovaltSecurityManager manager(std::string("alice"), keychain);
  ASSERT_TRUE(manager.generateAndStoreDpkUsingPassword("old-pw", kSalt));
  const auto dpk = manager.getDPK("old-pw");
  const Value before = record("alice");

  // A wrong old password fails. The log gives only the password lengths (6 for "not-it", 3 for
  // "new"), and the record is left byte-for-byte unchanged.
  EXPECT_FALSE(manager.changeOldPassword("not-it", "new"));
  EXPECT_TRUE(logs->contains("Unable to get key with old password, old pwd length: 6, new pwd length: 3"));
  EXPECT_EQ(record("alice"), before);

  ASSERT_TRUE(manager.changeOldPassword("old-pw", "new-pw"));
  const Value after = record("alice");
  // The salt is kept, but a fresh iv makes both the iv and the wrapped key differ while the
  // unwrapped key stays the same.
  EXPECT_EQ(after["jsonSalt"], before["jsonSalt"]);
  EXPECT_NE(after["iv"], before["iv"]);
  EXPECT_NE(after["dpk"], before["dpk"]);
  EXPECT_EQ(manager.getDPK("old-pw"), std::nullopt);
  EXPECT_EQ(manager.getDPK("new-pw"), dpk);
  // The migration re-wraps with the same password as old and new.
  ASSERT_TRUE(manager.changeOldPassword("new-pw", "new-pw"));
  EXPECT_EQ(manager.getDPK("new-pw"), dpk);
  for (const auto& rec : logs->records()) {
    EXPECT_EQ(rec.message.find("old-pw"), std::string::npos);
    EXPECT_EQ(rec.message.find("new-pw"), std::string::npos);
  }
}

TEST_F(KovaltSecurityManagerTest, ANonAsciiPasswordUsesTheStoredByteRule) {
  KovaltSecurityManager manager(std::string("carol"), keychain);
  // Made with: openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:70c3a47373776f72
  //   -kdfopt salt:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef -kdfopt iter:10000 PBKDF2
  EXPECT_EQ(KovaltSecurityManagerInternal::_passwordToKey("p\xC3\xA4ssword", kSalt), "b49aa279409a3a29bac43e82906e01beb0113e2d2d5fb2c9642c8cac95009694");
  ASSERT_TRUE(manager.generateAndStoreDpkUsingPassword("p\xC3\xA4ssword", kSalt));
  EXPECT_TRUE(manager.getDPK("p\xC3\xA4ssword"));
  EXPECT_EQ(manager.getDPK("password"), std::nullopt);
}

TEST_F(KovaltSecurityManagerTest, DamagedRecordsGiveNoKey) {
  KovaltSecurityManager manager(std::string("alice"), keychain);
  ASSERT_TRUE(manager.generateAndStoreDpkUsingPassword("pw", kSalt));
  const Value good = record("alice");
  const std::string wrapKey = SecurityHelper::keyWithPassword("pw", kSalt, 10000);

  // Each case maps the good record to a damaged one and states whether the presence check should
  // still answer true.
  struct Case {
    const char* name;
    std::function<Value(Value)> change;
    bool stillPopulated;
  };
  // Every case expects the presence check to stay true: it only requires a readable record, not
  // one that unwraps.
  const std::vector<Case> cases = {
      {"tampered wrapped key",
       [](Value r) {
         std::string d = r["dpk"];
         // Swaps one character of the wrapped key for another letter, so unwrapping under the
         // right password must fail.
         d[100] = d[100] == 'A' ? 'B' : 'A';
         r["dpk"] = d;
         return r;
       },
       true},
      {"other iteration count", [](Value r) { r["iterations"] = 20000; return r; }, true},
      {"iteration count missing", [](Value r) { r.erase("iterations"); return r; }, true},
      {"not an object", [](Value) { return Value::array({1, 2}); }, true},
      {"unwraps to something that is no key",
       [&](Value r) {
         // This is encrypted under the correct wrapping key, so unwrapping succeeds but yields a
         // value that is not a 64-digit key.
         r["dpk"] = SecurityHelper::encrypt(wrapKey, "c2hvcnQ=", "iv", false);
         return r;
       },
       true},
  };
  // Every case overwrites the same record, starting again from the good one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putRecord(service(), "alice", jsonText(c.change(good)));
    EXPECT_EQ(manager.getDPK("pw"), std::nullopt);
    EXPECT_EQ(manager.isKeyChainFullyPopulated(), c.stillPopulated);
  }
  EXPECT_TRUE(logs->contains("Number of iterations stored, does NOT match the constant value 10000"));

  Value noSalt = good;
  noSalt.erase("jsonSalt");
  putRecord(service(), "alice", jsonText(noSalt));
  // A missing salt raises instead of answering nullopt.
  expectRaises([&] { manager.getDPK("pw"); }, "KEYGEN_ERROR", "Salt cannot be nil/empty");
  // An empty record counts as absent.
  putRecord(service(), "alice", "");
  EXPECT_FALSE(manager.isKeyChainFullyPopulated());
}

TEST_F(KovaltSecurityManagerTest, ALegacyRecordIsCopiedAndKept) {
  KovaltSecurityManager writer(std::string("dave"), keychain);
  ASSERT_TRUE(writer.generateAndStoreDpkUsingPassword("pw", kSalt));
  const std::string text = *itemText(service(), "dave");
  const auto dpk = writer.getDPK("pw");
  // Move the record to the legacy service only.
  ASSERT_EQ(keychain->remove({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service()}}), errSecSuccess);
  putRecord("KovaltKey", "dave", text);

  KovaltSecurityManager manager(std::string("dave"), keychain);
  // Reading does not copy anything; only the presence check below copies the older record into the
  // current service and keeps the original.
  EXPECT_EQ(manager.getDPK("pw"), std::nullopt);  // reading never looks at the legacy service
  EXPECT_TRUE(manager.isKeyChainFullyPopulated());
  EXPECT_EQ(itemText(service(), "dave"), text);
  EXPECT_EQ(itemText("KovaltKey", "dave"), text);
  EXPECT_EQ(manager.getDPK("pw"), dpk);

  // An empty older record is not copied, so that user is not populated.
  putRecord("KovaltKey", "erin", "");
  EXPECT_FALSE(KovaltSecurityManager(std::string("erin"), keychain).isKeyChainFullyPopulated());
}

TEST_F(KovaltSecurityManagerTest, ClearingRemovesEveryUsersRecordsOnly) {
  // Clearing with nothing stored still answers true.
  EXPECT_TRUE(KovaltSecurityManager(keychain).clearKeyChain());  // nothing there is no failure
  for (const char* user : {"kovalt", "alice", "bob"})
    ASSERT_TRUE(KovaltSecurityManager(std::string(user), keychain).generateAndStoreDpkUsingPassword("pw", kSalt));
  putRecord("KovaltKey", "alice", "legacy");
  putRecord("com.zelmora.cache.k", "alice", "unrelated");

  // Clearing through any user's manager removes every account under both the current and the older
  // service, while other services stay untouched.
  EXPECT_TRUE(KovaltSecurityManager(std::string("bob"), keychain).clearKeyChain());
  // User "kovalt" is stored under the account "KovaltKey".
  for (const char* account : {"KovaltKey", "alice", "bob"}) EXPECT_EQ(itemText(service(), account), std::nullopt) << account;
  EXPECT_EQ(itemText("KovaltKey", "alice"), std::nullopt);
  EXPECT_EQ(itemText("com.zelmora.cache.k", "alice"), "unrelated");
}

TEST_F(KovaltSecurityManagerTest, DestroyingOneUserRemovesItsOlderRecordToo) {
  for (const char* user : {"kovalt", "alice"})
    ASSERT_TRUE(KovaltSecurityManager(std::string(user), keychain).generateAndStoreDpkUsingPassword("pw", kSalt));
  putRecord("KovaltKey", "KovaltKey", "legacy default");
  putRecord("KovaltKey", "alice", "legacy alice");

  // Removes only the "KovaltKey" account in both services; alice's records survive, and a second
  // call reports not found.
  EXPECT_EQ(KovaltSecurityManager::removeKeyRecordsOfUser("kovalt", keychain), errSecSuccess);
  EXPECT_EQ(itemText(service(), "KovaltKey"), std::nullopt);
  EXPECT_EQ(itemText("KovaltKey", "KovaltKey"), std::nullopt);
  EXPECT_TRUE(itemText(service(), "alice"));
  EXPECT_EQ(itemText("KovaltKey", "alice"), "legacy alice");
  EXPECT_EQ(KovaltSecurityManager::removeKeyRecordsOfUser("kovalt", keychain), errSecItemNotFound);
}

// Passes every call to a real keychain, except that the one operation named `op` on items of the
// service `service` answers `status` instead.
class OneFailingKeychain final : public ForwardingKeychain {
 public:
  // Takes ownership of the inner keychain and forwards every call it does not fail.
  OneFailingKeychain(std::shared_ptr<Keychain> inner, std::string op, std::string service, OSStatus status)
      : ForwardingKeychain(std::move(inner)), op_(std::move(op)), service_(std::move(service)), status_(status) {}
  OSStatus copyMatching(const Value& q, Value* r) override {
    return hits("copy", q) ? status_ : ForwardingKeychain::copyMatching(q, r);
  }
  OSStatus add(const Value& a, Value* r) override { return hits("add", a) ? status_ : ForwardingKeychain::add(a, r); }
  OSStatus update(const Value& q, const Value& a) override {
    return hits("update", q) ? status_ : ForwardingKeychain::update(q, a);
  }
  OSStatus remove(const Value& q) override {
    // Every remove query's service is logged before the failure check, so a test can see which
    // removals were attempted and in what order.
    removedServices.push_back(q.value(kSecAttrService, std::string()));
    return hits("remove", q) ? status_ : ForwardingKeychain::remove(q);
  }

  std::vector<std::string> removedServices;

 private:
  bool hits(const char* op, const Value& query) const {
    // A query without a service compares as an empty string, so it only matches when the failing
    // service is empty too.
    return op_ == op && query.value(kSecAttrService, std::string()) == service_;
  }
  std::string op_, service_;
  OSStatus status_;
};

TEST_F(KovaltSecurityManagerTest, AFailingKeychainStepIsReportedAndLeavesTheRecordsAsTheyWere) {
  KovaltSecurityManager alice(std::string("alice"), keychain);
  ASSERT_TRUE(alice.generateAndStoreDpkUsingPassword("pw", kSalt));
  const auto dpk = alice.getDPK("pw");
  const std::string text = *itemText(service(), "alice");
  // Frank has a record only under the older service.
  putRecord("KovaltKey", "frank", text);  // an older-format record not yet copied

  // Changing the password when the update is refused: the old password still opens the same key.
  auto failing = std::make_shared<OneFailingKeychain>(keychain, "update", service(), errSecNotAvailable);
  EXPECT_FALSE(KovaltSecurityManager(std::string("alice"), failing).changeOldPassword("pw", "new-pw"));
  EXPECT_TRUE(logs->contains("Unable to update Doc in keychain, SecItemUpdate returned: -25291", LogLevel::Trace));
  // The original manager on the real keychain still opens the key with the old password.
  EXPECT_EQ(alice.getDPK("pw"), dpk);

  // Copying the older record when the add is refused: an error line, NO, and nothing copied.
  failing = std::make_shared<OneFailingKeychain>(keychain, "add", service(), errSecNotAvailable);
  EXPECT_FALSE(KovaltSecurityManager(std::string("frank"), failing).isKeyChainFullyPopulated());
  EXPECT_TRUE(logs->contains(
      "Unable to update old Data Protection Key to use a unique identifier. SecItemAdd returned: -25291", LogLevel::Error));
  // The refused add leaves no current-service record for frank.
  EXPECT_EQ(itemText(service(), "frank"), std::nullopt);

  // Clearing when the older records cannot be deleted: the current ones are not even tried.
  failing = std::make_shared<OneFailingKeychain>(keychain, "remove", "KovaltKey", errSecNotAvailable);
  EXPECT_FALSE(KovaltSecurityManager(failing).clearKeyChain());
  // Only one removal was attempted, on the older service, so clearing handles the older service
  // first and stops at the first failure.
  EXPECT_EQ(failing->removedServices, std::vector<std::string>{"KovaltKey"});
  EXPECT_EQ(itemText(service(), "alice"), text);
  // Both records survive the failed clear.
  EXPECT_EQ(itemText("KovaltKey", "frank"), text);
}

TEST_F(KovaltSecurityManagerTest, KeychainFailuresAnswerNo) {
  // A keychain whose folder cannot be made: every call answers errSecNotAvailable.
  std::ofstream(env.home() / "blocked") << "a file where the folder should be";
  KovaltSecurityManager manager(std::string("alice"), std::make_shared<FileKeychain>(env.home() / "blocked" / "Keychains"));
  EXPECT_FALSE(manager.isKeyChainFullyPopulated());
  EXPECT_TRUE(logs->contains("Error getting DPK doc from keychain, SecItemCopyMatching returned: -25291"));
  EXPECT_FALSE(manager.generateAndStoreDpkUsingPassword("pw", kSalt));
  EXPECT_TRUE(logs->contains("Unable to store Doc in keychain, SecItemAdd returned: -25291"));
  EXPECT_FALSE(manager.clearKeyChain());
  // The delete failure is logged with the same leading text as the read failure, naming
  // SecItemDelete.
  EXPECT_TRUE(logs->contains("Error getting DPK doc from keychain, SecItemDelete returned: -25291"));
  EXPECT_EQ(manager.getDPK("pw"), std::nullopt);
}

}  // namespace
}  // namespace qv::test
