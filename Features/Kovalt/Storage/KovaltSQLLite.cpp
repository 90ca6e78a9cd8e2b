#include "Features/Kovalt/Storage/KovaltSQLLite.h"

#include "Features/Kovalt/KovaltConstants.h"
#include "Features/Kovalt/KovaltErrors.h"
#include "Features/Kovalt/Storage/KovaltIndexer.h"
#include "Features/Kovalt/Storage/KovaltQueryConditions.h"
#include "Features/Kovalt/Storage/KovaltSqlText.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <system_error>

namespace qv {

namespace {

using kovalt_sql_text::join;
using kovalt_sql_text::placeholders;

constexpr const char kSuffixWithoutRemote[] =
    " json BLOB, _dirty REAL default 0, _deleted INTEGER default 0, _operation TEXT)";
constexpr const char kSuffixWithRemote[] =
    " json BLOB, _dirty REAL default 0, _deleted INTEGER default 0, _operation TEXT, _remote_id TEXT, "
    "_remote_rev TEXT)";
constexpr const char* kNotDeleted = KovaltQueryConditions::kNotDeleted;
constexpr const char kDirtyCondition[] = "_dirty > 0";

std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle) {
  return asciiUppercase(haystack).find(asciiUppercase(needle));
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// The id condition with the id bound; the same text for every document, so its statement is reused.
constexpr const char kIdIsBound[] = "_id = ?";
constexpr const char kRemoteIdIsBound[] = "_remote_id = ?";


bool allFinite(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_float: return std::isfinite(v.get<double>());
    case Value::value_t::binary: return false;  // not a JSON value
    case Value::value_t::array:
    case Value::value_t::object:
      for (const auto& e : v)
        if (!allFinite(e)) return false;
      return true;
    default: return true;
  }
}

// Compact UTF-8 JSON of a document (a dictionary or an array). False for anything the store cannot
// write faithfully: another top-level kind, nesting deeper than any document may, a non-finite
// number, bytes, invalid UTF-8. The depth is checked first, since the other checks walk the tree.
bool serializeDocument(const Value& doc, std::string& out) {
  if (!doc.is_object() && !doc.is_array()) return false;
  if (!isWithinDepthLimit(doc) || !allFinite(doc)) return false;
  try {
    out = jsonText(doc);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// A number or a text that reads as one (its leading integer, as the original store read texts).
bool readInteger(const Value& v, std::int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    out = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
              ? std::numeric_limits<std::int64_t>::max()
              : static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return false;
    if (d >= 9.2e18) out = std::numeric_limits<std::int64_t>::max();
    else if (d <= -9.2e18) out = std::numeric_limits<std::int64_t>::min();
    else out = static_cast<std::int64_t>(d);
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return true;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;
    out = n;
    return true;
  }
  return false;
}

std::int32_t documentId(const Value& v) {
  std::int64_t n = 0;
  if (!readInteger(v, n)) return 0;
  return static_cast<std::int32_t>(n);  // ids travel as signed 32-bit numbers
}

// |n| in 64 bits; the smallest 64-bit number, whose magnitude has no 64-bit form, gives the largest.
std::int64_t magnitude(std::int64_t n) {
  if (n == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
  return n < 0 ? -n : n;
}

// The name of one of a collection's search indexes. Index and table names share one namespace: the
// prefix keeps them apart from collections, and the collection's length keeps every (collection,
// field) pair apart from every other.
std::string indexName(const char* kind, const std::string& collection, const std::string& field) {
  return std::string("kovalt_") + kind + "_" + std::to_string(collection.size()) + "_" + collection + "_" + field;
}

// The statements that make a collection's search indexes, none of them part of the table's layout:
// per search column one on the column (an equal on a single value) and one on the rows whose column
// holds a list (an equal on one of its values), and one on _deleted (counting present documents).
// Empty when a name cannot be quoted.
std::vector<std::string> searchIndexStatements(const std::string& collection, const Value& fields) {
  std::vector<std::string> statements;
  auto table = KovaltSQLLite::quoteTableName(collection);
  auto present = KovaltSQLLite::quoteTableName(indexName("present", collection, ""));
  if (!table || !present) return {};
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    auto column = KovaltSQLLite::quoteQueryColumn(it.key());
    auto single = KovaltSQLLite::quoteTableName(indexName("eq", collection, it.key()));
    auto list = KovaltSQLLite::quoteTableName(indexName("list", collection, it.key()));
    if (!column || !single || !list) return {};
    statements.push_back("CREATE INDEX IF NOT EXISTS " + *single + " ON " + *table + " (" + *column + ")");
    const std::string hasList = KovaltQueryConditions::listTest(*column);
    statements.push_back("CREATE INDEX IF NOT EXISTS " + *list + " ON " + *table + " (" + hasList + ") WHERE " +
                         hasList + " > 0");
  }
  statements.push_back("CREATE INDEX IF NOT EXISTS " + *present + " ON " + *table + " (" + KOV_ALT_FIELD_DELETED + ")");
  return statements;
}

std::string countText(const Value& row) {
  auto it = row.find("count(*)");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t textToInt(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// The engine writes REAL values with a "." whatever the process locale; read them the same way.
double textToDouble(const std::string& text) {
  double d = 0;
  const char* begin = text.data();
  while (begin < text.data() + text.size() && *begin == ' ') ++begin;
  std::from_chars(begin, text.data() + text.size(), d);
  return d;
}

}  // namespace

// ---- Name quoting ---------------------------------------------------------------------------------

std::optional<std::string> KovaltSQLLite::quoteTableName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::optional<std::string> KovaltSQLLite::quoteCreateColumn(std::string_view name) { return quoteTableName(name); }

std::optional<std::string> KovaltSQLLite::quoteQueryColumn(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.find(']') == std::string_view::npos) return "[" + std::string(name) + "]";
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> KovaltSQLLite::columnTypeFor(std::string_view typeText) {
  if (typeText == "string") return std::string("TEXT");
  if (typeText == "number") return std::string("REAL");
  if (typeText == "integer" || typeText == "boolean") return std::string("INTEGER");
  return std::nullopt;
}

bool KovaltSQLLite::isRawKey(std::string_view key) { return SqliteConnection::isHexKey(key); }

// ---- Life cycle -----------------------------------------------------------------------------------

KovaltSQLLite::KovaltSQLLite(std::string username, KovaltDatabaseManager::Options options)
    : options_(options),
      username_(std::move(username)),
      dbMgr_(std::make_shared<KovaltDatabaseManager>(username_, options_)) {}

KovaltSQLLite::~KovaltSQLLite() = default;

Date KovaltSQLLite::now() const { return options_.clock ? options_.clock->now() : SystemClock().now(); }

KovaltDatabaseManager* KovaltSQLLite::ensureManager() {
  if (!dbMgr_) {
    auto made = std::make_shared<KovaltDatabaseManager>(username_, options_);
    std::lock_guard<std::mutex> lock(managerMutex_);
    dbMgr_ = std::move(made);
  }
  return dbMgr_.get();
}

std::shared_ptr<KovaltDatabaseManager> KovaltSQLLite::sharedManager() const {
  std::lock_guard<std::mutex> lock(managerMutex_);
  return dbMgr_;
}

bool KovaltSQLLite::close() {
  bool ok = dbMgr_ ? dbMgr_->close() : false;
  std::shared_ptr<KovaltDatabaseManager> dropped;
  {
    std::lock_guard<std::mutex> lock(managerMutex_);
    dropped = std::move(dbMgr_);
  }
  dbHasBeenKeyed_ = false;
  keyRefused_ = false;
  keyUnchecked_ = false;
  return ok;
}

// These four may come from other threads than the operation queue: they hold their own reference to
// the manager, so a close on the operation queue cannot free it under them.
bool KovaltSQLLite::startTransaction() {
  auto m = sharedManager();
  return m && m->startTransaction();
}
bool KovaltSQLLite::commitTransaction() {
  auto m = sharedManager();
  return m && m->commitTransaction();
}
bool KovaltSQLLite::rollbackTransaction() {
  auto m = sharedManager();
  return m && m->rollbackTransaction();
}
bool KovaltSQLLite::beginSavepoint() { return dbMgr_ && dbMgr_->beginSavepoint(); }
bool KovaltSQLLite::releaseSavepoint() { return dbMgr_ && dbMgr_->releaseSavepoint(); }
bool KovaltSQLLite::rollbackToSavepoint() { return dbMgr_ && dbMgr_->rollbackToSavepoint(); }
bool KovaltSQLLite::isOpen() const { return sharedManager() != nullptr; }

std::optional<std::string> KovaltSQLLite::fileOpenFailure() {
  KovaltDatabaseManager* mgr = ensureManager();
  if (mgr->hasConnection()) return std::nullopt;
  return mgr->lastErrorMsg();
}

// ---- Provisioning ---------------------------------------------------------------------------------

int KovaltSQLLite::provision(const KovaltSchema& schema, const std::string& collection, int syncPolicy) {
  KovaltDatabaseManager* mgr = ensureManager();
  auto table = quoteTableName(collection);
  if (!table) return KOV_ALT_PROVISION_TABLE_FAILURE;

  const std::string prefix = "create table " + *table + " ( _id INTEGER primary key autoincrement, ";
  const std::string suffix = syncPolicy == 2 ? kSuffixWithoutRemote : kSuffixWithRemote;

  std::string schemaText;
  bool unknownType = false;
  const Value combined = schema.getCombinedDictionary();
  for (auto it = combined.begin(); it != combined.end(); ++it) {
    auto column = quoteCreateColumn(it.key());
    if (!column) return KOV_ALT_PROVISION_TABLE_FAILURE;
    auto type = it.value().is_string() ? columnTypeFor(it.value().get_ref<const std::string&>()) : std::nullopt;
    if (!type) {
      unknownType = true;
      continue;
    }
    schemaText += " " + *column + " " + *type + ",";
  }

  auto keyFailure = [&] { return isWrongKey(mgr->lastError()); };

  // A file that the connection cannot read (a wrong key, or none on an encrypted file) is told apart
  // before writing: a write statement on such a file fails with a generic engine error, not with
  // "file is not a database". A file that is locked, damaged or cut short is no key failure: it
  // fails as a statement failure and is left as it is.
  if (keyRefused_) return KOV_ALT_PROVISION_KEY_FAILURE;
  if (!dbHasBeenKeyed_) {
    const SqliteStatus check = checkSetKeyWorked();
    if (check.ok()) {
      if (keyUnchecked_) keyAccepted();  // the file was busy when the key was given; it reads now
    } else if (isWrongKey(check)) {
      // The engine keeps the connection in an error state after such a read; a fresh one answers
      // the next statement the same way instead of with a generic error. A key given while the file
      // was busy goes with the old connection: the next key given is checked (and upgraded) afresh.
      close();
      ensureManager();
      return KOV_ALT_PROVISION_KEY_FAILURE;
    } else {
      kovaltLogger().trace("Provision failed, rc: " + std::to_string(check.code) + ", message: " + check.message);
      return KOV_ALT_PROVISION_TABLE_FAILURE;
    }
  }

  if (unknownType) {
    // A type without a column type never reaches statement text: no new table, and an existing one
    // cannot have this layout.
    Value row = Value::object();
    if (mgr->selectInto(row, "SELECT sql FROM sqlite_master WHERE type='table' AND name = ?", {collection}))
      return KOV_ALT_PROVISION_TABLE_SCHEMA_MISMATCH;
    return keyFailure() ? KOV_ALT_PROVISION_KEY_FAILURE : KOV_ALT_PROVISION_TABLE_FAILURE;
  }

  const std::string sql = prefix + schemaText + suffix + ";";
  if (mgr->executeSchemaCreation(sql)) {
    mgr->applyTunables();
    createSearchIndexes(collection, combined);
    return KOV_ALT_RC_OK;
  }
  const std::string message = mgr->lastErrorMsg();
  if (message.find("table " + *table + " already exists") != std::string::npos) {
    mgr->applyTunables();
    if (!validateExistingSchema(schemaText, collection, prefix, suffix)) return KOV_ALT_PROVISION_TABLE_SCHEMA_MISMATCH;
    // A table made by an earlier version gets its search indexes here, once.
    createSearchIndexes(collection, combined);
    return KOV_ALT_PROVISION_TABLE_EXISTS;
  }
  if (keyFailure()) return KOV_ALT_PROVISION_KEY_FAILURE;
  return KOV_ALT_PROVISION_TABLE_FAILURE;
}

void KovaltSQLLite::createSearchIndexes(const std::string& collection, const Value& fields) {
  // The indexes only make finds and counts faster: a table without them answers the same, so one
  // that cannot be made (a full disk, a name taken by another index) fails nothing.
  for (const std::string& statement : searchIndexStatements(collection, fields)) {
    if (!dbMgr_->executeSchemaCreation(statement)) {
      kovaltLogger().trace("Search index not created, collection: " + collection + ", message: " +
                           dbMgr_->lastErrorMsg());
      return;
    }
  }
}

bool KovaltSQLLite::validateExistingSchema(const std::string& schemaText, const std::string& collection,
                                           const std::string& prefix, const std::string& suffix) {
  Value row = Value::object();
  if (!dbMgr_->selectInto(row, "SELECT sql FROM sqlite_master WHERE type='table' AND name = ?", {collection}))
    return false;
  auto sqlIt = row.find("sql");
  if (sqlIt == row.end() || !sqlIt->is_string()) return false;
  std::string definition = sqlIt->get<std::string>();

  const std::string quoted = "CREATE TABLE " + *quoteTableName(collection);
  if (definition.find(quoted) == std::string::npos) {
    const std::string bare = "CREATE TABLE " + collection;
    auto pos = definition.find(bare);
    if (pos == std::string::npos) return false;
    definition.replace(pos, bare.size(), quoted);
  }
  auto start = findIgnoringCase(definition, prefix);
  if (start == std::string::npos) return false;
  std::string rest = definition.substr(start + prefix.size());
  auto end = findIgnoringCase(rest, suffix);
  if (end == std::string::npos) return false;
  auto existing = split(asciiUppercase(rest.substr(0, end)), ',');
  auto wanted = split(asciiUppercase(schemaText), ',');
  std::sort(existing.begin(), existing.end());
  std::sort(wanted.begin(), wanted.end());
  return existing == wanted;
}

bool KovaltSQLLite::dropTable(const std::string& collection) {
  KovaltDatabaseManager* mgr = ensureManager();
  auto table = quoteTableName(collection);
  return table && mgr->execute("drop table if exists " + *table);
}

bool KovaltSQLLite::clearTable(const std::string& collection) {
  auto table = quoteTableName(collection);
  auto m = sharedManager();
  return m && table && m->execute("DELETE FROM " + *table + " WHERE 1");
}

// ---- Writing --------------------------------------------------------------------------------------

std::int64_t KovaltSQLLite::store(const Value& jsonObject, const std::string& collection, const Value& indexes,
                                  bool isAdd) {
  auto fail = [&] {
    kovaltLogger().trace("Store operation failed, collection: " + collection);
    return std::int64_t{-1};
  };
  if (!dbMgr_) return -1;
  auto table = quoteTableName(collection);
  if (!table) return fail();

  std::vector<std::string> columns;
  KovaltSqlArgs args;
  const Value* document = &jsonObject;
  Value withoutRemote;
  if (jsonObject.is_object() && jsonObject.contains(KOV_ALT_FIELD_REMOTE_ID) &&
      jsonObject.contains(KOV_ALT_FIELD_REMOTE_REV_ID)) {
    columns.push_back(*quoteCreateColumn(KOV_ALT_FIELD_REMOTE_ID));
    args.push_back(KovaltSqlArg::fromValue(jsonObject[KOV_ALT_FIELD_REMOTE_ID]));
    columns.push_back(*quoteCreateColumn(KOV_ALT_FIELD_REMOTE_REV_ID));
    args.push_back(KovaltSqlArg::fromValue(jsonObject[KOV_ALT_FIELD_REMOTE_REV_ID]));
    withoutRemote = jsonObject;
    withoutRemote.erase(KOV_ALT_FIELD_REMOTE_ID);
    withoutRemote.erase(KOV_ALT_FIELD_REMOTE_REV_ID);
    document = &withoutRemote;
  }
  if (indexes.is_object()) {
    for (auto it = indexes.begin(); it != indexes.end(); ++it) {
      auto column = quoteCreateColumn(it.key());
      if (!column) return fail();
      columns.push_back(*column);
      args.emplace_back(KovaltIndexer::encodeValues(it.value()));
    }
  }
  std::string json;
  if (!serializeDocument(*document, json)) return fail();
  columns.push_back(KOV_ALT_FIELD_JSON);
  args.emplace_back(std::move(json));
  if (isAdd) {
    columns.push_back(KOV_ALT_FIELD_DIRTY);
    args.emplace_back(now());
    columns.push_back(KOV_ALT_FIELD_OPERATION);
    args.emplace_back(KOV_ALT_OP_ADD);
  } else {
    columns.push_back(KOV_ALT_FIELD_OPERATION);
    args.emplace_back(KOV_ALT_OP_STORE);
  }
  const std::string sql =
      "insert into " + *table + " (" + join(columns, ",") + ") values (" + placeholders(args.size()) + ")";
  auto rowId = dbMgr_->insertAndGetRowId(sql, args);
  if (!rowId) return fail();
  return *rowId;
}

std::int64_t KovaltSQLLite::getLastInsertedRowId() {
  if (!dbMgr_) return 0;
  Value row = Value::object();
  if (!dbMgr_->selectInto(row, "select last_insert_rowid()")) return 0;
  auto it = row.find("last_insert_rowid()");
  return it != row.end() && it->is_string() ? textToInt(it->get<std::string>()) : 0;
}

KovaltSQLLite::RowState KovaltSQLLite::rowState(std::int32_t docId, const std::string& table) {
  Value row = Value::object();
  if (!dbMgr_->selectInto(row, "select _deleted, _operation from " + table + " where " + kIdIsBound, {docId}))
    return {};
  RowState state;
  state.exists = true;
  // A NULL _deleted has no entry and counts as present.
  if (auto it = row.find(KOV_ALT_FIELD_DELETED); it != row.end() && it->is_string())
    state.deleted = textToDouble(it->get<std::string>()) != 0;
  auto op = row.find(KOV_ALT_FIELD_OPERATION);
  state.added = op != row.end() && op->is_string() && op->get<std::string>() == KOV_ALT_OP_ADD;
  return state;
}

bool KovaltSQLLite::isAdded(std::int32_t docId, const std::string& table) {
  Value row = Value::object();
  if (!dbMgr_->selectInto(row, "select _operation from " + table + " where " + kIdIsBound, {docId})) return false;
  auto it = row.find(KOV_ALT_FIELD_OPERATION);
  return it != row.end() && it->is_string() && it->get<std::string>() == KOV_ALT_OP_ADD;
}

bool KovaltSQLLite::replace(const Value& document, const std::string& collection, const Value& indexes,
                            bool markDirty) {
  if (!dbMgr_ || !document.is_object()) return false;
  auto table = quoteTableName(collection);
  if (!table) return false;
  const std::int32_t docId = documentId(document.value(KOV_ALT_FIELD_ID, Value()));
  // A missing or soft-deleted document is not replaced.
  const RowState state = rowState(docId, *table);
  if (!state.exists || state.deleted) return false;

  std::vector<std::string> sets;
  KovaltSqlArgs args;
  auto addSet = [&](std::string_view name, KovaltSqlArg arg) {
    auto column = quoteQueryColumn(name);
    if (!column) return false;
    sets.push_back(*column + " = ?");
    args.push_back(std::move(arg));
    return true;
  };
  if (indexes.is_object()) {
    for (auto it = indexes.begin(); it != indexes.end(); ++it)
      if (!addSet(it.key(), KovaltIndexer::encodeValues(it.value()))) return false;
  }
  auto jsonIt = document.find(KOV_ALT_FIELD_JSON);
  std::string json;
  if (jsonIt == document.end() || !serializeDocument(*jsonIt, json)) return false;
  addSet(KOV_ALT_FIELD_JSON, std::move(json));
  if (auto it = document.find(KOV_ALT_FIELD_REMOTE_ID); it != document.end())
    addSet(KOV_ALT_FIELD_REMOTE_ID, KovaltSqlArg::fromValue(*it));
  if (auto it = document.find(KOV_ALT_FIELD_REMOTE_REV_ID); it != document.end())
    addSet(KOV_ALT_FIELD_REMOTE_REV_ID, KovaltSqlArg::fromValue(*it));
  addSet(KOV_ALT_FIELD_DIRTY, markDirty ? KovaltSqlArg(now()) : KovaltSqlArg(0));
  if (!state.added) addSet(KOV_ALT_FIELD_OPERATION, KOV_ALT_OP_UPDATE);

  // The id is bound, so the text is the same for every document and its prepared statement is reused.
  args.emplace_back(docId);
  const std::string sql = "update " + *table + " set " + join(sets, ", ") + " where( " + kIdIsBound + " )";
  return dbMgr_->update(sql, args) > 0;
}

int KovaltSQLLite::remove(const Value& query, const std::string& collection, bool markDirty, KovaltMatch match,
                          const std::function<bool(std::int32_t)>& keepAsRemoval) {
  if (!dbMgr_ || !query.is_object()) return -1;
  auto table = quoteTableName(collection);
  if (!table) return -1;

  const KovaltQueryPart part = KovaltQueryPart::forRemovalQuery(query, match);
  // A find that fails (no such table or field, a value that cannot be queried) is no "nothing
  // matched": the caller must be able to report the query as failed.
  auto rows = findWithQueryParts({part}, collection, nullptr);
  if (!rows) return -1;

  int removed = 0;
  for (const auto& row : *rows) {
    const std::int32_t docId = documentId(row.value(KOV_ALT_FIELD_ID, Value()));
    std::int64_t changed = 0;
    if (markDirty && (!isAdded(docId, *table) || (keepAsRemoval && keepAsRemoval(docId)))) {
      const std::string sql =
          "update " + *table + " set [_dirty] = ?, [_operation] = ?, [_deleted] = ? where ( " + kIdIsBound + " )";
      changed = dbMgr_->update(sql, {now(), KOV_ALT_OP_DELETE, 1, docId});
      if (changed == 0)
        kovaltLogger().trace("An error occured removing a record from database, collection: " + collection +
                             " _id: " + std::to_string(docId));
    } else {
      changed = deleteFromCollection(collection, docId);
    }
    if (changed < 0) {
      kovaltLogger().trace("An error occured removing a record from database, collection: " + collection +
                           " _id: " + std::to_string(docId));
      return kRemoveWriteFailed;
    }
    removed += static_cast<int>(changed);
  }
  return removed;
}

std::int64_t KovaltSQLLite::deleteFromCollection(const std::string& collection, std::int32_t docId) {
  if (!dbMgr_) return -1;
  auto table = quoteTableName(collection);
  if (!table) return -1;
  return dbMgr_->deleteFromDatabase("delete from " + *table + " where ( " + kIdIsBound + " )", {docId});
}

KovaltRowWrite KovaltSQLLite::markClean(std::int32_t docId, const std::string& collection,
                                        const std::string& operation) {
  const auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return KovaltRowWrite::NoRow;
  std::int64_t changed = 0;
  if (operation == KOV_ALT_OP_DELETE) {
    changed = deleteFromCollection(collection, docId);
  } else {
    const std::string sql =
        "update " + *table + " set [_dirty] = ?, [_deleted] = ?, [_operation] = ? where " + kIdIsBound;
    changed = dbMgr_->update(sql, {0, 0, "", docId});
  }
  if (changed > 0) return KovaltRowWrite::Done;
  if (operation != KOV_ALT_OP_DELETE || changed < 0)
    kovaltLogger().trace("markClean operation failed, collection: " + collection + ", docId: " + std::to_string(docId) +
                         ", operation: " + operation);
  return changed < 0 ? KovaltRowWrite::Failed : KovaltRowWrite::NoRow;
}

bool KovaltSQLLite::confirmPush(const std::string& collection, std::int32_t docId, const std::string& remoteId,
                                const std::string& remoteRev, bool stillDirty) {
  auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return false;
  // The write-back and the marking clean as one statement: should either be refused, neither is
  // kept, and the document stays dirty to be pushed again.
  const std::string sql = "update " + *table +
                          " set [_remote_id] = ?, [_remote_rev] = ?, [_dirty] = ?, [_deleted] = 0, [_operation] = ? "
                          "where " + kIdIsBound + " and " + kNotDeleted;
  KovaltSqlArgs args{remoteId, remoteRev, stillDirty ? KovaltSqlArg(now()) : KovaltSqlArg(0),
                     stillDirty ? KOV_ALT_OP_UPDATE : "", docId};
  return dbMgr_->update(sql, args) > 0;
}

KovaltRowWrite KovaltSQLLite::confirmPushOfRemoval(const std::string& collection, std::int32_t docId,
                                                  const std::string& remoteId, const std::string& remoteRev) {
  auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return KovaltRowWrite::Failed;
  const std::int64_t changed = dbMgr_->update("update " + *table + " set [_remote_id] = ?, [_remote_rev] = ? where " +
                                                  kIdIsBound + " and _deleted != 0",
                                              {remoteId, remoteRev, docId});
  return changed > 0 ? KovaltRowWrite::Done : changed < 0 ? KovaltRowWrite::Failed : KovaltRowWrite::NoRow;
}

KovaltRowWrite KovaltSQLLite::deleteRemoval(const std::string& collection, std::int32_t docId,
                                           bool onlyWithoutRemoteId) {
  auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return KovaltRowWrite::Failed;
  const std::string withoutRemoteId = onlyWithoutRemoteId ? " and ifnull([_remote_id], '') = ''" : "";
  const std::int64_t changed = dbMgr_->deleteFromDatabase(
      "delete from " + *table + " where " + kIdIsBound + " and _deleted != 0" + withoutRemoteId, {docId});
  return changed > 0 ? KovaltRowWrite::Done : changed < 0 ? KovaltRowWrite::Failed : KovaltRowWrite::NoRow;
}

// ---- Store file -----------------------------------------------------------------------------------

int KovaltSQLLite::destroyDbDirectory() {
  ensureManager();
  const std::string path = KovaltDatabaseManager::getKovaltDirectoryPath(options_);
  if (path.empty()) return -1;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 0;
  std::filesystem::remove_all(path, ec);
  if (ec) {
    kovaltLogger().error("Destroy failed removing file at path: " + path + ", error: " + ec.message());
    return -1;
  }
  return 0;
}

SqliteStatus KovaltSQLLite::checkSetKeyWorked() {
  if (!dbMgr_) return SqliteStatus::failure(SQLITE_MISUSE, "no database connection");
  return dbMgr_->probe("select count(*) from sqlite_master;");
}

bool KovaltSQLLite::fileHasWholePages() {
  // Every page size the engine allows is a multiple of 512 bytes; a file of another length was cut
  // short (or grown) by something other than the engine.
  constexpr std::uintmax_t kSmallestPage = 512;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(dbMgr_ ? dbMgr_->getDbFilePath() : std::string(), ec);
  return !ec && size > 0 && size % kSmallestPage == 0;
}

bool KovaltSQLLite::isWrongKey(const SqliteStatus& status) {
  const bool unreadable = status.code == SQLITE_NOTADB || status.message.find(KOV_ALT_FILE_ENCRYPTED) != std::string::npos;
  return unreadable && fileHasWholePages();
}

void KovaltSQLLite::keyAccepted() {
  dbHasBeenKeyed_ = true;
  keyRefused_ = false;
  keyUnchecked_ = false;
  dbMgr_->applyTunables();
}

bool KovaltSQLLite::setDatabaseKey(const std::string& key) { return setDatabaseKey(SecretString(key)); }

bool KovaltSQLLite::setDatabaseKey(const SecretString& key) {
  if (key.empty()) return false;
  if (dbHasBeenKeyed_) return true;  // the connection holds its key; nothing runs
  // Only a raw key of 64 hex digits may reach the engine: anything else could change its meaning.
  if (!isRawKey(key.view())) return false;
  // A connection that holds a key the file refused, or one that could not be checked yet, is never
  // keyed a second time: start afresh.
  if (keyRefused_ || keyUnchecked_) close();

  if (!ensureManager()->key(key)) return false;
  const SqliteStatus check = checkSetKeyWorked();
  if (check.ok()) {
    keyAccepted();
    return true;
  }
  if (!isWrongKey(check)) {
    // Locked by another process, damaged or cut short: not a question of the key. The cipher upgrade
    // rewrites the whole file, so it never runs on such a file; the statements that follow fail for
    // what the file is, and the next key given starts on a fresh connection.
    kovaltLogger().error("Kovalt database cannot be read, rc: " + std::to_string(check.code) + ", message: " +
                         check.message);
    keyUnchecked_ = true;
    return true;
  }

  kovaltLogger().trace("Kovalt Query Failed, Performing migration");
  close();
  ensureManager()->key(key);
  if (dbMgr_->migrate()) {
    const bool worked = checkSetKeyWorked().ok();
    kovaltLogger().trace(std::string("Kovalt Migration Complete, Query Status : [") + (worked ? "1" : "0") + "]");
    if (worked) {
      keyAccepted();
      return true;
    }
  }
  // A failed upgrade leaves the engine's connection in an error state in which every statement
  // reports "out of memory". A fresh connection with the same key makes the statements that follow
  // fail for what they are: a file that this key does not open.
  close();
  ensureManager()->key(key);
  keyRefused_ = true;
  return true;
}

bool KovaltSQLLite::isStoreEncrypted() {
  if (!dbMgr_) return false;
  const std::string path = dbMgr_->getDbFilePath();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  // Searched from the end in blocks, so a large store is never read into memory whole.
  static constexpr std::string_view kMarker = "sqlite";
  constexpr std::streamoff kBlock = 1 << 20;
  std::string tail;  // the first bytes of the block read before (the next one in the file)
  std::streamoff end = size;
  std::string block;
  while (end > 0) {
    const std::streamoff start = std::max<std::streamoff>(0, end - kBlock);
    block.resize(static_cast<std::size_t>(end - start));
    in.seekg(start);
    if (!in.read(block.data(), static_cast<std::streamsize>(block.size()))) return false;
    std::string window = block + tail;
    if (window.rfind(kMarker) != std::string::npos) return false;
    tail = block.substr(0, std::min<std::size_t>(block.size(), kMarker.size() - 1));
    end = start;
  }
  return true;
}

// ---- Reading --------------------------------------------------------------------------------------

std::optional<Value> KovaltSQLLite::findWithQueryParts(const std::vector<KovaltQueryPart>& parts,
                                                       const std::string& collection,
                                                       const KovaltQueryOptions* options) {
  std::string select;
  if (options && options->_count()) {
    select = "count(*)";
  } else if (options && options->_filter().is_array() && !options->_filter().empty()) {
    std::vector<std::string> columns;
    for (const auto& field : options->_filter()) {
      if (!field.is_string()) return std::nullopt;
      auto column = quoteQueryColumn(field.get_ref<const std::string&>());
      if (!column) return std::nullopt;
      columns.push_back(*column);
    }
    select = join(columns, ", ");
  } else {
    select = "[_id], [json]";
  }
  return findWithQueryParts(parts, collection, options, select);
}

std::optional<Value> KovaltSQLLite::findWithQueryParts(const std::vector<KovaltQueryPart>& parts,
                                                       const std::string& collection,
                                                       const KovaltQueryOptions* options, int /*syncPolicy*/) {
  return findWithQueryParts(parts, collection, options,
                            std::string(options && options->_count() ? "count(*)" : "*"));
}

std::optional<Value> KovaltSQLLite::findWithQueryParts(const std::vector<KovaltQueryPart>& parts,
                                                       const std::string& collection,
                                                       const KovaltQueryOptions* options,
                                                       const std::string& selectStmnt) {
  if (!dbMgr_) return std::nullopt;
  const KovaltQueryOptions none;
  const KovaltQueryOptions& opts = options ? *options : none;
  auto table = quoteTableName(collection);
  if (!table) return std::nullopt;

  // Limit and order. Numbers are computed in 64 bits and printed as plain integers, whatever the
  // locale, so a limit can never turn into another clause.
  std::string limitClause;
  std::string orderClause;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  const bool hasLimit = !opts.limit().is_null();
  const bool hasOffset = !opts.offset().is_null();
  if (hasLimit && !readInteger(opts.limit(), limit)) return std::nullopt;
  if (hasOffset && !readInteger(opts.offset(), offset)) return std::nullopt;

  if (hasLimit && limit < 0) {
    orderClause = "ORDER BY _id DESC ";
    limitClause = "LIMIT " + std::to_string(magnitude(limit));
    if (hasOffset && offset != 0) limitClause += " OFFSET " + std::to_string(magnitude(offset));
  } else {
    if (hasLimit) {
      limitClause = "LIMIT " + std::to_string(magnitude(limit));
      if (hasOffset) limitClause += " OFFSET " + std::to_string(magnitude(offset));
    }
    const Value& sort = opts._sort();
    if (!sort.is_null() && !sort.is_array()) return std::nullopt;
    if (sort.is_array() && !sort.empty()) {
      std::vector<std::string> pieces;
      for (const auto& entry : sort) {
        if (!entry.is_object() || entry.empty()) return std::nullopt;
        auto first = entry.begin();
        auto column = quoteQueryColumn(first.key());
        if (!column || !first.value().is_string()) return std::nullopt;
        const std::string direction = asciiUppercase(first.value().get_ref<const std::string&>());
        if (direction != KOV_ALT_KEY_ASC && direction != KOV_ALT_KEY_DESC) return std::nullopt;
        pieces.push_back(*column + " " + direction);
      }
      orderClause = "ORDER BY " + join(pieces, ", ");
    }
  }

  // Rows come in the table's order (by _id) unless sorted. The search indexes must not change that:
  // the table itself is read without them (NOT INDEXED still looks rows up by _id), and only an
  // equal of a query of one part looks its rows up through them, in _id order. Several parts keep
  // matching in place: each looking up its own rows would answer part by part. A count has no order
  // and may use any index, unless it has several parts: every part tests _deleted, which the engine,
  // knowing nothing of the data, takes for a narrow index and walks (every present row) in place of
  // looking up the parts' ids; with some thousand parts it even walks it testing every part on every
  // row. Read like the find, the count looks its ids up.
  const std::string indexedTable = parts.size() == 1 ? *table : std::string();
  const char* notIndexed = opts._count() && parts.size() <= 1 ? "" : " NOT INDEXED";
  const std::optional<KovaltQueryCondition> where = KovaltQueryConditions::where(parts, indexedTable);
  if (!where) return std::nullopt;

  const std::string sql = "select " + selectStmnt + " from " + *table + notIndexed + " " + where->text + " " +
                          orderClause + " " + limitClause;
  Value rows = Value::array();
  if (!dbMgr_->selectAllInto(rows, sql, where->args)) return std::nullopt;
  if (opts._count()) {
    Value answer = Value::array();
    if (!rows.empty()) answer.push_back(countText(rows[0]));
    return answer;
  }
  return rows;
}

std::int64_t KovaltSQLLite::count(const std::string& collection) {
  auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return 0;
  Value row = Value::object();
  // All rows less those not present (_deleted not 0, NULL included): the engine counts all rows from
  // the pages of its smallest index without visiting them, and the rest through the _deleted index.
  // The same number as counting "where _deleted = 0", for a fraction of the work on a large table.
  const std::string sql = "select (select count(*) from " + *table + ") - (select count(*) from " + *table +
                          " where _deleted IS NULL OR _deleted < 0 OR _deleted > 0) as [count(*)]";
  if (!dbMgr_->selectInto(row, sql)) return 0;
  return textToInt(countText(row));
}

std::int64_t KovaltSQLLite::dirtyCount(const std::string& collection) {
  auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return 0;
  Value row = Value::object();
  if (!dbMgr_->selectInto(row, "select count(*) from " + *table + " where " + kDirtyCondition)) return 0;
  return textToInt(countText(row));
}

bool KovaltSQLLite::isDirty(std::int32_t docId, const std::string& collection) {
  auto table = quoteTableName(collection);
  if (!dbMgr_ || !table) return false;
  Value row = Value::object();
  const std::string sql =
      "select _dirty from " + *table + " where " + kDirtyCondition + " and " + kIdIsBound;
  if (!dbMgr_->selectInto(row, sql, {docId})) return false;
  auto it = row.find(KOV_ALT_FIELD_DIRTY);
  return it != row.end() && it->is_string() && textToDouble(it->get<std::string>()) > 0;
}

std::optional<std::vector<std::int32_t>> KovaltSQLLite::idsWithRemoteId(const std::string& collection,
                                                                        const std::string& remoteId) {
  auto table = quoteTableName(collection);
  Value rows = Value::array();
  if (!dbMgr_ || !table ||
      !dbMgr_->selectAllInto(rows, "select _id from " + *table + " where " + kRemoteIdIsBound + " and " + kNotDeleted +
                                       " order by _id",
                             {remoteId}))
    return std::nullopt;
  std::vector<std::int32_t> ids;
  for (const auto& row : rows) ids.push_back(documentId(row.value(KOV_ALT_FIELD_ID, Value())));
  return ids;
}

std::optional<std::unordered_map<std::string, std::vector<std::int32_t>>> KovaltSQLLite::idsByRemoteId(
    const std::string& collection) {
  auto table = quoteTableName(collection);
  Value rows = Value::array();
  // Only a text compares equal to the text idsWithRemoteId binds.
  if (!dbMgr_ || !table ||
      !dbMgr_->selectAllInto(rows, "select _id, _remote_id from " + *table + " where typeof(_remote_id) = 'text' and " +
                                       kNotDeleted + " order by _id"))
    return std::nullopt;
  std::unordered_map<std::string, std::vector<std::int32_t>> ids;
  for (const auto& row : rows) {
    const Value remoteId = row.value(KOV_ALT_FIELD_REMOTE_ID, Value());
    if (!remoteId.is_binary()) continue;
    const auto& bytes = remoteId.get_binary();
    ids[std::string(bytes.begin(), bytes.end())].push_back(documentId(row.value(KOV_ALT_FIELD_ID, Value())));
  }
  return ids;
}

Value KovaltSQLLite::allDirtyInCollection(const std::string& collection) {
  Value rows = Value::array();
  auto table = quoteTableName(collection);
  const bool ok = dbMgr_ && table &&
                  dbMgr_->selectAllInto(rows, "select _id, json, _operation, _dirty from " + *table + " where " +
                                                  kDirtyCondition + " order by _dirty");
  if (!ok) kovaltLogger().trace("All dirty operation failed, collection: " + collection);
  return rows;
}

Value KovaltSQLLite::dirtyRemovalsInCollection(const std::string& collection) {
  Value rows = Value::array();
  auto table = quoteTableName(collection);
  const bool ok = dbMgr_ && table &&
                  dbMgr_->selectAllInto(rows, "select _id, _remote_id, _remote_rev from " + *table + " where " +
                                                  kDirtyCondition + " and _deleted != 0 order by _dirty");
  if (!ok) kovaltLogger().trace("Dirty removals operation failed, collection: " + collection);
  return rows;
}

}  // namespace qv
