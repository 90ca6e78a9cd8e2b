#pragma once
// A real encrypted store of the test's own: a state on the store's environment of a TestEnvironment
// (a file keychain, user defaults in a file, a manual clock, a Documents folder), a user whose key
// record is in the keychain, and collections provisioned through the operation queue. Log lines are
// captured.

#include "Features/Kovalt/KovaltCollection.h"
#include "Features/Kovalt/KovaltEnvironment.h"
#include "Features/Kovalt/KovaltQueue.h"
#include "Features/Kovalt/KovaltState.h"
#include "Features/Kovalt/Security/KovaltSecurityManager.h"
#include "Features/Kovalt/Storage/KovaltSQLLite.h"
#include "platform/client/Logger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/FileKeychain.h"
#include "tests/support/ScopedLogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qv::test {

inline const std::string kPassword = "correct horse";
inline const std::string kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class KovaltStoreFixture : public ::testing::Test {
 protected:
  // The environment of this test's store. `busyTimeout` is how long a statement waits for a lock.
  KovaltEnvironment environment(std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000)) const {
    KovaltEnvironment store = testEnvironment.kovalt();
    store.busyTimeout = busyTimeout;
    return store;
  }

  // Makes the state (once) and opens `user`'s encrypted store through its queue: the key record is
  // made when the keychain has none, and the queue keyed with the password.
  std::shared_ptr<KovaltQueue> open(const std::string& user = "alice",
                                    std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000)) {
    if (!state) state = std::make_shared<KovaltState>(environment(busyTimeout));
    KovaltSecurityManager security(user, keychain);
    if (!security.isKeyChainFullyPopulated()) {
      EXPECT_TRUE(security.generateAndStoreDpkUsingPassword(kPassword, kSalt));
    }
    queue = state->queueForUser(user);
    EXPECT_TRUE(queue);
    if (queue) {
      EXPECT_TRUE(queue->setDatabaseKey(SecretString(kPassword)));
    }
    return queue;
  }

  // Provisions `name` through the queue with the search fields (field -> type text) and answers a
  // collection of that description bound to the state, as an open would leave it.
  std::shared_ptr<KovaltCollection> provision(const std::string& name, const Value& fields, int syncPolicy = 2,
                                              const Value& additionalFields = Value::object()) {
    const int provisioned = queue->provisionCollection(name, fields, additionalFields, syncPolicy);
    EXPECT_TRUE(provisioned == 0 || provisioned == 1) << provisioned;
    auto collection = std::make_shared<KovaltCollection>(name, state);
    collection->setSearchFields(fields);
    collection->setAdditionalSearchFields(additionalFields);
    collection->set_syncPolicy(syncPolicy);
    state->addAccessor(collection);
    return collection;
  }

  // The SQL layer of the open store, for reading what the table holds behind the store's back.
  std::shared_ptr<KovaltSQLLite> sql() const { return queue->sqlLayer(); }
  std::int64_t rows(const std::string& table) {
    Value row = Value::object();
    if (!sql()->dbMgr()->selectInto(row, "select count(*) from " + *KovaltSQLLite::quoteTableName(table))) return -1;
    return std::stoll(row["count(*)"].get<std::string>());
  }

  // True when no captured log line holds `text` (a document's content must never reach one).
  bool logsFreeOf(const std::string& text) const {
    for (const auto& record : logs.sink().records())
      if (record.message.find(text) != std::string::npos) return false;
    return true;
  }

  TestEnvironment testEnvironment;
  std::shared_ptr<FileKeychain> keychain = testEnvironment.keychainPointer();
  std::shared_ptr<ManualClock> clock = testEnvironment.clockPointer();
  mutable ScopedLogCapture logs;
  std::shared_ptr<KovaltState> state;
  std::shared_ptr<KovaltQueue> queue;
};

}  // namespace qv::test
