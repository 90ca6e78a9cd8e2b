// The contact actions of the API plug-in, called the way the web content calls them, over an app
// home holding the contact folder and the access decision.

#include "plugins/NativeContacts.h"
#include "plugins/ZelmoraAPIPlugin.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh app home, set as home by TemporaryFolder, and the plug-in registered
// under its own name. prepareHome fills the home before the first call.
class ZelmoraAPIPluginContactsTest : public ::testing::Test {
 protected:
  void SetUp() override { shell_.addPlugin<ZelmoraAPIPlugin>("ZelmoraAPIPlugin"); }

  // Copies the fixture folder in as the app's contacts and records `decision` (none: not asked yet).
  void prepareHome(const std::optional<std::string>& decision) {
    // Copies the "linked" fixture folder in as home/Contacts. The refusal test removes Contacts
    // and Library before every case so that each one starts from the fixture alone.
    fs::copy(fs::path(QUORVEX_CONTACTS_FIXTURES) / "linked", home_ / "Contacts", fs::copy_options::recursive);
    // With no decision, no ContactsAccess file is written, and that state is the "never asked"
    // case.
    if (decision) {
      fs::create_directories(home_ / "Library");
      std::ofstream(home_ / "Library" / "ContactsAccess") << *decision;
    }
  }

  // Each action must answer exactly once. A missing answer is reported, and an empty result is
  // returned so the test can go on.
  PluginResult call(const std::string& action, Value arguments) {
    const auto answers = shell_.call("ZelmoraAPIPlugin", action, std::move(arguments));
    EXPECT_EQ(answers.size(), 1u) << action;
    return answers.empty() ? PluginResult() : answers.front();
  }

  TemporaryFolder home_{TemporaryFolder::Home::Set};
  PluginHarness shell_;
};

// With "granted", the fixture yields six contacts, the first with id -20, and the answer does not
// keep its callback.
TEST_F(ZelmoraAPIPluginContactsTest, GrantedAccessAnswersTheArrayOfContacts) {
  prepareHome("granted");
  const PluginResult list = call("getContactList", Value::array());
  ASSERT_EQ(list.status(), CommandStatus::OK);
  ASSERT_TRUE(list.message().is_array());
  EXPECT_EQ(list.message().size(), 6u);
  EXPECT_EQ(list.message()[0]["id"], -20);
  EXPECT_FALSE(list.keepCallback());

  // Options are not read, and both actions are the same action.
  const struct {
    const char* action;
    Value arguments;
  } same[] = {{"getContactList", Value::array({Value{{"_key", "_value"}}})},
              {"getContactList", Value::array({"not even a dictionary"})},
              {"getDeviceContacts", Value::array()},
              {"getDeviceContacts", Value::array({Value::object()})}};
  // Options of any shape, even a plain text, leave the answer unchanged, and getDeviceContacts
  // answers the same list as getContactList.
  for (const auto& c : same) {
    SCOPED_TRACE(std::string(c.action) + " " + c.arguments.dump());
    const PluginResult answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status(), CommandStatus::OK);
    EXPECT_EQ(answer.message(), list.message());
  }
}

// An unknown decision such as "perhaps" answers like "restricted". No decision, with nobody to
// ask, answers the not-granted text, and both actions give the same error.
TEST_F(ZelmoraAPIPluginContactsTest, RefusedAccessAnswersStatusNineWithTheReason) {
  const struct {
    const char* name;
    std::optional<std::string> decision;
    const char* error;
  } cases[] = {
      {"denied", "denied", NativeContacts::kDeniedText},
      {"restricted", "restricted", NativeContacts::kRestrictedText},
      {"damaged decision", "perhaps", NativeContacts::kRestrictedText},
      {"never asked, nobody to ask", std::nullopt, NativeContacts::kNotGrantedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / "Contacts");
    fs::remove_all(home_ / "Library");
    prepareHome(c.decision);
    for (const char* action : {"getContactList", "getDeviceContacts"}) {
      SCOPED_TRACE(action);
      const PluginResult answer = call(action, Value::array());
      EXPECT_EQ(answer.status(), CommandStatus::Error);
      EXPECT_EQ(answer.message(), (Value{{"error", c.error}}));
    }
  }
  // Nobody answered, so nothing was decided for the user.
  EXPECT_FALSE(fs::exists(home_ / "Library" / "ContactsAccess"));
}

// Access is granted, but Contacts is a regular file. The error is Error status and names the full
// path of that file.
TEST_F(ZelmoraAPIPluginContactsTest, AContactsFolderThatIsAFileIsACriticalError) {
  fs::create_directories(home_ / "Library");
  std::ofstream(home_ / "Library" / "ContactsAccess") << "granted";
  std::ofstream(home_ / "Contacts") << "x";
  const PluginResult answer = call("getContactList", Value::array());
  EXPECT_EQ(answer.status(), CommandStatus::Error);
  EXPECT_EQ(answer.message(), (Value{{"error", "Critical error: The address book folder " +
                                                   (home_ / "Contacts").string() + " is not a folder."}}));
}

// QUORVEX_HOME points below a regular file, so the home cannot be created. That failure answers
// JSONException rather than Error, with a non-empty reason.
TEST_F(ZelmoraAPIPluginContactsTest, AFailureBeforeTheAddressBookAnswersIsStatusEight) {
  // An app home that cannot be made: the failure comes before anything is asked.
  std::ofstream(home_ / "blocker") << "x";
  ::setenv("QUORVEX_HOME", (home_ / "blocker" / "home").c_str(), 1);
  const PluginResult answer = call("getDeviceContacts", Value::array());
  EXPECT_EQ(answer.status(), CommandStatus::JSONException);
  ASSERT_TRUE(answer.message().is_object());
  EXPECT_FALSE(answer.message()["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace qv::test
