#pragma once
// A private copy of the bundle's rate database for one test.
//
// SetUp copies the build's QQ.sqlite into a new temporary bundle folder, which the test hands to the
// rate engine and its records (bundle(), engine(), inOperation()), so a test may add rows (for example on
// today's date boundary) or remove the file without touching the build. The engine and the operations
// read the test's clock (the system clock until useManualClock()); TearDown restores the time zone.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "rateengine/QQDatabase.h"
#include "rateengine/RateEngine.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

class RateDatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL on the private copy (read-write); fails the test on an error.
  void execute(const std::string& sql);
  // Runs SQL on the database file `file` (read-write); fails the test on an error.
  static void executeOn(const std::filesystem::path& file, const std::string& sql);
  // Removes the private copy, leaving the bundle without a rate database.
  void removeDatabase();
  // Puts a fresh copy of the build's rate database at database_, in place of whatever is there.
  void restoreDatabase();

  // The ways the rate database can be unusable, each made from a sound file at the given path: cut
  // short, missing, a FIFO, a folder, empty, not a database; and a sound file without its commission
  // schedule, whose lists still answer.
  struct UnusableDatabase {
    const char* name;
    std::function<void(const std::filesystem::path& file)> make;
    const char* kind;  // QQConnection::failureKind of what the engine meets first
    bool listsAnswer;  // the state and product lists still find rows
  };
  static const std::vector<UnusableDatabase>& unusableDatabases();

  // Runs `work` on a thread of its own and waits for it. A call still waiting after kHangSeconds
  // fails the test; a FIFO at database_ is then opened for writing once, which lets a reader blocked
  // on it go, so that the test ends instead of hanging.
  static constexpr int kHangSeconds = 60;
  template <typename Work>
  void runWithoutHanging(Work&& work) const {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&] {
      work();
      done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(kHangSeconds)) != std::future_status::ready) {
      ADD_FAILURE() << "the call waited on the rate database";
      letBlockedReadersGo();
    }
    thread.join();
  }
  // The local date `days` from today ("yyyy-MM-dd"), as the engine sees today.
  static std::string localDate(int days);
  // Makes the clock of engine() and inOperation() a manual clock at the given UTC time (seconds since
  // 1970); useSystemClock() goes back to the system clock.
  void useManualClock(double unixSeconds);
  void useSystemClock() { clock_.reset(); }
  // Sets TZ for this test (restored on TearDown).
  void useTimeZone(const std::string& tz);

  // The bundle the test's rate engine and records read: the private copy's folder, or the one
  // useBundleFolder() named last.
  const std::shared_ptr<const Bundle>& bundle() const { return bundleInUse_; }
  // The clock of engine() and inOperation(); null: the system clock.
  const std::shared_ptr<ManualClock>& clock() const { return clock_; }
  // A rate engine reading bundle() on clock().
  RateEngine engine() const { return RateEngine(RateEngine::Options{bundle(), clock()}); }
  // Makes bundle() the folder `folder`.
  void useBundleFolder(const std::filesystem::path& folder);
  // Runs `work` as the rate engine runs one of its calls: one QQDatabase::Operation on bundle() and
  // clock().
  template <typename Work>
  decltype(auto) inOperation(Work&& work) const {
    QQDatabase::Operation operation(bundle(), clock());
    return std::forward<Work>(work)();
  }

  std::filesystem::path bundle_;
  std::filesystem::path database_;

 private:
  void letBlockedReadersGo() const;

  TemporaryFolder folder_;
  std::shared_ptr<const Bundle> bundleInUse_;
  std::shared_ptr<ManualClock> clock_;
  std::optional<std::string> savedTimeZone_;
  bool timeZoneChanged_ = false;
};

}  // namespace qv::test
