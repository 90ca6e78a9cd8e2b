/*
 * Runs one background sync exchange with the server procedure. tryPerformSync keeps the fetch
 * handler, and onPerformSync checks readiness and builds the request from the data store. It then
 * either merges mock results at once or sends the request, and the procedure's callbacks merge the
 * answer. handleSyncResults refuses malformed or failed answers before it opens a store
 * transaction, marks the sent appointment and note rows clean, merges, and then commits or rolls
 * back. Outcomes reach the handler through completeBackgroundFetch, which answers it at most once;
 * a process-wide instance sits behind a mutex.
 */
#include "backgroundsync/BackgroundSyncAdapter.h"

#include "backgroundsync/BackgroundSyncSettings.h"
#include "platform/client/Logger.h"
#include "platform/client/ProcedureInvocation.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace qv {

namespace {

// The run's log lines name outcomes and sections only: never the request, its parameters or a key.
Logger& syncLogger() { return Logger::forPackage("BACKGROUNDSYNC"); }

// The eight flags always sent as true; with returnProspectChildIDList, which is computed from the
// control record, they make up the nine "return..." flags of the upload control record.
constexpr const char* kReturnFlags[] = {"returnProspectQapsrRecords",     "returnMobileFNADeltaRecords",
                                        "returnProspectApptTableRecords", "returnProspectChildTableRecords",
                                        "returnProspectIDListRecords",    "returnProspectNotesTableRecords",
                                        "returnProspectTableRecords",     "returnTeamTabListRecords"};

// Each section is copied into syncData only when the store's new-contact data holds it as a
// non-empty array.
constexpr const char* kNewContactKeys[] = {"prospectRecord",
                                           "prospectChildRecord",
                                           "mobileFNABaseRecord",
                                           "mobileFNAIndividualRecord",
                                           "mobileFNAQuotesRecord",
                                           "mobileFNAQuotePreferencesRecord",
                                           "mobileFNAQuoteProductsRecord"};

// Guards sharedAdapter for setUpShared and sharedInstance; the adapter is never deleted, so a
// reference handed out stays valid for the rest of the process.
std::mutex sharedAdapterMutex;
BackgroundSyncAdapter* sharedAdapter = nullptr;

}  // namespace

bool BackgroundSyncAdapter::setUpShared(Options options) {
  std::lock_guard lock(sharedAdapterMutex);
  // A second set-up leaves the first adapter and its options untouched.
  if (sharedAdapter != nullptr) return false;
  sharedAdapter = new BackgroundSyncAdapter(std::move(options));
  return true;
}

BackgroundSyncAdapter& BackgroundSyncAdapter::sharedInstance() {
  std::lock_guard lock(sharedAdapterMutex);
  if (sharedAdapter == nullptr) {
    throw std::logic_error("The background sync adapter is not set up: main() calls BackgroundSyncAdapter::setUpShared first");
  }
  return *sharedAdapter;
}

// options_ is declared before settings_, so it is moved in first and settings_ reads the keychain
// and defaults from it; reordering these members would hand settings_ the moved-from parameter's
// empty pointers.
BackgroundSyncAdapter::BackgroundSyncAdapter(Options options)
    : options_(std::move(options)),
      settings_(BackgroundSyncSettings::Options{options_.keychain, options_.userDefaults}) {
  // Checked here because the request times and the child-id and update-time decisions read the
  // clock without a null check.
  if (!options_.clock) throw InvalidArgumentException("Background sync adapter: Options.clock is required");
}

// Outstanding callbacks hold only a weak reference to alive_, so after this they drop the answer
// instead of touching a destroyed adapter.
BackgroundSyncAdapter::~BackgroundSyncAdapter() { *alive_ = false; }

BackgroundSyncListener& BackgroundSyncAdapter::listeners() const {
  return options_.listeners != nullptr ? *options_.listeners : BackgroundSyncListener::sharedInstance();
}

// ---- The run ----------------------------------------------------------------------------------------

bool BackgroundSyncAdapter::tryPerformSync(FetchCompletionHandler handler) {
  // Kept before the run so every completeBackgroundFetch during it answers this handler; a handler
  // still kept from an earlier run is replaced unanswered.
  fetchCompletionHandler_ = std::move(handler);
  const bool answered = onPerformSync();
  // onPerformSync answers false only when no request could be built, and the handler is still
  // unanswered then, so it gets kFailed here.
  if (!answered) completeBackgroundFetch(kFailed);
  return answered;
}

bool BackgroundSyncAdapter::onPerformSync() {
  // The flag is set and cleared within this synchronous call, so it is already clear while a sent
  // request waits for its answer.
  setBGSyncRunningFlag();
  bool answer = true;
  Error error;
  // A false answer, a nonzero code or a non-empty domain each refuse the run; since
  // canSyncWithError answers false, every run currently ends here with kNoData.
  if (!canSyncWithError(&error) || error.code != 0 || !error.domain.empty()) {
    completeBackgroundFetch(kNoData);
  } else if (auto request = buildSyncRequest(); !request) {
    answer = false;
  } else if (mockResults_) {
    completeBackgroundFetch(handleSyncResults(*mockResults_) ? kNewData : kNoData);
  } else {
    sendSyncRequest(*request);
  }
  clearBGSyncRunningFlag();
  return answer;
}

// Both readiness checks are fixed to false and leave the error untouched.
bool BackgroundSyncAdapter::canSyncWithError(Error* /*error*/) { return false; }

bool BackgroundSyncAdapter::canSyncStoreWithError(Error* /*error*/) { return false; }

std::optional<Value> BackgroundSyncAdapter::buildSyncRequest() {
  // Checked before the store is read, so a request that cannot be sent changes nothing.
  if (userId_.empty() || encryptedDeviceKey_.empty() || !dataStore_) return std::nullopt;

  // The build starts now; process and send pass 0, which initialSyncTimes turns into empty "begin"
  // texts.
  Value syncTimes = Value::object();
  syncTimes["build"] = initialSyncTimes(nowAsMillisecs());
  syncTimes["process"] = initialSyncTimes(0);
  syncTimes["send"] = initialSyncTimes(0);
  syncTimes["participants"] = Value::array({"sync.background.participant"});

  const SyncControlRecord control = dataStore_->getSyncControlRecord();
  Value upload = Value::object();
  upload["syncVersion"] = 2;
  for (const char* flag : kReturnFlags) upload[flag] = true;
  // Decided from the control record and the clock's now.
  upload["returnProspectChildIDList"] = control.isSyncChildIdListRequired(options_.clock->now());
  // One last-sync date per key the control record lists.
  for (const char* key : SyncControlRecord::kSyncDateKeys) upload[key] = control.getLastSyncTime(key);

  Value syncData = Value::object();
  syncData["initialContactDataSync"] = false;
  syncData["deltaUpdateRecord"] = dataStore_->getDeltaRecords();
  // Left out when the store answers no hashes.
  if (auto hashes = dataStore_->getQapsrData()) syncData["qapsrControlRecord"] = std::move(*hashes);
  syncData["syncTimes"] = std::move(syncTimes);
  syncData["syncUploadControlRecord"] = std::move(upload);

  Value contacts = dataStore_->getNewContactData();
  for (const char* key : kNewContactKeys) {
    auto list = contacts.find(key);
    if (list != contacts.end() && list->is_array() && !list->empty()) syncData[key] = std::move(*list);
  }
  // The rows gathered are recorded through the pointer for handleSyncResults to mark clean later;
  // nothing is marked here.
  Value appointments = dataStore_->getNewApptRecords(false, &sentAppointments_);
  if (!appointments.empty()) syncData["prospectApptRecord"] = std::move(appointments);
  Value notes = dataStore_->getNewNoteRecords(false, &sentNotes_);
  if (!notes.empty()) syncData["prospectNotesRecord"] = std::move(notes);

  Value request = Value::object();
  request["userId"] = userId_;
  request["encryptedDeviceKey"] = std::string(encryptedDeviceKey_.view());
  request["syncData"] = std::move(syncData);
  // Written last so the build's end covers every store read; it overwrites the empty text placed
  // by initialSyncTimes.
  request["syncData"]["syncTimes"]["build"]["client"]["end"] = nowAsMillisecs();
  return request;
}

void BackgroundSyncAdapter::sendSyncRequest(const Value& request) {
  std::string text;
  try {
    // true asks for pretty-printed text; a text that is not UTF-8 raises.
    text = jsonText(request, true);
  } catch (const InvalidArgumentException&) {
    syncLogger().error("The sync request cannot be written as JSON; nothing sent");
    completeBackgroundFetch(kFailed);
    return;
  }
  // Each callback checks both that the adapter's alive_ still exists and that it is true before
  // calling into this.
  std::weak_ptr<bool> alive = alive_;
  invokeProcedure(
      kAdapterName, kProcedureName, Value::array({std::move(text)}), Value{{"timeout", kTimeout}},
      [this, alive](const ResourceResponse& response) {
        if (auto live = alive.lock(); live && *live) onSyncSuccess(response);
      },
      [this, alive](const ResourceResponse& response, const Error& error) {
        if (auto live = alive.lock(); live && *live) onSyncFailure(response, error);
      },
      options_.client);
}

std::optional<Value> BackgroundSyncAdapter::getMutableResponseJSON(const ResourceResponse& response) {
  Value answer;
  // Unparseable text gives nullopt, which onSyncSuccess refuses.
  if (!parseJSON(response.responseText(), &answer)) return std::nullopt;
  return answer;
}

void BackgroundSyncAdapter::onSyncSuccess(const ResourceResponse& response) {
  auto answer = getMutableResponseJSON(response);
  // An array or scalar answer is refused like unparseable text.
  if (!answer || !answer->is_object()) {
    syncLogger().error("The sync answer is not a JSON object; nothing merged");
    completeBackgroundFetch(kNoData);
    return;
  }
  const bool merged = handleSyncResults(BackgroundSyncResults::parseResults(*answer));
  completeBackgroundFetch(merged ? kNewData : kNoData);
}

void BackgroundSyncAdapter::onSyncFailure(const ResourceResponse& /*response*/, const Error& error) {
  syncLogger().error("The sync call failed: " + error.localizedDescription());
  // A failed call is reported as kNoData, not kFailed; nothing is marked clean, so the rows go out
  // again.
  completeBackgroundFetch(kNoData);
}

bool BackgroundSyncAdapter::handleSyncResults(const BackgroundSyncResults& results) {
  // The rows of the request this answer belongs to: whatever happens, they are this merge's to mark.
  const Value appointments = std::exchange(sentAppointments_, Value::array());
  const Value notes = std::exchange(sentNotes_, Value::array());

  SyncAnswer answer;
  try {
    answer = results.readAll();
  } catch (const MalformedSyncAnswer& e) {
    syncLogger().error(e.reason() + "; nothing merged");
    return false;
  }
  if (answer.isSuccessful == false) {
    syncLogger().error("The sync answer reports a failure; nothing merged");
    return false;
  }
  // Returns before anything is marked, so the sent rows stay dirty.
  if (!dataStore_ || !dataStore_->startSync()) return false;

  bool contactsMerged = false;
  bool merged = false;
  try {
    // Marked first, so that the merge's own writes leave the documents it touches dirty again.
    if (!dataStore_->markGatheredClean(BackgroundSyncDataStore::kAppointments, appointments) ||
        !dataStore_->markGatheredClean(BackgroundSyncDataStore::kNotes, notes)) {
      // A failed mark is only logged; the merge still goes ahead and the rows are sent again on a
      // later run.
      syncLogger().error("The records sent could not be marked clean; they will be sent again");
    }
    merged = mergeInTransaction(answer, &contactsMerged);
  } catch (const std::exception& e) {
    syncLogger().error(std::string("The sync merge stopped: ") + e.what());
    merged = false;
  }
  if (!merged) {
    dataStore_->rollbackSync();
    return false;
  }
  const bool committed = dataStore_->commitSync();
  // Listeners hear only of a committed merge in which the contacts step wrote something.
  if (committed && contactsMerged) {
    Value info = BackgroundSyncListener::defaultInfoForAction(kCompleteAction);
    info["inMessageCache"] = true;
    if (answer.hasQapsrCache) info["cache"] = answer.qapsrCache;
    listeners().notifyListenersOfAction(kCompleteAction, info);
  }
  // A failed commit is rolled back, and false is answered.
  if (!committed) dataStore_->rollbackSync();
  return committed;
}

bool BackgroundSyncAdapter::mergeInTransaction(const SyncAnswer& answer, bool* contactsMerged) {
  BackgroundSyncDataStore& store = *dataStore_;
  *contactsMerged = store.syncContactDataWithMappings(answer.contactMappings, answer.deletedContacts,
                                                      answer.qapsrUpdates, answer.contacts);
  // Child ids are merged only for a non-empty object, while the update times below treat any
  // non-null value, even an empty object, as a child-id answer.
  if (answer.validChildIds.is_object() && !answer.validChildIds.empty()) store.syncChildIds(answer.validChildIds);
  const bool appointments = store.syncApptDataWithMappings(answer.apptMappings, answer.validApptIds, answer.appts);
  const bool notes = store.syncNoteDataWithMappings(answer.noteMappings, answer.validNoteIds, answer.notes);
  if (!appointments || !notes) {
    syncLogger().error("The appointment or note merge failed; the sync merge is rolled back");
    return false;
  }
  // Teams and the change log are touched only after appointments and notes have both merged.
  store.replaceTeamData(&answer.teams);
  store.clearDeltaRecords();
  SyncControlRecord control = store.getSyncControlRecord();
  control.syncUpdateTimes(answer.syncControl.is_object() ? &answer.syncControl : nullptr,
                          !answer.validChildIds.is_null(), options_.clock->now());
  store.syncControlRecord(control);
  return true;
}

void BackgroundSyncAdapter::completeBackgroundFetch(int result) {
  if (!fetchCompletionHandler_) return;
  FetchCompletionHandler handler = std::move(fetchCompletionHandler_);
  // Reset explicitly because a moved-from std::function has an unspecified state; it is cleared
  // before the call, so a handler that starts another run sees none here.
  fetchCompletionHandler_ = nullptr;
  handler(result);
}

void BackgroundSyncAdapter::setBGSyncRunningFlag() { settings_.saveSyncRunningFlag(true); }

void BackgroundSyncAdapter::clearBGSyncRunningFlag() { settings_.clearSyncRunningFlag(); }

// ---- Times ------------------------------------------------------------------------------------------

std::int64_t BackgroundSyncAdapter::nowAsMillisecs() const {
  // Truncates toward zero, for example 12.3456 seconds gives 12345.6 and then 12345 milliseconds.
  return static_cast<std::int64_t>(std::trunc(options_.clock->now().sinceUnix() * 1000));
}

Value BackgroundSyncAdapter::initialSyncTimes(std::int64_t millis) {
  Value client{{"begin", ""}, {"end", ""}};
  // A millis value of 0, as used for process and send, leaves "begin" as the empty text.
  if (millis >= 1) client["begin"] = millis;
  return Value{{"client", std::move(client)}, {"hr", Value{{"begin", ""}, {"end", ""}}}};
}

std::string BackgroundSyncAdapter::syncDateForDate(Date date) {
  return BackgroundSyncSettings::syncDataFormatter().stringFromDate(date);
}

std::string BackgroundSyncAdapter::nowAsSyncDate() const { return syncDateForDate(options_.clock->now()); }

SyncControlRecord BackgroundSyncAdapter::syncControlRecord() const {
  // Without a data store, a record built on an empty "json" object stands in, so callers always
  // get a record.
  return dataStore_ ? dataStore_->getSyncControlRecord() : SyncControlRecord(Value{{"json", Value::object()}});
}

}  // namespace qv
