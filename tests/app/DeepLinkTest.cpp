// Custom-scheme and universal deep links: which links send which action with which data, and which are
// refused without sending anything.

#include "app/AppDelegate.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "platform/runtime/HybridRuntime.h"
#include "platform/shell/Application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

// Each test gets a fresh runtime, delegate and channel, so `sent` and `log` only ever hold what
// that test caused.
class DeepLinkTest : public ::testing::Test {
 protected:
  // The runtime is handed the fixture's channel before the delegate is built on it, so every
  // action the delegate sends reaches the receiver, which copies it into `sent`. The device log is
  // redirected into `log`, and the sink it replaces is kept for TearDown.
  void SetUp() override {
    HybridRuntime::Options options;
    options.bundlePath = "/nonexistent";
    options.actionChannel = &channel;
    runtime = std::make_unique<HybridRuntime>(options);
    delegate = std::make_unique<AppDelegate>(*runtime);
    channel.addReceiver([this](const Action& action) { sent.push_back(action); });
    previousSink = DeviceLog::setSink([this](const std::string& line) { log.push_back(line); });
  }
  // Putting the old sink back stops later tests from writing log lines into this fixture's vector
  // after it is destroyed.
  void TearDown() override { DeviceLog::setSink(previousSink); }

  // Opens a custom-scheme link and returns the delegate's answer. Running the main loop's pending
  // work afterwards lets anything queued on the loop the channel was given finish, so `sent` is
  // complete when the caller checks it.
  bool open(const std::string& text) {
    auto url = URL::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    bool handled = delegate->applicationOpenURLOptions(application, *url, Value::object());
    MainLoop::main().runPending();
    return handled;
  }
  // With no page the activity keeps no webpage URL. The type defaults to web browsing, so a case
  // only names it to test another type.
  bool continueActivity(std::optional<std::string> page, std::string type = UserActivity::kTypeBrowsingWeb) {
    UserActivity activity;
    activity.activityType = type;
    if (page) activity.webpageURL = URL::parse(*page);
    // The restoration handler fails the test if it is ever invoked, so a case passes only when the
    // delegate answers without calling it.
    bool handled = delegate->applicationContinueUserActivityRestorationHandler(application, activity, [](const Value&) {
      ADD_FAILURE() << "the restoration handler is never called";
    });
    MainLoop::main().runPending();
    return handled;
  }

  Application application;
  // The channel is bound to the main loop, which is why both helpers drain that loop.
  ActionChannel channel{&MainLoop::main()};
  std::unique_ptr<HybridRuntime> runtime;
  std::unique_ptr<AppDelegate> delegate;
  std::vector<Action> sent;
  std::vector<std::string> log;
  // Saved by SetUp and restored by TearDown.
  DeviceLog::Sink previousSink;
};

// `handled` is the expected return value. `data` is compared only when `action` names the expected
// action, and a null `action` means nothing may be sent.
struct LinkCase {
  const char* name;
  const char* url;
  bool handled;
  const char* action;  // null when nothing is sent
  Value data;
};

// Cases cover accepted links first and refused ones after. For example "goto=a-b" is refused
// although "destination=go.to_x-1" is accepted, because a hyphen is allowed in a destination but
// not in goto. A repeated destination keeps the first value, so A wins over B. A missing goto or
// uri still sends an empty string for it.
TEST_F(DeepLinkTest, CustomSchemeLinks) {
  // A null placeholder for refused cases. It is never compared, because their action is null.
  const Value none;
  const std::vector<LinkCase> cases = {
      {"all three items", "quorvex://notification?destination=A&goto=T&uri=U", true, "A", {{"type", "T"}, {"uri", "U"}}},
      {"any scheme", "other-app://notification?destination=A&goto=T&uri=U", true, "A", {{"type", "T"}, {"uri", "U"}}},
      {"without uri", "quorvex://notification?destination=A&goto=T", true, "A", {{"type", "T"}, {"uri", ""}}},
      {"without goto", "quorvex://notification?destination=A&uri=U", true, "A", {{"type", ""}, {"uri", "U"}}},
      {"goto without value", "quorvex://notification?destination=A&goto", true, "A", {{"type", ""}, {"uri", ""}}},
      {"first of repeated items", "quorvex://notification?destination=A&destination=B&goto=x", true, "A",
       {{"type", "x"}, {"uri", ""}}},
      {"letters digits dots underscores colons", "quorvex://notification?destination=A&goto=a.B_9:c", true, "A",
       {{"type", "a.B_9:c"}, {"uri", ""}}},
      {"braces quote and grave accent", "quorvex://notification?destination=A&goto=%7B%22k%22:%60v%60%7D", true, "A",
       {{"type", "{\"k\":`v`}"}, {"uri", ""}}},
      {"uri is not checked", "quorvex://notification?destination=A&uri=a%20b/c", true, "A", {{"type", ""}, {"uri", "a b/c"}}},
      {"decoded item values", "quorvex://notification?destination=go.to_x-1&goto=a%3Ab", true, "go.to_x-1",
       {{"type", "a:b"}, {"uri", ""}}},
      {"goto with hyphen", "quorvex://notification?destination=A&goto=a-b", false, nullptr, none},
      {"goto with space", "quorvex://notification?destination=A&goto=a%20b", false, nullptr, none},
      {"goto with slash", "quorvex://notification?destination=A&goto=a/b", false, nullptr, none},
      {"no query", "quorvex://notification", false, nullptr, none},
      // A query whose escapes do not decode to UTF-8 text has no decoded form: refused, like a bad escape.
      {"query not UTF-8 once decoded", "quorvex://notification?destination=A&uri=%FF", false, nullptr, none},
      {"another host", "quorvex://notifications?destination=A", false, nullptr, none},
      {"host compared with case", "quorvex://Notification?destination=A", false, nullptr, none},
      {"no host", "quorvex:notification?destination=A", false, nullptr, none},
      // Destinations become action names inside the web content: only plain names, never the app's own.
      {"no destination", "quorvex://notification?goto=T", false, nullptr, none},
      {"empty destination", "quorvex://notification?destination=&goto=T", false, nullptr, none},
      {"empty query", "quorvex://notification?", false, nullptr, none},
      {"destination with script characters", "quorvex://notification?destination=a%28%29%3B", false, nullptr, none},
      {"destination with space", "quorvex://notification?destination=a%20b", false, nullptr, none},
      {"destination too long",
       "quorvex://notification?destination=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false,
       nullptr, none},
      {"destination the app sends itself", "quorvex://notification?destination=destroyCollection", false, nullptr, none},
      {"destination reserved by the store", "quorvex://notification?destination=contactsSynced", false, nullptr, none},
  };
  // Reserving the name before the loop is what makes the "reserved by the store" case fail.
  // "destroyCollection" is refused without any reservation.
  channel.reserveName("contactsSynced");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so each check sees only that link's actions.
    sent.clear();
    EXPECT_EQ(open(c.url), c.handled);
    if (c.action) {
      // ASSERT stops the whole test on a wrong count, so the remaining cases are not run.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].name, c.action);
      EXPECT_EQ(sent[0].data, c.data);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

// The boundary for the "too long" case above: a 64-character destination is still accepted and
// sent as the action name.
TEST_F(DeepLinkTest, DestinationOfSixtyFourCharactersPasses) {
  std::string name(64, 'a');
  EXPECT_TRUE(open("quorvex://notification?destination=" + name));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, name);
}

// The entry point returns the same true/false as opening the URL: true for the notification host
// and false for any other. It is called here with an empty string and a null pointer.
TEST_F(DeepLinkTest, TheUnusedEntryAnswersLikeOpenURL) {
  EXPECT_TRUE(delegate->thisApplicationOptions(application, *URL::parse("x://notification?destination=A"), "", nullptr));
  EXPECT_FALSE(delegate->thisApplicationOptions(application, *URL::parse("x://other?destination=A"), "", nullptr));
}

// Every accepted universal link sends an action named "link" whose data has type "link" and an
// empty uri. Only toState and params vary. For example "#/quote?toState=home&a=1&b&c=x=y" gives
// toState "home" and params {toState: home, a: 1}. Here "b", which has no value, and "c=x=y" are
// dropped.
TEST_F(DeepLinkTest, UniversalLinks) {
  struct Case {
    const char* name;
    std::optional<std::string> page;
    std::string activityType;
    bool handled;
    Value toState;
    Value params;
  };
  const std::string web = UserActivity::kTypeBrowsingWeb;
  // In "#/TOSTATE=Up/x?z=1" the key matches regardless of case, and toState takes everything after
  // it, question mark included. Params still come from the part after "?". Values are re-encoded
  // after decoding, so "%20" stays "%20" and "/" becomes "%2F".
  const std::vector<Case> cases = {
      {"state and parameters", "https://x.example/app#/quote?toState=home&a=1&b&c=x=y", web, true, "home",
       {{"toState", "home"}, {"a", "1"}}},
      {"no fragment", "https://x.example/app", web, true, "", Value::object()},
      {"fragment without question mark", "https://x.example/#toState=deep", web, true, "deep", Value::object()},
      {"toState in any case, before the question mark", "https://x.example/#/TOSTATE=Up/x?z=1", web, true, "Up/x?z=1",
       {{"z", "1"}}},
      {"values percent-encoded after decoding", "https://x.example/#/p?s=a%20b&t=a/b&u=50%25&v=%C3%A9", web, true, "",
       {{"s", "a%20b"}, {"t", "a%2Fb"}, {"u", "50%25"}, {"v", "%C3%A9"}}},
      {"empty key and empty value", "https://x.example/#/p?=b&a=", web, true, "", {{"", "b"}, {"a", ""}}},
      // A fragment that does not decode to UTF-8 text counts as none.
      {"fragment not UTF-8 once decoded", "https://x.example/#/p?toState=s&%FF=1", web, true, "", Value::object()},
      {"later key replaces earlier", "https://x.example/#/p?a=1&a=2", web, true, "", {{"a", "2"}}},
      {"not a web-browsing activity", "https://x.example/#/p?a=1", "handoff", false, nullptr, nullptr},
      {"no page URL", std::nullopt, web, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    EXPECT_EQ(continueActivity(c.page, c.activityType), c.handled);
    // A refused activity must send nothing. Its toState and params are not checked.
    if (!c.handled) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "link");
    EXPECT_EQ(sent[0].data["type"], "link");
    EXPECT_EQ(sent[0].data["uri"], "");
    EXPECT_EQ(sent[0].data["toState"], c.toState);
    EXPECT_EQ(sent[0].data["params"], c.params);
  }
}

// Only the listed reserved characters, space, quote and percent are escaped. Unreserved characters
// and <>{}|\^` pass through, and each byte of a multi-byte character is escaped, so the euro sign
// becomes three escapes.
TEST(DeepLinkHelpersTest, ParameterValuesEncodeExactlyTheListedCharacters) {
  EXPECT_EQ(AppDelegate::encodeParameterValue("!*'();:@&=+$,/?%#[] \""),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20%22");
  EXPECT_EQ(AppDelegate::encodeParameterValue("az09-._~<>{}|\\^`"), "az09-._~<>{}|\\^`");
  EXPECT_EQ(AppDelegate::encodeParameterValue("\xE2\x82\xAC"), "%E2%82%AC");
}

// An empty string satisfies kTypePattern. A pattern that does not compile gives false or an empty
// match, as does a pattern without a capture group. The entry point after "/link/" is returned
// only when a query follows it. The query helper matches "/lin", with an optional k, in any case
// and returns the encoded "?" onward. valueForKey returns the first case-sensitive match, even
// when that item has no value.
TEST(DeepLinkHelpersTest, RegularExpressionHelpers) {
  EXPECT_TRUE(AppDelegate::validateStr("", AppDelegate::kTypePattern));
  EXPECT_FALSE(AppDelegate::validateStr("abc", "("));  // an expression that does not compile
  EXPECT_EQ(AppDelegate::findMatchForRegExInString("(", "abc"), "");
  EXPECT_EQ(AppDelegate::findMatchForRegExInString("no group", "no group"), "");
  EXPECT_EQ(AppDelegate::getToEntryPointFrom("https://x/link/Quote42?a=1"), "Quote42");
  EXPECT_EQ(AppDelegate::getToEntryPointFrom("https://x/link/Quote42"), "");
  EXPECT_EQ(AppDelegate::getEncodedQueryParamsFrom("/LINK?a=b c"), "%3Fa%3Db%20c");
  EXPECT_EQ(AppDelegate::getEncodedQueryParamsFrom("/lin?x"), "%3Fx");  // the k is optional
  std::vector<QueryItem> items = {{"a", std::nullopt}, {"a", "2"}, {"b", "3"}};
  EXPECT_EQ(AppDelegate::valueForKey("a", items), std::nullopt);  // the first "a" has no value
  EXPECT_EQ(AppDelegate::valueForKey("b", items), "3");
  EXPECT_EQ(AppDelegate::valueForKey("B", items), std::nullopt);
}

}  // namespace
}  // namespace qv::test
