// The keychain's item rules: matching, identity, return shapes, protection and the passcode.

#include "SecurityTestSupport.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Starts from a generic-password class and then copies every key of the given query over it, so a
// kSecClass in the query wins. For example, {account: "bob"} becomes {class: generic password,
// account: "bob"}.
Value withClass(Value query) {
  Value q = Value{{kSecClass, kSecClassGenericPassword}};
  for (auto& [k, v] : query.items()) q[k] = v;
  return q;
}

// Each test gets its own temporary folder, a scripted authenticator with no answers queued and a
// keychain opened on that folder. No passcode is set, so protected and passcode-only items cannot
// be added here.
class KeychainTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside SetUp stops the test before its body runs if the keychain failed to open.
  void SetUp() override {
    auth = std::make_shared<ScriptedAuthenticator>();
    keychain = makeKeychain(folder.path(), auth);
    ASSERT_TRUE(keychain->isOpen());
  }

  // Three plain items: two accounts of one service, and a third in another service and access group.
  void addPlainItems() {
    // Only alice in "svc" carries a generic attribute and a label. The searches by generic value
    // and by a missing label depend on bob lacking both.
    Value a = genericItem("svc", "alice", "a-secret");
    a[kSecAttrGeneric] = "gen-a";
    a[kSecAttrLabel] = "L1";
    ASSERT_EQ(keychain->add(a, nullptr), errSecSuccess);
    // Bob is added after alice. The default match limit and the creation-order array depend on
    // this order.
    ASSERT_EQ(keychain->add(genericItem("svc", "bob", "b-secret"), nullptr), errSecSuccess);
    // Same account as the first item but a different service and access group. A search by account
    // alone therefore spans services.
    Value c = genericItem("other", "alice", "c-secret");
    c[kSecAttrAccessGroup] = "grp";
    ASSERT_EQ(keychain->add(c, nullptr), errSecSuccess);
  }

  // Any non-success status becomes nullopt, so a missing item and one refused without a prompt
  // read the same. UIFail keeps a protected item from ever prompting here.
  std::optional<std::string> read(const std::string& service, const std::string& account) {
    Value out;
    Value q = withClass({{kSecAttrService, service}, {kSecAttrAccount, account}, {kSecReturnData, true},
                         {kSecUseAuthenticationUI, kSecUseAuthenticationUIFail}});
    if (keychain->copyMatching(q, &out) != errSecSuccess) return std::nullopt;
    return keychainDataText(out);
  }

  // Members are destroyed in reverse order: the keychain first, then the authenticator, and the
  // folder last. The keychain's files therefore outlive the keychain.
  TemporaryFolder folder;
  std::shared_ptr<ScriptedAuthenticator> auth;
  std::shared_ptr<FileKeychain> keychain;
};

// Holds one search: the query, the expected status and the expected value written to the output.
struct SearchCase {
  const char* name;
  Value query;  // kSecClass is added unless the case is about it
  OSStatus status;
  Value result;
  // False only for the case that tests a query without any class.
  bool addClass = true;
};

TEST_F(KeychainTest, SearchesFollowTheMatchingAndReturnRules) {
  addPlainItems();
  // What bob's attributes come back as. There is no label or generic, since bob was added without
  // them, and the access level is "when unlocked".
  const Value attrsBob = {{kSecAttrService, "svc"}, {kSecAttrAccount, "bob"}, {kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked}};
  const Value attrsAliceWithData = {{kSecAttrService, "svc"},  {kSecAttrAccount, "alice"},
                                    {kSecAttrGeneric, "gen-a"}, {kSecAttrLabel, "L1"},
                                    {kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked},
                                    {kSecValueData, keychainData("a-secret")}};
  const Value attrsOther = {{kSecAttrService, "other"}, {kSecAttrAccount, "alice"}, {kSecAttrAccessGroup, "grp"},
                            {kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked}};
  const Value attrsAlice = {{kSecAttrService, "svc"}, {kSecAttrAccount, "alice"}, {kSecAttrGeneric, "gen-a"},
                            {kSecAttrLabel, "L1"}, {kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked}};
  // Failing searches must leave the output untouched. The sentinel is both the starting value and
  // the expected result for every failing case.
  const Value sentinel = "untouched";

  // Without a match limit, the oldest match is returned (alice before bob). With limit all, an
  // array comes back in creation order. Asking for both attributes and data merges kSecValueData
  // into the attribute dictionary. Asking for nothing succeeds with null. kSecValueData in a query
  // is ignored rather than matched. An empty label does not match an item without one. Unknown
  // keys, wrongly typed values, a bad limit, a non-boolean return flag or a missing class all give
  // errSecParam.
  const std::vector<SearchCase> cases = {
      {"data of one item", {{kSecAttrService, "svc"}, {kSecAttrAccount, "alice"}, {kSecReturnData, true}}, errSecSuccess,
       keychainData("a-secret")},
      {"limit one takes the oldest", {{kSecAttrService, "svc"}, {kSecReturnData, true}}, errSecSuccess,
       keychainData("a-secret")},
      {"limit all in creation order",
       {{kSecAttrService, "svc"}, {kSecReturnData, true}, {kSecMatchLimit, kSecMatchLimitAll}}, errSecSuccess,
       Value::array({keychainData("a-secret"), keychainData("b-secret")})},
      {"attributes only", {{kSecAttrService, "svc"}, {kSecAttrAccount, "bob"}, {kSecReturnAttributes, true}},
       errSecSuccess, attrsBob},
      {"attributes with data",
       {{kSecAttrService, "svc"}, {kSecAttrAccount, "alice"}, {kSecReturnAttributes, true}, {kSecReturnData, true}},
       errSecSuccess, attrsAliceWithData},
      {"nothing asked for gives null", {{kSecAttrService, "svc"}, {kSecAttrAccount, "alice"}}, errSecSuccess, nullptr},
      {"by generic attribute", {{kSecAttrGeneric, "gen-a"}, {kSecReturnData, true}}, errSecSuccess,
       keychainData("a-secret")},
      {"by access group", {{kSecAttrAccessGroup, "grp"}, {kSecReturnData, true}}, errSecSuccess, keychainData("c-secret")},
      {"account across services",
       {{kSecAttrAccount, "alice"}, {kSecReturnAttributes, true}, {kSecMatchLimit, kSecMatchLimitAll}}, errSecSuccess,
       Value::array({attrsAlice, attrsOther})},
      {"value data is no criterion",
       {{kSecAttrService, "svc"}, {kSecAttrAccount, "alice"}, {kSecValueData, keychainData("zzz")}, {kSecReturnData, true}},
       errSecSuccess, keychainData("a-secret")},
      {"no such account", {{kSecAttrService, "svc"}, {kSecAttrAccount, "carol"}, {kSecReturnData, true}},
       errSecItemNotFound, sentinel},
      {"attribute the item lacks", {{kSecAttrService, "svc"}, {kSecAttrLabel, "L2"}}, errSecItemNotFound, sentinel},
      {"empty text does not match a missing attribute", {{kSecAttrAccount, "bob"}, {kSecAttrLabel, ""}},
       errSecItemNotFound, sentinel},
      {"unknown key", {{kSecAttrService, "svc"}, {"colour", "red"}}, errSecParam, sentinel},
      {"attribute of the wrong kind", {{kSecAttrService, 7}}, errSecParam, sentinel},
      {"bad match limit", {{kSecAttrService, "svc"}, {kSecMatchLimit, "two"}}, errSecParam, sentinel},
      {"return flag not a boolean", {{kSecAttrService, "svc"}, {kSecReturnData, "yes"}}, errSecParam, sentinel},
      {"no class", {{kSecAttrService, "svc"}, {kSecReturnData, true}}, errSecParam, sentinel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for every case so that a failed search is shown to have written nothing.
    Value out = sentinel;
    // The class is added unless the case is about its absence.
    EXPECT_EQ(keychain->copyMatching(c.addClass ? withClass(c.query) : c.query, &out), c.status);
    EXPECT_EQ(out, c.result);
  }
}

TEST_F(KeychainTest, AddKeepsOneItemPerServiceAccountAndGroup) {
  addPlainItems();
  struct AddCase {
    const char* name;
    Value item;
    OSStatus status;
  };
  // Same service and account as alice, but in group "g2". The pair plus the group forms the
  // identity, so this is not a duplicate.
  Value inOtherGroup = genericItem("svc", "alice", "g2");
  inOtherGroup[kSecAttrAccessGroup] = "g2";
  // The secret is given as text instead of data, which add refuses with errSecParam.
  Value textValue = genericItem("svc", "dave", "x");
  textValue[kSecValueData] = "x";
  // An item may carry either an access level or an access control, not both.
  Value bothProtections = genericItem("svc", "erin", "x");
  bothProtections[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlock;
  bothProtections[kSecAttrAccessControl] = *makeAccessControl(kSecAttrAccessibleWhenUnlocked, 0, nullptr);
  // Any class other than generic password is refused.
  Value wrongClass = genericItem("svc", "fay", "x");
  wrongClass[kSecClass] = "internetPassword";
  // Passcode-only access needs a passcode, and the fixture sets none, so errSecNotAvailable is
  // expected.
  Value passcodeClass = genericItem("svc", "gus", "x");
  passcodeClass[kSecAttrAccessible] = kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly;

  const std::vector<AddCase> cases = {
      {"same service and account", genericItem("svc", "alice", "other"), errSecDuplicateItem},
      {"same pair in another access group", inOtherGroup, errSecSuccess},
      {"value given as text", textValue, errSecParam},
      {"accessible and access control together", bothProtections, errSecParam},
      {"another class", wrongClass, errSecParam},
      {"protected item without a passcode", protectedItem("svc", "hal", "x"), errSecNotAvailable},
      {"passcode class without a passcode", passcodeClass, errSecNotAvailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keychain->add(c.item, nullptr), c.status);
  }
  EXPECT_EQ(read("svc", "alice"), "a-secret");  // the duplicate add changed nothing
  // Each refused add left no item behind under its account.
  for (const char* account : {"dave", "erin", "hal", "gus"}) EXPECT_EQ(read("svc", account), std::nullopt) << account;
}

// With kSecReturnAttributes in the added item, add writes the stored attributes to the output.
// That result holds service, account and access level but not the return flag itself.
TEST_F(KeychainTest, AddCanReturnWhatItStored) {
  Value item = genericItem("svc", "ann", "v");
  item[kSecReturnAttributes] = true;
  Value out;
  ASSERT_EQ(keychain->add(item, &out), errSecSuccess);
  EXPECT_EQ(out, (Value{{kSecAttrService, "svc"}, {kSecAttrAccount, "ann"}, {kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked}}));
}

TEST_F(KeychainTest, UpdateChangesEveryMatchAndRefusesCollisions) {
  addPlainItems();
  // Only the secret changes. Alice keeps her label and generic value.
  EXPECT_EQ(keychain->update(withClass({{kSecAttrService, "svc"}, {kSecAttrAccount, "alice"}}),
                             {{kSecValueData, keychainData("new")}}),
            errSecSuccess);
  EXPECT_EQ(read("svc", "alice"), "new");

  // Match limit is ignored: both items of the service get the label.
  EXPECT_EQ(keychain->update(withClass({{kSecAttrService, "svc"}, {kSecMatchLimit, kSecMatchLimitOne}}),
                             {{kSecAttrLabel, "both"}}),
            errSecSuccess);
  // Both "svc" items now carry the label "both", while the "other" item does not. A limit-all
  // search by that label therefore returns exactly two.
  Value labels;
  ASSERT_EQ(keychain->copyMatching(withClass({{kSecAttrLabel, "both"}, {kSecMatchLimit, kSecMatchLimitAll},
                                              {kSecReturnAttributes, true}}),
                                   &labels),
            errSecSuccess);
  EXPECT_EQ(labels.size(), 2u);

  // Renaming bob to alice in "svc" would collide with the existing svc/alice pair. The update is
  // refused and both items keep their secrets.
  EXPECT_EQ(keychain->update(withClass({{kSecAttrAccount, "bob"}}), {{kSecAttrAccount, "alice"}}), errSecDuplicateItem);
  EXPECT_EQ(read("svc", "bob"), "b-secret");
  EXPECT_EQ(read("svc", "alice"), "new");

  // An update whose query matches nothing gives errSecItemNotFound.
  EXPECT_EQ(keychain->update(withClass({{kSecAttrAccount, "carol"}}), {{kSecAttrLabel, "x"}}), errSecItemNotFound);
  // The class cannot be changed. Text data and passcode-only access are also rejected by update,
  // with errSecParam rather than add's errSecNotAvailable.
  EXPECT_EQ(keychain->update(withClass({{kSecAttrAccount, "bob"}}), {{kSecClass, kSecClassGenericPassword}}), errSecParam);
  EXPECT_EQ(keychain->update(withClass({{kSecAttrAccount, "bob"}}), {{kSecValueData, "text"}}), errSecParam);
  EXPECT_EQ(keychain->update(withClass({{kSecAttrAccount, "bob"}}),
                             {{kSecAttrAccessible, kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly}}),
            errSecParam);
}

TEST_F(KeychainTest, RemoveDeletesEveryMatch) {
  addPlainItems();
  // The match limit is ignored, as with update: both "svc" items go and the "other" item stays.
  EXPECT_EQ(keychain->remove(withClass({{kSecAttrService, "svc"}, {kSecMatchLimit, kSecMatchLimitOne}})), errSecSuccess);
  EXPECT_EQ(read("svc", "alice"), std::nullopt);
  EXPECT_EQ(read("svc", "bob"), std::nullopt);
  EXPECT_EQ(read("other", "alice"), "c-secret");
  EXPECT_EQ(keychain->remove(withClass({{kSecAttrService, "svc"}})), errSecItemNotFound);
  // Without a class the query is refused with errSecParam, even though an item would match.
  EXPECT_EQ(keychain->remove(Value{{kSecAttrService, "other"}}), errSecParam);
}

// --- Protected items ----------------------------------------------------------------------------

class ProtectedItemTest : public KeychainTest {
 protected:
  // The current passcode is nullopt because none is set yet. The protected item can only be added
  // after the passcode exists.
  void SetUp() override {
    KeychainTest::SetUp();
    ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
    ASSERT_EQ(keychain->add(protectedItem("com.example.secrets", "rep", "portal-password"), nullptr), errSecSuccess);
  }

  // The query asks for the protected item's data with the prompt text "Sign In". The ui argument
  // chooses whether prompting is allowed, forbidden or skipped, and prompting is allowed by
  // default.
  Value secretQuery(const char* ui = kSecUseAuthenticationUIAllow) {
    return withClass({{kSecAttrService, "com.example.secrets"}, {kSecAttrAccount, "rep"}, {kSecReturnData, true},
                      {kSecUseOperationPrompt, "Sign In"}, {kSecUseAuthenticationUI, ui}});
  }
};

TEST_F(ProtectedItemTest, ReadingAsksTheOwnerAsTheQueryAllows) {
  struct PromptCase {
    const char* name;
    std::vector<AuthenticationAnswer> script;
    const char* ui;
    OSStatus status;
    // The number of prompts the authenticator should have seen.
    std::size_t requests;
  };
  using A = AuthenticationAnswer;
  // There are at most three attempts, so the fourth answer in "wrong three times" is never used.
  // An empty script still counts one request and then gives errSecInteractionNotAllowed. Fail mode
  // never asks. Skip mode hides the protected item, so it is reported as not found without a
  // prompt.
  const std::vector<PromptCase> cases = {
      {"right passcode", {A::entered("2468")}, kSecUseAuthenticationUIAllow, errSecSuccess, 1},
      {"wrong, then right", {A::entered("1111"), A::entered("2468")}, kSecUseAuthenticationUIAllow, errSecSuccess, 2},
      {"wrong three times", {A::entered("1"), A::entered("2"), A::entered("3"), A::entered("2468")},
       kSecUseAuthenticationUIAllow, errSecAuthFailed, 3},
      {"cancelled", {A::cancelled()}, kSecUseAuthenticationUIAllow, errSecUserCanceled, 1},
      {"nobody to ask", {}, kSecUseAuthenticationUIAllow, errSecInteractionNotAllowed, 1},
      {"prompt forbidden", {A::entered("2468")}, kSecUseAuthenticationUIFail, errSecInteractionNotAllowed, 0},
      {"protected items skipped", {A::entered("2468")}, kSecUseAuthenticationUISkip, errSecItemNotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh authenticator and keychain per case start the request count at zero. Reopening the
    // same folder keeps the passcode and the item from SetUp.
    auth = std::make_shared<ScriptedAuthenticator>(c.script);
    keychain = makeKeychain(folder.path(), auth);
    Value out = "untouched";
    EXPECT_EQ(keychain->copyMatching(secretQuery(c.ui), &out), c.status);
    // The output is written only when the read succeeds.
    EXPECT_EQ(out, c.status == errSecSuccess ? keychainData("portal-password") : Value("untouched"));
    auto requests = auth->requests();
    ASSERT_EQ(requests.size(), c.requests);
    // Every request carries the query's prompt text, a 1-based attempt number and the limit of
    // three attempts.
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].reason, "Sign In");
      EXPECT_EQ(requests[i].attempt, static_cast<int>(i + 1));
      EXPECT_EQ(requests[i].attempts, 3);
    }
  }
}

TEST_F(ProtectedItemTest, AProtectedItemIsFoundButNotReadWithoutAPrompt) {
  // The credential store's presence check: no data asked for, prompts forbidden.
  Value check = withClass({{kSecAttrService, "com.example.secrets"}, {kSecAttrAccount, "rep"},
                           {kSecUseAuthenticationUI, kSecUseAuthenticationUIFail}});
  // The item is found but cannot be opened without a prompt, which gives
  // errSecInteractionNotAllowed. A missing item gives errSecItemNotFound instead, so the two
  // results tell presence apart without asking anyone.
  EXPECT_EQ(keychain->copyMatching(check, nullptr), errSecInteractionNotAllowed);
  check[kSecAttrAccount] = "nobody";
  EXPECT_EQ(keychain->copyMatching(check, nullptr), errSecItemNotFound);
  EXPECT_TRUE(auth->requests().empty());
}

TEST_F(ProtectedItemTest, NoInstalledAuthenticatorMeansNotInteractive) {
  keychain = makeKeychain(folder.path(), nullptr);  // falls back to Authenticator::current(), none installed
  ASSERT_EQ(Authenticator::current(), nullptr);
  EXPECT_EQ(keychain->copyMatching(secretQuery(), nullptr), errSecInteractionNotAllowed);
  EXPECT_EQ(keychain->authenticateOwner("Sign In"), PasscodeOutcome::NotInteractive);
}

TEST_F(ProtectedItemTest, UpdatingAndDeletingDoNotAsk) {
  // Replacing a protected item's data needs no prompt.
  EXPECT_EQ(keychain->update(withClass({{kSecAttrService, "com.example.secrets"}}), {{kSecValueData, keychainData("v2")}}),
            errSecSuccess);
  EXPECT_TRUE(auth->requests().empty());
  // This queues the one answer consumed by the read below. The final count of 1 shows that remove
  // asked nothing.
  auth->enter("2468");
  Value out;
  ASSERT_EQ(keychain->copyMatching(secretQuery(), &out), errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "v2");
  EXPECT_EQ(keychain->remove(withClass({{kSecAttrService, "com.example.secrets"}})), errSecSuccess);
  EXPECT_EQ(auth->requests().size(), 1u);
}

TEST_F(ProtectedItemTest, DuplicateProtectedAddIsRefused) {
  EXPECT_EQ(keychain->add(protectedItem("com.example.secrets", "rep", "other"), nullptr), errSecDuplicateItem);
}

TEST_F(ProtectedItemTest, ChangingThePasscodeKeepsItemsUnderTheNewOne) {
  // A wrong current passcode, a nullopt current passcode while one is set, and a new passcode that
  // is too short ("12") are each refused before the real change.
  EXPECT_EQ(keychain->setPasscode(std::string("0000"), "13579"), PasscodeOutcome::WrongPasscode);
  EXPECT_EQ(keychain->setPasscode(std::nullopt, "13579"), PasscodeOutcome::AlreadySet);
  EXPECT_EQ(keychain->setPasscode(std::string("2468"), "12"), PasscodeOutcome::InvalidPasscode);
  ASSERT_EQ(keychain->setPasscode(std::string("2468"), "13579"), PasscodeOutcome::Succeeded);

  // Three old-passcode answers use up all three attempts, which gives errSecAuthFailed. The item
  // then opens with the new passcode, so its protection moved to the new one.
  auth->push(AuthenticationAnswer::entered("2468"));
  auth->push(AuthenticationAnswer::entered("2468"));
  auth->push(AuthenticationAnswer::entered("2468"));
  EXPECT_EQ(keychain->copyMatching(secretQuery(), nullptr), errSecAuthFailed);
  auth->enter("13579");
  Value out;
  ASSERT_EQ(keychain->copyMatching(secretQuery(), &out), errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "portal-password");
}

TEST_F(ProtectedItemTest, RemovingThePasscodeDeletesWhatNeedsIt) {
  Value passcodeClass = genericItem("svc", "w", "needs a passcode");
  passcodeClass[kSecAttrAccessible] = kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly;
  ASSERT_EQ(keychain->add(passcodeClass, nullptr), errSecSuccess);
  ASSERT_EQ(keychain->add(genericItem("svc", "plain", "stays"), nullptr), errSecSuccess);

  // Starts at -1 to show that removePasscode writes the count even when it fails.
  int deleted = -1;
  EXPECT_EQ(keychain->removePasscode("9999", &deleted), PasscodeOutcome::WrongPasscode);
  EXPECT_EQ(deleted, 0);
  // The protected item is still there: it is found but locked, not missing.
  EXPECT_EQ(keychain->copyMatching(secretQuery(kSecUseAuthenticationUIFail), nullptr), errSecInteractionNotAllowed);

  ASSERT_EQ(keychain->removePasscode("2468", &deleted), PasscodeOutcome::Succeeded);
  // Two items are deleted: the protected item from SetUp and the passcode-only item "w". The plain
  // item is kept.
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(keychain->hasPasscode());
  EXPECT_EQ(keychain->copyMatching(secretQuery(kSecUseAuthenticationUIFail), nullptr), errSecItemNotFound);
  EXPECT_EQ(read("svc", "w"), std::nullopt);
  EXPECT_EQ(read("svc", "plain"), "stays");
  // Once the passcode is gone, protected items can no longer be added, and further passcode
  // operations report NotSet.
  EXPECT_EQ(keychain->add(protectedItem("com.example.secrets", "rep", "again"), nullptr), errSecNotAvailable);
  EXPECT_EQ(keychain->removePasscode("2468", nullptr), PasscodeOutcome::NotSet);
  EXPECT_EQ(keychain->setPasscode(std::string("2468"), "24680"), PasscodeOutcome::NotSet);
}

TEST_F(ProtectedItemTest, AuthenticateOwnerVerifiesThePasscode) {
  auth->enter("2468");
  // Succeeded and Cancelled each take one prompt. NotSet is returned without asking, so exactly
  // two requests are made.
  EXPECT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::Succeeded);
  auth->cancel();
  EXPECT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::Cancelled);
  ASSERT_EQ(keychain->removePasscode("2468", nullptr), PasscodeOutcome::Succeeded);
  EXPECT_EQ(keychain->authenticateOwner("Unlock"), PasscodeOutcome::NotSet);
  EXPECT_EQ(auth->requests().size(), 2u);
}

TEST_F(ProtectedItemTest, ItemsAndPasscodeSurviveANewInstance) {
  ASSERT_EQ(keychain->add(genericItem("svc", "plain", "kept"), nullptr), errSecSuccess);
  // Releases the fixture's reference before a second instance opens the same folder.
  keychain.reset();
  auto again = makeKeychain(folder.path(), auth);
  ASSERT_TRUE(again->isOpen());
  EXPECT_TRUE(again->hasPasscode());
  Value out;
  // The plain item reads without any prompt, while the protected one still needs passcode 2468.
  ASSERT_EQ(again->copyMatching(withClass({{kSecAttrAccount, "plain"}, {kSecReturnData, true}}), &out), errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "kept");
  auth->enter("2468");
  ASSERT_EQ(again->copyMatching(secretQuery(), &out), errSecSuccess);
  EXPECT_EQ(keychainDataText(out), "portal-password");
}

TEST(PasscodeRulesTest, LengthAndControlCharacters) {
  // Passcodes are accepted from 4 to 128 characters. A newline is refused, and non-ASCII letters
  // are allowed.
  EXPECT_FALSE(PasscodeRules::isAcceptable("123"));
  EXPECT_TRUE(PasscodeRules::isAcceptable("1234"));
  EXPECT_TRUE(PasscodeRules::isAcceptable(std::string(128, 'x')));
  EXPECT_FALSE(PasscodeRules::isAcceptable(std::string(129, 'x')));
  EXPECT_FALSE(PasscodeRules::isAcceptable("12\n34"));
  EXPECT_TRUE(PasscodeRules::isAcceptable("pässwörd"));
}

}  // namespace
}  // namespace qv::test
