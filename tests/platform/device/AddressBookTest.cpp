// The address book over a folder of vCard files: what a card gives, record ids, linked people,
// damaged files, access, and who decides it.

#include "platform/device/contacts/AddressBook.h"
#include "platform/device/contacts/AddressBookPersonReader.h"
#include "platform/device/contacts/ContactsAuthorizer.h"
#include "platform/foundation/DeviceLog.h"
#include "tests/support/FileText.h"
#include "tests/support/ScriptedContactsAuthorizer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The fixture folder shared by the listing, link and access tests. As the tests below expect, it
// lists ten people first, then 11-broken.vcf, which is damaged, and 12, a group card. People 4, 7
// and 9 share one link value, as do 1 and 10, and 3 and 8, while 2 stands alone.
const fs::path kLinkedFixture = fs::path(QUORVEX_CONTACTS_FIXTURES) / "linked";

// The body must end in its own CRLF, since END follows it directly. For example, card("4.0", "")
// gives a card with no properties at all, which is how the card-limit test fills its folder.
std::string card(const std::string& version, const std::string& body) {
  return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + body + "END:VCARD\r\n";
}

void writeFile(const fs::path& path, const std::string& text) {
  // Binary mode writes CRLF and bytes such as \xEB unchanged, so the bytes a test writes are
  // exactly the bytes the book reads; an existing file is overwritten.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// An absent field becomes the null Value, so a table row can require that a field is absent by
// giving nullptr.
Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Each entry becomes a two-element [label, value] array kept in list order, so one comparison
// checks order, labels and values together.
Value labeled(const std::vector<AddressBookLabeledValue>& entries) {
  Value out = Value::array();
  for (const auto& entry : entries) out.push_back(Value::array({entry.label, entry.value}));
  return out;
}

// The person as one value, so a table row names only the fields it is about.
Value describe(const AddressBookPerson& person) {
  // Addresses are listed as [label, parts] pairs like phones and e-mails; the address rows below
  // show the parts as a map that holds only the keys Street, City, State, ZIP and Country that
  // have text.
  Value addresses = Value::array();
  for (const auto& address : person.addresses) addresses.push_back(Value::array({address.label, address.value}));
  // The birthday appears as seconds since the Unix epoch; keys that a row does not name are never
  // compared.
  return Value{{"last", optionalText(person.lastName)},
               {"first", optionalText(person.firstName)},
               {"middle", optionalText(person.middleName)},
               {"prefix", optionalText(person.prefix)},
               {"suffix", optionalText(person.suffix)},
               {"organization", optionalText(person.organization)},
               {"nickname", optionalText(person.nickname)},
               {"note", optionalText(person.note)},
               {"birthday", person.birthday ? Value(person.birthday->sinceUnix()) : Value()},
               {"phones", labeled(person.phones)},
               {"emails", labeled(person.emails)},
               {"addresses", addresses},
               {"link", person.linkGroup}};
}

// Record ids are taken in the order the book returns people, so one vector checks both ids and
// order.
std::vector<std::int32_t> ids(const std::vector<std::shared_ptr<const AddressBookPerson>>& people) {
  std::vector<std::int32_t> out;
  for (const auto& person : people) out.push_back(person->recordId);
  return out;
}

// Keeps device-log lines for the test's lifetime.
class CapturedLog {
 public:
  // setSink hands back the sink it replaces, which the destructor puts back; the lock guards
  // lines_ because log lines may be written from a thread other than the test's.
  CapturedLog() {
    previous_ = DeviceLog::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  // The installed lambda captures this, so restoring the earlier sink keeps later logging from
  // calling into a destroyed object.
  ~CapturedLog() { DeviceLog::setSink(previous_); }
  // Returns a copy taken under the lock, so the caller compares a stable snapshot.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  DeviceLog::Sink previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The last creation argument is the card limit: the card-limit test passes 3 there and gets three
// people. On failure the error's description is reported and the pointer returned is null.
std::shared_ptr<AddressBook> openBook(const fs::path& folder, ABAuthorizationStatus status, VCardLimits limits = {}) {
  Error error;
  auto book = AddressBook::create({folder, std::make_shared<ScriptedContactsAuthorizer>(status), limits, 100}, &error);
  EXPECT_TRUE(book) << error.localizedDescription();
  return book;
}

TEST(AddressBookPersonTest, CardFieldsBecomePersonFields) {
  // The rows pin down the mapping. List components join with a space ("Ann,Marie" gives "Ann
  // Marie"). TYPE values become labels: CELL gives mobile, HOME with FAX gives homeFax, FAX alone
  // gives otherFax, while VOICE or PREF alone gives "" and an unknown type is kept as written.
  // INTERNET is ignored on e-mails. The post-office box, extended and street parts of ADR, with
  // street commas, join with newlines.
  struct Case {
    const char* name;
    std::string card;
    Value expected;  // only these fields are compared
  } const cases[] = {
      {"name parts and lists",
       card("4.0", "N:Lee;Ann,Marie;B.;Dr.;PhD,MD\r\n"),
       {{"last", "Lee"}, {"first", "Ann Marie"}, {"middle", "B."}, {"prefix", "Dr."}, {"suffix", "PhD MD"}}},
      {"short N leaves the rest absent",
       card("3.0", "N:Lee\r\n"),
       {{"last", "Lee"}, {"first", nullptr}, {"suffix", nullptr}}},
      {"escaped separators are text",
       card("3.0", "N:O\\;Neil;Ann\\, Jr;;;\r\n"),
       {{"last", "O;Neil"}, {"first", "Ann, Jr"}}},
      {"FN stands in when there is no N and no ORG",
       card("4.0", "FN:Ann Lee\r\n"),
       {{"first", "Ann Lee"}, {"last", nullptr}}},
      {"FN is not used beside ORG",
       card("4.0", "FN:Acme\r\nORG:Acme;Sales\r\n"),
       {{"first", nullptr}, {"organization", "Acme"}}},
      {"first of a single-valued property counts",
       card("3.0", "NOTE:one\r\nNOTE:two\r\nNICKNAME:Al,Bert\r\n"),
       {{"note", "one"}, {"nickname", "Al, Bert"}}},
      {"note escapes", card("3.0", "NOTE:line\\nnext\\, done\r\n"), {{"note", "line\nnext, done"}}},
      {"phones in order with labels",
       card("3.0",
            "TEL;TYPE=CELL:1\r\nTEL;TYPE=HOME,FAX:2\r\nTEL;TYPE=WORK;TYPE=FAX:3\r\nTEL;TYPE=FAX:4\r\n"
            "TEL;TYPE=PAGER:5\r\nTEL;TYPE=VOICE,PREF:6\r\nTEL;TYPE=x-school:7\r\nTEL:8\r\n"),
       {{"phones",
         Value::array({Value::array({"mobile", "1"}), Value::array({"homeFax", "2"}), Value::array({"workFax", "3"}),
                       Value::array({"otherFax", "4"}), Value::array({"pager", "5"}), Value::array({"", "6"}),
                       Value::array({"x-school", "7"}), Value::array({"", "8"})})}}},
      {"tel URI loses its scheme",
       card("4.0", "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-0100;ext=7\r\n"),
       {{"phones", Value::array({Value::array({"home", "+1-555-0100;ext=7"})})}}},
      {"e-mail labels ignore internet",
       card("3.0", "EMAIL;TYPE=INTERNET,WORK:a@b.c\r\nEMAIL;TYPE=INTERNET:d@e.f\r\n"),
       {{"emails", Value::array({Value::array({"work", "a@b.c"}), Value::array({"", "d@e.f"})})}}},
      {"address parts",
       card("4.0", "ADR;TYPE=work:PO 7;Suite 2;1 Main St,Floor 3;Springfield;IL;62701;USA\r\n"),
       {{"addresses", Value::array({Value::array({"work", Value{{"Street", "PO 7\nSuite 2\n1 Main St\nFloor 3"},
                                                                {"City", "Springfield"},
                                                                {"State", "IL"},
                                                                {"ZIP", "62701"},
                                                                {"Country", "USA"}}})})}}},
      {"address with only a city",
       card("3.0", "ADR:;;;Springfield;;;\r\n"),
       {{"addresses", Value::array({Value::array({"", Value{{"City", "Springfield"}}})})}}},
      {"short address",
       card("3.0", "ADR;TYPE=HOME,POSTAL:;;1 Main St\r\n"),
       {{"addresses", Value::array({Value::array({"home", Value{{"Street", "1 Main St"}}})})}}},
      {"link property", card("4.0", "X-QUORVEX-LINK:  ann \r\n"), {{"link", "ann"}}},
      {"empty values are absent",
       card("3.0", "N:;;;;\r\nNICKNAME:\r\nNOTE:\r\nORG:\r\n"),
       {{"last", nullptr}, {"nickname", nullptr}, {"note", nullptr}, {"organization", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> issues;
    // The card is parsed first and then turned into a person; no row may raise an issue, since
    // only an unreadable birthday does.
    const auto person = personFromVCard(parseVCard(c.card), &issues);
    ASSERT_TRUE(person);
    EXPECT_TRUE(issues.empty());
    const Value got = describe(*person);
    // got[key] yields null for a field the person lacks, which is what a nullptr entry in the row
    // expects.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << key;
  }
}

TEST(AddressBookPersonTest, GroupCardsAreNotPeople) {
  // KIND is matched whatever its case, so "Group" makes the card no person, while KIND:org still
  // yields one.
  EXPECT_FALSE(personFromVCard(parseVCard(card("4.0", "KIND:Group\r\nFN:Family\r\n")), nullptr));
  EXPECT_TRUE(personFromVCard(parseVCard(card("4.0", "KIND:org\r\nFN:Acme\r\n")), nullptr));
}

// Full dates count from midnight UTC: 1970-01-02 is 86400, one day. The offset is subtracted from
// local time: 10:22 at -05:00 is 482149320 + 18000 = 482167320, and 10:22 at +0100 is 482149320 -
// 3600 = 482145720. An hour alone counts as the whole hour: 10:00Z is 482149320 - 1320 =
// 482148000.
TEST(AddressBookPersonTest, BirthdayForms) {
  struct Case {
    const char* value;
    std::optional<double> unixSeconds;  // nullopt: no birthday
  } const cases[] = {
      {"1970-01-02", 86400},
      {"19700102", 86400},
      {"1970-01-01", 0},
      {"1969-12-31", -86400},
      {"1950-06-15", -616896000},
      {"2000-02-29", 951782400},
      {"1985-04-12T10:22:00Z", 482149320},
      {"19850412T102200Z", 482149320},
      {"1985-04-12T10:22:00-05:00", 482167320},
      {"19850412T1022+0100", 482145720},
      {"1985-04-12T10", 482148000},
      {"--0412", std::nullopt},
      {"--04-12", std::nullopt},
      {"1985", std::nullopt},
      {"1985-04", std::nullopt},
      {"T102200", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<Date> birthday = birthdayFromVCard(c.value);
    // Presence is compared first, so the value is read only when both sides have one.
    ASSERT_EQ(birthday.has_value(), c.unixSeconds.has_value());
    if (birthday) {
      EXPECT_EQ(birthday->sinceUnix(), *c.unixSeconds);
    }
  }
  // Among these values, 1900-02-29 fails because 1900 is divisible by 100 but not by 400; the
  // others fail on month, day, hour, offset range, a two-digit year, or a time after a partial
  // date.
  for (const char* bad : {"", "yesterday", "1985-13-01", "1985-02-30", "1900-02-29", "1985-04-12T25:00",
                          "1985-04-12T10:00+2500", "85-04-12", "1985-04T10"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(birthdayFromVCard(bad), VCardFormatError);
  }
}

TEST(AddressBookPersonTest, AnUnreadableBirthdayIsLeftOutAndNamed) {
  std::vector<std::string> issues;
  // Only the birthday is dropped: the rest of the card, here the first name, is still read, and
  // the reason is added to issues.
  const auto person = personFromVCard(parseVCard(card("3.0", "N:Lee;Ann;;;\r\nBDAY:someday\r\n")), &issues);
  ASSERT_TRUE(person);
  EXPECT_FALSE(person->birthday);
  EXPECT_EQ(person->firstName, "Ann");
  EXPECT_EQ(issues, (std::vector<std::string>{"its BDAY is not a date; the birthday is left out"}));
  // issues is not cleared before this call, so a size of one shows that a text-valued BDAY is left
  // out without raising an issue.
  EXPECT_FALSE(personFromVCard(parseVCard(card("4.0", "BDAY;VALUE=text:circa 1800\r\n")), &issues)->birthday);
  EXPECT_EQ(issues.size(), 1u);
}

TEST(AddressBookTest, LabelsAreMadeReadable) {
  // Camel-case fax labels split into lower-case words; every other label, the empty one included,
  // comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {{"mobile", "mobile"},
                                                       {"homeFax", "home fax"},
                                                       {"workFax", "work fax"},
                                                       {"otherFax", "other fax"},
                                                       {"home", "home"},
                                                       {"x-school", "x-school"},
                                                       {"", ""}};
  for (const auto& [label, readable] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(AddressBook::copyLocalizedLabel(label), readable);
  }
}

TEST(AddressBookTest, RecordIdsAreListingPlacesAndDamagedFilesAreReportedAndSkipped) {
  CapturedLog log;
  auto book = openBook(kLinkedFixture, ABAuthorizationStatus::Authorized);
  // Ids are places in the folder listing: skipped files keep theirs, so a person's id does not
  // shift when an earlier file is damaged.
  const auto people = book->copyArrayOfAllPeople();
  // 11 is damaged and 12 a group card: both keep their places, neither is a person.
  EXPECT_EQ(ids(people), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(people[1]->fileName, "02-ann-lee.vcf");
  ASSERT_EQ(book->issues().size(), 1u);
  EXPECT_EQ(book->issues()[0].fileName, "11-broken.vcf");
  EXPECT_EQ(book->issues()[0].reason, "ends before END:VCARD");
  EXPECT_TRUE(book->issues()[0].skipped);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Contacts: 11-broken.vcf ends before END:VCARD; skipped"}));
  // A second call answers the same reading.
  EXPECT_EQ(book->copyArrayOfAllPeople(), people);
}

TEST(AddressBookTest, LinkedPeopleShareTheLinkValueInRecordIdOrder) {
  auto book = openBook(kLinkedFixture, ABAuthorizationStatus::Authorized);
  const auto people = book->copyArrayOfAllPeople();
  const struct {
    std::int32_t id;
    std::vector<std::int32_t> linked;
  } cases[] = {{7, {4, 7, 9}}, {4, {4, 7, 9}}, {10, {1, 10}}, {3, {3, 8}}, {2, {2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // people[id - 1] works because the ten people carry ids 1 to 10 in order. The result always
    // includes the asked-for person and is sorted by id, so person 2 gets only itself.
    EXPECT_EQ(ids(book->copyArrayOfAllLinkedPeople(people[static_cast<std::size_t>(c.id - 1)])), c.linked);
  }
}

TEST(AddressBookTest, NothingIsReadWithoutAccess) {
  // The scripted authorizer starts undecided and will answer yes when asked.
  auto authorizer = std::make_shared<ScriptedContactsAuthorizer>(ABAuthorizationStatus::NotDetermined, true);
  Error error;
  auto book = AddressBook::create({kLinkedFixture, authorizer, {}, 100}, &error);
  ASSERT_TRUE(book);
  // Before access is granted, nothing is read: there are no people and no issues.
  EXPECT_TRUE(book->copyArrayOfAllPeople().empty());
  EXPECT_TRUE(book->issues().empty());

  std::promise<std::pair<bool, std::thread::id>> answered;
  book->requestAccess([&](bool granted) { answered.set_value({granted, std::this_thread::get_id()}); });
  // The future blocks until the callback runs, and the callback runs on a thread other than the
  // caller's.
  const auto [granted, thread] = answered.get_future().get();
  EXPECT_TRUE(granted);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(authorizer->requests(), 1);
  // Once access is granted, the folder is read on the next call, giving the fixture's ten people.
  EXPECT_EQ(book->copyArrayOfAllPeople().size(), 10u);
}

TEST(AddressBookTest, AFolderThatCannotBeUsedIsRefusedAndAMissingOneIsEmpty) {
  TemporaryFolder folder;
  writeFile(folder / "file", "x");
  Error error;
  auto authorizer = std::make_shared<ScriptedContactsAuthorizer>(ABAuthorizationStatus::Authorized);
  // A path that names a plain file is refused, with an error in the address book domain.
  EXPECT_FALSE(AddressBook::create({folder / "file", authorizer, {}, 100}, &error));
  EXPECT_EQ(error.domain, kABAddressBookErrorDomain);
  EXPECT_EQ(error.localizedDescription(),
            "The address book folder " + (folder / "file").string() + " is not a folder.");

  auto empty = AddressBook::create({folder / "missing", authorizer, {}, 100}, &error);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->copyArrayOfAllPeople().empty());
  EXPECT_TRUE(empty->issues().empty());
  // A missing folder gives an empty book and is not created.
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(AddressBookTest, HostileFilesAreSkippedAndNeverChanged) {
  TemporaryFolder folder;
  const std::string good = card("3.0", "N:Lee;Ann;;;\r\n");
  // 300 x's exceed the 200-byte limit passed below; \xEB alone is not valid UTF-8.
  const std::string large = card("3.0", "NOTE:" + std::string(300, 'x') + "\r\n");
  const std::string latin1 = card("3.0", "N:Zo\xEB;;;;\r\n");
  const std::string badBirthday = card("3.0", "N:Ng;Bo;;;\r\nBDAY:1985-02-30\r\n");
  writeFile(folder / "a-good.vcf", good);
  writeFile(folder / "b-large.vcf", large);
  writeFile(folder / "c-latin1.vcf", latin1);
  fs::create_symlink(folder / "a-good.vcf", folder / "d-link.vcf");
  fs::create_directory(folder / "e-folder.vcf");
  writeFile(folder / "f-birthday.VCF", badBirthday);
  // The time is taken before reading, to show that reading leaves the file untouched.
  const auto modified = fs::last_write_time(folder / "c-latin1.vcf");

  // The first limit is the file size in bytes, as the "larger than 200 bytes" reason shows.
  auto book = openBook(folder.path(), ABAuthorizationStatus::Authorized, VCardLimits{200, 100});
  const auto people = book->copyArrayOfAllPeople();
  // a-good.vcf is place 1 and f-birthday.VCF place 6. The symbolic link, the folder and the two
  // refused files hold places 2 to 5, and an upper-case extension is still read.
  EXPECT_EQ(ids(people), (std::vector<std::int32_t>{1, 6}));
  EXPECT_FALSE(people[1]->birthday);

  const struct {
    const char* file;
    const char* reason;
    bool skipped;
  } expected[] = {
      {"b-large.vcf", "is larger than 200 bytes", true},
      {"c-latin1.vcf", "is not UTF-8 text", true},
      {"d-link.vcf", "is a symbolic link", true},
      {"e-folder.vcf", "is not a plain file", true},
      {"f-birthday.VCF", "its BDAY is not a date; the birthday is left out", false},
  };
  // Issues come in listing order, and only the birthday issue leaves its file read rather than
  // skipped.
  ASSERT_EQ(book->issues().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].file);
    EXPECT_EQ(book->issues()[i].fileName, expected[i].file);
    EXPECT_EQ(book->issues()[i].reason, expected[i].reason);
    EXPECT_EQ(book->issues()[i].skipped, expected[i].skipped);
  }
  // Refused files are left byte for byte as they were.
  EXPECT_EQ(fileText(folder / "b-large.vcf"), large);
  EXPECT_EQ(fileText(folder / "c-latin1.vcf"), latin1);
  EXPECT_EQ(fs::last_write_time(folder / "c-latin1.vcf"), modified);
}

TEST(AddressBookTest, ReadingStopsAtTheCardLimit) {
  TemporaryFolder folder;
  // Five cards with no properties, each still a person.
  for (const char* name : {"a.vcf", "b.vcf", "c.vcf", "d.vcf", "e.vcf"}) writeFile(folder / name, card("4.0", ""));
  Error error;
  auto book = AddressBook::create(
      {folder.path(), std::make_shared<ScriptedContactsAuthorizer>(ABAuthorizationStatus::Authorized), {}, 3}, &error);
  ASSERT_TRUE(book);
  // With a limit of 3, only the first three are read.
  EXPECT_EQ(ids(book->copyArrayOfAllPeople()), (std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_EQ(book->issues().size(), 1u);
  // This issue is about the folder, not one file, so its file name is empty.
  EXPECT_EQ(book->issues()[0].fileName, "");
  EXPECT_EQ(book->issues()[0].reason, "holds 5 cards; only the first 3 are read");
}

TEST(StoredContactsAuthorizerTest, TheDecisionFileGivesTheStatus) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    ABAuthorizationStatus status;
  } const cases[] = {
      {"no file", std::nullopt, ABAuthorizationStatus::NotDetermined},
      {"granted", "granted\n", ABAuthorizationStatus::Authorized},
      {"denied with spaces", "  denied \n", ABAuthorizationStatus::Denied},
      {"restricted", "restricted", ABAuthorizationStatus::Restricted},
      {"damaged", "yes please", ABAuthorizationStatus::Restricted},
      {"empty", "", ABAuthorizationStatus::Restricted},
      {"too long", "granted" + std::string(100, ' '), ABAuthorizationStatus::Restricted},
  };
  // Reading trims surrounding blanks. Unknown, empty or over-long content counts as Restricted,
  // and reading never rewrites the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    if (c.content) writeFile(folder / "ContactsAccess", *c.content);
    StoredContactsAuthorizer authorizer(folder / "ContactsAccess");
    EXPECT_EQ(authorizer.authorizationStatus(), c.status);
    if (c.content) {
      EXPECT_EQ(fileText(folder / "ContactsAccess"), *c.content);
    }
  }
  TemporaryFolder folder;
  fs::create_directory(folder / "ContactsAccess");
  // A folder in place of the decision file also counts as Restricted.
  EXPECT_EQ(StoredContactsAuthorizer(folder / "ContactsAccess").authorizationStatus(),
            ABAuthorizationStatus::Restricted);
}

TEST(StoredContactsAuthorizerTest, AskingRecordsTheUsersAnswerOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool hasAsk;
    std::optional<bool> answer;
    bool granted;
    int questions;
    std::optional<std::string> after;
  } const cases[] = {
      {"yes is kept", std::nullopt, true, true, true, 1, "granted\n"},
      {"no is kept", std::nullopt, true, false, false, 1, "denied\n"},
      {"no answer keeps nothing", std::nullopt, true, std::nullopt, false, 1, std::nullopt},
      {"nobody to ask", std::nullopt, false, std::nullopt, false, 0, std::nullopt},
      {"granted before", "granted", true, false, true, 0, "granted"},
      {"denied before", "denied", true, true, false, 0, "denied"},
      {"damaged file stays", "maybe", true, true, false, 0, "maybe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    // The Library folder does not exist beforehand, so writing a first answer has to create it.
    const fs::path file = folder / "Library" / "ContactsAccess";
    if (c.before) {
      fs::create_directories(file.parent_path());
      writeFile(file, *c.before);
    }
    int questions = 0;
    StoredContactsAuthorizer::Ask ask;
    if (c.hasAsk)
      ask = [&] {
        ++questions;
        return c.answer;
      };
    StoredContactsAuthorizer authorizer(file, ask);
    // The user is asked only when no decision file exists. A yes or no is stored, no answer stores
    // nothing and denies, and an existing decision, even a damaged one, is answered without asking
    // and left as it is.
    EXPECT_EQ(authorizer.requestAccess(), c.granted);
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(fs::exists(file), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(fileText(file), *c.after);
    }
    if (c.after && !c.before) {
      // A newly written decision file is readable and writable by its owner only.
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

TEST(ScriptedContactsAuthorizerTest, AnAnswerBecomesTheStatusOnlyWhenNotDetermined) {
  ScriptedContactsAuthorizer undecided(ABAuthorizationStatus::NotDetermined, false);
  EXPECT_FALSE(undecided.requestAccess());
  // An undecided authorizer takes the answer as its status, so a refusal becomes Denied.
  EXPECT_EQ(undecided.authorizationStatus(), ABAuthorizationStatus::Denied);
  ScriptedContactsAuthorizer denied(ABAuthorizationStatus::Denied, true);
  EXPECT_FALSE(denied.requestAccess());
  EXPECT_EQ(denied.authorizationStatus(), ABAuthorizationStatus::Denied);
  // A request made after a decision is still counted, but its answer does not change the status.
  EXPECT_EQ(denied.requests(), 1);
}

}  // namespace
}  // namespace qv::test
