#pragma once
// The sync run: one exchange of the representative's records with the server procedure "syncData"
// of the adapter "SyncAdapter2". It builds the request from the sync data store, sends it as the one
// parameter of the procedure, reads the answer with BackgroundSyncResults, merges it into the
// document store inside one store-wide transaction, and tells the completion listeners.
//
// The run is shaped as a background-fetch task: it is entered only through tryPerformSync, whose
// handler is answered with a fetch result (kNewData 0, kNoData 1, kFailed 2). Nothing in the app
// starts it: nothing calls tryPerformSync, nothing supplies the user id, the keys or the data store,
// and canSyncWithError answers false, so an entered run ends at once with kNoData.
//
// The request (pretty-printed JSON text, the procedure's single parameter):
//   {"userId", "encryptedDeviceKey", "syncData": {
//      "initialContactDataSync": false, "deltaUpdateRecord": [change-log jsons],
//      "qapsrControlRecord": {prospect id text: qapsr hash} (left out when the store answers none),
//      "syncTimes": {"build", "process", "send": timing entries, "participants": [...]},
//      "syncUploadControlRecord": {"syncVersion": 2, nine "return..." flags, six last-sync dates},
//      the seven new-contact arrays, "prospectApptRecord", "prospectNotesRecord" (each only when
//      not empty)}}
// Times are whole milliseconds since 1970 (the clock of Options). The request carries the encrypted
// device key: neither its text nor the procedure's parameters ever reach a log line.
//
// Delivery of appointments and notes is at least once: the dirty rows gathered for a request are
// marked clean only inside the transaction of the merge that accepted its answer, and only while
// they are still as they were sent. A failed call, an answer that is refused or a merge rolled back
// leaves them dirty, so the next run sends them again (the server may see a record twice; none is
// lost).
//
// An answer is refused whole, with nothing merged and kNoData, when it does not parse to a JSON
// object, when any section is malformed (BackgroundSyncResults.h; checked before the transaction
// starts), or when it holds "isSuccessful" false.
//
// Threads: the main thread only: the entry, the client's callbacks (on the main loop) and the merge.
// The run takes no lock; runs must not overlap (a second tryPerformSync replaces the kept handler).
// An adapter destroyed while its call is outstanding drops the answer when it comes.

#include "backgroundsync/BackgroundSyncDataStore.h"
#include "backgroundsync/BackgroundSyncListener.h"
#include "backgroundsync/BackgroundSyncResults.h"
#include "backgroundsync/BackgroundSyncSettings.h"
#include "backgroundsync/SyncControlRecord.h"
#include "platform/client/ResourceClient.h"
#include "platform/client/ResourceRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Secret.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class BackgroundSyncAdapter {
 public:
  static constexpr const char* kAdapterName = "SyncAdapter2";
  static constexpr const char* kProcedureName = "syncData";
  static constexpr const char* kCompleteAction = "com.Zelmora.BackgroundSync.COMPLETE";
  // The procedure call's "timeout" option, passed to the client as it is (milliseconds).
  static constexpr std::int64_t kTimeout = 30000;

  // Background-fetch results.
  static constexpr int kNewData = 0;
  static constexpr int kNoData = 1;
  static constexpr int kFailed = 2;
  using FetchCompletionHandler = std::function<void(int result)>;

  struct Options {
    // The client of the procedure call; null: ResourceClient::shared() at each call.
    std::shared_ptr<ResourceClient> client;
    // The listeners told of a completed merge (not owned; must outlive the adapter); null:
    // BackgroundSyncListener::sharedInstance().
    BackgroundSyncListener* listeners = nullptr;
    // The app's keychain and user defaults (the running flag); both required.
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<UserDefaults> userDefaults;
    // The app's clock: the request's times and the child-id list's; required.
    std::shared_ptr<Clock> clock;
  };

  // Makes the process's adapter on `options`: main() calls it once, before start-up, with the app's
  // keychain, user defaults and clock. False, and nothing changes, when the adapter exists already. Raises
  // as the constructor does. Thread-safe.
  static bool setUpShared(Options options);
  // The process's adapter (never destroyed: a run may still be answering while the process exits).
  // Throws std::logic_error before setUpShared. Thread-safe.
  static BackgroundSyncAdapter& sharedInstance();

  // Raises InvalidArgumentException, naming the member, when the keychain, the user defaults or the
  // clock are missing: the run's settings live in the app's own keychain and defaults, and its times
  // come from the app's clock, which only the app hands down.
  explicit BackgroundSyncAdapter(Options options);
  virtual ~BackgroundSyncAdapter();
  BackgroundSyncAdapter(const BackgroundSyncAdapter&) = delete;
  BackgroundSyncAdapter& operator=(const BackgroundSyncAdapter&) = delete;

  // ---- The run ------------------------------------------------------------------------------------
  // The run's only entry: keeps `handler` and runs onPerformSync; when that answers false, answers
  // the handler with kFailed. Answers what onPerformSync answered.
  bool tryPerformSync(FetchCompletionHandler handler);
  // Sets the running flag; when canSyncWithError answers false (or gives an error), answers the
  // handler with kNoData. Otherwise builds the request (none: answers false); with mockResults set,
  // merges them at once and answers the handler with kNewData when the merge committed, else
  // kNoData; otherwise sends the request. Clears the running flag before it returns, so the flag is
  // clear while the server call is outstanding. True when the handler has been or will be answered.
  bool onPerformSync();
  // Readiness: false, without an error (the run is not started in this app).
  virtual bool canSyncWithError(Error* error);
  // False; nothing calls it.
  virtual bool canSyncStoreWithError(Error* error);

  // The request, built in this order: sync times, upload control record, change log and qapsr
  // hashes, the new contact data, the new appointments and notes (their dirty rows are remembered
  // for the merge, not marked clean), the user id and key, and the build's end time. nullopt, before
  // anything is read from the store, when the user id, the encrypted device key or the data store
  // is missing or empty.
  std::optional<Value> buildSyncRequest();
  // Calls the procedure with the request's pretty JSON text as its one parameter and the options
  // {"timeout": kTimeout}. When the request cannot be written as JSON (a text that is not UTF-8),
  // answers the handler with kFailed instead.
  void sendSyncRequest(const Value& request);
  // The procedure's success callback: an answer that parses to a JSON object is merged, and the
  // handler answered with kNewData when the merge committed, else kNoData.
  void onSyncSuccess(const ResourceResponse& response);
  // The procedure's failure callback: the handler is answered with kNoData.
  void onSyncFailure(const ResourceResponse& response, const Error& error);
  // Merges `results` in one store-wide transaction: contacts, child ids (when the answer lists at
  // least one contact), appointments and notes (either failing rolls everything back), teams, the
  // change log cleared, the sync-control times. Tells the listeners (kCompleteAction) when the
  // contacts merge wrote something and the commit succeeded. True when committed; false, with
  // nothing merged, for a refused answer (see above), no data store, a transaction that would not
  // start, a failed appointment or note merge, or a failed commit (rolled back).
  bool handleSyncResults(const BackgroundSyncResults& results);
  // Answers the kept handler with `result` and drops it; nothing without one.
  void completeBackgroundFetch(int result);

  void setBGSyncRunningFlag();
  void clearBGSyncRunningFlag();

  // ---- Times --------------------------------------------------------------------------------------
  // The clock's now in whole milliseconds since 1970.
  std::int64_t nowAsMillisecs() const;
  // {"client": {"begin", "end"}, "hr": {"begin", "end"}}: "client" "begin" is `millis` when it is 1
  // or more, every other value the empty text.
  static Value initialSyncTimes(std::int64_t millis);
  static std::string syncDateForDate(Date date);
  // The clock's now as a sync date text.
  std::string nowAsSyncDate() const;
  // The response text parsed as JSON; nullopt when it does not parse.
  static std::optional<Value> getMutableResponseJSON(const ResourceResponse& response);

  // ---- Accessors ----------------------------------------------------------------------------------
  const std::optional<BackgroundSyncResults>& mockResults() const { return mockResults_; }
  void setMockResults(std::optional<BackgroundSyncResults> results) { mockResults_ = std::move(results); }
  const std::string& userId() const { return userId_; }
  void setUserId(std::string userId) { userId_ = std::move(userId); }
  const SecretString& deviceKey() const { return deviceKey_; }
  void setDeviceKey(SecretString key) { deviceKey_ = std::move(key); }
  const SecretString& encryptedDeviceKey() const { return encryptedDeviceKey_; }
  void setEncryptedDeviceKey(SecretString key) { encryptedDeviceKey_ = std::move(key); }
  const std::shared_ptr<BackgroundSyncDataStore>& dataStore() const { return dataStore_; }
  void setDataStore(std::shared_ptr<BackgroundSyncDataStore> dataStore) { dataStore_ = std::move(dataStore); }
  const FetchCompletionHandler& fetchCompletionHandler() const { return fetchCompletionHandler_; }
  void setFetchCompletionHandler(FetchCompletionHandler handler) { fetchCompletionHandler_ = std::move(handler); }
  // Read from the data store at each call; a record of {"json": {}} without a data store.
  SyncControlRecord syncControlRecord() const;

 private:
  // The merge itself, inside the started transaction; false asks for a rollback.
  bool mergeInTransaction(const SyncAnswer& answer, bool* contactsMerged);
  BackgroundSyncListener& listeners() const;

  Options options_;
  BackgroundSyncSettings settings_;
  std::optional<BackgroundSyncResults> mockResults_;
  std::string userId_;
  SecretString deviceKey_;
  SecretString encryptedDeviceKey_;
  std::shared_ptr<BackgroundSyncDataStore> dataStore_;
  FetchCompletionHandler fetchCompletionHandler_;
  // The dirty rows of the last request built, marked clean by the merge that accepts its answer.
  Value sentAppointments_ = Value::array();
  Value sentNotes_ = Value::array();
  // Lets an answer that arrives after the adapter has gone find that out.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
