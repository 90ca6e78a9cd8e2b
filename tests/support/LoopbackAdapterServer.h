#pragma once
// A document adapter on 127.0.0.1 for tests and demos: it plays the server side of the store's
// adapter sync over real HTTP (cpp-httplib, port chosen by the system).
//
// It keeps, per collection ("db_name" query parameter), documents with a remote id, a revision and
// the change sequence at which they last changed, in memory. Any path prefix works, so both an
// adapter name ("/adapters/<name>") and an absolute adapter URL (baseURL() + "/<anything>") reach it:
//
//   POST   <prefix>/modifications/?db_name=&seqid=   body {"json": "[{\"_remote_id\":..,\"_remote_rev\":..},...]"}
//          -> {"deletedDocIDs": [[ids]], "newDocs": [[texts]], "modifiedDocs": [[texts]], "lastSeqID": [seq]}
//             each list [[null]] when empty; a text is the document's JSON with "_id" and "_rev".
//             Changed after seqid: deleted -> deletedDocIDs; not in the client's list -> newDocs; in
//             it with another revision -> modifiedDocs; in it with the same revision -> left out.
//   POST   <prefix>/?db_name=                       body {"json": "{k:v,...}"} (the add text)
//          -> 200 {"_remote_id": new id, "_remote_rev": "1-..."}; 400 when the body has no "json" text
//   POST   <prefix>/update?db_name=                 body {"json": "{\"k\":\"v\",...}", "_id": id, "_rev": rev}
//          -> 200 {"_remote_id", "_remote_rev": next revision}; 404 unknown id; 409 stale revision
//   DELETE <prefix>/<id>/<rev>?db_name=             -> 200 {"ok": true}; 404 unknown id; 409 stale revision
//
// The add text is read as the store writes it: entries "key:value" split at "," and at the first
// ":", a value that is wholly a JSON number is a number, anything else a text ("007" and "true" stay
// texts); an entry without ":" is the key with an empty text. Revisions are "<n>-<8 hex digits>" with
// n counting the document's versions. Every change (add, update, delete, from a request or from the
// calls below) takes the collection's next change sequence and records it on the document.
//
// It also plays the sync procedure of the back-end client's procedure calls:
//
//   POST   <prefix>/syncData                        body: the parameters, a JSON array
//          -> the next queued answer (scriptReply with AdapterExchange::Procedure, or a file queued
//             with scriptSyncAnswerFile), sent as it is; 503 {"error": ...} when none is queued.
// The request body (which carries the encrypted device key) is kept in the log for the test to
// read; neither the server nor its program ever prints it.
//
// Refusals are JSON {"error": why}: 400 when "db_name" is missing, "seqid" is not decimal text, or a
// body lacks what its exchange reads (an unparsable downstream list counts as empty, not as an
// error); 404 for any other method or path (logged as Other). The id and revision of a DELETE are
// percent-decoded; routing looks at the path as sent, so an encoded "/" stays inside its segment.
// By default each connection carries one request (the server closes it after its answer), so a
// client's idle connection never holds the destructor. With Options::keepAlive a connection carries
// any number of requests; the destructor then waits for a client's idle connection until the client
// closes it or Options::keepAliveTimeout (whole seconds, at least 1) has passed, so a client should
// go first. connections() counts the connections requests came on, either way.
//
// Every request is logged (method, path, query, headers, body) before it is answered; a scripted
// reply, when one is queued for the request's exchange, is sent instead of the real answer and
// changes nothing. Each exchange may be given a delay, waited before answering (scripted replies
// included), or be held until the test lets it go on (all its requests, or those the test chooses);
// destroying the server ends a delay or a hold at once.
//
// Threads: the server answers on its own threads; every member function may be called from any
// thread. The destructor stops the server and waits for its threads (a delayed answer included).

#include "platform/foundation/Value.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

enum class AdapterExchange { Downstream, Add, Update, Remove, Procedure, Other };

struct LoggedRequest {
  AdapterExchange exchange = AdapterExchange::Other;
  std::string method;
  std::string path;  // as received, still percent-encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in the order received
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first query value of that name, or nullopt.
  std::optional<std::string> queryValue(const std::string& name) const;
  // The first header value of that name (lower case), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

struct RemoteDocument {
  std::string id;
  std::string rev;
  Value json;  // without "_id" and "_rev"
  bool deleted = false;
};

class LoopbackAdapterServer {
 public:
  struct Options {
    bool keepAlive = false;
    std::chrono::seconds keepAliveTimeout{1};
  };

  // Binds 127.0.0.1 on a free port and starts answering. Throws std::runtime_error when it cannot bind.
  LoopbackAdapterServer() : LoopbackAdapterServer(Options{}) {}
  explicit LoopbackAdapterServer(Options options);
  ~LoopbackAdapterServer();
  LoopbackAdapterServer(const LoopbackAdapterServer&) = delete;
  LoopbackAdapterServer& operator=(const LoopbackAdapterServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // ---- Scripting ----------------------------------------------------------------------------------
  // Queues a reply for the next request of `exchange` (FIFO per exchange).
  void scriptReply(AdapterExchange exchange, ScriptedReply reply);
  // Queues the bytes of `file` as the next answer (status 200) to the sync procedure. Throws
  // std::runtime_error, queueing nothing, when the file cannot be read.
  void scriptSyncAnswerFile(const std::filesystem::path& file);
  // Waits this long before answering each request of `exchange` (0: no wait).
  void setDelay(AdapterExchange exchange, std::chrono::milliseconds delay);
  // While held, each request of `exchange` is logged and then waits, unanswered, until the hold
  // ends (or the server is destroyed); its answer is made when it goes on. Lets a test keep requests
  // on the wire for as long as it needs, without timing.
  void setHold(AdapterExchange exchange, bool hold);
  // Holds each request that `holds` answers true for, as setHold does for a whole exchange, until
  // this is called again (nullptr: none is held this way); a request waiting in it goes on once it no
  // longer answers true. So one request of an exchange can stay on the wire while others of it are
  // answered. `holds` sees the request as logged and runs with the server's lock held: it must not
  // call this object.
  void setHoldWhen(std::function<bool(const LoggedRequest&)> holds);
  // Edits each real downstream reply before it is sent (e.g. drops "lastSeqID", adds an unknown id).
  // Not applied to scripted replies or refusals. Runs on an answering thread without the server's
  // lock held, so it may call this object; nullptr removes it.
  void setDownstreamFilter(std::function<void(Value& reply)> filter);
  // Answers adds and updates without "_remote_rev" (the change is still made).
  void setWithholdConfirmation(bool withhold);

  // ---- The log ------------------------------------------------------------------------------------
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(AdapterExchange exchange) const;
  // Waits until the log holds `count` requests of `exchange` (a request is logged as it arrives,
  // before any delay or hold), or until `timeout` has passed; true when it does.
  bool waitForRequests(AdapterExchange exchange, std::size_t count, std::chrono::milliseconds timeout) const;
  void clearRequests();
  // The number of client connections requests have come on since the server started (each told
  // apart by the client's address and port, which the system does not hand out again while the
  // server runs).
  std::size_t connections() const;

  // ---- The server's data, as another client would change it --------------------------------------
  // Adds a document (`json` an object, without "_id" and "_rev"); answers its id and revision.
  RemoteDocument putDocument(const std::string& db, Value json);
  // Replaces a document's content (next revision); false when there is no such live document.
  bool modifyDocument(const std::string& db, const std::string& id, Value json);
  // Marks a document deleted; false when there is no such live document.
  bool deleteDocument(const std::string& db, const std::string& id);
  // The live documents of `db`, in the order they were first added.
  std::vector<RemoteDocument> documents(const std::string& db) const;
  // Any document ever added, a deleted one included (deleted set); nullopt for an unknown id.
  std::optional<RemoteDocument> document(const std::string& db, const std::string& id) const;
  // The change sequence of `db` (0 before any change).
  std::int64_t lastSeq(const std::string& db) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::test
