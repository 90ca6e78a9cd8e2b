// The desktop's preview and open-in menu over a recording opener, and the removals that wait for the
// next start of the app.

#include "platform/device/documents/DesktopDocuments.h"
#include "platform/device/documents/RecordingOpener.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace qv::test {
namespace {

class DesktopDocumentsTest : public ::testing::Test {
 protected:
  std::filesystem::path document(const std::string& name, const std::string& text = "%PDF") {
    std::filesystem::path file = folder / name;
    std::string why;
    identities[name] = *writeDocumentAtomically(file, Bytes::fromString(text), &why);
    return file;
  }
  std::filesystem::path list() const { return folder / "removals.jsonl"; }
  // The list as a later run of the app sees it.
  PendingRemovals nextRun() const { return PendingRemovals(list(), "run-2"); }

  TemporaryFolder folder;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<PendingRemovals> removals = std::make_shared<PendingRemovals>(list(), "run-1");
  DesktopDocuments desktop{opener, removals};
  std::map<std::string, FileIdentity> identities;
};

TEST_F(DesktopDocumentsTest, APreviewClosesWhenTheOpenerAnswersAndATakenFileWaitsForTheNextStart) {
  struct Case {
    const char* what;
    std::optional<OpenOutcome> outcome;  // none: discarded before the opener answered
    bool removedAtOnce;
  };
  const Case cases[] = {
      {"taken by the desktop", OpenOutcome::Opened, false},
      {"no application", OpenOutcome::NoApplication, true},
      {"the opener failed", OpenOutcome::Failed, true},
      {"the opener has not answered", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path file = document("preview.pdf");
    int closed = 0;
    desktop.present(file, [&] { ++closed; });
    ASSERT_EQ(opener->openedFiles().back(), file);
    if (c.outcome) {
      MainLoop::main().runPending();
      EXPECT_EQ(closed, 0);
      opener->answerNext(*c.outcome);
      MainLoop::main().runPending();
      EXPECT_EQ(closed, 1);
    }
    desktop.discard(file, identities["preview.pdf"]);
    EXPECT_EQ(std::filesystem::exists(file), !c.removedAtOnce);
    EXPECT_EQ(nextRun().sweepEarlierRuns(), c.removedAtOnce ? 0u : 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    if (!c.outcome) opener->answerNext(OpenOutcome::Opened);
    MainLoop::main().runPending();
  }
}

TEST_F(DesktopDocumentsTest, TheMenuEndsByWhetherTheDesktopTookTheFile) {
  struct Case {
    OpenOutcome opened;
    MenuOutcome ended;
  };
  const Case cases[] = {
      {OpenOutcome::Opened, MenuOutcome::SentToApplication},
      {OpenOutcome::NoApplication, MenuOutcome::NoApplication},
      {OpenOutcome::Failed, MenuOutcome::NoApplication},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.opened));
    std::optional<MenuOutcome> ended;
    desktop.present(document("shared.pdf"), "com.adobe.pdf", [&](MenuOutcome outcome) { ended = outcome; });
    opener->answerNext(c.opened);
    MainLoop::main().runPending();
    EXPECT_EQ(ended, c.ended);
  }
}

TEST_F(DesktopDocumentsTest, ASweepRemovesOnlyEarlierRunsFilesThatAreStillTheSame) {
  std::filesystem::path kept = document("kept.pdf");
  std::filesystem::path replaced = document("replaced.pdf");
  std::filesystem::path mine = document("mine.pdf");
  ASSERT_TRUE(removals->add(kept, identities["kept.pdf"]));
  ASSERT_TRUE(removals->add(replaced, identities["replaced.pdf"]));
  document("replaced.pdf", "a newer document of the same name");
  PendingRemovals second = nextRun();
  ASSERT_TRUE(second.add(mine, identities["mine.pdf"]));

  EXPECT_EQ(second.sweepEarlierRuns(), 1u);
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(replaced));
  EXPECT_TRUE(std::filesystem::exists(mine));
  // The second run's own entry waits for a third run.
  EXPECT_EQ(PendingRemovals(list(), "run-3").sweepEarlierRuns(), 1u);
  EXPECT_FALSE(std::filesystem::exists(mine));
}

TEST_F(DesktopDocumentsTest, ADamagedListIsSetAsideNotTakenAsEmpty) {
  std::filesystem::path file = document("listed.pdf");
  ASSERT_TRUE(removals->add(file, identities["listed.pdf"]));
  std::ofstream(list(), std::ios::app) << "{not json\n";
  std::vector<std::string> logged;
  auto previous = DeviceLog::setSink([&](const std::string& line) { logged.push_back(line); });
  EXPECT_EQ(nextRun().sweepEarlierRuns(), 0u);
  DeviceLog::setSink(previous);

  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("unreadable"), std::string::npos);
  int asideCount = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (entry.path().filename().string().starts_with("removals.jsonl.corrupt-")) ++asideCount;
  }
  EXPECT_EQ(asideCount, 1);
}

}  // namespace
}  // namespace qv::test
