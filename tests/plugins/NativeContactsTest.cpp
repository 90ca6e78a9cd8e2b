// Device contacts: the records' dictionary forms, unified contacts from linked people, and access.

#include "platform/device/contacts/AddressBook.h"
#include "platform/device/contacts/ContactsAuthorizer.h"
#include "plugins/NContact.h"
#include "plugins/NContactOrganization.h"
#include "plugins/NativeContacts.h"
#include "tests/support/ScriptedContactsAuthorizer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every linked-people test reads this one contacts folder; its location comes from a compile
// definition.
const fs::path kLinkedFixture = fs::path(QUORVEX_CONTACTS_FIXTURES) / "linked";

// 86400 seconds times 1000, the number of milliseconds a birthday of one day after 1970 renders
// as.
constexpr double kMillisecondsPerDay = 86400000.0;

// `thread` is the thread the callback ran on. It tells answers given at once on the caller's
// thread from answers sent from elsewhere.
struct Answer {
  bool success = false;
  Value result;
  std::thread::id thread;
};

// Runs getContactList and waits for its one answer.
Answer listContacts(const fs::path& folder, const std::shared_ptr<ContactsAuthorizer>& authorizer) {
  // The callback sets the promise once. Waiting on its future blocks until the answer comes, from
  // whatever thread. This is also why capturing it by reference is fine.
  std::promise<Answer> answered;
  NativeContacts({folder, authorizer, {}, AddressBook::kMaxCards})
      .getContactList(Value::object(), [&](bool success, Value result) {
        answered.set_value({success, std::move(result), std::this_thread::get_id()});
      });
  return answered.get_future().get();
}

// This reads the folder with access already authorized, expects success, and returns only the
// contacts array.
Value authorizedContacts(const fs::path& folder) {
  const Answer answer =
      listContacts(folder, std::make_shared<ScriptedContactsAuthorizer>(ABAuthorizationStatus::Authorized));
  EXPECT_TRUE(answer.success);
  return answer.result["contacts"];
}

// This is the name dictionary of a record that has no middle name, prefix or suffix; those parts
// render as null.
Value nameDictionary(Value given, Value family, Value formatted) {
  return Value{{"familyName", family},       {"givenName", given},         {"middleName", nullptr},
               {"honorificPrefix", nullptr}, {"honorificSuffix", nullptr}, {"formatted", formatted}};
}

TEST(NContactNameTest, FormattedNameJoinsThePartsThatArePresent) {
  struct Case {
    const char* name;
    NContactName parts;
    std::string formatted;
  };
  const auto name = [](std::string prefix, std::string given, std::string middle, std::string family,
                       std::string suffix, std::string organization) {
    NContactName n;
    n.honorificPrefix = prefix;
    n.givenName = given;
    n.middleName = middle;
    n.familyName = family;
    n.honorificSuffix = suffix;
    n.organizationName = organization;
    return n;
  };
  // Prefix, given, middle, family and suffix are joined with single spaces, skipping empty parts.
  // The organization is used only when all of those are empty. It is then trimmed of spaces and
  // tabs at its ends, but keeps a leading line break and its inner spaces.
  const Case cases[] = {
      {"prefix, given and family", name("Dr.", "Ann", "", "Lee", "", ""), "Dr. Ann Lee"},
      {"given alone has no leading space", name("", "Ann", "", "", "", "Acme"), "Ann"},
      {"every part", name("Dr.", "Ann", "Marie", "Lee", "PhD", ""), "Dr. Ann Marie Lee PhD"},
      {"suffix alone", name("", "", "", "", "Jr.", ""), "Jr."},
      {"organization only, trimmed", name("", "", "", "", "", " \tAcme Tools\t "), "Acme Tools"},
      {"organization keeps inner spaces and line breaks", name("", "", "", "", "", "\nAcme  Co"), "\nAcme  Co"},
      {"nothing at all", name("", "", "", "", "", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parts.formatted(), c.formatted);
  }
}

TEST(NContactRecordsTest, DictionaryFormsLeaveOutOrNullWhatIsEmpty) {
  NContactName name;
  name.organizationName = "Acme";
  // With only an organization, given and family render as null and the formatted name is the
  // organization.
  EXPECT_EQ(name.JSONDictionaryValue(), nameDictionary(nullptr, nullptr, "Acme"));

  NContactAddress address;
  address.locality = "Springfield";
  // An address leaves out its empty fields but always carries pref. The type appears once it is
  // set.
  EXPECT_EQ(address.JSONDictionaryValue(), (Value{{"pref", false}, {"locality", "Springfield"}}));
  address.type = "home";
  EXPECT_EQ(address.JSONDictionaryValue(), (Value{{"pref", false}, {"type", "home"}, {"locality", "Springfield"}}));

  EXPECT_EQ(NContactField().JSONDictionaryValue(), (Value{{"type", ""}, {"value", ""}, {"pref", false}}));
  EXPECT_EQ(NContactOrganization().JSONDictionaryValue(),
            (Value{{"error", "Unimplemented JSONDictionaryValue property."}}));

  NContact contact;
  // An empty contact has id −1, null name parts and nickname, empty arrays, and no birthday key.
  EXPECT_EQ(contact.JSONDictionaryValue(), (Value{{"id", -1},
                                                  {"name", nameDictionary(nullptr, nullptr, nullptr)},
                                                  {"nickname", nullptr},
                                                  {"addresses", Value::array()},
                                                  {"emails", Value::array()},
                                                  {"phoneNumbers", Value::array()}}));
}

TEST(NContactRecordsTest, BirthdaysRenderAsMillisecondsEitherSideOf1970) {
  const struct {
    double unixSeconds;
    double milliseconds;
  } cases[] = {{86400, kMillisecondsPerDay}, {0, 0}, {-86400, -kMillisecondsPerDay}, {-616896000, -616896000000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    NContact contact;
    contact.birthday = Date::fromUnix(c.unixSeconds);
    const Value rendered = contact.JSONDictionaryValue();
    ASSERT_TRUE(rendered["birthday"].is_number_float());
    EXPECT_EQ(rendered["birthday"].get<double>(), c.milliseconds);
  }
}

TEST(NativeContactsTest, AnEmptyAddressBookAnswersNoContacts) {
  TemporaryFolder folder;
  // The Contacts folder under the temporary folder is never created; a missing folder answers
  // success with no contacts.
  const Answer answer = listContacts(folder / "Contacts",
                                     std::make_shared<ScriptedContactsAuthorizer>(ABAuthorizationStatus::Authorized));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.result, (Value{{"contacts", Value::array()}}));
}

TEST(NativeContactsTest, LinkedPeopleAreFoldedIntoOneContactPerGroup) {
  const Value contacts = authorizedContacts(kLinkedFixture);
  std::vector<std::int64_t> ids;
  for (const Value& contact : contacts) ids.push_back(contact["id"].get<std::int64_t>());
  // Unified contacts first; the two groups whose ids both add up to 11 (1 + 10 and 3 + 8) are both
  // listed, in the order they were met.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{-20, -11, -11, 2, 5, 6}));

  struct Case {
    std::size_t index;
    std::vector<std::int64_t> linked;
    std::string formatted;
  } const groups[] = {{0, {4, 7, 9}, "Dee Dale"}, {1, {1, 10}, "Bo Berg"}, {2, {3, 8}, "Eve Stone"}};
  for (const Case& c : groups) {
    SCOPED_TRACE(c.formatted);
    const Value& contact = contacts[c.index];
    EXPECT_EQ(contact["isUnified"], true);
    std::vector<std::int64_t> linked;
    for (const Value& record : contact["linkedContacts"]) {
      linked.push_back(record["id"].get<std::int64_t>());
      // The records inside linkedContacts never carry isUnified themselves.
      EXPECT_FALSE(record.contains("isUnified"));
    }
    EXPECT_EQ(linked, c.linked);
    EXPECT_EQ(contact["name"]["formatted"], c.formatted);
  }
  // From index 3 on, every contact is a single person, with neither isUnified nor linkedContacts.
  for (std::size_t i = 3; i < contacts.size(); ++i) {
    EXPECT_FALSE(contacts[i].contains("isUnified"));
    EXPECT_FALSE(contacts[i].contains("linkedContacts"));
  }
}

TEST(NativeContactsTest, AUnifiedContactMergesItsRecordsInLinkedOrder) {
  const Value dee = authorizedContacts(kLinkedFixture)[0];
  // Given name from 4, family name from 7, nickname from 9; the first birthday present (7's, before
  // 1970) wins over the later one of 9.
  EXPECT_EQ(dee["name"], nameDictionary("Dee", "Dale", "Dee Dale"));
  EXPECT_EQ(dee["nickname"], "D");
  EXPECT_EQ(dee["birthday"], -152668800000.0);
  EXPECT_EQ(dee["phoneNumbers"],
            (Value::array({Value{{"type", "work"}, {"value", "+1 555 0104"}, {"pref", false}},
                           Value{{"type", "mobile"}, {"value", "+1 555 0107"}, {"pref", false}}})));
  EXPECT_EQ(dee["emails"], (Value::array({Value{{"type", ""}, {"value", "dee@example.com"}, {"pref", false}}})));
  // The linked record at index 2, id 9, keeps its own birthday, 315532800000 ms, although the
  // merged contact shows 7's.
  EXPECT_EQ(dee["linkedContacts"][2]["birthday"], 315532800000.0);
}

TEST(NativeContactsTest, SinglePeopleRenderEveryFieldTheyHave) {
  const Value contacts = authorizedContacts(kLinkedFixture);
  // Id 2 has every name part, so the formatted name joins all five with single spaces.
  EXPECT_EQ(
      contacts[3],
      (Value{{"id", 2},
             {"name", Value{{"familyName", "Lee"},
                            {"givenName", "Ann"},
                            {"middleName", "Marie"},
                            {"honorificPrefix", "Dr."},
                            {"honorificSuffix", "PhD"},
                            {"formatted", "Dr. Ann Marie Lee PhD"}}},
             {"nickname", "Annie"},
             {"birthday", kMillisecondsPerDay},
             {"addresses", Value::array({Value{{"pref", false}, {"type", "home"}, {"locality", "Springfield"}}})},
             {"emails", Value::array({Value{{"type", "work"}, {"value", "ann@example.org"}, {"pref", false}}})},
             {"phoneNumbers", Value::array({Value{{"type", "mobile"}, {"value", "+1-555-0102"}, {"pref", false}}})}}));
  // Index 4 has only an organization, so the formatted name is its trimmed text.
  EXPECT_EQ(contacts[4]["name"], nameDictionary(nullptr, nullptr, "Acme Tools"));
  EXPECT_EQ(contacts[5]["birthday"], -616896000000.0);
}

TEST(NativeContactsTest, AccessDecidesTheAnswerAndWhereItComesFrom) {
  struct Case {
    const char* name;
    ABAuthorizationStatus status;
    bool userAnswer;
    bool success;
    const char* error;    // expected {"error": text} when not successful
    bool onCallerThread;  // immediate refusals answer at once, on the caller's thread
    int questions;
  } const cases[] = {
      {"restricted", ABAuthorizationStatus::Restricted, true, false, NativeContacts::kRestrictedText, true, 0},
      {"denied", ABAuthorizationStatus::Denied, true, false, NativeContacts::kDeniedText, true, 0},
      {"not determined, user says no", ABAuthorizationStatus::NotDetermined, false, false,
       NativeContacts::kNotGrantedText, false, 1},
      {"not determined, user says yes", ABAuthorizationStatus::NotDetermined, true, true, nullptr, false, 1},
      {"authorized", ABAuthorizationStatus::Authorized, false, true, nullptr, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto authorizer = std::make_shared<ScriptedContactsAuthorizer>(c.status, c.userAnswer);
    const Answer answer = listContacts(kLinkedFixture, authorizer);
    EXPECT_EQ(answer.success, c.success);
    if (c.error) {
      EXPECT_EQ(answer.result, (Value{{"error", c.error}}));
    } else {
      EXPECT_EQ(answer.result["contacts"].size(), 6u);
    }
    // Only the immediate refusals answer on the test's own thread; every other case answers from
    // another thread.
    EXPECT_EQ(answer.thread == std::this_thread::get_id(), c.onCallerThread);
    EXPECT_EQ(authorizer->requests(), c.questions);
  }
}

TEST(NativeContactsTest, AnAddressBookThatCannotBeOpenedIsACriticalError) {
  TemporaryFolder folder;
  // A plain file stands where the address book folder is expected. Unlike a missing folder, this
  // makes the read fail.
  std::ofstream(folder / "Contacts") << "not a folder";
  const Answer answer = listContacts(folder / "Contacts",
                                     std::make_shared<ScriptedContactsAuthorizer>(ABAuthorizationStatus::Authorized));
  EXPECT_FALSE(answer.success);
  // The critical error names the full path of the folder that could not be opened, and it is
  // answered at once on the caller's thread.
  EXPECT_EQ(answer.result, (Value{{"error", "Critical error: The address book folder " +
                                                (folder / "Contacts").string() + " is not a folder."}}));
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace qv::test
