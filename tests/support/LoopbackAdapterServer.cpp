#include "tests/support/LoopbackAdapterServer.h"

#include "platform/foundation/Codec.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace qv::test {
namespace {

struct StoredDocument {
  RemoteDocument document;
  int version = 0;
  std::int64_t changedAt = 0;  // the collection's sequence at the document's last change
};

struct Collection {
  std::int64_t seq = 0;
  std::vector<StoredDocument> documents;  // in the order they were first added
  std::unordered_map<std::string, std::size_t> byId;
};

// A real answer; scripted replies bypass this and go out as given.
struct Answer {
  int status = 200;
  Value json;
};

Answer failure(int status, const std::string& reason) { return {status, Value{{"error", reason}}}; }

// Texts may come from a test as any bytes; the server must still answer rather than throw, so
// bytes that are not UTF-8 are replaced rather than refused. Everything it dumps was either parsed
// (bounded nesting) or built by the test itself.
std::string compactText(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// "<n>-<8 hex digits>": n counts the document's versions, the digits tell versions of equal n apart.
std::string revision(const std::string& id, int version, const Value& json) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x",
                static_cast<unsigned>(fnv1a(id + '\n' + std::to_string(version) + '\n' + compactText(json))));
  return std::to_string(version) + "-" + digits;
}

std::string decodePathSegment(const std::string& text) { return httplib::detail::decode_url(text, false); }

// The request target as sent: the path stays percent-encoded, the query is decoded pair by pair and
// keeps the order of the text (the server library's own parameter map sorts by name).
void splitTarget(const std::string& target, std::string* path,
                 std::vector<std::pair<std::string, std::string>>* query) {
  auto mark = target.find('?');
  *path = target.substr(0, mark);
  if (mark == std::string::npos) return;
  std::string_view rest(target);
  rest.remove_prefix(mark + 1);
  while (!rest.empty()) {
    auto end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    std::string name(pair.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    query->emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
  }
}

bool isConnectionDetail(const std::string& lowerName) {
  // The server library files the peer's and its own address among the headers; no client sent them.
  return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
         lowerName == "local_port";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An add-text value is a number only when the whole of it is a JSON number: the parser rejects
// "007", "1." and "+1" by itself, but would accept blanks around a number ("5 " stays a text).
Value addTextValue(const std::string& text) {
  Value number;
  if (!text.empty() && (text.front() == '-' || isDigit(text.front())) && isDigit(text.back()) &&
      parseJSON(text, &number) && number.is_number()) {
    return number;
  }
  return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "<prefix>/<id>/<rev>" with neither segment empty; the prefix may be empty.
bool splitRemovalPath(const std::string& path, std::string* id, std::string* rev) {
  auto last = path.rfind('/');
  if (last == std::string::npos || last == 0 || last + 1 == path.size()) return false;
  auto before = path.rfind('/', last - 1);
  if (before == std::string::npos || before + 1 == last) return false;
  *id = path.substr(before + 1, last - before - 1);
  *rev = path.substr(last + 1);
  return true;
}

// "{k:v,k2:v2}": entries split at "," and at their first ":"; an entry without ":" is a key with an
// empty text. The braces are optional, so a text that lost them is still read.
Value parseAddText(std::string text) {
  if (!text.empty() && text.front() == '{') text.erase(0, 1);
  if (!text.empty() && text.back() == '}') text.pop_back();
  Value json = Value::object();
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    auto colon = entry.find(':');
    if (colon == std::string::npos) {
      json[entry] = "";
    } else {
      json[entry.substr(0, colon)] = addTextValue(entry.substr(colon + 1));
    }
  }
  return json;
}

std::optional<std::int64_t> parseDecimal(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A request body as a JSON object; anything else reads as an object without members.
Value parseBody(const std::string& body) {
  Value parsed;
  if (!parseJSON(body, &parsed) || !parsed.is_object()) return Value::object();
  return parsed;
}

std::optional<std::string> textMember(const Value& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Each reply list travels as the first element of an array; an empty one as [null].
Value replyList(Value items) {
  if (items.empty()) items.push_back(nullptr);
  return Value::array({std::move(items)});
}

std::string documentText(const RemoteDocument& document) {
  Value text{{"_id", document.id}, {"_rev", document.rev}};
  if (document.json.is_object()) {
    for (const auto& [key, value] : document.json.items()) text[key] = value;
  }
  return compactText(text);
}

}  // namespace

std::optional<std::string> LoggedRequest::queryValue(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct LoopbackAdapterServer::Impl {
  httplib::Server http;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  int port = 0;

  // One lock guards everything below; `wake` ends delays early when the server is destroyed, ends
  // holds, and tells waiters of each request logged.
  mutable std::mutex mutex;
  mutable std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, Collection> collections;
  std::uint64_t lastId = 0;
  std::map<AdapterExchange, std::deque<ScriptedReply>> scripted;
  std::map<AdapterExchange, std::chrono::milliseconds> delays;
  std::set<AdapterExchange> held;
  std::function<bool(const LoggedRequest&)> holdWhen;
  std::function<void(Value&)> downstreamFilter;
  bool withholdConfirmation = false;
  std::vector<LoggedRequest> log;
  std::set<std::pair<std::string, int>> clients;  // address and port of each connection seen

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (listener.joinable()) {
      // stop() closes the listening socket; listen_after_bind() then joins the answering threads.
      http.stop();
      listener.join();
    }
  }

  void handle(const httplib::Request& request, httplib::Response& response);
  void answer(LoggedRequest& logged, const std::string& removeId, const std::string& removeRev,
              httplib::Response& response);

  // All below: with `mutex` held.
  Collection* find(const std::string& db) {
    auto it = collections.find(db);
    return it == collections.end() ? nullptr : &it->second;
  }
  const Collection* find(const std::string& db) const {
    auto it = collections.find(db);
    return it == collections.end() ? nullptr : &it->second;
  }
  static StoredDocument* stored(Collection* collection, const std::string& id) {
    if (collection == nullptr) return nullptr;
    auto it = collection->byId.find(id);
    return it == collection->byId.end() ? nullptr : &collection->documents[it->second];
  }
  static StoredDocument* live(Collection* collection, const std::string& id) {
    StoredDocument* document = stored(collection, id);
    return document != nullptr && !document->document.deleted ? document : nullptr;
  }

  StoredDocument& add(const std::string& db, Value json) {
    Collection& collection = collections[db];
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(++lastId));
    StoredDocument document;
    document.document.id = id;
    document.version = 1;
    document.document.rev = revision(id, 1, json);
    document.document.json = std::move(json);
    document.changedAt = ++collection.seq;
    collection.byId.emplace(id, collection.documents.size());
    collection.documents.push_back(std::move(document));
    return collection.documents.back();
  }
  static void replace(Collection& collection, StoredDocument& document, Value json) {
    ++document.version;
    document.document.rev = revision(document.document.id, document.version, json);
    document.document.json = std::move(json);
    document.changedAt = ++collection.seq;
  }
  static void remove(Collection& collection, StoredDocument& document) {
    document.document.deleted = true;
    document.changedAt = ++collection.seq;
  }

  Value confirmation(const RemoteDocument& document) const {
    Value reply{{"_remote_id", document.id}};
    if (!withholdConfirmation) reply["_remote_rev"] = document.rev;
    return reply;
  }

  Answer downstream(const LoggedRequest& request, const std::string& db);
  Answer addFrom(const LoggedRequest& request, const std::string& db);
  Answer updateFrom(const LoggedRequest& request, const std::string& db);
  Answer removeFrom(const std::string& db, const std::string& id, const std::string& rev);
};

void LoopbackAdapterServer::Impl::handle(const httplib::Request& request, httplib::Response& response) {
  LoggedRequest logged;
  logged.method = request.method;
  splitTarget(request.target, &logged.path, &logged.query);
  for (const auto& [name, value] : request.headers) {
    std::string lower = asciiLowercase(name);
    if (!isConnectionDetail(lower)) logged.headers.emplace_back(std::move(lower), value);
  }
  logged.body = request.body;
  {
    std::lock_guard lock(mutex);
    clients.emplace(request.remote_addr, request.remote_port);
  }

  // Routed by suffix on the path as sent (any prefix), so an id or revision holding an encoded "/"
  // stays one segment.
  std::string removeId;
  std::string removeRev;
  if (logged.method == "POST") {
    if (endsWith(logged.path, "/syncData")) {
      logged.exchange = AdapterExchange::Procedure;
    } else if (endsWith(logged.path, "/modifications/")) {
      logged.exchange = AdapterExchange::Downstream;
    } else if (endsWith(logged.path, "/update")) {
      logged.exchange = AdapterExchange::Update;
    } else if (endsWith(logged.path, "/")) {
      logged.exchange = AdapterExchange::Add;
    }
  } else if (logged.method == "DELETE" && splitRemovalPath(logged.path, &removeId, &removeRev)) {
    logged.exchange = AdapterExchange::Remove;
    removeId = decodePathSegment(removeId);
    removeRev = decodePathSegment(removeRev);
  }

  try {
    answer(logged, removeId, removeRev, response);
  } catch (const std::exception& e) {
    response.status = 500;
    response.set_content(compactText(Value{{"error", e.what()}}), "application/json");
  }
}

void LoopbackAdapterServer::Impl::answer(LoggedRequest& logged, const std::string& removeId,
                                         const std::string& removeRev, httplib::Response& response) {
  std::unique_lock lock(mutex);
  // Logged before anything else happens, so a client that holds its reply finds its request here.
  log.push_back(logged);
  wake.notify_all();
  auto delay = delays.find(logged.exchange);
  if (delay != delays.end() && delay->second.count() > 0) {
    wake.wait_for(lock, delay->second, [this] { return stopping; });
  }
  wake.wait(lock, [&] { return stopping || (!held.contains(logged.exchange) && !(holdWhen && holdWhen(logged))); });

  auto queue = scripted.find(logged.exchange);
  if (queue != scripted.end() && !queue->second.empty()) {
    ScriptedReply reply = std::move(queue->second.front());
    queue->second.pop_front();
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType);
    return;
  }

  Answer result;
  auto db = logged.queryValue("db_name");
  if (logged.exchange == AdapterExchange::Procedure) {
    result = failure(503, "No answer is queued for the sync procedure");
  } else if (logged.exchange == AdapterExchange::Other) {
    result = failure(404, "No such adapter exchange: " + logged.method + " " + logged.path);
  } else if (!db) {
    result = failure(400, "The db_name query parameter is missing");
  } else {
    switch (logged.exchange) {
      case AdapterExchange::Downstream: result = downstream(logged, *db); break;
      case AdapterExchange::Add: result = addFrom(logged, *db); break;
      case AdapterExchange::Update: result = updateFrom(logged, *db); break;
      case AdapterExchange::Remove: result = removeFrom(*db, removeId, removeRev); break;
      case AdapterExchange::Procedure:
      case AdapterExchange::Other: break;
    }
  }
  // The filter is the test's code and may call back into the server, so it runs unlocked.
  std::function<void(Value&)> filter =
      logged.exchange == AdapterExchange::Downstream && result.status == 200 ? downstreamFilter : nullptr;
  lock.unlock();
  if (filter) filter(result.json);
  response.status = result.status;
  response.set_content(compactText(result.json), "application/json");
}

Answer LoopbackAdapterServer::Impl::downstream(const LoggedRequest& request, const std::string& db) {
  auto seqText = request.queryValue("seqid");
  auto since = seqText ? parseDecimal(*seqText) : std::nullopt;
  if (!since) return failure(400, "The seqid query parameter is not a decimal number");

  // The client's revisions by remote id; a list that does not parse counts as an empty one.
  std::unordered_map<std::string, std::string> known;
  Value list;
  auto listText = textMember(parseBody(request.body), "json");
  if (listText && parseJSON(*listText, &list) && list.is_array()) {
    for (const auto& pair : list) {
      if (!pair.is_object()) continue;
      auto id = pair.find("_remote_id");
      auto rev = pair.find("_remote_rev");
      if (id != pair.end() && id->is_string() && rev != pair.end() && rev->is_string()) {
        known[id->get<std::string>()] = rev->get<std::string>();
      }
    }
  }

  const Collection* collection = find(db);
  std::vector<const StoredDocument*> changed;
  if (collection != nullptr) {
    for (const auto& document : collection->documents) {
      if (document.changedAt > *since) changed.push_back(&document);
    }
  }
  std::sort(changed.begin(), changed.end(),
            [](const StoredDocument* a, const StoredDocument* b) { return a->changedAt < b->changedAt; });

  Value deleted = Value::array();
  Value added = Value::array();
  Value modified = Value::array();
  for (const StoredDocument* stored : changed) {
    const RemoteDocument& document = stored->document;
    auto held = known.find(document.id);
    if (document.deleted) {
      deleted.push_back(document.id);
    } else if (held == known.end()) {
      added.push_back(documentText(document));
    } else if (held->second != document.rev) {
      modified.push_back(documentText(document));
    }
  }
  Value reply{{"deletedDocIDs", replyList(std::move(deleted))},
              {"newDocs", replyList(std::move(added))},
              {"modifiedDocs", replyList(std::move(modified))},
              {"lastSeqID", Value::array({collection != nullptr ? collection->seq : 0})}};
  return {200, std::move(reply)};
}

Answer LoopbackAdapterServer::Impl::addFrom(const LoggedRequest& request, const std::string& db) {
  auto text = textMember(parseBody(request.body), "json");
  if (!text) return failure(400, "The body has no \"json\" text");
  return {200, confirmation(add(db, parseAddText(*text)).document)};
}

Answer LoopbackAdapterServer::Impl::updateFrom(const LoggedRequest& request, const std::string& db) {
  Value body = parseBody(request.body);
  auto text = textMember(body, "json");
  Value json;
  if (!text || !parseJSON(*text, &json) || !json.is_object()) {
    return failure(400, "The body's \"json\" text is not a JSON object");
  }
  auto id = textMember(body, "_id");
  auto rev = textMember(body, "_rev");
  if (!id || !rev) return failure(400, "The body has no \"_id\" or \"_rev\" text");
  Collection* collection = find(db);
  StoredDocument* document = live(collection, *id);
  if (document == nullptr) return failure(404, "No such document: " + *id);
  if (document->document.rev != *rev) return failure(409, "Stale revision " + *rev + " of " + *id);
  replace(*collection, *document, std::move(json));
  return {200, confirmation(document->document)};
}

Answer LoopbackAdapterServer::Impl::removeFrom(const std::string& db, const std::string& id, const std::string& rev) {
  Collection* collection = find(db);
  StoredDocument* document = live(collection, id);
  if (document == nullptr) return failure(404, "No such document: " + id);
  if (document->document.rev != rev) return failure(409, "Stale revision " + rev + " of " + id);
  remove(*collection, *document);
  return {200, Value{{"ok", true}}};
}

LoopbackAdapterServer::LoopbackAdapterServer(Options options) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
    impl->handle(request, response);
  };
  // Every method reaches the one handler, so whatever is not an exchange is logged as Other.
  impl->http.Get(".*", handler);
  impl->http.Post(".*", handler);
  impl->http.Put(".*", handler);
  impl->http.Patch(".*", handler);
  impl->http.Delete(".*", handler);
  impl->http.Options(".*", handler);
  // An answer goes out as its header and its body: without this, the body waits for the client's
  // delayed acknowledgement of the header (tens of milliseconds) on a connection that is kept.
  impl->http.set_tcp_nodelay(true);
  if (options.keepAlive) {
    // No limit a run of requests would reach; an idle connection is closed after the time-out.
    impl->http.set_keep_alive_max_count(std::numeric_limits<int>::max());
    impl->http.set_keep_alive_timeout(std::max<std::chrono::seconds::rep>(1, options.keepAliveTimeout.count()));
  } else {
    // One request per connection: a client that keeps an idle connection open must not hold the
    // destructor for the library's keep-alive time.
    impl->http.set_keep_alive_max_count(1);
  }

  impl->port = impl->http.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("The loopback adapter server cannot bind 127.0.0.1");
  impl->listener = std::thread([impl] {
    impl->http.listen_after_bind();
    impl->listenerDone = true;
  });
  // stop() is only heard once the server runs, so the constructor must not return before that.
  while (!impl->http.is_running() && !impl->listenerDone) std::this_thread::yield();
  if (!impl->http.is_running()) {
    impl->listener.join();
    throw std::runtime_error("The loopback adapter server cannot listen on 127.0.0.1");
  }
}

LoopbackAdapterServer::~LoopbackAdapterServer() = default;

int LoopbackAdapterServer::port() const { return impl_->port; }

std::string LoopbackAdapterServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void LoopbackAdapterServer::scriptReply(AdapterExchange exchange, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[exchange].push_back(std::move(reply));
}

void LoopbackAdapterServer::scriptSyncAnswerFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open() || std::filesystem::is_directory(file)) {
    throw std::runtime_error("Cannot open the sync answer file " + file.string());
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read the sync answer file " + file.string());
  scriptReply(AdapterExchange::Procedure, ScriptedReply{200, std::move(bytes), "application/json"});
}

void LoopbackAdapterServer::setHold(AdapterExchange exchange, bool hold) {
  {
    std::lock_guard lock(impl_->mutex);
    if (hold) {
      impl_->held.insert(exchange);
    } else {
      impl_->held.erase(exchange);
    }
  }
  impl_->wake.notify_all();
}

void LoopbackAdapterServer::setHoldWhen(std::function<bool(const LoggedRequest&)> holds) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->holdWhen = std::move(holds);
  }
  impl_->wake.notify_all();
}

void LoopbackAdapterServer::setDelay(AdapterExchange exchange, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays[exchange] = delay;
}

void LoopbackAdapterServer::setDownstreamFilter(std::function<void(Value& reply)> filter) {
  std::lock_guard lock(impl_->mutex);
  impl_->downstreamFilter = std::move(filter);
}

void LoopbackAdapterServer::setWithholdConfirmation(bool withhold) {
  std::lock_guard lock(impl_->mutex);
  impl_->withholdConfirmation = withhold;
}

std::vector<LoggedRequest> LoopbackAdapterServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<LoggedRequest> LoopbackAdapterServer::requests(AdapterExchange exchange) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<LoggedRequest> matching;
  for (const auto& request : impl_->log) {
    if (request.exchange == exchange) matching.push_back(request);
  }
  return matching;
}

bool LoopbackAdapterServer::waitForRequests(AdapterExchange exchange, std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->wake.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(impl_->log.begin(), impl_->log.end(),
                             [&](const LoggedRequest& request) { return request.exchange == exchange; })) >= count;
  });
}

std::size_t LoopbackAdapterServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->clients.size();
}

void LoopbackAdapterServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

RemoteDocument LoopbackAdapterServer::putDocument(const std::string& db, Value json) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add(db, std::move(json)).document;
}

bool LoopbackAdapterServer::modifyDocument(const std::string& db, const std::string& id, Value json) {
  std::lock_guard lock(impl_->mutex);
  Collection* collection = impl_->find(db);
  StoredDocument* document = Impl::live(collection, id);
  if (document == nullptr) return false;
  Impl::replace(*collection, *document, std::move(json));
  return true;
}

bool LoopbackAdapterServer::deleteDocument(const std::string& db, const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  Collection* collection = impl_->find(db);
  StoredDocument* document = Impl::live(collection, id);
  if (document == nullptr) return false;
  Impl::remove(*collection, *document);
  return true;
}

std::vector<RemoteDocument> LoopbackAdapterServer::documents(const std::string& db) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RemoteDocument> live;
  if (const Collection* collection = impl_->find(db)) {
    for (const auto& stored : collection->documents) {
      if (!stored.document.deleted) live.push_back(stored.document);
    }
  }
  return live;
}

std::optional<RemoteDocument> LoopbackAdapterServer::document(const std::string& db, const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  const Collection* collection = impl_->find(db);
  if (collection == nullptr) return std::nullopt;
  auto it = collection->byId.find(id);
  if (it == collection->byId.end()) return std::nullopt;
  return collection->documents[it->second].document;
}

std::int64_t LoopbackAdapterServer::lastSeq(const std::string& db) const {
  std::lock_guard lock(impl_->mutex);
  const Collection* collection = impl_->find(db);
  return collection != nullptr ? collection->seq : 0;
}

}  // namespace qv::test
