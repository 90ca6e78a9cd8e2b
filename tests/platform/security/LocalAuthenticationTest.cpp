// Policy evaluation: no biometrics here, device-owner authentication through the passcode, replies on
// local authentication's own queue.

#include "platform/security/LocalAuthentication.h"

#include "SecurityTestSupport.h"

#include <future>

namespace qv::test {
namespace {

// Records what the reply reported and whether it ran on the reply queue.
struct Outcome {
  bool success = false;
  std::optional<Error> error;
  bool onReplyQueue = false;
};

class LocalAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auth = std::make_shared<ScriptedAuthenticator>();
    keychain = makeKeychain(folder.path(), auth);
  }

  // The promise lives on this frame, and get() waits until the reply sets it. This function
  // therefore returns only after the callback has run, and the callback records which queue it ran
  // on.
  Outcome evaluate(LAPolicy policy, const std::string& reason = "Sign In") {
    std::promise<Outcome> done;
    LAContext(keychain).evaluatePolicy(policy, reason, [&](bool success, const std::optional<Error>& error) {
      done.set_value({success, error, LAContext::replyQueue().isCurrent()});
    });
    return done.get_future().get();
  }

  TemporaryFolder folder;
  std::shared_ptr<ScriptedAuthenticator> auth;
  std::shared_ptr<FileKeychain> keychain;
};

// Biometrics stay unavailable even with a passcode set and an answer queued, and nobody is
// prompted.
TEST_F(LocalAuthenticationTest, BiometricsAreNotAvailable) {
  Error error;
  EXPECT_FALSE(LAContext(keychain).canEvaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, &error));
  EXPECT_EQ(error.code, LAError::BiometryNotAvailable);
  EXPECT_EQ(error.domain, kLAErrorDomain);
  EXPECT_FALSE(error.localizedDescription().empty());

  ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
  auth->enter("2468");
  Outcome o = evaluate(LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
  EXPECT_FALSE(o.success);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, LAError::BiometryNotAvailable);
  EXPECT_TRUE(o.onReplyQueue);
  EXPECT_TRUE(auth->requests().empty());  // nobody is asked for a policy that cannot work
}

// Without a passcode, both the check and the evaluation report PasscodeNotSet.
TEST_F(LocalAuthenticationTest, DeviceOwnerAuthenticationNeedsThePasscode) {
  Error error;
  EXPECT_FALSE(LAContext(keychain).canEvaluatePolicy(LAPolicy::DeviceOwnerAuthentication, &error));
  EXPECT_EQ(error.code, LAError::PasscodeNotSet);
  Outcome none = evaluate(LAPolicy::DeviceOwnerAuthentication);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->code, LAError::PasscodeNotSet);

  ASSERT_EQ(keychain->setPasscode(std::nullopt, "2468"), PasscodeOutcome::Succeeded);
  EXPECT_TRUE(LAContext(keychain).canEvaluatePolicy(LAPolicy::DeviceOwnerAuthentication, nullptr));

  struct Case {
    const char* name;
    std::vector<AuthenticationAnswer> script;
    bool success;
    std::int64_t code;
  };
  using A = AuthenticationAnswer;
  // Answers are pushed onto the shared authenticator case by case and consumed in order. "wrong
  // three times" uses all three attempts, and an empty script gives NotInteractive.
  const std::vector<Case> cases = {
      {"right passcode", {A::entered("2468")}, true, 0},
      {"cancelled", {A::cancelled()}, false, LAError::UserCancel},
      {"wrong three times", {A::entered("1"), A::entered("2"), A::entered("3")}, false, LAError::AuthenticationFailed},
      {"no prompt", {}, false, LAError::NotInteractive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& a : c.script) auth->push(a);
    Outcome o = evaluate(LAPolicy::DeviceOwnerAuthentication, "Unlock the store");
    EXPECT_EQ(o.success, c.success);
    EXPECT_TRUE(o.onReplyQueue);
    if (c.success) {
      EXPECT_FALSE(o.error);
    } else {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->code, c.code);
    }
  }
  // The first request carries this case's reason rather than "Sign In". That shows the earlier
  // evaluation without a passcode asked nobody.
  EXPECT_EQ(auth->requests().front().reason, "Unlock the store");
}

TEST_F(LocalAuthenticationTest, AnEmptyReasonIsRefusedBeforeAnythingIsAsked) {
  // An empty reason throws synchronously, before any prompt and without calling the reply.
  EXPECT_THROW(LAContext(keychain).evaluatePolicy(LAPolicy::DeviceOwnerAuthentication, "", [](bool, const std::optional<Error>&) {}),
               InvalidArgumentException);
  EXPECT_TRUE(auth->requests().empty());
}

}  // namespace
}  // namespace qv::test
