// The credential store in process: each action's answers on a temporary keychain with the passcode
// prompts played by a script, the thread each answer comes from, the store's replacement and
// serialisation rules, the biometric answers and the launch clean-up.

#include "app/CredentialStore.h"

#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/KeychainAttributes.h"
#include "platform/shell/Application.h"
#include "tests/support/ForwardingKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

using A = AuthenticationAnswer;
// The passcode setPasscode gives the test keychain; scripted prompts enter it to succeed, and
// stored() enters it for its own reader.
const char* const kPasscode = "2468";
// Every secret of these tests starts with this, so that the log can be searched for any of them.
const char* const kSecretMarker = "SECRET-";

// The thread an answer was sent from: Main is the thread that made the delegate, ReplyQueue is
// LAContext's reply queue, Background is a thread runInBackground started, and Elsewhere is any
// other.
enum class Where { Main, Background, ReplyQueue, Elsewhere };

// One recorded answer; a default Answer (Elsewhere, empty result) is what call() returns when
// nothing came within the wait.
struct Answer {
  PluginResult result;
  Where where = Where::Elsewhere;
};

// A command delegate that runs background work on threads of its own and records every answer with
// the thread it came from.
class RecordingDelegate final : public CommandDelegate {
 public:
  // Joins the background threads before mutex_, answers_ and the other members they write to are
  // destroyed.
  ~RecordingDelegate() override { joinAll(); }

  // Classifies the calling thread, then appends under the lock and wakes waitFor; Main and
  // ReplyQueue are decided without the lock, while background_ is read under it because new
  // threads insert into it.
  void sendPluginResult(const PluginResult& result, const std::string& callbackId) override {
    Where where = Where::Elsewhere;
    if (std::this_thread::get_id() == main_) where = Where::Main;
    else if (LAContext::replyQueue().isCurrent()) where = Where::ReplyQueue;
    std::lock_guard lock(mutex_);
    if (where == Where::Elsewhere && background_.count(std::this_thread::get_id())) where = Where::Background;
    answers_[callbackId].push_back({result, where});
    changed_.notify_all();
  }
  // One new thread per block; it registers its id under the lock before running the block, so any
  // answer the block sends is classed Background. The thread can only take the lock once
  // emplace_back has returned and this guard has been released.
  void runInBackground(std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, block = std::move(block)] {
      {
        std::lock_guard inner(mutex_);
        background_.insert(std::this_thread::get_id());
      }
      block();
    });
  }
  // An empty settings object, and no other plug-ins or resources: the store gets nothing from the
  // shell beyond the callbacks above.
  const Value& settings() const override { return settings_; }
  std::shared_ptr<Plugin> getCommandInstance(const std::string&) override { return nullptr; }
  std::optional<std::filesystem::path> pathForResource(const std::string&) const override { return std::nullopt; }

  // Waits for the first answer on `callbackId` (a stuck action fails the test instead of hanging it).
  std::optional<Answer> waitFor(const std::string& callbackId) {
    std::unique_lock lock(mutex_);
    // Waits at most 30 seconds. The predicate's answers_[callbackId] creates an empty list for an
    // unknown id, which answerCount then reads as zero.
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !answers_[callbackId].empty(); }))
      return std::nullopt;
    // Copies only the first answer; any later ones stay recorded, so answerCount can show a second
    // answer to the same call.
    return answers_[callbackId].front();
  }
  // Waits for every background thread started so far.
  void joinAll() {
    // The list is swapped out under the lock and joined outside it, since each thread takes mutex_
    // to register and to answer, and joining while holding it would block them forever. Threads
    // started during the join wait for the next call.
    std::vector<std::thread> started;
    {
      std::lock_guard lock(mutex_);
      started.swap(threads_);
    }
    for (auto& t : started) t.join();
  }
  std::size_t answerCount(const std::string& callbackId) {
    std::lock_guard lock(mutex_);
    return answers_[callbackId].size();
  }

 private:
  // Set when the delegate is made, which in this fixture happens on the test's thread, so that
  // thread is what Where::Main means.
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::set<std::thread::id> background_;
  std::vector<std::thread> threads_;
  Value settings_ = Value::object();
};

// Passes everything to the real keychain; the writes named fail, a number of adds answer "duplicate
// item" after doing what another process would have done (added an item of the same account).
class FaultyKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  // With failSearch set, every search answers errSecNotAvailable without reaching the real
  // keychain.
  OSStatus copyMatching(const Value& query, Value* result) override {
    return failSearch ? errSecNotAvailable : ForwardingKeychain::copyMatching(query, result);
  }
  OSStatus add(const Value& attributes, Value* result) override {
    // Each add while duplicates is above zero uses one up: it writes the same attributes with
    // another secret through the real keychain, so the account really is taken, and reports a
    // duplicate. With duplicates at 2, both the store's first add and its add after the erase are
    // refused.
    if (duplicates > 0) {
      --duplicates;
      Value other = attributes;
      // This secret also starts with the marker, so the log check catches it if the store ever
      // logs what it finds.
      other[kSecValueData] = keychainData("SECRET-from-another-process");
      ForwardingKeychain::add(other, nullptr);
      return errSecDuplicateItem;
    }
    return ForwardingKeychain::add(attributes, result);
  }
  // With failRemove set, every erase answers errSecNotAvailable and the items stay.
  OSStatus remove(const Value& query) override {
    return failRemove ? errSecNotAvailable : ForwardingKeychain::remove(query);
  }
  bool failSearch = false;
  bool failRemove = false;
  int duplicates = 0;
};

// A generic-password item with no access control, so it is read without a prompt; the tests use it
// for items the store did not make: legacy, unprotected or of another service.
Value plainItem(const std::string& service, const std::string& account, const std::string& value) {
  return Value{{kSecClass, kSecClassGenericPassword},
               {kSecAttrService, service},
               {kSecAttrAccount, account},
               {kSecValueData, keychainData(value)}};
}

// Public: the tables' set-up steps act on the fixture.
class CredentialStoreTest : public ::testing::Test {
 public:
  // Captures every device log line from before the first plug-in is made and keeps the previous
  // sink to restore; the destructor then scans what was captured.
  CredentialStoreTest() {
    previousSink = DeviceLog::setSink([this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    });
    // The first plug-in runs over the faulty keychain, with the environment's preferences and
    // notification centre filled in by makePlugin.
    makePlugin(CredentialStore::Options{});
  }
  ~CredentialStoreTest() override {
    // The plug-in goes first so it can no longer log through the sink, then the sink is restored
    // and the lines scanned.
    plugin.reset();
    DeviceLog::setSink(previousSink);
    // Searches for the marker rather than each secret, so every secret of these tests is caught,
    // including the one FaultyKeychain writes.
    for (const std::string& line : log) EXPECT_EQ(line.find(kSecretMarker), std::string::npos) << line;
  }

  // Options with only the keychain set; makePlugin fills the rest from the fixture's environment.
  static CredentialStore::Options over(std::shared_ptr<Keychain> keychain) {
    CredentialStore::Options options;
    options.keychain = std::move(keychain);
    return options;
  }
  // Fills each missing part from the fixture, then builds a fresh delegate and plug-in, so answers
  // recorded for an earlier plug-in never mix with the new one's.
  void makePlugin(CredentialStore::Options options) {
    if (!options.keychain) options.keychain = faulty;
    if (!options.userDefaults) options.userDefaults = env.defaultsPointer();
    if (!options.notificationCenter) options.notificationCenter = &env.notificationCenter();
    // The old plug-in is released before its delegate is replaced, since it was attached with that
    // delegate's raw pointer; replacing the delegate joins the old one's threads.
    plugin.reset();
    delegate = std::make_unique<RecordingDelegate>();
    plugin = std::make_shared<CredentialStore>(std::move(options));
    // The plug-in is given delegate.get(), so the delegate must outlive it; plugin is declared
    // after delegate and so is destroyed first.
    plugin->attach("CredentialStore", delegate.get(), nullptr, nullptr);
  }

  // Sets the passcode on the environment's keychain, the one faulty forwards to, so it holds for
  // the plug-in and for stored().
  void setPasscode() { ASSERT_EQ(keychain.setPasscode(std::nullopt, kPasscode), PasscodeOutcome::Succeeded); }

  // Numbers calls c1, c2, and so on across the fixture, so each call has its own answer list. A
  // call never answered records a failure and returns a default Answer, which the caller's checks
  // then also flag.
  Answer call(const std::string& action, Value arguments = Value::array()) {
    const std::string id = "c" + std::to_string(++calls);
    plugin->execute(action, CommandRecord(id, "CredentialStore", action, std::move(arguments)));
    std::optional<Answer> answer = delegate->waitFor(id);
    EXPECT_TRUE(answer) << action << " was never answered";
    return answer.value_or(Answer{});
  }

  // Stores through the action and expects it to be done.
  void store(const std::string& account, const std::string& secret) {
    const Answer a = call("storeSecret", Value::array({account, secret}));
    ASSERT_EQ(a.result.status(), CommandStatus::OK) << a.result.message().dump();
  }

  // The items of `service` by account, read with the passcode by a keychain of their own (so the
  // plug-in's prompt script is not touched).
  std::map<std::string, std::string> stored(const std::string& service = CredentialStore::kService) {
    // A second keychain on the same folder with its own authenticator holding one entry, so
    // reading protected items neither takes the plug-in's scripted answers nor adds to its
    // recorded requests.
    auto inspector = std::make_shared<ScriptedAuthenticator>();
    inspector->enter(kPasscode);
    FileKeychain::Options options;
    options.authenticator = inspector;
    FileKeychain reader(keychain.folder(), options);
    Value items;
    std::map<std::string, std::string> out;
    const OSStatus status = reader.copyMatching(Value{{kSecClass, kSecClassGenericPassword},
                                                      {kSecAttrService, service},
                                                      {kSecMatchLimit, kSecMatchLimitAll},
                                                      {kSecReturnAttributes, true},
                                                      {kSecReturnData, true}},
                                                &items);
    // A service with no items is not an error: it reads as an empty map.
    if (status == errSecItemNotFound) return out;
    EXPECT_EQ(status, errSecSuccess);
    // An item whose data is not UTF-8 text shows as an empty string.
    for (const Value& item : items) out[item[kSecAttrAccount]] = keychainDataText(item[kSecValueData]).value_or("");
    return out;
  }

  TestEnvironment env;
  // These references and faulty are declared after env, so they bind to parts it has already made;
  // faulty forwards to the keychain that keychain names.
  FileKeychain& keychain = env.keychain();
  std::shared_ptr<FaultyKeychain> faulty = std::make_shared<FaultyKeychain>(env.keychainPointer());
  UserDefaults& defaults = env.defaults();
  std::unique_ptr<RecordingDelegate> delegate;
  std::shared_ptr<CredentialStore> plugin;
  int calls = 0;
  std::mutex logMutex;
  std::vector<std::string> log;
  DeviceLog::Sink previousSink;
};

// --- Threads -------------------------------------------------------------------------------------

TEST_F(CredentialStoreTest, EachActionAnswersOnceFromTheThreadItEndsOn) {
  setPasscode();
  struct Case {
    const char* action;
    Value arguments;
    Where where;
  };
  // Only credentialStoreAvailable answers on the calling thread and only authenticateWithBiometric
  // on the reply queue; every other action, refusals included, answers from a runInBackground
  // thread.
  const std::vector<Case> cases = {
      {"credentialStoreAvailable", Value::array(), Where::Main},
      {"hasBiometricFeature", Value::array(), Where::Background},
      {"isBiometricAuthenticationEnabled", Value::array(), Where::Background},
      {"isPasscodeAuthenticationEnabled", Value::array(), Where::Background},
      {"authenticateWithBiometric", Value::array({"Sign In"}), Where::ReplyQueue},
      {"authenticateWithPasscode", Value::array(), Where::Background},
      {"hasStoredSecret", Value::array({"alice"}), Where::Background},
      {"retrieveSecret", Value::array({"alice"}), Where::Background},
      {"storeSecret", Value::array({"alice", "SECRET-a"}), Where::Background},
      {"eraseSecret", Value::array({"alice"}), Where::Background},
      {"eraseAll", Value::array(), Where::Background},
      // Refusals of bad arguments come from the same thread as the answers they stand for.
      {"storeSecret", Value::array(), Where::Background},
      {"retrieveSecret", Value::array(), Where::Background},
  };
  // Only authenticateWithPasscode takes it: retrieveSecret runs before any secret for alice is
  // stored, and an account never stored is answered without a prompt.
  env.authenticator().enter(kPasscode);  // for authenticateWithPasscode
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const std::string id = "c" + std::to_string(++calls);
    plugin->execute(c.action, CommandRecord(id, "CredentialStore", c.action, c.arguments));
    const std::optional<Answer> answer = delegate->waitFor(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->where, c.where);
    // Once every thread the call started has ended, it is still answered once.
    delegate->joinAll();
    EXPECT_EQ(delegate->answerCount(id), 1u);
  }
}

// --- Reading ---------------------------------------------------------------------------------------

TEST_F(CredentialStoreTest, RetrieveSecretAnswersEachOutcomeOfThePrompt) {
  struct Case {
    const char* name;
    bool passcodeSet;
    const char* storedFor;  // the account a secret is stored for; null: none
    Value arguments;
    std::vector<A> script;
    CommandStatus status;
    Value message;
    // How many prompt requests the device's authenticator records for the call.
    std::size_t prompts;
  };
  const CommandStatus OK = CommandStatus::OK;
  const CommandStatus E = CommandStatus::Error;
  // A missing passcode is reported before bad arguments. Three wrong entries end the prompt after
  // three requests; an empty script still makes one request and answers not retrieved rather than
  // cancelled.
  const std::vector<Case> cases = {
      {"the right passcode", true, "alice", Value::array({"alice"}), {A::entered(kPasscode)}, OK, "SECRET-alice", 1},
      {"right on the second try", true, "alice", Value::array({"alice"}), {A::entered("1111"), A::entered(kPasscode)},
       OK, "SECRET-alice", 2},
      {"a cancelled prompt", true, "alice", Value::array({"alice"}), {A::cancelled()}, E,
       CredentialStore::kCancelledText, 1},
      {"three wrong passcodes", true, "alice", Value::array({"alice"}),
       {A::entered("1111"), A::entered("2222"), A::entered("3333")}, E, CredentialStore::kNotVerifiedText, 3},
      {"no prompt available", true, "alice", Value::array({"alice"}), {}, E, CredentialStore::kNotRetrievedText, 1},
      {"an account never stored", true, "alice", Value::array({"bob"}), {A::entered(kPasscode)}, E,
       CredentialStore::kNotRetrievedText, 0},
      {"no passcode", false, nullptr, Value::array({"alice"}), {A::entered(kPasscode)}, E,
       "Credential store not enabled", 0},
      {"no passcode and no account", false, nullptr, Value::array(), {}, E, "Credential store not enabled", 0},
      {"no account", true, nullptr, Value::array(), {}, E, "Credentials not provided", 0},
      {"two arguments", true, "alice", Value::array({"alice", "alice"}), {A::entered(kPasscode)}, E,
       "Credentials not provided", 0},
      {"an empty account", true, nullptr, Value::array({""}), {}, E, "Credentials not provided", 0},
      {"a null account", true, nullptr, Value::array({nullptr}), {}, E, "Credentials not provided", 0},
      {"a number for the account", true, nullptr, Value::array({42}), {}, E, "Credentials not provided", 0},
      {"a dictionary for the account", true, nullptr, Value::array({{{"a", 1}}}), {}, E, "Credentials not provided", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment device;  // a fresh keychain: wrong passcodes of one case never count in another
    // The plug-in runs directly over the device's keychain, not the faulty wrapper.
    makePlugin(over(device.keychainPointer()));
    if (c.passcodeSet) {
      ASSERT_EQ(device.keychain().setPasscode(std::nullopt, kPasscode), PasscodeOutcome::Succeeded);
    }
    if (c.storedFor) {
      // Stored through the method rather than the action, so no storeSecret answer is recorded
      // under this delegate.
      std::optional<Error> error;
      ASSERT_TRUE(plugin->secureSecretWithPasscodeThisDeviceOnly(SecretString(std::string("SECRET-") + c.storedFor),
                                                                  c.storedFor, &error));
    }
    // The device's authenticator answers the plug-in's prompts from this script in order.
    for (const A& answer : c.script) device.authenticator().push(answer);
    const Answer a = call("retrieveSecret", c.arguments);
    EXPECT_EQ(a.result.status(), c.status);
    EXPECT_EQ(a.result.message(), c.message);
    const auto requests = device.authenticator().requests();
    EXPECT_EQ(requests.size(), c.prompts);
    for (const auto& request : requests) EXPECT_EQ(request.reason, "Sign In");
    // Moves the plug-in back to the fixture's keychain before device goes out of scope, so it
    // never holds a keychain whose environment is gone.
    makePlugin(CredentialStore::Options{});
  }
}

TEST_F(CredentialStoreTest, AnItemThatIsNotUTF8TextIsAReadFailure) {
  setPasscode();
  Value item = plainItem(CredentialStore::kService, "alice", "");
  // 0xff and 0xfe never occur in valid UTF-8, so the read fails at decoding after the prompt has
  // succeeded.
  item[kSecValueData] = Value::binary({0xff, 0xfe, 0x41});
  // The same protection the store gives its own items, so reading this one prompts as well.
  item[kSecAttrAccessControl] =
      *makeAccessControl(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, kSecAccessControlUserPresence, nullptr);
  ASSERT_EQ(keychain.add(item, nullptr), errSecSuccess);
  env.authenticator().enter(kPasscode);
  std::optional<Error> error;
  EXPECT_FALSE(plugin->retrieveStoredSecretForAccount("alice", "Sign In", &error));
  ASSERT_TRUE(error);
  // The method reports the decode failure itself with an empty user info; the action below turns
  // it into the generic not-retrieved text.
  EXPECT_EQ(*error, (Error{"CredentalStoreErrorDomain", errSecDecode, Value::object()}));

  // A second entry, since the first read took the first one.
  env.authenticator().enter(kPasscode);
  const Answer a = call("retrieveSecret", Value::array({"alice"}));
  EXPECT_EQ(a.result.status(), CommandStatus::Error);
  EXPECT_EQ(a.result.message(), CredentialStore::kNotRetrievedText);
}

TEST_F(CredentialStoreTest, HasStoredSecretNeverPrompts) {
  struct Case {
    const char* name;
    std::function<void(CredentialStoreTest&)> before;
    Value arguments;
    CommandStatus status;
    Value message;
  };
  // A stored protected item answers OK true and an absent account OK false; an unprotected item
  // and a failed search both answer Error with an empty message.
  const std::vector<Case> cases = {
      {"a stored secret", [](CredentialStoreTest& t) { t.store("alice", "SECRET-1"); }, Value::array({"alice"}),
       CommandStatus::OK, true},
      {"an account never stored", nullptr, Value::array({"alice"}), CommandStatus::OK, false},
      {"another account's secret", [](CredentialStoreTest& t) { t.store("bob", "SECRET-1"); }, Value::array({"alice"}),
       CommandStatus::OK, false},
      {"an item without protection",
       [](CredentialStoreTest& t) {
         ASSERT_EQ(t.keychain.add(plainItem(CredentialStore::kService, "alice", "SECRET-plain"), nullptr), errSecSuccess);
       },
       Value::array({"alice"}), CommandStatus::Error, ""},
      {"a keychain that cannot be searched", [](CredentialStoreTest& t) { t.faulty->failSearch = true; },
       Value::array({"alice"}), CommandStatus::Error, ""},
      {"no account", nullptr, Value::array(), CommandStatus::Error, "Credentials not provided"},
      {"an empty account", nullptr, Value::array({""}), CommandStatus::Error, "Credentials not provided"},
      {"an array for the account", nullptr, Value::array({Value::array({"alice"})}), CommandStatus::Error,
       "Credentials not provided"},
  };
  setPasscode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before(*this);
    env.authenticator().enter(kPasscode);  // taken only by a prompt, which must not come
    const Answer a = call("hasStoredSecret", c.arguments);
    // Reset right after the call, so the checks and the erase at the end of the case search the
    // real keychain.
    faulty->failSearch = false;
    EXPECT_EQ(a.result.status(), c.status);
    EXPECT_EQ(a.result.message(), c.message);
    EXPECT_TRUE(env.authenticator().requests().empty());
    // Erases every account of the service (std::nullopt for the account), so each case starts
    // empty. The recorded requests accumulate across cases, so one prompt fails the check in every
    // case after it.
    ASSERT_TRUE(plugin->eraseSecretForAccountService(std::nullopt, CredentialStore::kService, nullptr));
  }
}

// --- Storing -------------------------------------------------------------------------------------

TEST_F(CredentialStoreTest, StoreSecretRefusesBadArgumentsWithoutRepeatingTheSecret) {
  setPasscode();
  struct Case {
    const char* name;
    Value arguments;
    const char* message;
  };
  // Every wrong count gives the same text. For a bad secret the message names the account as
  // given, with <null> for null and the number's text for a number, and never repeats the secret.
  const std::vector<Case> cases = {
      {"no arguments", Value::array(), "Credentials were not provided 1"},
      {"one argument", Value::array({"alice"}), "Credentials were not provided 1"},
      {"three arguments", Value::array({"alice", "SECRET-1", "x"}), "Credentials were not provided 1"},
      {"an empty secret", Value::array({"alice", ""}), "Credentials were not provided\u2014key:alice"},
      {"a null secret", Value::array({"alice", nullptr}), "Credentials were not provided\u2014key:alice"},
      {"a number for the secret", Value::array({"alice", 1234}), "Credentials were not provided\u2014key:alice"},
      {"an empty account", Value::array({"", "SECRET-1"}), "Credentials were not provided\u2014key:"},
      {"a null account", Value::array({nullptr, "SECRET-1"}), "Credentials were not provided\u2014key:<null>"},
      {"a number for the account", Value::array({7, "SECRET-1"}), "Credentials were not provided\u2014key:7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = call("storeSecret", c.arguments);
    EXPECT_EQ(a.result.status(), CommandStatus::Error);
    EXPECT_EQ(a.result.message(), c.message);
    // stored() reads with its own passcode entry, so protected items would show here too.
    EXPECT_TRUE(stored().empty());
  }
}

TEST_F(CredentialStoreTest, StoringTwiceKeepsOnlyTheSecondSecret) {
  setPasscode();
  store("alice", "SECRET-first");
  store("alice", "SECRET-second");
  store("bob", "SECRET-bob");
  // The second store of alice replaced the first, and bob's item stayed.
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"alice", "SECRET-second"}, {"bob", "SECRET-bob"}}));
  EXPECT_TRUE(env.authenticator().requests().empty());  // a store asks nobody
}

// No passcode is set in this test, and the message carries the keychain's status in the read
// domain's name.
TEST_F(CredentialStoreTest, AStoreWithoutAPasscodeFailsInTheReadDomain) {
  const Answer a = call("storeSecret", Value::array({"alice", "SECRET-1"}));
  EXPECT_EQ(a.result.status(), CommandStatus::Error);
  EXPECT_EQ(a.result.message(), "Could not store credentials: CredentalStoreErrorDomain error -25291");
}

// An add that finds the account taken replaces what is there once; a store is done only when this
// secret is what the keychain holds.
TEST_F(CredentialStoreTest, ADuplicateItemIsReplacedOnceOrTheStoreFails) {
  struct Case {
    const char* name;
    bool plainItemFirst;  // an item without protection holds the account
    int duplicates;       // adds that find another process's item
    bool failRemove;
    const char* message;  // null: stored
    std::map<std::string, std::string> after;
  };
  // With one duplicate the store erases the other process's item and its second add succeeds; with
  // two, the second add is refused and that item stays; with failRemove the erase fails and the
  // store stops with the erase's status.
  const std::vector<Case> cases = {
      {"an item without protection", true, 0, false, nullptr, {{"alice", "SECRET-new"}}},
      {"another process added the account meanwhile", false, 1, false, nullptr, {{"alice", "SECRET-new"}}},
      {"the account is taken again after the erase", false, 2, false,
       "Could not store credentials: CredentalStoreErrorDomain error -25299",
       {{"alice", "SECRET-from-another-process"}}},
      {"the taken account cannot be erased", false, 1, true,
       "Could not store credentials: CredentialStoreErrorDomain error -25291",
       {{"alice", "SECRET-from-another-process"}}},
  };
  setPasscode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unprotected item holds alice before the store, which replaces it.
    if (c.plainItemFirst) {
      ASSERT_EQ(keychain.add(plainItem(CredentialStore::kService, "alice", "SECRET-old"), nullptr), errSecSuccess);
    }
    faulty->duplicates = c.duplicates;
    faulty->failRemove = c.failRemove;
    const Answer a = call("storeSecret", Value::array({"alice", "SECRET-new"}));
    // Faults are cleared before stored() and the erase, which use the same keychain.
    faulty->duplicates = 0;
    faulty->failRemove = false;
    EXPECT_EQ(a.result.status(), c.message ? CommandStatus::Error : CommandStatus::OK);
    EXPECT_EQ(a.result.message(), c.message ? Value(c.message) : Value(nullptr));
    EXPECT_EQ(stored(), c.after);
    if (!c.message) {
      // hasStoredSecret answers true only for a protected item (an unprotected one answers Error),
      // so this shows the replacement carries the store's protection.
      EXPECT_EQ(call("hasStoredSecret", Value::array({"alice"})).result.message(), true);  // protected now
    }
    ASSERT_TRUE(plugin->eraseSecretForAccountService(std::nullopt, CredentialStore::kService, nullptr));
  }
}

// Records which thread made each keychain call, and lets the other threads run in between.
class InterleavingKeychain final : public ForwardingKeychain {
 public:
  using ForwardingKeychain::ForwardingKeychain;
  OSStatus copyMatching(const Value& query, Value* result) override {
    note('c');
    return ForwardingKeychain::copyMatching(query, result);
  }
  OSStatus add(const Value& attributes, Value* result) override {
    note('a');
    OSStatus status = ForwardingKeychain::add(attributes, result);
    if (status == errSecSuccess) {
      std::lock_guard lock(mutex);
      // Recorded under the lock just after a successful add; with the stores serialised, what is
      // left here is the secret of the last store.
      lastAdded = keychainDataText(attributes[kSecValueData]).value_or("");
    }
    return status;
  }
  OSStatus remove(const Value& query) override {
    note('r');
    return ForwardingKeychain::remove(query);
  }
  // Logs the call with its thread and then yields, giving another thread room to make its own
  // keychain call in between, which the walk in the test would catch.
  void note(char call) {
    {
      std::lock_guard lock(mutex);
      calls.push_back({std::this_thread::get_id(), call});
    }
    std::this_thread::yield();
  }
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, char>> calls;
  std::string lastAdded;
};

TEST_F(CredentialStoreTest, ConcurrentStoresOfOneAccountNeverInterleave) {
  setPasscode();
  auto watched = std::make_shared<InterleavingKeychain>(env.keychainPointer());
  makePlugin(over(watched));
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  // Every thread waits at the latch until all eight have arrived, so their stores overlap as much
  // as possible.
  std::latch start(kThreads);
  std::vector<std::future<std::vector<bool>>> stores;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, so each thread builds its own secrets, such as SECRET-3-4.
    stores.push_back(std::async(std::launch::async, [&, t] {
      start.arrive_and_wait();
      std::vector<bool> done;
      for (int r = 0; r < kRounds; ++r) {
        const std::string secret = "SECRET-" + std::to_string(t) + "-" + std::to_string(r);
        // Calls the method directly, so no delegate threads or answers are involved.
        done.push_back(plugin->secureSecretWithPasscodeThisDeviceOnly(SecretString(secret), "alice", nullptr));
      }
      return done;
    }));
  }
  for (auto& s : stores) {
    for (bool done : s.get()) EXPECT_TRUE(done);
  }
  // One secret is left, the one added last.
  const auto left = stored();
  // Forty stores of one account leave one item, holding the last secret added.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.at("alice"), watched->lastAdded);
  // Each store's check, erase (when a secret was there) and add ran from its thread with no call of
  // another thread in between.
  const auto& calls = watched->calls;
  // Walks the call log store by store: a search, an optional erase and an add, all from one
  // thread; any call of another thread in between fails the walk.
  std::size_t i = 0;
  int whole = 0;
  while (i < calls.size()) {
    const std::thread::id thread = calls[i].first;
    // Checks the bound first, so a log that ends mid-store fails the assertion rather than reading
    // past the end.
    const auto from = [&](char call) { return i < calls.size() && calls[i].first == thread && calls[i].second == call; };
    ASSERT_TRUE(from('c')) << "call " << i << " starts no store";
    ++i;
    if (from('r')) ++i;
    ASSERT_TRUE(from('a')) << "call " << i << " is not the add of the store before it";
    ++i;
    ++whole;
  }
  // Eight threads of five rounds make forty whole stores.
  EXPECT_EQ(whole, kThreads * kRounds);
}

// Waits at the prompt until released, so a test can act while the owner is being asked.
class GateAuthenticator final : public Authenticator {
 public:
  // Signals that the prompt is up, blocks until the test releases it, then enters the right
  // passcode. Each promise can be set only once, so this authenticator can answer a single prompt.
  AuthenticationAnswer requestPasscode(const AuthenticationRequest&) override {
    asked.set_value();
    release.get_future().wait();
    return A::entered(kPasscode);
  }
  std::promise<void> asked;
  std::promise<void> release;
};

TEST_F(CredentialStoreTest, AStoreGoesOnWhileARetrieveWaitsForTheOwner) {
  setPasscode();
  store("alice", "SECRET-alice");
  auto gate = std::make_shared<GateAuthenticator>();
  FileKeychain::Options options;
  options.authenticator = gate;
  // A keychain on the same folder whose prompts go to the gate, so the read below blocks inside
  // its prompt.
  makePlugin(over(std::make_shared<FileKeychain>(keychain.folder(), options)));

  auto read = std::async(std::launch::async, [&] {
    return plugin->retrieveStoredSecretForAccount("alice", "Sign In", nullptr);
  });
  // Waits until the retrieve is inside the prompt before starting the other work.
  gate->asked.get_future().wait();
  // A store of bob and an erase of carol must both finish while the retrieve is still blocked at
  // the prompt.
  auto other = std::async(std::launch::async, [&] {
    return plugin->secureSecretWithPasscodeThisDeviceOnly(SecretString("SECRET-bob"), "bob", nullptr) &&
           plugin->eraseSecretForAccount("carol", nullptr);
  });
  // Measured before the release; at most 20 seconds are given.
  const bool finishedDuringPrompt = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Released whether or not the other work finished, so read.get() below does not wait forever.
  gate->release.set_value();
  EXPECT_TRUE(finishedDuringPrompt);
  EXPECT_TRUE(other.get());
  auto secret = read.get();
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->view(), "SECRET-alice");
}

// --- Erasing -------------------------------------------------------------------------------------

TEST_F(CredentialStoreTest, EraseSecretAndEraseAll) {
  struct Case {
    const char* name;
    const char* action;
    Value arguments;
    bool failRemove;
    CommandStatus status;
    Value message;
    std::map<std::string, std::string> after;  // alice and bob are stored before each case
  };
  const char* failed = "Failed to delete the password from the keychain.";
  // An erase of an account never stored answers OK, a refused erase leaves both accounts, and
  // eraseAll clears only the store's own service.
  const std::vector<Case> cases = {
      {"one account", "eraseSecret", Value::array({"alice"}), false, CommandStatus::OK, nullptr, {{"bob", "SECRET-b"}}},
      {"an account never stored", "eraseSecret", Value::array({"carol"}), false, CommandStatus::OK, nullptr,
       {{"alice", "SECRET-a"}, {"bob", "SECRET-b"}}},
      {"no account", "eraseSecret", Value::array(), false, CommandStatus::Error, "Credentials not provided",
       {{"alice", "SECRET-a"}, {"bob", "SECRET-b"}}},
      {"an account that is not a text", "eraseSecret", Value::array({false}), false, CommandStatus::Error,
       "Credentials not provided", {{"alice", "SECRET-a"}, {"bob", "SECRET-b"}}},
      {"a refused erase", "eraseSecret", Value::array({"alice"}), true, CommandStatus::Error, failed,
       {{"alice", "SECRET-a"}, {"bob", "SECRET-b"}}},
      {"every account", "eraseAll", Value::array(), false, CommandStatus::OK, nullptr, {}},
      {"a refused erase of every account", "eraseAll", Value::array(), true, CommandStatus::Error, failed,
       {{"alice", "SECRET-a"}, {"bob", "SECRET-b"}}},
  };
  setPasscode();
  // An item of another service that must survive every case, eraseAll included.
  ASSERT_EQ(keychain.add(plainItem("other.service", "alice", "kept"), nullptr), errSecSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storing again at the start of each case puts back what the last case erased; a store
    // replaces, so each account keeps one item.
    store("alice", "SECRET-a");
    store("bob", "SECRET-b");
    faulty->failRemove = c.failRemove;
    const Answer a = call(c.action, c.arguments);
    faulty->failRemove = false;
    EXPECT_EQ(a.result.status(), c.status);
    EXPECT_EQ(a.result.message(), c.message);
    EXPECT_EQ(stored(), c.after);
    EXPECT_EQ(stored("other.service"), (std::map<std::string, std::string>{{"alice", "kept"}}));
  }
  std::optional<Error> error;
  faulty->failRemove = true;
  // Called directly, the method reports the failed erase's status in an error of its own.
  EXPECT_FALSE(plugin->eraseSecretForAccount("alice", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, (Error{"CredentialStoreErrorDomain", errSecNotAvailable, Value::object()}));
  faulty->failRemove = false;
}

// --- The passcode and biometrics -----------------------------------------------------------------

TEST_F(CredentialStoreTest, ThePasscodeProbeLeavesNoItemBehind) {
  // The case without a passcode runs first, since nothing here unsets the passcode once set.
  for (bool passcode : {false, true}) {
    SCOPED_TRACE(passcode ? "passcode set" : "no passcode");
    if (passcode) setPasscode();
    const Answer a = call("isPasscodeAuthenticationEnabled");
    EXPECT_EQ(a.result.status(), CommandStatus::OK);
    EXPECT_EQ(a.result.message(), passcode);
    // No item is left behind after the probe, and no prompt is raised.
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(env.authenticator().requests().empty());
  }
}

TEST_F(CredentialStoreTest, AuthenticateWithPasscodeAsksThroughTheKeychain) {
  struct Case {
    const char* name;
    bool passcodeSet;
    std::vector<A> script;
    CommandStatus status;
    Value message;
  };
  // The cases run in order on the fixture's keychain: the passcode set for the second case stays
  // for the rest, and the prompt item its success leaves is found again by the third.
  const std::vector<Case> cases = {
      {"no passcode", false, {}, CommandStatus::Error, "Could not authenticate"},
      {"the right passcode", true, {A::entered(kPasscode)}, CommandStatus::OK, nullptr},
      {"again, with the prompt item already there", true, {A::entered(kPasscode)}, CommandStatus::OK, nullptr},
      {"a cancelled prompt", true, {A::cancelled()}, CommandStatus::Error, "Could not authenticate"},
      {"wrong passcodes", true, {A::entered("1"), A::entered("2"), A::entered("3")}, CommandStatus::Error,
       "Could not authenticate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.passcodeSet && !keychain.hasPasscode()) setPasscode();
    for (const A& answer : c.script) env.authenticator().push(answer);
    const Answer a = call("authenticateWithPasscode");
    EXPECT_EQ(a.result.status(), c.status);
    EXPECT_EQ(a.result.message(), c.message);
    // Each scripted answer was taken; three wrong entries mean three prompts.
    EXPECT_EQ(env.authenticator().remaining(), 0u);
    const auto items = stored();
    // With a passcode, exactly one item of the service exists, the prompt item, even after failed
    // prompts.
    EXPECT_EQ(items.size(), c.passcodeSet ? 1u : 0u);
    EXPECT_EQ(items.count(CredentialStore::kPasscodePromptAccount), c.passcodeSet ? 1u : 0u);
  }
  for (const auto& request : env.authenticator().requests()) EXPECT_EQ(request.reason, "Sign In");
}

TEST_F(CredentialStoreTest, BiometricAnswersFollowThePolicy) {
  struct Case {
    const char* name;
    bool canEvaluate;
    std::optional<std::int64_t> reported;  // the error code the question reports
    bool hasFeature;
    bool enabled;
  };
  // hasFeature is true when evaluation succeeds or the reported error is BiometryNotEnrolled;
  // enabled only when evaluation succeeds with no error reported.
  const std::vector<Case> cases = {
      {"usable", true, std::nullopt, true, true},
      {"usable, but an error is reported", true, LAError::BiometryNotEnrolled, true, false},
      {"hardware without an enrolled identity", false, LAError::BiometryNotEnrolled, true, false},
      {"no hardware", false, LAError::BiometryNotAvailable, false, false},
      {"another reason", false, LAError::PasscodeNotSet, false, false},
      {"no reason", false, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialStore::Options options;
    // Copies the case and writes the error only when the caller passes somewhere to put it.
    options.canEvaluateBiometrics = [c](Error* error) {
      if (c.reported && error) *error = makeLAError(*c.reported);
      return c.canEvaluate;
    };
    makePlugin(std::move(options));
    EXPECT_EQ(call("hasBiometricFeature").result.message(), c.hasFeature);
    EXPECT_EQ(call("isBiometricAuthenticationEnabled").result.message(), c.enabled);
  }

  // With the default options this device reports no biometrics.
  SCOPED_TRACE("this device");
  makePlugin(CredentialStore::Options{});
  EXPECT_EQ(call("hasBiometricFeature").result.message(), false);
  EXPECT_EQ(call("isBiometricAuthenticationEnabled").result.message(), false);
  setPasscode();
  // Entered only as bait: the biometric failure must not fall back to the passcode prompt.
  env.authenticator().enter(kPasscode);
  const Answer a = call("authenticateWithBiometric", Value::array({"Unlock"}));
  EXPECT_EQ(a.result.status(), CommandStatus::Error);
  EXPECT_EQ(a.result.message(), makeLAError(LAError::BiometryNotAvailable).localizedDescription());
  EXPECT_TRUE(env.authenticator().requests().empty());
}

TEST_F(CredentialStoreTest, AuthenticateWithBiometricFallsBackToSignIn) {
  struct Case {
    const char* name;
    Value arguments;
    const char* reason;
  };
  // Only a single non-empty text is used as the reason; every other shape falls back to Sign In.
  const std::vector<Case> cases = {
      {"one reason", Value::array({"Unlock your portal"}), "Unlock your portal"},
      {"no arguments", Value::array(), "Sign In"},
      {"two arguments", Value::array({"Unlock", "more"}), "Sign In"},
      {"an empty reason", Value::array({""}), "Sign In"},
      {"a null reason", Value::array({nullptr}), "Sign In"},
      {"a number", Value::array({3}), "Sign In"},
      {"an array", Value::array({Value::array({"Unlock"})}), "Sign In"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asked;
    CredentialStore::Options options;
    // Records the reason, then replies success on the reply queue as the real evaluation would, so
    // the answer is classed ReplyQueue. The call waits for that answer, so asked is set before the
    // checks.
    options.evaluateBiometrics = [&](const std::string& reason, LAContext::Reply reply) {
      asked = reason;
      LAContext::replyQueue().async([reply] { reply(true, std::nullopt); });
    };
    makePlugin(std::move(options));
    const Answer a = call("authenticateWithBiometric", c.arguments);
    EXPECT_EQ(a.result.status(), CommandStatus::OK);
    EXPECT_EQ(a.result.message(), nullptr);
    EXPECT_EQ(a.where, Where::ReplyQueue);
    EXPECT_EQ(asked, c.reason);
  }
}

// --- Launch clean-up -----------------------------------------------------------------------------

TEST_F(CredentialStoreTest, TheLaunchCleanUpErasesOnTheFirstLaunchOnly) {
  setPasscode();
  // Posts the launch notification through the environment's centre, which the store listens to.
  const auto post = [this] { env.notificationCenter().post(Application::kDidFinishLaunchingNotification); };
  const auto legacy = [this] { return stored(CredentialStore::kLegacyService); };
  const std::map<std::string, std::string> legacyItem{{CredentialStore::kLegacyAccount, "old"}};
  const std::map<std::string, std::string> unrelated{{"someone", "kept"}};

  // Before the first launch: one secret of the store, the legacy account's item and an unrelated
  // item of the legacy service.
  store("alice", "SECRET-a");
  ASSERT_EQ(keychain.add(plainItem(CredentialStore::kLegacyService, CredentialStore::kLegacyAccount, "old"), nullptr),
            errSecSuccess);
  ASSERT_EQ(keychain.add(plainItem(CredentialStore::kLegacyService, "someone", "kept"), nullptr), errSecSuccess);
  ASSERT_EQ(legacy().size(), 2u);

  // The first launch: every secret goes, and the installation is noted.
  post();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(legacy(), unrelated);
  EXPECT_EQ(defaults.stringForKey(CredentialStore::kInstalledDefault), "true");

  // A later launch keeps the secrets and still erases the legacy item.
  store("alice", "SECRET-a");
  ASSERT_EQ(keychain.add(plainItem(CredentialStore::kLegacyService, CredentialStore::kLegacyAccount, "old"), nullptr),
            errSecSuccess);
  // A later launch keeps the store's secrets and erases the legacy account's item again.
  post();
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"alice", "SECRET-a"}}));
  EXPECT_EQ(legacy(), unrelated);

  // A plug-in that is gone no longer listens.
  defaults.removeObjectForKey(CredentialStore::kInstalledDefault);
  plugin.reset();
  post();
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"alice", "SECRET-a"}}));
  EXPECT_FALSE(defaults.objectForKey(CredentialStore::kInstalledDefault));
}

}  // namespace
}  // namespace qv::test
