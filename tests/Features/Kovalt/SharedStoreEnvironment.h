#pragma once
// The process's store (Kovalt::sharedInstance()) for a test binary that checks the paths which reach
// it: it cannot be undone once set up, so the binary sets it up once, before any test, on a
// TestEnvironment that lives as long as the binary. Register it at namespace scope:
//
//   SharedStoreEnvironment* const sharedStore = SharedStoreEnvironment::registerOnce();
//
// What the store answered before its set-up is kept, for a test that checks it.

#include "Features/Kovalt/Kovalt.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qv::test {

class SharedStoreEnvironment final : public ::testing::Environment {
 public:
  static SharedStoreEnvironment* registerOnce() {
    return static_cast<SharedStoreEnvironment*>(::testing::AddGlobalTestEnvironment(new SharedStoreEnvironment));
  }

  void SetUp() override {
    try {
      Kovalt::sharedInstance();
    } catch (const std::logic_error& e) {
      failureBeforeSetUp = e.what();
    }
    app = std::make_unique<TestEnvironment>();
    setUp = Kovalt::setUpShared(app->kovalt());
  }
  void TearDown() override { app.reset(); }

  std::string failureBeforeSetUp;
  bool setUp = false;
  std::unique_ptr<TestEnvironment> app;
};

}  // namespace qv::test
