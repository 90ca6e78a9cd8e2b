// The push-notification stand-in: registration answers the application delegate later, on the main
// loop; the permission answer comes on the registrar's own queue.

#include "platform/device/notifications/PushNotifications.h"
#include "platform/foundation/MainLoop.h"
#include "platform/shell/Application.h"
#include "platform/shell/ShellAppDelegate.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// The delegate appends each callback to a vector in arrival order. It derives from both delegate
// bases so the application accepts it and registration answers reach it.
class RecordingDelegate : public ShellAppDelegate, public RemoteNotificationDelegate {
 public:
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const Bytes& token) override {
    tokens.push_back(token);
  }
  void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const Error& error) override {
    errors.push_back(error);
  }
  std::vector<Bytes> tokens;
  std::vector<Error> errors;
};

class PushNotificationsTest : public ::testing::Test {
 protected:
  // Draining the shared main loop first stops work queued by an earlier test from reaching this
  // test's delegate.
  void SetUp() override {
    MainLoop::main().runPending();
    application.setDelegate(delegate);
  }
  // The delegate is detached from the application before the fixture's members are destroyed.
  void TearDown() override { application.setDelegate(nullptr); }

  Application application;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(PushNotificationsTest, RegistrationAnswersTheDelegateLaterOnTheMainLoop) {
  struct Case {
    const char* name;
    std::optional<Bytes> issued;  // nullopt: registration fails
    bool registered;
  };
  const Case cases[] = {
      {"a token", Bytes({0x0A, 0xFF}), true},
      {"a failure", std::nullopt, false},
      {"an empty token counts as a failure", Bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->tokens.clear();
    delegate->errors.clear();
    PushNotifications::Options options;
    options.application = &application;
    // The callback stands in for the token source and returns nullopt to fail. It fills the error
    // description only on that failure path; the third case shows an empty token counts as a
    // failure too.
    options.issueToken = [&](Error* error) {
      if (!c.issued) error->userInfo["NSLocalizedDescription"] = "offline";
      return c.issued;
    };
    PushNotifications push(options);
    push.registerForRemoteNotifications();
    // Registration only queues its answer; nothing reaches the delegate until the main loop runs.
    EXPECT_TRUE(delegate->tokens.empty() && delegate->errors.empty());  // never during the call
    MainLoop::main().runPending();
    EXPECT_EQ(push.isRegisteredForRemoteNotifications(), c.registered);
    if (c.registered) {
      EXPECT_EQ(delegate->tokens, std::vector<Bytes>{*c.issued});
      EXPECT_TRUE(delegate->errors.empty());
    } else {
      EXPECT_TRUE(delegate->tokens.empty());
      ASSERT_EQ(delegate->errors.size(), 1u);
      // Each failure, including an empty token, is reported once under
      // PushNotifications::kErrorDomain.
      EXPECT_EQ(delegate->errors[0].domain, PushNotifications::kErrorDomain);
    }
  }
}

// Without issueToken the registrar makes its own 32-byte token. Two registrations on "first" get
// the same token, while "second" gets another, so three answers arrive.
TEST_F(PushNotificationsTest, TheDefaultTokenIsRandomAndStableForOneRegistrar) {
  PushNotifications::Options options;
  options.application = &application;
  PushNotifications first(options);
  first.registerForRemoteNotifications();
  first.registerForRemoteNotifications();
  PushNotifications second(options);
  second.registerForRemoteNotifications();
  MainLoop::main().runPending();
  ASSERT_EQ(delegate->tokens.size(), 3u);
  EXPECT_EQ(delegate->tokens[0].size(), 32u);
  EXPECT_EQ(delegate->tokens[0], delegate->tokens[1]);
  EXPECT_NE(delegate->tokens[0], delegate->tokens[2]);
}

// The registrar is destroyed while its answer is still queued, and the answer is then dropped.
TEST_F(PushNotificationsTest, AResultDueAfterTheRegistrarIsGoneIsDropped) {
  {
    PushNotifications::Options options;
    options.application = &application;
    PushNotifications push(options);
    push.registerForRemoteNotifications();
  }
  MainLoop::main().runPending();
  EXPECT_TRUE(delegate->tokens.empty());
}

TEST_F(PushNotificationsTest, ThePermissionAnswerComesOnTheRegistrarsQueue) {
  PushNotifications::Options options;
  // Permission is granted only when the requested flags equal 7. EXPECT_TRUE(granted) therefore
  // also checks that badge, sound and alert together OR to 7.
  options.decideAuthorization = [](unsigned requested, std::optional<Error>*) { return requested == 7; };
  PushNotifications push(options);
  std::promise<std::pair<bool, std::thread::id>> answered;
  push.requestAuthorization(kNotificationBadge | kNotificationSound | kNotificationAlert,
                            [&](bool granted, std::optional<Error> error) {
                              EXPECT_FALSE(error.has_value());
                              answered.set_value({granted, std::this_thread::get_id()});
                            });
  auto [granted, thread] = answered.get_future().get();
  EXPECT_TRUE(granted);
  EXPECT_NE(thread, std::this_thread::get_id());
}

// The registrar does not own the centre delegate: once the last shared_ptr is reset,
// centerDelegate() returns null.
TEST_F(PushNotificationsTest, TheCentreDelegateIsNotKeptAlive) {
  PushNotifications push;
  auto centreDelegate = std::make_shared<UserNotificationCenterDelegate>();
  push.setCenterDelegate(centreDelegate);
  EXPECT_EQ(push.centerDelegate(), centreDelegate);
  centreDelegate.reset();
  EXPECT_EQ(push.centerDelegate(), nullptr);
}

}  // namespace
}  // namespace qv::test
