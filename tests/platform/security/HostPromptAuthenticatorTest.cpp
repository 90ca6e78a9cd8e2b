// The host's prompt: requests go out as messages, answers come back by id, on another thread.

#include "platform/security/HostPromptAuthenticator.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qv::test {
namespace {

// The emit callback runs on the thread inside requestPasscode, so the promise hands the outgoing
// request to the test thread, which inspects it before any answer is delivered.
TEST(HostPromptAuthenticatorTest, AnAnswerReachesTheRequestWithItsId) {
  std::promise<Value> emitted;
  HostPromptAuthenticator prompt([&](const Value& request) { emitted.set_value(request); });
  auto answer = std::async(std::launch::async, [&] { return prompt.requestPasscode({"Sign In", 2, 3}); });
  Value request = emitted.get_future().get();
  // The first request gets id 1, and the three fields of the prompt struct appear as reason,
  // attempt and attempts, here "Sign In", 2 and 3.
  EXPECT_EQ(request, (Value{{"type", "authenticate"}, {"id", 1}, {"reason", "Sign In"}, {"attempt", 2}, {"attempts", 3}}));

  // deliver answers false for a message of another type. It answers true for any
  // authenticationReply, even one with the unknown id 99, which leaves request 1 waiting until its
  // own id arrives.
  EXPECT_FALSE(prompt.deliver({{"type", "somethingElse"}, {"id", 1}}));
  EXPECT_TRUE(prompt.deliver({{"type", "authenticationReply"}, {"id", 99}, {"passcode", "stray"}}));
  EXPECT_TRUE(prompt.deliver({{"type", "authenticationReply"}, {"id", 1}, {"passcode", "2468"}}));
  AuthenticationAnswer a = answer.get();
  EXPECT_EQ(a.kind, AuthenticationAnswer::Kind::Passcode);
  EXPECT_EQ(a.passcode.view(), "2468");
}

// Each reply carries id 1 but is a cancel, an ok of false, an ok without a passcode, or a passcode
// that is a number instead of text. Each one ends the request as Cancelled, even when a passcode
// is present.
TEST(HostPromptAuthenticatorTest, CancelAndMalformedAnswersCountAsCancelled) {
  for (const Value& reply : {Value{{"type", "authenticationReply"}, {"id", 1}, {"cancelled", true}, {"passcode", "x"}},
                             Value{{"type", "authenticationReply"}, {"id", 1}, {"ok", false}, {"passcode", "x"}},
                             Value{{"type", "authenticationReply"}, {"id", 1}, {"ok", true}},
                             Value{{"type", "authenticationReply"}, {"id", 1}, {"passcode", 1234}}}) {
    SCOPED_TRACE(reply.dump());
    // self is filled in after construction because the callback needs the object it belongs to;
    // the callback only runs once requestPasscode is called.
    HostPromptAuthenticator* self = nullptr;
    // The answer is delivered from inside emit(): it is kept until the request waits for it.
    HostPromptAuthenticator prompt([&](const Value&) { self->deliver(reply); });
    self = &prompt;
    EXPECT_EQ(prompt.requestPasscode({"Sign In", 1, 1}).kind, AuthenticationAnswer::Kind::Cancelled);
  }
}

TEST(HostPromptAuthenticatorTest, ClosingEndsWaitingAndLaterRequests) {
  std::promise<void> emitted;
  HostPromptAuthenticator prompt([&](const Value&) { emitted.set_value(); });
  auto answer = std::async(std::launch::async, [&] { return prompt.requestPasscode({"Sign In", 1, 1}); });
  // Waiting for the emit makes close() reach a request that is already waiting, not one that has
  // yet to start.
  emitted.get_future().wait();
  prompt.close();
  EXPECT_EQ(answer.get().kind, AuthenticationAnswer::Kind::Unavailable);
  // After close, a fresh request also answers Unavailable instead of waiting.
  EXPECT_EQ(prompt.requestPasscode({"Sign In", 1, 1}).kind, AuthenticationAnswer::Kind::Unavailable);
}

TEST(HostPromptAuthenticatorTest, AnUnansweredPromptTimesOut) {
  // The emitter never answers and the timeout is 1 ms, so the wait expires and the request answers
  // Unavailable.
  HostPromptAuthenticator prompt([](const Value&) {}, std::chrono::milliseconds(1));
  EXPECT_EQ(prompt.requestPasscode({"Sign In", 1, 1}).kind, AuthenticationAnswer::Kind::Unavailable);
}

}  // namespace
}  // namespace qv::test
