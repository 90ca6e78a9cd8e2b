// Reading the server's sync answer: schema decoding, the keyed and listed readers, and the answers
// refused whole because a section is of the wrong kind.

#include "backgroundsync/BackgroundSyncResults.h"
#include "tests/backgroundsync/SyncTestValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

// Each case decodes one row with one schema. A text entry names the value at the same position. A
// one-key object applies its own schema to the value at that position, and the key's leading
// underscore marks a list of rows whose field drops the underscore, so "_kids" becomes "kids".
// Anything the schema cannot place is left out rather than refused.
TEST(BackgroundSyncResultsTest, ApplySchemaNamesPositionsAndNestsRows) {
  struct Case {
    const char* name;
    const char* schema;
    const char* row;
    const char* expected;
  };
  const Case cases[] = {
      {"text, listed nested rows and one nested row", R"(["name", {"_kids": ["k"]}, {"one": ["o"]}])",
       R"([1, [[2], [3]], [4]])", R"({"name": 1, "kids": [{"k": 2}, {"k": 3}], "one": {"o": 4}})"},
      {"a null value is kept", R"(["a", "b"])", R"([null, 2])", R"({"a": null, "b": 2})"},
      {"positions the row lacks are left out", R"(["a", "b", "c"])", R"([1])", R"({"a": 1})"},
      {"values beyond the schema are left out", R"(["a"])", R"([1, 2])", R"({"a": 1})"},
      {"a nested schema over an empty list is left out", R"([{"_kids": ["k"]}])", R"([[]])", R"({})"},
      {"a nested schema over a non-list is left out", R"([{"one": ["o"]}])", R"([7])", R"({})"},
      {"an entry that is neither text nor schema is left out", R"([3, "b"])", R"([1, 2])", R"({"b": 2})"},
      {"non-ASCII names and values", R"(["näme"])", R"(["Zoë – 東京"])", R"({"näme": "Zoë – 東京"})"},
      {"a row that is not a list", R"(["a"])", R"({"a": 1})", R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BackgroundSyncResults::applySchema(parsed(c.schema), parsed(c.row)), parsed(c.expected));
  }
}

TEST(BackgroundSyncResultsTest, ReadersKeyListAndMapTheSections) {
  // The answer mixes several kinds of section: schema-and-data sections read keyed by id or
  // listed, plain lists of ids and id mappings, and the prospectQapsrRecord section of updates,
  // deletes and cache.
  const BackgroundSyncResults results(parsed(R"({
    "contactData": {"schema": ["prospectId", "name"],
                    "data": [[5, "first"], [6, "Zoë"], [5, "later"], []]},
    "prospectApptRecord": {"schema": ["apptNbr"], "data": [[7.9]]},
    "teamTabAgentInfoRecord": {"schema": ["agentID"], "data": [["a1"], ["a2"]]},
    "prospectIDOldToNew": [{"oldProspectID": -100, "newProspectID": 5123}, {"oldProspectID": -5}],
    "prospectApptIDs": [{"apptNbr": 12}, {"ApptNbr": "13"}, {}],
    "prospectNotesIDs": [1, "two"],
    "prospectQapsrRecord": {"updates": {"-4": {"sale": 1}, "12": {"qualified": 2}}, "deletes": [3, 4.0],
                            "cache": {"k": "v"}},
    "prospectChildValidIds": {"5": [1, 2]}
  })"));
  const SyncRecordsById contacts = results.getContactData();
  // Worked: of the four contact rows, [5, "first"] is replaced by the later [5, "later"], and the
  // empty row has no prospectId, so only ids 5 and 6 remain.
  ASSERT_EQ(contacts.size(), 2u) << "a row without an id is left out, a later row of an id replaces the earlier";
  EXPECT_EQ(contacts.at(5)["name"], "later");
  EXPECT_EQ(contacts.at(6)["name"], "Zoë");
  // The appointment number 7.9 is keyed as 7, so a fractional id is cut to its whole part.
  EXPECT_EQ(results.getApptRecords().count(7), 1u);
  EXPECT_EQ(results.getTeamData(), parsed(R"([{"agentID": "a1"}, {"agentID": "a2"}])"));
  // The second mapping has no newProspectID and is dropped instead of making the answer
  // unreadable.
  EXPECT_EQ(results.getOldToNewContactMappings(), (SyncIdMapping{{-100, 5123}}));
  // Ids are read from either "apptNbr" or "ApptNbr", the text "13" comes back as the number 13,
  // and an entry with neither key reads as 0.
  EXPECT_EQ(results.getValidApptIds(), parsed("[12, 13, 0]"));
  EXPECT_EQ(results.getValidNoteIds(), parsed(R"([1, "two"])"));
  const auto updates = results.getQapsrUpdates();
  ASSERT_EQ(updates.size(), 2u);
  // Update keys are texts in the answer but become numeric ids when read, negative ones included.
  EXPECT_EQ(updates.at(-4), parsed(R"({"sale": 1})"));
  EXPECT_EQ(results.getDeletedContacts(), parsed("[3, 4.0]"));
  ASSERT_NE(results.getQapsrCache(), nullptr);
  EXPECT_EQ(*results.getQapsrCache(), parsed(R"({"k": "v"})"));
  ASSERT_NE(results.getValidChildIds(), nullptr);

  // A default-constructed result stands for an answer with no sections: every reader answers an
  // empty container or a null pointer, and readAll does not throw.
  const BackgroundSyncResults empty;
  EXPECT_TRUE(empty.getContactData().empty());
  EXPECT_TRUE(empty.getTeamData().empty());
  EXPECT_TRUE(empty.getValidApptIds().empty());
  EXPECT_EQ(empty.getValidChildIds(), nullptr);
  EXPECT_EQ(empty.getQapsrCache(), nullptr);
  EXPECT_NO_THROW(empty.readAll());
}

// Each answer has exactly one section of the wrong kind, such as a null where a value is expected,
// a list where a dictionary is expected, or a text id where a number is expected. A text id is
// refused in these sections even though the appointment id list accepts one.
TEST(BackgroundSyncResultsTest, ASectionOfTheWrongKindMakesTheWholeAnswerUnreadable) {
  const char* const answers[] = {
      R"({"isSuccessful": null})",
      R"({"isSuccessful": [true]})",
      R"({"errorInfo": "broken"})",
      R"({"syncControlRecord": []})",
      R"({"syncControlRecord": {"lastProspectSyncDate": null}})",
      R"({"contactData": null})",
      R"({"contactData": []})",
      R"({"contactData": {"schema": "prospectId", "data": []}})",
      R"({"contactData": {"schema": ["prospectId"]}})",
      R"({"contactData": {"schema": ["prospectId"], "data": [[1], 2]}})",
      R"({"contactData": {"schema": ["prospectId"], "data": [[null]]}})",
      R"({"contactData": {"schema": ["prospectId"], "data": [["5"]]}})",
      R"({"prospectApptRecord": {"schema": ["apptNbr"], "data": [[{"n": 1}]]}})",
      R"({"prospectNotesRecord": {"schema": ["noteNbr"], "data": {"0": [1]}}})",
      R"({"teamTabAgentInfoRecord": "none"})",
      R"({"prospectQapsrRecord": []})",
      R"({"prospectQapsrRecord": {"updates": []}})",
      R"({"prospectQapsrRecord": {"updates": {"abc": {"sale": 1}}}})",
      R"({"prospectQapsrRecord": {"updates": {"5": 3}}})",
      R"({"prospectQapsrRecord": {"deletes": 5}})",
      R"({"prospectQapsrRecord": {"deletes": [null]}})",
      R"({"prospectIDOldToNew": {"oldProspectID": 1, "newProspectID": 2}})",
      R"({"prospectIDOldToNew": [[1, 2]]})",
      R"({"prospectIDOldToNew": [{"oldProspectID": null, "newProspectID": 2}]})",
      R"({"prospectApptIDOldToNew": [{"oldProspectApptID": 1, "newProspectApptID": "2"}]})",
      R"({"prospectNotesIDOldToNew": 3})",
      R"({"prospectApptIDs": {}})",
      R"({"prospectApptIDs": null})",
      R"({"prospectApptIDs": [7]})",
      R"({"prospectApptIDs": [{"apptNbr": null}]})",
      R"({"prospectNotesIDs": {"0": 1}})",
      R"({"prospectChildValidIds": []})",
      R"({"prospectChildValidIds": {"5": 12}})",
  };
  for (const char* text : answers) {
    SCOPED_TRACE(text);
    const BackgroundSyncResults results(parsed(text));
    try {
      results.readAll();
      // Reached only when readAll returns normally, meaning the bad section was accepted.
      ADD_FAILURE() << "read as usable";
    } catch (const MalformedSyncAnswer& e) {
      // Any other exception type is not caught here, so it escapes the loop and fails the test.
      EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    }
  }
}

// Worked: "yes" counts as successful while 0 and a missing flag do not. The empty-error case needs
// an empty errorID together with the zero timestamp written without fraction digits; the six-digit
// timestamp, a missing errorID or a non-empty one does not count.
TEST(BackgroundSyncResultsTest, ErrorReadersOfTheAnswer) {
  struct Case {
    const char* answer;
    bool successful;
    bool emptyError;
  };
  const Case cases[] = {
      {"{}", false, false},
      {R"({"isSuccessful": true})", true, false},
      {R"({"isSuccessful": "yes"})", true, false},
      {R"({"isSuccessful": 0})", false, false},
      {R"({"errorInfo": {"errorID": "", "errorTimestamp": "0001-01-01T00:00:00"}})", false, true},
      {R"({"errorInfo": {"errorTimestamp": "0001-01-01T00:00:00.000000"}})", false, false},
      {R"({"errorInfo": {"errorID": "E1", "errorTimestamp": "0001-01-01T00:00:00"}})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const BackgroundSyncResults results(parsed(c.answer));
    EXPECT_EQ(results.isSuccessful(), c.successful);
    EXPECT_EQ(results.isEmptyErrorObject(), c.emptyError);
  }
  // The client message comes straight from errorInfo's clientErrorDisplayMessage, with its
  // non-ASCII text unchanged.
  const BackgroundSyncResults withMessage(parsed(R"({"errorInfo": {"clientErrorDisplayMessage": "Réessayez"}})"));
  ASSERT_NE(withMessage.getClientErrorMessage(), nullptr);
  EXPECT_EQ(*withMessage.getClientErrorMessage(), "Réessayez");
}

}  // namespace
}  // namespace qv::test
