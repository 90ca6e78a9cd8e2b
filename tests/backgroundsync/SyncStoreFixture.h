#pragma once
// The sync's collections on a real store of the test's own: the facade on the store's environment of
// a TestEnvironment (StoreWorld: keychain, user defaults, manual clock and Documents folder of its own;
// the store stamps dirty rows from that clock), and the sync data store opened for the sync user
// through openWithUserId. Seeding writes the way the web content does: adds and replacements marked
// dirty.

#include "backgroundsync/BackgroundSyncDataStore.h"
#include "Features/Kovalt/Kovalt.h"
#include "Features/Kovalt/KovaltCollection.h"
#include "platform/client/Logger.h"
#include "tests/Features/Kovalt/KovaltFacadeWorld.h"
#include "tests/backgroundsync/SyncTestValues.h"
#include "tests/support/ScopedLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qv::test {

inline const std::string kSyncUser = "rep7";
inline const std::string kSyncPassword = "sync password";

class SyncStoreFixture : public ::testing::Test {
 protected:
  SyncStoreFixture() {
    facade = std::shared_ptr<Kovalt>(world.facade().release());
    store = std::make_shared<BackgroundSyncDataStore>(facade);
  }
  ~SyncStoreFixture() override { facade->closeAllCollectionsAndReturnError(nullptr); }

  // Opens the eight collections for the sync user; an empty password keeps the file unencrypted.
  void openStore(const std::string& password = kSyncPassword) {
    ASSERT_EQ(store->openWithUserId(kSyncUser, SecretString(password)), store.get());
  }

  std::shared_ptr<KovaltCollection> collection(const std::string& name) const {
    auto open = facade->getCollectionWithName(name);
    EXPECT_TRUE(open) << name << " is not open";
    return open;
  }

  // Adds the jsons marked dirty, as the web content's adds are.
  void add(const std::string& name, const Value& jsons) {
    Error error;
    EXPECT_EQ(collection(name)->addData(jsons, true, nullptr, &error), static_cast<std::int64_t>(jsons.size()))
        << error.localizedDescription();
  }

  // Every present document's json, in _id order.
  Value jsons(const std::string& name) const {
    auto rows = collection(name)->findAllWithOptions(nullptr, nullptr);
    EXPECT_TRUE(rows);
    Value out = Value::array();
    if (rows) {
      std::sort(rows->begin(), rows->end(), [](const Value& a, const Value& b) { return a["_id"] < b["_id"]; });
      for (const auto& row : *rows) out.push_back(row["json"]);
    }
    return out;
  }

  // The json of every dirty row, in dirty order, with its operation under "_operation".
  Value dirty(const std::string& name) const {
    auto rows = collection(name)->allDirtyAndReturnError(nullptr);
    EXPECT_TRUE(rows);
    Value out = Value::array();
    if (rows) {
      for (const auto& row : *rows) out.push_back(row["json"]);
    }
    return out;
  }

  // Marks every dirty row clean, as if the web content had uploaded it.
  void markAllClean(const std::string& name) {
    auto rows = collection(name)->allDirtyAndReturnError(nullptr);
    ASSERT_TRUE(rows);
    if (!rows->empty()) collection(name)->markDocumentsClean(*rows, nullptr);
  }

  // The store's _id of the one document whose json holds `key` = `value`.
  Value idOf(const std::string& name, const std::string& key, const Value& value) const {
    auto rows = collection(name)->findAllWithOptions(nullptr, nullptr);
    if (rows) {
      for (const auto& row : *rows)
        if (row["json"].value(key, Value()) == value) return row["_id"];
    }
    ADD_FAILURE() << "no document with " << key << " = " << value.dump() << " in " << name;
    return nullptr;
  }

  StoreWorld world;
  ScopedLogCapture logs;
  std::shared_ptr<Kovalt> facade;
  std::shared_ptr<BackgroundSyncDataStore> store;
};

}  // namespace qv::test
