// The runtime's initialisation: one result, on the main loop, after the caller has returned; a missing
// web folder or main page is named in the message.

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/MainLoop.h"
#include "platform/runtime/HybridRuntime.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Keeps each result and whether it arrived on the main thread, so tests can check the count, the
// status and the thread.
struct RecordingDelegate : RuntimeInitializationDelegate {
  std::vector<RuntimeResult> results;
  std::vector<bool> onMain;
  void runtimeInitializationDidComplete(const RuntimeResult& result) override {
    results.push_back(result);
    onMain.push_back(MainLoop::isMainThread());
  }
};

class HybridRuntimeTest : public ::testing::Test {
 protected:
  // When withPage is false, www exists but holds no index.html, which is the missing-main-page
  // case.
  void makeWww(bool withPage) {
    std::filesystem::create_directories(bundle / "www");
    if (withPage) std::ofstream(bundle / "www" / "index.html") << "<html></html>";
  }
  HybridRuntime::Options options() {
    HybridRuntime::Options o;
    o.bundlePath = bundle;
    o.mainLoop = &MainLoop::main();
    o.actionChannel = &channel;
    o.analytics = &analytics;
    return o;
  }

  TemporaryFolder folder;
  // The bundle is the temporary folder itself; www is made directly inside it.
  const std::filesystem::path bundle = folder.path();
  ActionChannel channel{&MainLoop::main()};
  DeviceEventAnalytics analytics;
};

TEST_F(HybridRuntimeTest, OneSuccessAfterTheCallerHasReturned) {
  makeWww(true);
  HybridRuntime runtime(options());
  RecordingDelegate delegate;
  MainLoop::main().runPending();  // this thread is the main thread
  runtime.initializeWebResources(&delegate);
  runtime.initializeWebResources(&delegate);  // ignored: one initialisation, one result
  // Draining the background queue finishes the resource check without running the main loop.
  BackgroundQueue::shared().drain();
  EXPECT_TRUE(delegate.results.empty());  // the check is done, the result waits for the main loop
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !delegate.results.empty(); }, 5.0));
  // Any second result still queued would run here, so the size check of 1 shows the repeated call
  // produced none.
  MainLoop::main().runPending();
  ASSERT_EQ(delegate.results.size(), 1u);
  EXPECT_EQ(delegate.results[0].statusCode, 0);
  EXPECT_TRUE(delegate.onMain[0]);
  EXPECT_EQ(runtime.mainHtmlFilePath(), (bundle / "www" / "index.html").string());
}

// The main page becomes a file:// address, which has no working folder: a bundle given relative to the
// working folder must still name the page absolutely.
TEST_F(HybridRuntimeTest, ARelativeBundleGivesAnAbsoluteMainPage) {
  makeWww(true);
  HybridRuntime::Options relative = options();
  // Only the folder's name, resolved against its parent, which is the working folder while the
  // runtime is built.
  relative.bundlePath = bundle.filename();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(bundle.parent_path());
  HybridRuntime runtime(relative);
  // The working folder is restored before the checks, so the absolute page path must have been
  // fixed when the runtime was constructed.
  std::filesystem::current_path(before);
  EXPECT_EQ(runtime.mainHtmlFilePath(), (bundle / "www" / "index.html").string());
  EXPECT_EQ(runtime.webResourcesFolder(), bundle / "www");
}

TEST_F(HybridRuntimeTest, MissingResourcesFailWithAMessageNamingThem) {
  struct Case {
    const char* name;
    bool www, page;
    int status;
    const char* mentions;
  } cases[] = {
      {"no web folder", false, false, HybridRuntime::kStatusWebResourcesMissing, "www"},
      {"no main page", true, false, HybridRuntime::kStatusMainPageMissing, "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bundle / "www");
    if (c.www) makeWww(c.page);
    HybridRuntime runtime(options());
    RecordingDelegate delegate;
    runtime.initializeWebResources(&delegate);
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return !delegate.results.empty(); }, 5.0));
    EXPECT_EQ(delegate.results[0].statusCode, c.status);
    // The message must name what is missing, such as "www" or "index.html".
    EXPECT_NE(delegate.results[0].message.find(c.mentions), std::string::npos) << delegate.results[0].message;
  }
}

TEST_F(HybridRuntimeTest, AResultDueAfterTheRuntimeIsGoneIsDropped) {
  makeWww(true);
  RecordingDelegate delegate;
  {
    // The runtime is destroyed after its background check finished but before the main loop ran
    // the posted result. That result must never reach the delegate.
    HybridRuntime runtime(options());
    runtime.initializeWebResources(&delegate);
    BackgroundQueue::shared().drain();
  }
  MainLoop::main().runPending();
  EXPECT_TRUE(delegate.results.empty());
}

TEST_F(HybridRuntimeTest, AWebAddressAsMainPageIsTakenAsItIs) {
  makeWww(false);
  auto o = options();
  // A web address is taken as given. www has no index.html, yet the status is 0 and the path is
  // returned unchanged.
  o.mainPage = "https://app.example.com/start.html";
  HybridRuntime runtime(o);
  RecordingDelegate delegate;
  runtime.initializeWebResources(&delegate);
  ASSERT_TRUE(MainLoop::main().runUntil([&] { return !delegate.results.empty(); }, 5.0));
  EXPECT_EQ(delegate.results[0].statusCode, 0);
  EXPECT_EQ(runtime.mainHtmlFilePath(), "https://app.example.com/start.html");
}

}  // namespace
}  // namespace qv::test
