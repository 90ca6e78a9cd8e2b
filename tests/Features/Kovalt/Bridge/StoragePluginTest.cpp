// The store plug-in driven as the web content drives it: every action with its answers, the store
// that is not open, the options of provision, the exception path and the rules for failures that
// come without an error record.

#include "Features/Kovalt/Bridge/StoragePlugin.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Security/KovaltSecurityManagerInternal.h"
#include "platform/security/KeychainAttributes.h"
#include "tests/Features/Kovalt/Bridge/StoragePluginFixture.h"
#include "tests/Features/Kovalt/SharedStoreEnvironment.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Views of a message, for answers whose exact form is not the point.
Value ids(const Value& rows) {
  // Reduces each row to its _id, so a step can check which documents came back, and in what order,
  // without spelling out their content.
  Value out = Value::array();
  for (const auto& row : rows) out.push_back(row["_id"]);
  return out;
}
// Drops each file entry's size, so a step compares only the names and encryption flags.
Value withoutSizes(const Value& files) {
  Value out = files;
  for (auto& file : out) file.erase("size");
  return out;
}

// One call and its expected answer. The message is parsed as JSON and compared with the answer's
// message, after `view` has been applied when one is set.
struct Step {
  const char* name;
  const char* action;
  const char* arguments;  // JSON
  int status;
  const char* message;  // JSON
  // An optional projection of the answer's message before comparison; when null, the whole message
  // is compared.
  Value (*view)(const Value&) = nullptr;
};

// Initialised at namespace scope, so registerOnce runs once for the whole test program; the test
// below only reads the result.
SharedStoreEnvironment* const sharedStore = SharedStoreEnvironment::registerOnce();

// Without a facade of its own (as the app registers it) the plug-in works on the process's store, on
// the environment that store was set up with: the file goes to that Documents folder and the key
// record to that keychain.
TEST(StoragePluginSharedStore, WithoutAFacadeThePluginWorksOnTheProcesssStore) {
  // Every check below looks in this environment's folders and keychain, so nothing can be checked
  // without it.
  ASSERT_TRUE(sharedStore->setUp);
  const TestEnvironment& app = *sharedStore->app;
  ScopedLogCapture logs;
  PluginHarness shell;
  // Built without options, unlike the fixture's plug-in, so it has no facade of its own.
  shell.addPlugin("StoragePlugin", [] { return std::static_pointer_cast<Plugin>(std::make_shared<StoragePlugin>()); });
  const Step steps[] = {
      {"a new table", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw one"}])", 1, "0"},
      {"added", "store", R"(["people", [{"name": "ann"}], {}])", 1, "1"},
      {"closed", "closeDatabase", "[]", 1, "0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::vector<PluginResult> answers = shell.call("StoragePlugin", step.action, json(step.arguments));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front().statusCode(), step.status) << answers.front().message().dump();
    EXPECT_EQ(answers.front().message(), json(step.message));
  }
  // The default user's file, kovalt.sqlite, lies in the app environment's own Documents folder.
  EXPECT_TRUE(fs::is_regular_file(app.documents() / "hrkovalt" / "kovalt.sqlite"));
  EXPECT_TRUE(KovaltSecurityManager(std::string("kovalt"), app.keychainPointer()).isKeyChainFullyPopulated());
  // Opening the store also records its version under "KovaltVersion" in that environment's
  // defaults.
  EXPECT_EQ(app.defaults().stringForKey("KovaltVersion"), "2.0");
}

// Plays steps in order on one store, each checked as it is answered.
class StoragePluginActions : public StoragePluginTest {
 protected:
  // Every step is one shell call. A failed expectation does not stop the run, so later steps still
  // run on whatever state earlier steps left.
  void play(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.name) + " (" + step.action + ")");
      const PluginResult answer = call(step.action, step.arguments);
      EXPECT_EQ(answer.statusCode(), step.status) << answer.message().dump();
      // No action keeps its callback: each call gets exactly one final answer.
      EXPECT_FALSE(answer.keepCallback());
      const Value shown = step.view ? step.view(answer.message()) : answer.message();
      EXPECT_EQ(shown, json(step.message)) << answer.message().dump();
    }
  }
};

// The steps share one store and build on one another. Three documents are added, two of them
// dirty. Counts, finds and dirty lists are checked against them. One transaction is rolled back
// and another committed. The password is changed, the table cleared and dropped, and the store
// reopened with the new password before everything is destroyed. Reordering or removing a step
// changes the ids and counts that later steps expect.
TEST_F(StoragePluginActions, EveryActionAnswersThroughTheShell) {
  // Ids follow insertion order: ann 1, bob 2, cid 3. So age above 35 gives [2, 3] (bob 40, cid
  // 50), and sorting by age descending with limit 2 gives cid then bob, [3, 2].
  play({
      {"a new table", "provision",
       R"(["people", {"name": "string", "age": "integer"}, {"collectionPassword": "pw one", "syncPolicy": 2}])", 1, "0"},
      {"the name is open already", "provision", R"(["people", {"name": "string", "age": "integer"}, {"syncPolicy": 2}])",
       1, "1"},
      {"the user's key record exists", "isKeyGenRequired", R"(["kovalt"])", 1, "1"},
      {"no key record", "isKeyGenRequired", R"(["nobody"])", 1, "0"},
      {"added dirty", "store", R"(["people", [{"name": "ann", "age": 30}, {"name": "bob", "age": 40}], {"isAdd": true}])",
       1, "2"},
      {"added clean", "store", R"(["people", [{"name": "cid", "age": 50}], {}])", 1, "1"},
      {"not a document", "store", R"(["people", [7], {}])", 9, "-20"},
      {"count all", "count", R"(["people", {}, {}])", 1, "3"},
      {"count exact", "count", R"(["people", {"name": "ann"}, {"exact": true}])", 1, "1"},
      {"count fuzzy", "count", R"(["people", {"name": "b"}, {}])", 1, "1"},
      {"count on a field that is no search field", "count", R"(["people", {"colour": "red"}, {}])", 9, "22"},
      {"dirty count", "localCount", R"(["people"])", 1, "2"},
      {"find merges repeats", "find", R"(["people", [{"name": "ann"}, {"name": "ann"}, {"name": "bob"}], {"exact": true}])",
       1, R"([{"_id": 1, "json": {"name": "ann", "age": 30}}, {"_id": 2, "json": {"name": "bob", "age": 40}}])"},
      {"find keeps the order of first appearance", "find", R"(["people", [{"name": "cid"}, {"name": ""}], {}])", 1,
       "[3, 1, 2]", ids},
      {"find with a limit per query", "find", R"(["people", [{"name": ""}, {"name": "cid"}], {"limit": 1}])", 1, "[1, 3]",
       ids},
      {"find with nothing to look for", "find", R"(["people", [], {}])", 1, "[]"},
      {"find stops at a failing query", "find", R"(["people", [{"name": "ann"}, {"colour": "red"}], {}])", 9, "22"},
      {"find by id keeps repeats", "findById", R"(["people", [2, 2, 99, 1]])", 1, "[2, 2, 1]", ids},
      {"advanced: a key holding an operator name", "advancedFind", R"(["people", [{"greaterThanValue": [{"age": 35}]}], {}])",
       1, "[2, 3]", ids},
      {"advanced: a key holding two names sets the one tried first", "advancedFind",
       R"(["people", [{"greaterThan like": [{"name": "b"}]}], {}])", 1, "[2]", ids},
      {"advanced: two lists in one part", "advancedFind",
       R"(["people", [{"lessThan": [{"age": 45}], "like": [{"name": "b"}]}], {}])", 1, "[2]", ids},
      {"advanced: parts are alternatives", "advancedFind",
       R"(["people", [{"equal": [{"name": "ann"}]}, {"equal": [{"name": "cid"}]}], {}])", 1, "[1, 3]", ids},
      {"advanced: an equal holding a dictionary queries no part", "advancedFind",
       R"(["people", [{"equal": {"name": "ann"}}], {}])", 1, "[1, 2, 3]", ids},
      {"advanced: a key naming no operator makes an empty part", "advancedFind", R"(["people", [{"anything": []}], {}])",
       1, "[1, 2, 3]", ids},
      {"advanced: sort and limit", "advancedFind",
       R"(["people", [{"greaterThan": [{"age": 0}]}], {"sort": [{"age": "DESC"}], "limit": 2}])", 1, "[3, 2]", ids},
      {"advanced: a filter", "advancedFind",
       R"(["people", [{"equal": [{"name": "bob"}]}], {"filter": ["name", "json"]}])", 1,
       R"([{"name": "bob", "json": {"name": "bob", "age": 40}}])"},
      {"dirty", "isDirty", R"(["people", {"_id": 1}])", 1, "1"},
      {"clean", "isDirty", R"(["people", {"_id": "3"}])", 1, "0"},
      {"the dirty list", "allDirty", R"(["people", []])", 1, "[1, 2]", ids},
      {"the dirty list of some documents", "allDirty", R"(["people", [{"_id": 2}, {"_id": 3}]])", 1, "[2]", ids},
      {"marked clean", "markClean", R"(["people", [{"_id": 1, "_operation": "add"}]])", 1, "1"},
      {"one marked, one failed: a failure", "markClean",
       R"(["people", [{"_id": 2, "_operation": "add"}, {"_id": "none"}]])", 9, "15"},
      {"replaced", "replace", R"(["people", [{"_id": 2, "json": {"name": "bobby", "age": 41}}], {}])", 1, "1"},
      {"refreshed: replaced without marking", "replace",
       R"(["people", [{"_id": 3, "json": {"name": "cid", "age": 51}}], {"isRefresh": true}])", 1, "1"},
      {"replace answers the documents that failed", "replace", R"(["people", [{"_id": "x", "json": {"name": "x"}}], {}])", 9,
       R"([{"_id": "x", "json": {"name": "x"}}])"},
      {"a document without content fails before it is tried", "replace", R"(["people", [{"_id": 2}], {}])", 9, "[]"},
      {"the dirty list after replacing", "allDirty", R"(["people", []])", 1, "[2]", ids},
      {"changed by a criterion", "change",
       R"(["people", [{"name": "ann", "age": 31}], {"replaceCriteria": ["name"], "markDirty": true}])", 1, "1"},
      {"added by change", "change", R"(["people", [{"name": "dan", "age": 20}], {"replaceCriteria": ["name"], "addNew": true}])",
       1, "1"},
      {"nothing to change", "change", R"(["people", [{"name": "eve"}], {"replaceCriteria": ["name"]}])", 1, "0"},
      {"removed exactly", "remove", R"(["people", [{"name": "dan"}], {"exact": true, "isErase": true}])", 1, "1"},
      {"remove answers the queries that failed", "remove", R"(["people", [{"colour": "red"}, {"name": "cid"}], {"exact": true}])",
       9, R"([{"colour": "red"}])"},
      {"what remains", "count", R"(["people", {}, {}])", 1, "2"},
      {"a transaction starts", "startTransaction", "[]", 1, "0"},
      {"one at a time", "startTransaction", "[]", 9, "-41"},
      {"stored inside it", "store", R"(["people", [{"name": "fay", "age": 60}], {}])", 1, "1"},
      {"rolled back", "rollbackTransaction", "[]", 1, "0"},
      {"nothing to commit", "commitTransaction", "[]", 9, "-42"},
      {"nothing to roll back", "rollbackTransaction", "[]", 9, "-42"},
      {"the roll-back took the document", "count", R"(["people", {"name": "fay"}, {"exact": true}])", 1, "0"},
      {"another transaction", "startTransaction", "[]", 1, "0"},
      {"stored inside it", "store", R"(["people", [{"name": "gus", "age": 70}], {}])", 1, "1"},
      {"committed", "commitTransaction", "[]", 1, "0"},
      {"the commit kept the document", "count", R"(["people", {"name": "gus"}, {"exact": true}])", 1, "1"},
      {"the store file", "fileInfo", "[]", 1, R"([{"name": "kovalt", "isEncrypted": true}])", withoutSizes},
      {"encrypted", "_isStoreEncrypted", "[]", 1, "1"},
      {"sync without a policy does nothing", "sync", R"(["people"])", 1, "0"},
      {"a wrong old password", "changePassword", R"(["pw wrong", "pw two", "kovalt"])", 9, "24"},
      {"the password changed", "changePassword", R"(["pw one", "pw two", "kovalt"])", 1, "0"},
      {"cleared", "clear", R"(["people"])", 1, "0"},
      {"nothing left", "count", R"(["people", {}, {}])", 1, "0"},
      {"dropped", "dropTable", R"(["people"])", 1, "0"},
      {"a dropped collection is not open", "count", R"(["people", {}, {}])", 9, "-50"},
      {"closed", "closeDatabase", "[]", 1, "0"},
      {"the new password opens the store", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw two"}])",
       1, "0"},
      {"the old one no longer does", "provision", R"(["other", {"name": "string"}, {"collectionPassword": "pw one"}])",
       9, "-3"},
      {"closed again", "closeDatabase", "[]", 1, "0"},
      {"every user's store destroyed", "destroyDbFileAndKeychain", "[null]", 1, "0"},
      {"the key record went with it", "isKeyGenRequired", R"(["kovalt"])", 1, "0"},
      {"no files left", "fileInfo", "[]", 1, "[]"},
  });
}

// With "other" open the store exists, so each action on "people" tests the missing collection name
// alone, expecting status 9 and -50.
TEST_F(StoragePluginActions, EveryActionOnAStoreThatIsNotOpenAnswersNotOpen) {
  // One collection of another name is open, so the store itself is there: only the name is missing.
  play({{"another collection", "provision", R"(["other", {"name": "string"}, {"collectionPassword": "pw"}])", 1, "0"}});
  const char* const namedActions[][2] = {
      {"store", R"(["people", [{"name": "ann"}], {}])"},
      {"advancedFind", R"(["people", [], {}])"},
      {"find", R"(["people", [], {}])"},
      {"findById", R"(["people", [1]])"},
      {"sync", R"(["people"])"},
      {"replace", R"(["people", [], {}])"},
      {"remove", R"(["people", [], {}])"},
      {"localCount", R"(["people"])"},
      {"count", R"(["people", {}, {}])"},
      {"isDirty", R"(["people", {"_id": 1}])"},
      {"dropTable", R"(["people"])"},
      {"markClean", R"(["people", []])"},
      {"allDirty", R"(["people", []])"},
      {"clear", R"(["people"])"},
      {"change", R"(["people", [], {}])"},
  };
  std::vector<Step> steps;
  // Every named action expects the same status 9 and -50; only the action and its arguments vary.
  for (const auto& [action, arguments] : namedActions) steps.push_back({"not provisioned", action, arguments, 9, "-50"});
  // Without any store open, the facade's own operations answer the same.
  steps.push_back({"closed", "closeDatabase", "[]", 1, "0"});
  steps.push_back({"no store", "store", R"(["other", [{"name": "ann"}], {}])", 9, "-50"});
  steps.push_back({"no store", "changePassword", R"(["pw", "pw2", "kovalt"])", 9, "-50"});
  steps.push_back({"no store", "_isStoreEncrypted", "[]", 9, "-50"});
  steps.push_back({"no store", "startTransaction", "[]", 9, "-50"});
  play(steps);
}

// Provision answers 1 when the table already existed in the file and 0 when it is created.
// dropCollection makes it new again, and a different field layout for an existing name is refused
// with -2.
TEST_F(StoragePluginActions, ProvisionAnswersWhetherTheTableExisted) {
  play({
      {"new", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw"}])", 1, "0"},
      {"stored", "store", R"(["people", [{"name": "ann"}], {}])", 1, "1"},
      {"closed", "closeDatabase", "[]", 1, "0"},
      {"existing", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw"}])", 1, "1"},
      {"kept its documents", "count", R"(["people", {}, {}])", 1, "1"},
      {"another layout", "provision", R"(["places", {"city": "string"}, {"collectionPassword": "pw"}])", 1, "0"},
      {"closed", "closeDatabase", "[]", 1, "0"},
      {"dropped first", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw", "dropCollection": true}])",
       1, "0"},
      {"empty after the drop", "count", R"(["people", {}, {}])", 1, "0"},
      {"closed", "closeDatabase", "[]", 1, "0"},
      {"a layout that does not match", "provision", R"(["people", {"age": "integer"}, {"collectionPassword": "pw"}])", 9,
       "-2"},
  });
}

// A missing or null syncPolicy gives 0, and 0 and 1 are kept as given. The values 5 and -1 both
// read back as 2.
TEST_F(StoragePluginActions, SyncPolicyOption) {
  struct Case {
    const char* options;
    int policy;
  };
  const Case cases[] = {
      {R"({})", 0}, {R"({"syncPolicy": 0})", 0}, {R"({"syncPolicy": null})", 0},
      {R"({"syncPolicy": 1})", 1}, {R"({"syncPolicy": 5})", 2}, {R"({"syncPolicy": -1})", 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // A new name per case (c0, c1, ...), so each provision creates its own collection and no case
    // reads an earlier case's policy.
    const std::string name = "c" + std::to_string(n++);
    Value arguments = Value::array({name, Value{{"name", "string"}}, json(c.options)});
    // No adapter path: a downstream sync that an open starts fails before sending anything.
    arguments[2]["syncAdapterPath"] = nullptr;
    EXPECT_EQ(call("provision", arguments).statusCode(), 1);
    const auto collection = store->getCollectionWithName(name);
    ASSERT_TRUE(collection);
    // The policy is read back from the collection, not from the answer.
    EXPECT_EQ(collection->_syncPolicy(), c.policy);
  }
}

// The seed feeds the key only when it is a non-empty text and localKeyGen is not true; a false
// localKeyGen counts the same as leaving the option out.
TEST_F(StoragePluginActions, SecureRandomIsUsedOnlyWithoutLocalKeyGenAndWhenNotEmpty) {
  struct Case {
    const char* user;
    const char* options;
    bool derivedFromSecureRandom;
  };
  const Case cases[] = {
      {"ann", R"({"secureRandom": "seed text"})", true},
      {"bob", R"({"secureRandom": "seed text", "localKeyGen": true})", false},
      {"cid", R"({"secureRandom": ""})", false},
      {"dan", R"({"secureRandom": "seed text", "localKeyGen": false})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Value options = json(c.options);
    options["username"] = c.user;
    options["collectionPassword"] = "pw";
    // Each case uses its own user, so each has its own store file, salt and key record.
    ASSERT_EQ(call("provision", Value::array({"people", Value{{"name", "string"}}, options})).statusCode(), 1);
    // Closing leaves the key record in the keychain, where a fresh manager for the same user reads
    // it below.
    ASSERT_EQ(call("closeDatabase", "[]").statusCode(), 1);
    KovaltSecurityManager manager(std::optional<std::string>(c.user), world.keychain);
    const auto salt = KovaltSecurityManagerInternal::_getSalt(manager);
    ASSERT_TRUE(salt);
    // getDPK's key for "pw" must equal the key _passwordToKey derives from the seed with this
    // user's salt exactly when the seed was used.
    EXPECT_EQ(manager.getDPK("pw") == KovaltSecurityManagerInternal::_passwordToKey("seed text", *salt), c.derivedFromSecureRandom);
  }
}

// Sets up user "old" with a record only under the older service "KovaltKey". A record made under
// the current service is read, every record of that service is removed, and the data is added back
// under the older name.
TEST_F(StoragePluginActions, IsKeyGenRequiredAnswersWhetherTheKeyRecordExists) {
  // A record under the older service alone counts, and is copied to the current one.
  ASSERT_TRUE(KovaltSecurityManager(std::optional<std::string>("old"), world.keychain)
                  .generateAndStoreDpkUsingPassword("pw", std::string(64, 'a')));
  const std::string service = KovaltSecurityManagerInternal::_dpkIdentifierWithBundleId();
  Value current{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, "old"},
                {kSecReturnData, true}};
  Value record;
  ASSERT_EQ(world.keychain->copyMatching(current, &record), errSecSuccess);
  ASSERT_EQ(world.keychain->remove(Value{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}}),
            errSecSuccess);
  ASSERT_EQ(world.keychain->add(Value{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "KovaltKey"},
                                      {kSecAttrAccount, "old"}, {kSecValueData, record}},
                                nullptr),
            errSecSuccess);

  // A missing, empty or null user is refused with status 9 and -1; only a real name gets an answer
  // of 1 or 0.
  play({
      {"only the older record", "isKeyGenRequired", R"(["old"])", 1, "1"},
      {"no record", "isKeyGenRequired", R"(["new"])", 1, "0"},
      {"no user", "isKeyGenRequired", "[]", 9, "-1"},
      {"an empty user", "isKeyGenRequired", R"([""])", 9, "-1"},
      {"a null user", "isKeyGenRequired", "[null]", 9, "-1"},
  });
  Value copied;
  // The current-service query succeeds again: asking about "old" copied the older record forward.
  EXPECT_EQ(world.keychain->copyMatching(current, &copied), errSecSuccess);
}

// With null or an empty name, every user's store goes. A name removes only that user's store. A
// missing argument, or a name that climbs out of the store folder, removes nothing.
TEST_F(StoragePluginActions, DestroyTakesOneUserOrEveryone) {
  struct Case {
    const char* name;
    const char* arguments;
    int status;
    int code;
    std::vector<std::string> filesLeft;
  };
  const Case cases[] = {
      {"null: everyone", "[null]", 1, 0, {}},
      {"empty: everyone", R"([""])", 1, 0, {}},
      {"one user", R"(["ann"])", 1, 0, {"bob.sqlite"}},
      {"no argument", "[]", 9, -1, {"ann.sqlite", "bob.sqlite"}},
      {"a name that would leave the store folder", R"(["../bob"])", 9, -18, {"ann.sqlite", "bob.sqlite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from two closed stores, ann and bob.
    for (const char* user : {"ann", "bob"}) {
      const Value options{{"username", user}, {"collectionPassword", "pw"}};
      ASSERT_EQ(call("provision", Value::array({"people", Value{{"name", "string"}}, options})).statusCode(), 1);
      ASSERT_EQ(call("closeDatabase", "[]").statusCode(), 1);
    }
    const PluginResult answer = call("destroyDbFileAndKeychain", c.arguments);
    EXPECT_EQ(answer.statusCode(), c.status);
    EXPECT_EQ(answer.message(), c.code);
    const std::set<std::string> left(c.filesLeft.begin(), c.filesLeft.end());
    EXPECT_EQ(world.storeFiles(), left);
    // Each case ends by destroying everything, so the next case creates both stores afresh.
    ASSERT_EQ(call("destroyDbFileAndKeychain", "[null]").statusCode(), 1);
  }
}

// A dangling symlink named like a store file makes the listing fail; fileInfo answers -24 rather
// than skipping the entry.
TEST_F(StoragePluginActions, FileInfoFailingForAnyReasonAnswersItsOwnCode) {
  fs::create_directories(world.storeFolder());
  // An entry whose attributes cannot be read.
  fs::create_symlink(world.storeFolder() / "gone", world.storeFolder() / "dangling.sqlite");
  play({{"an unreadable entry", "fileInfo", "[]", 9, "-24"}});
}

// ---- Failures without an error record -----------------------------------------------------------

// A keychain that raises on one kind of call while `failing` is set.
class RaisingKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  // Throws instead of returning a status, so the store meets an exception, not an OSStatus.
  OSStatus update(const Value& q, const Value& a) override {
    if (failing == "update") throw std::runtime_error("keychain update refused");
    return ForwardingKeychain::update(q, a);
  }
  OSStatus remove(const Value& q) override {
    if (failing == "remove") throw std::runtime_error("keychain remove refused");
    return ForwardingKeychain::remove(q);
  }
  // The call to refuse: "update", "remove", or empty for none.
  std::string failing;
};

class StoragePluginStoreExceptions : public StoragePluginActions {
 protected:
  StoragePluginStoreExceptions() {
    // Wraps the world's keychain, so calls pass through to it unless a failure is selected.
    keychain = std::make_shared<RaisingKeychain>(world.keychain);
    // Replaces the fixture's store before any call, so the plug-in is created on top of the
    // raising keychain.
    useEnvironment(world.environment(keychain));
  }
  std::shared_ptr<RaisingKeychain> keychain;
};

TEST_F(StoragePluginStoreExceptions, ANoWithoutAnErrorRecordIsAFailure) {
  play({{"open", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw"}])", 1, "0"}});
  // The store catches the keychain's exception itself and answers NO without a record.
  keychain->failing = "update";
  // Changing the password goes through the keychain's update; the refusal answers status 9 with -1
  // instead of a store error code.
  play({{"the keychain raised", "changePassword", R"(["pw", "pw2", "kovalt"])", 9, "-1"}});
  keychain->failing = "remove";
  // Destroying one user's store goes through the keychain's remove.
  play({{"the keychain raised", "destroyDbFileAndKeychain", R"(["kovalt"])", 9, "-1"}});
  keychain->failing.clear();
  // The password is still the old one: the store opens with it.
  play({{"reopened", "provision", R"(["people", {"name": "string"}, {"collectionPassword": "pw"}])", 1, "1"}});
}

// An empty username with a password fails the open with status 9 and -1, and leaves neither an
// open collection nor a store file.
TEST_F(StoragePluginActions, AnOpenThatFailedIsAFailure) {
  play({
      {"an empty user with a password", "provision",
       R"(["people", {"name": "string"}, {"username": "", "collectionPassword": "pw"}])", 9, "-1"},
      {"nothing was opened", "count", R"(["people", {}, {}])", 9, "-50"},
  });
  EXPECT_TRUE(world.storeFiles().empty());
}

// A username or collection name that climbs out of the store folder, names a subfolder or holds
// NUL is refused with -1 before anything is created.
TEST_F(StoragePluginActions, NamesReachTheFileSystemOnlyThroughTheStoreCheck) {
  struct Case {
    const char* name;
    Value arguments;
  };
  const Value fields{{"name", "string"}};
  // The NUL cases give explicit lengths (5 and 7), because the embedded NUL would otherwise end
  // the text early.
  const Case cases[] = {
      {"a user that climbs out", Value::array({"people", fields, {{"username", "../escape"}, {"collectionPassword", "pw"}}})},
      {"a user with a folder", Value::array({"people", fields, {{"username", "a/b"}}})},
      {"a user holding NUL", Value::array({"people", fields, {{"username", std::string("ann\0x", 5)}}})},
      {"a collection holding NUL", Value::array({std::string("peo\0ple", 7), fields, {{"collectionPassword", "pw"}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PluginResult answer = call("provision", c.arguments);
    EXPECT_EQ(answer.statusCode(), 9);
    EXPECT_EQ(answer.message(), -1);
    // The store folder must not exist at all: the name check runs before anything touches the
    // disk.
    EXPECT_FALSE(fs::exists(world.storeFolder())) << "nothing is created";
    // The climbing name would have led to escape.sqlite in the home folder.
    EXPECT_FALSE(fs::exists(world.env.home() / "escape.sqlite"));
  }
}

// ---- The exception path -------------------------------------------------------------------------

class StoragePluginExceptionPath : public ::testing::Test {
 protected:
  // Drives the plug-in directly through a CountingDelegate instead of the shell, so every answer
  // is counted and background work runs at once on the test's thread.
  StoragePluginExceptionPath() {
    auto people = makeCollection("people");
    // "people" is opened up front, so the count at the end can show that the store survived the
    // bad calls.
    EXPECT_TRUE(store->openCollections({people}, openOptions(std::nullopt, "pw"), nullptr));
    plugin.attach("StoragePlugin", &delegate, nullptr, nullptr);
  }

  StoreWorld world;
  ScopedLogCapture logs;
  ActionChannel channel{&MainLoop::main()};
  std::unique_ptr<Kovalt> store = world.facade();
  CountingDelegate delegate;
  // Declared after the store and the delegate, so it is destroyed before both.
  StoragePlugin plugin{StoragePlugin::Options{store.get(), &channel}};
};

// A missing argument or one of the wrong kind gets exactly one answer, status 9 with -1, and
// exactly one error line starting "Exception:" that says what was wrong.
TEST_F(StoragePluginExceptionPath, ArgumentsOfTheWrongKindAreAnsweredOnceWithTheStoreFailure) {
  struct Case {
    const char* action;
    Value arguments;
    const char* reason;  // part of the logged reason
  };
  const Value fields{{"name", "string"}};
  // Each reason is a substring of the logged line, such as the argument position or the option
  // name. 4294967296 is 2^32, one past the 32-bit range, hence "out of range".
  const Case cases[] = {
      {"provision", json("[]"), "provision: argument 0 is missing"},
      {"provision", json(R"([5, {}, {}])"), "argument 0 is not a text"},
      {"provision", json(R"(["people", {"name": "string"}])"), "argument 2 is missing"},
      {"provision", json(R"(["people", {"name": "string"}, []])"), "argument 2 is not a dictionary"},
      {"provision", json(R"(["people", ["name"], {}])"), "argument 1 is not a dictionary"},
      {"provision", json(R"(["people", {}, {"username": 7}])"), "option \"username\" is not a text"},
      {"provision", json(R"(["people", {}, {"dropCollection": [true]}])"), "boolValue"},
      {"provision", json(R"(["people", {}, {"syncActionReceiverName": {}}])"), "option \"syncActionReceiverName\""},
      {"provision", json(R"(["people", {}, {"additionalSearchFields": []}])"), "option \"additionalSearchFields\""},
      {"provision", Value::array({std::string("a\0b", 3), fields, Value::object()}), "NUL"},
      {"isKeyGenRequired", json("[]"), "argument 0 is missing"},
      {"isKeyGenRequired", json(R"([""])"), "Username was"},
      {"isKeyGenRequired", json("[null]"), "Username was (null)"},
      {"isKeyGenRequired", json("[7]"), "argument 0 is not a text"},
      {"store", json(R"(["people", [{"name": "x"}]])"), "argument 2 is missing"},
      {"store", json(R"([["people"], [], {}])"), "argument 0 is not a text"},
      {"store", json(R"(["people", [], {"additionalSearchFields": "x"}])"), "additionalSearchFields"},
      {"advancedFind", json(R"(["people", [], {"sort": {}}])"), "option \"sort\" is not an array"},
      {"advancedFind", json(R"(["people", []])"), "argument 2 is missing"},
      {"find", json(R"(["people", {"name": "x"}, {}])"), "argument 1 is not an array"},
      {"find", json(R"(["people", [], {"limit": "ten"}])"), "option \"limit\" is not a number"},
      {"find", json(R"(["people", [], {"filter": "name"}])"), "option \"filter\" is not an array"},
      {"findById", json(R"(["people", "1"])"), "argument 1 is not an array"},
      {"findById", json(R"(["people"])"), "argument 1 is missing"},
      {"sync", json("[]"), "argument 0 is missing"},
      {"replace", json(R"(["people", [], "x"])"), "argument 2 is not a dictionary"},
      {"remove", json(R"(["people", [], {"exact": {}}])"), "boolValue"},
      {"localCount", json("[null]"), "argument 0 is not a text"},
      {"count", json(R"(["people", [], {}])"), "argument 1 is not a dictionary"},
      {"count", json(R"(["people", {}])"), "argument 2 is missing"},
      {"isDirty", json(R"(["people", {}])"), "argument 1 has no \"_id\""},
      {"isDirty", json(R"(["people", {"_id": 4294967296}])"), "out of range"},
      {"isDirty", json(R"(["people", {"_id": [1]}])"), "integerValue"},
      {"dropTable", json("[1]"), "argument 0 is not a text"},
      {"markClean", json(R"(["people"])"), "argument 1 is missing"},
      {"allDirty", json(R"(["people"])"), "argument 1 is missing"},
      {"changePassword", json(R"(["pw", "pw2"])"), "argument 2 is missing"},
      {"changePassword", json(R"(["pw", "pw2", null])"), "argument 2 is not a text"},
      {"destroyDbFileAndKeychain", json("[]"), "argument 0 is missing"},
      {"destroyDbFileAndKeychain", json("[5]"), "argument 0 is not a text"},
      {"clear", json("[]"), "argument 0 is missing"},
      {"change", json(R"(["people", [], {"replaceCriteria": "name"}])"), "option \"replaceCriteria\" is not an array"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.arguments.dump());
    // The log and the answers are cleared before each case, so the counts below see only this
    // call.
    logs.sink().clear();
    delegate.answers.clear();
    // A distinct callback id per case ties the answer to its call.
    const std::string id = "e" + std::to_string(n++);
    plugin.execute(c.action, CommandRecord(id, "StoragePlugin", c.action, c.arguments));
    ASSERT_EQ(delegate.answers.size(), 1u);
    EXPECT_EQ(delegate.answers[0].first, id);
    EXPECT_EQ(delegate.answers[0].second.statusCode(), 9);
    EXPECT_EQ(delegate.answers[0].second.message(), -1);
    const std::vector<std::string> lines = exceptionLines(logs.sink());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // The last log record carries the package name KOVALT.
    EXPECT_EQ(logs.sink().records().back().package, "KOVALT");
  }
  // The store is still usable after every one of them.
  delegate.answers.clear();
  // A normal count still succeeds after all the bad calls.
  plugin.execute("count", CommandRecord("after", "StoragePlugin", "count", json(R"(["people", {}, {}])")));
  ASSERT_EQ(delegate.answers.size(), 1u);
  EXPECT_EQ(delegate.answers[0].second.statusCode(), 1);
}

// The passwords and the seed passed to failing calls must appear in no answer, no log message and
// no log metadata.
TEST_F(StoragePluginExceptionPath, SecretsReachNoLineAndNoAnswer) {
  const std::string oldPassword = "old-secret-4711";
  const std::string newPassword = "new-secret-0815";
  const std::string seed = "seed-secret-2342";
  // The fourth call has arguments of the right kinds, but an old password the store does not hold,
  // so it fails inside the store rather than at the argument checks.
  const Value calls[][2] = {
      {"changePassword", Value::array({oldPassword, 5, "kovalt"})},
      {"changePassword", Value::array({5, newPassword, "kovalt"})},
      {"changePassword", Value::array({oldPassword, newPassword})},
      {"changePassword", Value::array({oldPassword, newPassword, "kovalt"})},  // the wrong old password
      {"changePassword", Value::array({oldPassword, newPassword, "../x"})},
      {"provision", Value::array({"people", Value{{"name", "string"}},
                                  Value{{"collectionPassword", oldPassword}, {"secureRandom", 7}}})},
      {"provision", Value::array({"people", Value{{"name", "string"}},
                                  Value{{"collectionPassword", 7}, {"secureRandom", seed}}})},
      {"provision", Value::array({"secrets", Value{{"name", "string"}},
                                  Value{{"username", "zed"}, {"collectionPassword", oldPassword}, {"secureRandom", seed}}})},
  };
  for (const auto& [action, arguments] : calls) {
    SCOPED_TRACE(arguments.dump());
    delegate.answers.clear();
    const std::string name = action.get<std::string>();
    plugin.execute(name, CommandRecord("s", "StoragePlugin", name, arguments));
    ASSERT_EQ(delegate.answers.size(), 1u);
    const std::string answer = delegate.answers[0].second.toJSON().dump();
    for (const std::string& secret : {oldPassword, newPassword, seed}) EXPECT_EQ(answer.find(secret), std::string::npos);
  }
  for (const auto& record : logs.sink().records()) {
    const std::string line = record.message + " " + record.metadata.dump();
    for (const std::string& secret : {oldPassword, newPassword, seed}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // The reasons name what was wrong by its place.
  const std::vector<std::string> lines = exceptionLines(logs.sink());
  // The first two calls fail their argument checks. Their lines name the position (argument 1 for
  // the new password, argument 0 for the old one) rather than the value.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("argument 1 is not a text"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("argument 0 is not a text"), std::string::npos) << lines[1];
}

// The queue is made on the first attach, and a second attach keeps it. A queue set before
// attaching is used instead of a new one.
TEST_F(StoragePluginExceptionPath, TheQueueIsMadeOnceByTheInitialisationHookUnlessOneWasSet) {
  const auto queue = plugin.operationQueue();
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->label(), StoragePlugin::kOperationQueueLabel);
  plugin.attach("StoragePlugin", &delegate, nullptr, nullptr);
  EXPECT_EQ(plugin.operationQueue(), queue);

  auto own = std::make_shared<SerialQueue>("own");
  StoragePlugin other{StoragePlugin::Options{store.get(), &channel}};
  other.setOperationQueue(own);
  other.attach("StoragePlugin", &delegate, nullptr, nullptr);
  EXPECT_EQ(other.operationQueue(), own);

  // The work runs on the plug-in's queue, and the answer is sent from there.
  other.execute("count", CommandRecord("q", "StoragePlugin", "count", json(R"(["people", {}, {}])")));
  ASSERT_EQ(delegate.answers.size(), 1u);
  EXPECT_EQ(delegate.answers[0].second.statusCode(), 1);
  ASSERT_EQ(delegate.senders.size(), 1u);
  // syncResult runs the block on `own`, so the thread that sent the answer must be the thread that
  // queue runs its blocks on.
  EXPECT_EQ(delegate.senders[0], own->syncResult([] { return std::this_thread::get_id(); }));
}

// The delegate keeps the background blocks and the test runs them newest first. The answers must
// still come in call order with the right results, so the plug-in orders the work itself.
TEST_F(StoragePluginExceptionPath, CallsRunInTheOrderTheyCameWhateverOrderThePoolRunsThem) {
  delegate.defer = true;
  const char* const calls[][2] = {
      {"provision", R"(["later", {"name": "string"}, {"collectionPassword": "pw"}])"},
      {"store", R"(["later", [{"name": "ann"}], {}])"},
      {"count", R"(["later", {}, {}])"},
  };
  for (const auto& [action, arguments] : calls) {
    plugin.execute(action, CommandRecord(action, "StoragePlugin", action, json(arguments)));
  }
  ASSERT_EQ(delegate.deferred.size(), std::size(calls));
  EXPECT_TRUE(delegate.answers.empty()) << "nothing runs on the shell's thread";
  // Reverse order: count's block runs first, yet its answer must still come after those of
  // provision and store.
  for (auto block = delegate.deferred.rbegin(); block != delegate.deferred.rend(); ++block) (*block)();
  ASSERT_EQ(delegate.answers.size(), std::size(calls));
  // provision answers 0 for a new table, store 1 for the document added, and count 1.
  const std::vector<std::pair<std::string, Value>> expected = {{"provision", 0}, {"store", 1}, {"count", 1}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(delegate.answers[i].first, expected[i].first);
    EXPECT_EQ(delegate.answers[i].second.statusCode(), 1);
    EXPECT_EQ(delegate.answers[i].second.message(), expected[i].second);
  }
}

}  // namespace
}  // namespace qv::test
