// The loopback adapter server over real HTTP: the four exchanges and their effect on its data, the
// downstream classification, revision checks, scripted replies, filters, withheld confirmations, the
// request log, holds on chosen requests, the sync procedure's queued answers, and destruction while an
// answer is delayed.

#include "tests/support/LoopbackAdapterServer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// "1-" and eight lower-case hex digits.
bool isFirstRevision(const std::string& rev) {
  // The size check fixes the shape at "1-" plus eight characters, and find_first_not_of from index
  // 2 gives npos only when every one of those eight is a lower-case hex digit. For example,
  // "1-00ff12ab" passes, "1-00FF12AB" fails at index 4 and "2-00ff12ab" fails the prefix.
  return rev.size() == 10 && rev.compare(0, 2, "1-") == 0 &&
         rev.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

// The outcome of one request as a test reads it. When no HTTP answer came back, status stays 0 and
// the texts stay empty, so the caller's status assertion fails instead of reading a stale reply.
struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  Value json;  // null when the body is not JSON
};

// Each test gets its own server on a port the system chooses, plus a client aimed at it. The
// server is declared before the client, so it is built first and baseURL() can be read in the
// client's initializer; the client is destroyed first.
class LoopbackAdapterServerTest : public ::testing::Test {
 protected:
  // Turning off the client's URL encoding sends each target as written. The cases that
  // percent-encode a DELETE's id and revision, or a path segment and query value ("x%2Fy",
  // "my%20db"), depend on those bytes reaching the server unchanged.
  LoopbackAdapterServerTest() { client.set_url_encode(false); }

  // Sends the target verbatim (already percent-encoded where a case wants it).
  Reply send(const std::string& method, const std::string& target, const std::string& body = "",
             const httplib::Headers& headers = {}) {
    // The immediately invoked lambda picks the call by method, and any other method is sent as a
    // GET. POST and PUT bodies carry the content type "application/json", which the log test later
    // finds among the logged headers.
    httplib::Result result = [&] {
      if (method == "POST") return client.Post(target, headers, body, "application/json");
      if (method == "DELETE") return client.Delete(target, headers);
      if (method == "PUT") return client.Put(target, headers, body, "application/json");
      return client.Get(target, headers);
    }();
    Reply reply;
    // A transport failure is recorded as a test failure, and a default Reply is returned so the
    // test goes on to fail on its status rather than read a missing result.
    EXPECT_TRUE(result) << method << " " << target << ": " << httplib::to_string(result.error());
    if (!result) return reply;
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    // When parsing fails, json is set back to null so that a text body such as "first add" never
    // leaves a half-parsed value behind for contains() or equality checks.
    if (!parseJSON(reply.body, &reply.json)) reply.json = nullptr;
    return reply;
  }

  // The add text, for example "{name:n,age:5}", is not JSON itself; it travels as a JSON string
  // under "json". An empty prefix gives the target "/?db_name=people1".
  Reply add(const std::string& prefix, const std::string& db, const std::string& addText) {
    return send("POST", prefix + "/?db_name=" + db, jsonText(Value{{"json", addText}}));
  }
  // The new content is serialized first and then nested as a string inside the outer body, so the
  // server gets JSON inside a string, as the update exchange expects. Unlike the add text, its
  // values are parsed as JSON, which keeps "6" a string.
  Reply update(const std::string& prefix, const std::string& db, const std::string& id, const std::string& rev,
               const Value& json) {
    return send("POST", prefix + "/update?db_name=" + db, jsonText(Value{{"json", jsonText(json)}, {"_id", id}, {"_rev", rev}}));
  }
  // The id and revision become path segments exactly as given, without encoding, so a case can
  // pass segments it has already percent-encoded.
  Reply remove(const std::string& prefix, const std::string& db, const std::string& id, const std::string& rev) {
    return send("DELETE", prefix + "/" + id + "/" + rev + "?db_name=" + db);
  }
  // The list text is sent without being checked, which lets a case send text that does not parse
  // or is not an array.
  Reply downstreamWithListText(const std::string& prefix, const std::string& db, const std::string& seqid,
                               const std::string& listText) {
    return send("POST", prefix + "/modifications/?db_name=" + db + "&seqid=" + seqid, jsonText(Value{{"json", listText}}));
  }
  Reply downstream(const std::string& prefix, const std::string& db, const std::string& seqid, const Value& list) {
    return downstreamWithListText(prefix, db, seqid, jsonText(list));
  }

  // Declared before client on purpose; see the constructor's initializer for client.
  LoopbackAdapterServer server;
  httplib::Client client{server.baseURL()};
};

// The first element of a reply list, the way the store reads it.
Value firstOf(const Value& reply, const char* key) {
  // Returns null for a missing key, a value that is not an array, or an empty array; otherwise it
  // returns element 0. For {"lastSeqID":[6]} that is 6, and for {"newDocs":[["t1","t2"]]} it is
  // the inner list ["t1","t2"].
  if (!reply.contains(key) || !reply[key].is_array() || reply[key].empty()) return nullptr;
  return reply[key][0];
}

// The server's empty marker [null] yields no ids. Every other element must be a string that parses
// as JSON, and its "_id" is collected, or "?" when it has none, so that a missing id shows up as a
// mismatch in the comparison.
std::vector<std::string> idsOfTexts(const Value& texts) {
  std::vector<std::string> ids;
  if (texts == Value::array({nullptr})) return ids;
  for (const auto& text : texts) {
    Value document;
    EXPECT_TRUE(text.is_string() && parseJSON(text.get<std::string>(), &document)) << text.dump();
    ids.push_back(document.value("_id", std::string("?")));
  }
  return ids;
}

// [null] stands for no ids; any other value must be an array of strings.
std::vector<std::string> idsOf(const Value& ids) {
  if (ids == Value::array({nullptr})) return {};
  return ids.get<std::vector<std::string>>();
}

// Each prefix gets its own collection, so its change sequence starts at 0, and the log is cleared
// so that it holds only this round's four requests. The add takes sequence 1, the downstream from
// seqid 0 with an empty client list reports the document as new, the update at the first revision
// takes 2 and yields "2-", and the removal at that revision takes 3 and leaves no live document.
TEST_F(LoopbackAdapterServerTest, TheFourExchangesChangeTheDataUnderAnyPrefix) {
  const std::vector<std::string> prefixes = {"/adapters/people-sync", "", "/deep/er/path"};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const std::string& prefix = prefixes[i];
    SCOPED_TRACE("prefix \"" + prefix + "\"");
    const std::string db = "people" + std::to_string(i);
    server.clearRequests();

    Reply added = add(prefix, db, "{name:n,age:5}");
    ASSERT_EQ(added.status, 200) << added.body;
    // The fallback to an empty string makes a missing field fail the later comparisons instead of
    // throwing.
    const std::string id = added.json.value("_remote_id", "");
    const std::string firstRev = added.json.value("_remote_rev", "");
    EXPECT_TRUE(isFirstRevision(firstRev)) << firstRev;
    EXPECT_EQ(server.lastSeq(db), 1);

    Reply fetched = downstream(prefix, db, "0", Value::array());
    ASSERT_EQ(fetched.status, 200) << fetched.body;
    EXPECT_EQ(idsOfTexts(firstOf(fetched.json, "newDocs")), std::vector<std::string>{id});
    EXPECT_EQ(fetched.json["lastSeqID"], Value::array({1}));

    Reply updated = update(prefix, db, id, firstRev, Value{{"name", "m"}, {"age", "6"}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    const std::string secondRev = updated.json.value("_remote_rev", "");
    EXPECT_EQ(updated.json.value("_remote_id", ""), id);
    EXPECT_EQ(secondRev.substr(0, 2), "2-");
    // The update's age "6" stays a string because the update text is read as JSON, whereas the add
    // text turned 5 into a number.
    EXPECT_EQ(server.document(db, id)->json, (Value{{"name", "m"}, {"age", "6"}}));
    EXPECT_EQ(server.lastSeq(db), 2);

    Reply removed = remove(prefix, db, id, secondRev);
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json, (Value{{"ok", true}}));
    EXPECT_TRUE(server.documents(db).empty());
    EXPECT_EQ(server.lastSeq(db), 3);

    std::vector<AdapterExchange> logged;
    for (const auto& request : server.requests()) logged.push_back(request.exchange);
    EXPECT_EQ(logged, (std::vector<AdapterExchange>{AdapterExchange::Add, AdapterExchange::Downstream,
                                                    AdapterExchange::Update, AdapterExchange::Remove}));
  }
}

// One add text and the object the server should store for it.
struct AddTextCase {
  const char* name;
  const char* addText;
  Value stored;
};

TEST_F(LoopbackAdapterServerTest, AddReadsTheAddText) {
  const std::vector<AddTextCase> cases = {
      {"texts and numbers", "{name:n,age:5}", {{"name", "n"}, {"age", 5}}},
      {"a value keeps the colons after the first", "{url:http://h:80/p}", {{"url", "http://h:80/p"}}},
      {"number forms", "{a:-2,b:1.5,c:2e3,d:0,e:-0.25,f:1.5E+3,g:1e-2}",
       {{"a", -2}, {"b", 1.5}, {"c", 2000.0}, {"d", 0}, {"e", -0.25}, {"f", 1500.0}, {"g", 0.01}}},
      {"what only looks like a number stays text", "{a:007,b:5 ,c:1.,d:true,e:,f:-,g:+1,h:.5,i:1e,j:1.5.2,k:2e+,l: 5}",
       {{"a", "007"}, {"b", "5 "}, {"c", "1."}, {"d", "true"}, {"e", ""}, {"f", "-"}, {"g", "+1"}, {"h", ".5"},
        {"i", "1e"}, {"j", "1.5.2"}, {"k", "2e+"}, {"l", " 5"}}},
      {"no entries", "{}", Value::object()},
      {"an entry without a colon is an empty text", "{flag}", {{"flag", ""}}},
      {"empty entries are skipped", "{a:1,,b:2}", {{"a", 1}, {"b", 2}}},
  };
  // Each case uses its own collection. The stored document is found by the id in the reply, and
  // its revision must equal the one that was answered.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string db = "add" + std::to_string(i);
    Reply reply = add("/adapters/a", db, c.addText);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto stored = server.document(db, reply.json.value("_remote_id", ""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->json, c.stored);
    EXPECT_EQ(stored->rev, reply.json.value("_remote_rev", ""));
  }
}

// Target chooses which id is sent. Revision chooses which revision: Previous is the revision from
// putDocument, Current the one after modifyDocument, and CurrentEncoded the current one
// percent-encoded together with the id.
enum class Target { Live, Unknown, Deleted };
enum class Revision { Current, Previous, CurrentEncoded };

struct RevisionCase {
  const char* name;
  AdapterExchange exchange;  // Update or Remove
  Target target;
  Revision revision;
  int status;
};

// Each case starts from a document at revision "2-" (put, then modify: sequences 1 and 2), deleted
// at sequence 3 when the target is Deleted. Sending the older "1-" revision must give 409, an
// unknown or deleted id must give 404, and only a 200 may change anything.
TEST_F(LoopbackAdapterServerTest, UpdatesAndRemovalsCheckIdAndRevision) {
  const std::vector<RevisionCase> cases = {
      {"update at the current revision", AdapterExchange::Update, Target::Live, Revision::Current, 200},
      {"update at a previous revision", AdapterExchange::Update, Target::Live, Revision::Previous, 409},
      {"update of an unknown id", AdapterExchange::Update, Target::Unknown, Revision::Current, 404},
      {"update of a deleted document", AdapterExchange::Update, Target::Deleted, Revision::Current, 404},
      {"removal at the current revision", AdapterExchange::Remove, Target::Live, Revision::Current, 200},
      {"removal with id and revision percent-encoded", AdapterExchange::Remove, Target::Live, Revision::CurrentEncoded,
       200},
      {"removal at a previous revision", AdapterExchange::Remove, Target::Live, Revision::Previous, 409},
      {"removal of an unknown id", AdapterExchange::Remove, Target::Unknown, Revision::Current, 404},
      {"removal of a deleted document", AdapterExchange::Remove, Target::Deleted, Revision::Current, 404},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string db = "rev" + std::to_string(i);
    const RemoteDocument first = server.putDocument(db, {{"k", "1"}});
    ASSERT_TRUE(server.modifyDocument(db, first.id, {{"k", "2"}}));
    if (c.target == Target::Deleted) {
      ASSERT_TRUE(server.deleteDocument(db, first.id));
    }
    // A snapshot from before the request, so that a refusal can be shown to have changed nothing.
    const RemoteDocument before = *server.document(db, first.id);
    const std::int64_t seqBefore = server.lastSeq(db);

    std::string id = c.target == Target::Unknown ? "no-such-id" : first.id;
    std::string rev = c.revision == Revision::Previous ? first.rev : before.rev;
    // The id's first character is replaced by "%" and its byte in two upper-case hex digits; an id
    // starting with 'a' becomes "%61…". The revision's "-" becomes "%2D". The server decodes both,
    // so the request still names the current document. escaped holds "%", two digits and the
    // terminating NUL.
    if (c.revision == Revision::CurrentEncoded) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(id[0]));
      id = escaped + id.substr(1);
      rev.replace(rev.find('-'), 1, "%2D");
    }
    Reply reply = c.exchange == AdapterExchange::Update ? update("/adapters/a", db, id, rev, {{"k", "3"}})
                                                        : remove("/adapters/a", db, id, rev);
    EXPECT_EQ(reply.status, c.status) << reply.body;

    // The document is read back by its real id even for the Unknown case, to show that the live
    // document was left alone.
    const RemoteDocument after = *server.document(db, first.id);
    // A refused request must leave the sequence, the revision, the content and the deleted flag
    // exactly as they were.
    if (c.status != 200) {
      EXPECT_EQ(server.lastSeq(db), seqBefore);
      EXPECT_EQ(after.rev, before.rev);
      EXPECT_EQ(after.json, before.json);
      EXPECT_EQ(after.deleted, before.deleted);
      continue;
    }
    // A successful request takes exactly one change sequence.
    EXPECT_EQ(server.lastSeq(db), seqBefore + 1);
    if (c.exchange == AdapterExchange::Update) {
      // Updating from revision 2 gives revision 3, and the reply carries only the id and that new
      // revision.
      EXPECT_EQ(after.rev.substr(0, 2), "3-");
      EXPECT_EQ(reply.json, (Value{{"_remote_id", first.id}, {"_remote_rev", after.rev}}));
      EXPECT_EQ(after.json, (Value{{"k", "3"}}));
    } else {
      EXPECT_TRUE(after.deleted);
      EXPECT_TRUE(server.documents(db).empty());
    }
  }
}

// A body that is a Value string is sent as raw text, so it can be made to fail as JSON; any other
// non-null Value is serialized.
struct BadRequestCase {
  const char* name;
  const char* method;
  const char* target;
  Value body;  // null: no body
  int status;
  AdapterExchange exchange;
};

// The collection "db" holds one document at sequence 1. Every refusal must answer an {"error"}
// JSON body, be logged once under the expected exchange, and leave both the sequence and the
// revision unchanged.
TEST_F(LoopbackAdapterServerTest, MalformedRequestsAreRefusedWithoutChanges) {
  const RemoteDocument document = server.putDocument("db", {{"k", "v"}});
  const std::string rev = document.rev;
  // A well-formed removal of the real document, minus db_name, so that only the missing parameter
  // can explain the 400.
  const std::string removeWithoutDb = "/a/" + document.id + "/" + rev;
  // list is the text "[]", so each downstream body becomes {"json":"[]"}.
  const Value list = "[]";
  // The DELETE cases with an empty id or revision are routed as Other (404), not Remove, because a
  // removal needs both segments to be non-empty. A removal that only lacks db_name is still logged
  // as Remove and refused with 400.
  const std::vector<BadRequestCase> cases = {
      {"downstream without db_name", "POST", "/a/modifications/?seqid=0", {{"json", list}}, 400,
       AdapterExchange::Downstream},
      {"downstream without seqid", "POST", "/a/modifications/?db_name=db", {{"json", list}}, 400,
       AdapterExchange::Downstream},
      {"downstream with a seqid that is not a number", "POST", "/a/modifications/?db_name=db&seqid=abc",
       {{"json", list}}, 400, AdapterExchange::Downstream},
      {"downstream with a seqid that trails letters", "POST", "/a/modifications/?db_name=db&seqid=12x",
       {{"json", list}}, 400, AdapterExchange::Downstream},
      {"add without db_name", "POST", "/a/", {{"json", "{k:v}"}}, 400, AdapterExchange::Add},
      {"add without a json text", "POST", "/a/?db_name=db", {{"other", "{k:v}"}}, 400, AdapterExchange::Add},
      {"add whose json is not a text", "POST", "/a/?db_name=db", {{"json", 5}}, 400, AdapterExchange::Add},
      {"add whose body is not JSON", "POST", "/a/?db_name=db", "{k:v}", 400, AdapterExchange::Add},
      {"update without db_name", "POST", "/a/update",
       {{"json", "{\"k\":\"w\"}"}, {"_id", document.id}, {"_rev", rev}}, 400, AdapterExchange::Update},
      {"update whose json text does not parse", "POST", "/a/update?db_name=db",
       {{"json", "{k:w}"}, {"_id", document.id}, {"_rev", rev}}, 400, AdapterExchange::Update},
      {"update without _rev", "POST", "/a/update?db_name=db", {{"json", "{\"k\":\"w\"}"}, {"_id", document.id}}, 400,
       AdapterExchange::Update},
      {"removal without db_name", "DELETE", removeWithoutDb.c_str(), nullptr, 400, AdapterExchange::Remove},
      {"GET", "GET", "/a/?db_name=db", nullptr, 404, AdapterExchange::Other},
      {"PUT", "PUT", "/a/?db_name=db", {{"json", "{k:v}"}}, 404, AdapterExchange::Other},
      {"POST without a trailing slash", "POST", "/a?db_name=db", {{"json", "{k:v}"}}, 404, AdapterExchange::Other},
      {"DELETE with one segment", "DELETE", "/only?db_name=db", nullptr, 404, AdapterExchange::Other},
      {"DELETE with an empty revision", "DELETE", "/a/id/?db_name=db", nullptr, 404, AdapterExchange::Other},
      {"DELETE with an empty id", "DELETE", "/a//rev?db_name=db", nullptr, 404, AdapterExchange::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    // A null body sends nothing, a string is sent as it is, and anything else is serialized.
    std::string body = c.body.is_null() ? "" : c.body.is_string() ? c.body.get<std::string>() : jsonText(c.body);
    Reply reply = send(c.method, c.target, body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_TRUE(reply.json.contains("error")) << reply.body;
    auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].exchange, c.exchange);
    // The sequence staying at 1 after every case shows that no refusal touched the data, including
    // the refusals that named the real document.
    EXPECT_EQ(server.lastSeq("db"), 1);
    EXPECT_EQ(server.document("db", document.id)->rev, rev);
  }
}

// Held says which revision the client claims to have: Older is the one from the document's add,
// Current is the server's revision now.
enum class Held { Older, Current };

// Letters stand for the documents added in the setup. The expected strings list letters in change
// order and are turned into ids before comparison.
struct DownstreamCase {
  const char* name;
  const char* seqid;
  std::vector<std::pair<char, Held>> list;  // the client's documents, by letter
  const char* listText;                     // sent instead of the list when not null
  std::string deleted;                      // letters, in change order
  std::string added;
  std::string modified;
};

// After the setup the last change of a is 4, of b 5 (its deletion), of c 3 and of d 6. From seqid
// 0 with nothing held, b is deleted and c, a and d are new, in that change order, hence "cad".
// From seqid 4, only b (5) and d (6) changed, so a's stale revision no longer matters.
TEST_F(LoopbackAdapterServerTest, DownstreamClassifiesWhatChangedAfterTheSeqID) {
  // Changes 1..6: a, b and c added, a modified, b deleted, d added.
  std::map<char, RemoteDocument> first;
  for (char letter : std::string("abc")) first[letter] = server.putDocument("db", {{"name", std::string(1, letter)}});
  ASSERT_TRUE(server.modifyDocument("db", first['a'].id, {{"name", "a2"}}));
  ASSERT_TRUE(server.deleteDocument("db", first['b'].id));
  first['d'] = server.putDocument("db", {{"name", "d"}});
  ASSERT_EQ(server.lastSeq("db"), 6);

  const std::vector<DownstreamCase> cases = {
      {"nothing held, from the start", "0", {}, nullptr, "b", "cad", ""},
      {"held at an older revision is modified, at the same one left out", "0",
       {{'a', Held::Older}, {'c', Held::Current}}, nullptr, "b", "d", "a"},
      {"held at the current revision is left out", "3", {{'a', Held::Current}}, nullptr, "b", "d", ""},
      {"changes up to the seqid are left out", "4", {{'a', Held::Older}}, nullptr, "b", "d", ""},
      {"a deletion is sent whether held or not", "4", {{'b', Held::Current}}, nullptr, "b", "d", ""},
      {"up to date", "6", {{'a', Held::Current}}, nullptr, "", "", ""},
      {"a seqid beyond the last", "99", {}, nullptr, "", "", ""},
      {"a list that does not parse counts as empty", "0", {}, "[{\"_remote_id\":", "b", "cad", ""},
      {"a list that is not an array counts as empty", "0", {}, "{}", "b", "cad", ""},
  };
  // Maps each letter to the id that putDocument returned for it.
  auto idsOfLetters = [&](const std::string& letters) {
    std::vector<std::string> ids;
    for (char letter : letters) ids.push_back(first[letter].id);
    return ids;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value list = Value::array();
    for (const auto& [letter, held] : c.list) {
      const RemoteDocument& document = first[letter];
      // Older takes the revision recorded when the document was added. Current reads the server's
      // revision now, and for the deleted b that is read through document(), which still finds
      // deleted documents.
      std::string rev = held == Held::Older ? document.rev : server.document("db", document.id)->rev;
      list.push_back({{"_remote_id", document.id}, {"_remote_rev", rev}});
    }
    Reply reply = c.listText ? downstreamWithListText("/a", "db", c.seqid, c.listText)
                             : downstream("/a", "db", c.seqid, list);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(idsOf(firstOf(reply.json, "deletedDocIDs")), idsOfLetters(c.deleted));
    EXPECT_EQ(idsOfTexts(firstOf(reply.json, "newDocs")), idsOfLetters(c.added));
    EXPECT_EQ(idsOfTexts(firstOf(reply.json, "modifiedDocs")), idsOfLetters(c.modified));
    // lastSeqID is always the collection's last sequence, whatever the seqid was, including 99.
    EXPECT_EQ(reply.json["lastSeqID"], Value::array({6}));
    // Any list that comes out empty must be exactly [[null]], not [] and not [null].
    for (const char* key : {"deletedDocIDs", "newDocs", "modifiedDocs"}) {
      if (firstOf(reply.json, key).size() == 1 && firstOf(reply.json, key)[0].is_null()) {
        EXPECT_EQ(reply.json[key], Value::parse("[[null]]")) << key;
      }
    }
  }
}

// The whole reply is compared as a Value, and the document text inside it is compared as an exact
// string: compact, "_id" then "_rev", then the fields in the order they were added. The two
// searches check the raw body: "lastSeqID" occurs once, and "deletedDocIDs" comes before it.
TEST_F(LoopbackAdapterServerTest, DownstreamSendsEachDocumentAsCompactTextWithIdAndRevisionFirst) {
  const RemoteDocument document = server.putDocument("db", {{"name", "n"}, {"age", 5}, {"tags", {"x", "y"}}});
  Reply reply = downstream("/a", "db", "0", Value::array());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string text = R"({"_id":")" + document.id + R"(","_rev":")" + document.rev +
                           R"(","name":"n","age":5,"tags":["x","y"]})";
  EXPECT_EQ(reply.json, (Value{{"deletedDocIDs", Value::parse("[[null]]")},
                               {"newDocs", Value::array({Value::array({text})})},
                               {"modifiedDocs", Value::parse("[[null]]")},
                               {"lastSeqID", Value::array({1})}}));
  EXPECT_EQ(reply.body.find("\"lastSeqID\""), reply.body.rfind("\"lastSeqID\""));
  EXPECT_LT(reply.body.find("\"deletedDocIDs\""), reply.body.find("\"lastSeqID\""));
}

// realStatus is the answer once the exchange's queue is empty: 503 for the procedure, since no
// answer is queued, and 404 for Other.
struct ScriptCase {
  AdapterExchange exchange;
  const char* name;
  int realStatus;
};

// Each exchange is sent three times. The first two get its queued replies in order, 500 as
// text/plain and then 201 with the default JSON type; the third gets the real answer. That real
// update and removal succeed at the original revisions, which shows the scripted ones changed
// nothing.
TEST_F(LoopbackAdapterServerTest, ScriptedRepliesGoOutInOrderPerExchangeAndChangeNothing) {
  const RemoteDocument toUpdate = server.putDocument("db", {{"k", "u"}});
  const RemoteDocument toRemove = server.putDocument("db", {{"k", "r"}});
  const std::vector<ScriptCase> cases = {
      {AdapterExchange::Downstream, "downstream", 200}, {AdapterExchange::Add, "add", 200},
      {AdapterExchange::Update, "update", 200},         {AdapterExchange::Remove, "removal", 200},
      {AdapterExchange::Procedure, "procedure", 503},   {AdapterExchange::Other, "other", 404},
  };
  // All queued before any is consumed, so replies of one exchange cannot leak into another.
  for (const auto& c : cases) {
    server.scriptReply(c.exchange, {500, std::string("first ") + c.name, "text/plain"});
    server.scriptReply(c.exchange, {201, std::string("{\"second\":\"") + c.name + "\"}"});
  }
  // Other falls out of the switch to a GET, which is routed as Other.
  auto request = [&](AdapterExchange exchange) {
    switch (exchange) {
      case AdapterExchange::Downstream: return downstream("/a", "db", "0", Value::array());
      case AdapterExchange::Add: return add("/a", "db", "{k:a}");
      case AdapterExchange::Update: return update("/a", "db", toUpdate.id, toUpdate.rev, {{"k", "u2"}});
      case AdapterExchange::Remove: return remove("/a", "db", toRemove.id, toRemove.rev);
      case AdapterExchange::Procedure: return send("POST", "/adapters/SyncAdapter2/syncData", "[\"{}\"]");
      case AdapterExchange::Other: break;
    }
    return send("GET", "/a/?db_name=db");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t seqBefore = server.lastSeq("db");
    const auto documentsBefore = server.documents("db");

    Reply first = request(c.exchange);
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(first.body, std::string("first ") + c.name);
    EXPECT_EQ(first.contentType, "text/plain");
    Reply second = request(c.exchange);
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.json, (Value{{"second", c.name}}));
    EXPECT_EQ(second.contentType, "application/json");

    EXPECT_EQ(server.lastSeq("db"), seqBefore);
    auto documentsAfter = server.documents("db");
    ASSERT_EQ(documentsAfter.size(), documentsBefore.size());
    for (std::size_t i = 0; i < documentsAfter.size(); ++i) EXPECT_EQ(documentsAfter[i].rev, documentsBefore[i].rev);

    // All three requests are logged under the exchange, the scripted ones included.
    Reply real = request(c.exchange);
    EXPECT_EQ(real.status, c.realStatus) << real.body;
    EXPECT_EQ(server.requests(c.exchange).size(), 3u);
  }
}

// The files are written in binary so their bytes, non-ASCII text included, can be compared exactly
// with the answer bodies.
TEST_F(LoopbackAdapterServerTest, SyncProcedureAnswersFromQueuedFilesAndKeepsTheBody) {
  TemporaryFolder folder;
  const std::string first = "{\"isSuccessful\":true,\"note\":\"Zoë – 東京\"}";
  const std::string second = "not JSON at all";
  std::ofstream(folder / "first.json", std::ios::binary) << first;
  std::ofstream(folder / "second.json", std::ios::binary) << second;
  server.scriptSyncAnswerFile(folder / "first.json");
  server.scriptSyncAnswerFile(folder / "second.json");
  // A missing file and a directory both throw, and neither adds to the queue, so exactly the two
  // files stay queued.
  EXPECT_THROW(server.scriptSyncAnswerFile(folder / "missing.json"), std::runtime_error);
  EXPECT_THROW(server.scriptSyncAnswerFile(folder.path()), std::runtime_error);

  const std::string body = jsonText(Value::array({"{\"userId\": \"u\"}"}));
  // Answers go out in queue order and byte for byte; the text that is not JSON is also sent as it
  // is.
  for (const auto& expected : {first, second}) {
    SCOPED_TRACE(expected);
    Reply reply = send("POST", "/adapters/SyncAdapter2/syncData", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, expected);
  }
  // With the queue empty the procedure answers 503. That call is logged too, which makes three
  // calls, the first of them with the exact body sent.
  EXPECT_EQ(send("POST", "/adapters/SyncAdapter2/syncData", body).status, 503);
  const auto calls = server.requests(AdapterExchange::Procedure);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "/adapters/SyncAdapter2/syncData");
  EXPECT_EQ(calls[0].body, body);
}

// The filter rewrites the real downstream reply. It then applies neither to a scripted reply nor
// to a refusal, and removing it restores the plain reply.
TEST_F(LoopbackAdapterServerTest, DownstreamFilterEditsRealRepliesOnly) {
  server.putDocument("db", {{"k", "v"}});
  std::size_t loggedWhenFiltered = 0;
  server.setDownstreamFilter([&](Value& reply) {
    // The filter may look at the server: it must not run under the server's lock.
    loggedWhenFiltered = server.requests().size();
    reply.erase("lastSeqID");
    // Puts in an id the server never had, in place of the real empty marker.
    reply["deletedDocIDs"] = Value::array({Value::array({"unknown-id"})});
  });

  Reply filtered = downstream("/a", "db", "0", Value::array());
  ASSERT_EQ(filtered.status, 200) << filtered.body;
  EXPECT_FALSE(filtered.json.contains("lastSeqID"));
  EXPECT_EQ(filtered.json["deletedDocIDs"], Value::parse(R"([["unknown-id"]])"));
  // Parts of the reply the filter does not touch pass through, such as the one new document.
  EXPECT_EQ(idsOfTexts(firstOf(filtered.json, "newDocs")).size(), 1u);
  EXPECT_EQ(loggedWhenFiltered, 1u);

  // The scripted reply reaches the client exactly as queued: no lastSeqID removed and no
  // deletedDocIDs added.
  server.scriptReply(AdapterExchange::Downstream, {200, R"({"lastSeqID":[7]})"});
  Reply scripted = downstream("/a", "db", "0", Value::array());
  EXPECT_EQ(scripted.json, Value::parse(R"({"lastSeqID":[7]})"));

  // The seqid "x" is not decimal, so the answer is a 400 refusal, which the filter leaves alone.
  Reply refused = downstream("/a", "db", "x", Value::array());
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.json.contains("error"));

  server.setDownstreamFilter(nullptr);
  // Without the filter the real lastSeqID returns; it is 1 because the collection saw one change.
  EXPECT_EQ(downstream("/a", "db", "0", Value::array()).json["lastSeqID"], Value::array({1}));
}

// With confirmation withheld, replies carry only "_remote_id", so the test reads the revision from
// the server. The update at that revision still succeeds and takes sequence 2. Once confirmation
// is back, the reply's revision matches the stored one.
TEST_F(LoopbackAdapterServerTest, WithheldConfirmationStillMakesTheChange) {
  server.setWithholdConfirmation(true);
  Reply added = add("/a", "db", "{k:v}");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string id = added.json.value("_remote_id", "");
  EXPECT_EQ(added.json, (Value{{"_remote_id", id}}));
  ASSERT_EQ(server.documents("db").size(), 1u);
  const std::string rev = server.documents("db")[0].rev;

  Reply updated = update("/a", "db", id, rev, {{"k", "w"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json, (Value{{"_remote_id", id}}));
  EXPECT_EQ(server.document("db", id)->json, (Value{{"k", "w"}}));
  EXPECT_EQ(server.lastSeq("db"), 2);

  server.setWithholdConfirmation(false);
  const std::string current = server.document("db", id)->rev;
  Reply confirmed = update("/a", "db", id, current, {{"k", "x"}});
  EXPECT_EQ(confirmed.json, (Value{{"_remote_id", id}, {"_remote_rev", server.document("db", id)->rev}}));
}

// The logged path keeps "%2F" encoded, while query values are decoded and kept in order,
// duplicates included. "flag", sent without "=", logs an empty value, and queryValue returns the
// first "db_name". Header names are looked up in lower case, and only headers the client sent
// should appear, so no "remote_addr" entry is expected.
TEST_F(LoopbackAdapterServerTest, RequestsAreLoggedAsSentBeforeTheyAreAnswered) {
  const std::string body = jsonText(Value{{"json", "[]"}});
  Reply reply = send("POST", "/adapters/x%2Fy/modifications/?seqid=3&db_name=my%20db&db_name=second&flag", body,
                     {{"X-Trace-Id", "T1"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  // An unrouted GET is still logged, as Other.
  send("GET", "/elsewhere");

  auto logged = server.requests();
  ASSERT_EQ(logged.size(), 2u);
  const LoggedRequest& request = logged[0];
  EXPECT_EQ(request.exchange, AdapterExchange::Downstream);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/adapters/x%2Fy/modifications/");
  EXPECT_EQ(request.query, (std::vector<std::pair<std::string, std::string>>{
                               {"seqid", "3"}, {"db_name", "my db"}, {"db_name", "second"}, {"flag", ""}}));
  EXPECT_EQ(request.queryValue("db_name"), "my db");
  EXPECT_EQ(request.queryValue("absent"), std::nullopt);
  EXPECT_EQ(request.header("x-trace-id"), "T1");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("remote_addr"), std::nullopt);
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(logged[1].exchange, AdapterExchange::Other);

  EXPECT_EQ(server.requests(AdapterExchange::Other).size(), 1u);
  EXPECT_EQ(server.requests(AdapterExchange::Downstream).size(), 1u);
  server.clearRequests();
  EXPECT_TRUE(server.requests().empty());
}

// The two adds and the successful delete and modify take sequences 1 to 4. Every failed call takes
// none: a modify of an unknown id, a modify in another collection, a second delete, and a modify
// of a deleted document. "other" stays at 0 even after the failed modify there.
TEST_F(LoopbackAdapterServerTest, DataChangesAsAnotherClientWould) {
  EXPECT_EQ(server.lastSeq("db"), 0);
  const RemoteDocument a = server.putDocument("db", {{"k", "a"}});
  const RemoteDocument b = server.putDocument("db", {{"k", "b"}});
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(isFirstRevision(a.rev)) << a.rev;
  EXPECT_FALSE(server.modifyDocument("db", "no-such-id", {{"k", "x"}}));
  EXPECT_FALSE(server.modifyDocument("other", a.id, {{"k", "x"}}));
  EXPECT_TRUE(server.deleteDocument("db", a.id));
  EXPECT_FALSE(server.deleteDocument("db", a.id));
  EXPECT_FALSE(server.modifyDocument("db", a.id, {{"k", "x"}}));
  EXPECT_TRUE(server.modifyDocument("db", b.id, {{"k", "b2"}}));

  auto live = server.documents("db");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].id, b.id);
  EXPECT_EQ(live[0].json, (Value{{"k", "b2"}}));
  EXPECT_EQ(live[0].rev.substr(0, 2), "2-");
  EXPECT_TRUE(server.document("db", a.id)->deleted);
  EXPECT_EQ(server.document("db", "no-such-id"), std::nullopt);
  EXPECT_EQ(server.lastSeq("db"), 4);
  EXPECT_EQ(server.lastSeq("other"), 0);
}

// Only bodies containing "held" are held, so one add stays on the wire while a second add goes
// through.
TEST_F(LoopbackAdapterServerTest, AHoldOnChosenRequestsKeepsOnlyThoseOnTheWire) {
  server.setHoldWhen([](const LoggedRequest& request) { return request.body.find("held") != std::string::npos; });
  httplib::Client other(server.baseURL());
  // A separate client on its own thread, because the held request blocks until the hold ends.
  std::thread caller([&] { other.Post("/a/?db_name=db", jsonText(Value{{"json", "{k:held}"}}), "application/json"); });
  // The held request is logged before it waits, so this returns once it has arrived.
  ASSERT_TRUE(server.waitForRequests(AdapterExchange::Add, 1, std::chrono::minutes(1)));
  // Another request of the same exchange is answered meanwhile.
  EXPECT_EQ(add("/a", "db", "{k:free}").status, 200);
  ASSERT_EQ(server.documents("db").size(), 1u);
  EXPECT_EQ(server.documents("db")[0].json, (Value{{"k", "free"}}));
  // With a zero timeout this checks the log at once: only two adds have been logged.
  EXPECT_FALSE(server.waitForRequests(AdapterExchange::Add, 3, std::chrono::milliseconds(0)));

  // Clearing the predicate lets the held add go on; after join its answer has come back, so both
  // documents exist.
  server.setHoldWhen(nullptr);
  caller.join();
  EXPECT_EQ(server.documents("db").size(), 2u);
}

// No fixture is used, so that the server can be destroyed in the middle of the test while an add
// waits on a delay of one hour. Should destruction wait out the delay, the test would hang rather
// than finish.
TEST(LoopbackAdapterServerLifetime, DestructionEndsADelayedAnswer) {
  auto server = std::make_unique<LoopbackAdapterServer>();
  server->setDelay(AdapterExchange::Add, std::chrono::hours(1));
  httplib::Client client(server->baseURL());
  std::thread caller([&] { client.Post("/a/?db_name=db", jsonText(Value{{"json", "{k:v}"}}), "application/json"); });
  // The request is logged before its delay starts.
  ASSERT_TRUE(server->waitForRequests(AdapterExchange::Add, 1, std::chrono::minutes(1)));
  // Destroying the server with the answer still delayed; the caller's Post result is not checked.
  server.reset();
  // Joining only after the reset lets the caller's thread end, whatever its Post returned.
  caller.join();
}

}  // namespace
}  // namespace qv::test
