// The desktop's preview and open-in menu over a recording opener, and the removals that wait for the
// next start of the app.

#include "platform/device/documents/DesktopDocuments.h"
#include "platform/foundation/DeviceLog.h"
#include "platform/foundation/MainLoop.h"
#include "tests/support/FileText.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    desktop.present(file, AfterUse::Discard, [&] { ++closed; });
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
    desktop.present(document("shared.pdf"), "com.adobe.pdf", AfterUse::Discard,
                    [&](MenuOutcome outcome) { ended = outcome; });
    opener->answerNext(c.opened);
    MainLoop::main().runPending();
    EXPECT_EQ(ended, c.ended);
  }
}

// A document the caller will discard is listed before the desktop gets it, so that the app ending
// before the opener answers does not leave it behind for good; what the caller keeps is never listed,
// and comes off the list when the caller keeps it after all.
TEST_F(DesktopDocumentsTest, AHandedOverFileIsListedFirstAndTheCallersChoiceHolds) {
  struct Case {
    const char* what;
    bool menu;  // else a preview
    AfterUse afterUse;
    std::optional<OpenOutcome> outcome;  // none: the app ends before the opener answers
    bool discarded;                      // the caller hands it back once the preview or menu has ended
    bool removedAtOnce;
    bool removedAtNextStart;
  };
  const Case cases[] = {
      {"a preview, the app ends first", false, AfterUse::Discard, std::nullopt, false, false, true},
      {"a share, the app ends first", true, AfterUse::Discard, std::nullopt, false, false, true},
      {"a file of the bundle shown, the app ends first", false, AfterUse::Keep, std::nullopt, false, false, false},
      {"a shared archive the desktop took", true, AfterUse::Keep, OpenOutcome::Opened, false, false, false},
      {"a share the desktop took", true, AfterUse::Discard, OpenOutcome::Opened, true, false, true},
      {"a share no application took, kept", true, AfterUse::Discard, OpenOutcome::NoApplication, false, false, false},
      {"a preview no application took", false, AfterUse::Discard, OpenOutcome::NoApplication, true, true, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "document-" + std::to_string(++run) + ".pdf";
    const std::filesystem::path file = document(name);
    const std::filesystem::path listFile = folder / ("removals-" + std::to_string(run) + ".jsonl");
    auto caseOpener = std::make_shared<RecordingOpener>();
    {
      DesktopDocuments app(caseOpener, std::make_shared<PendingRemovals>(listFile, "run-1"));
      auto discard = [&] {
        if (c.discarded) app.discard(file, identities[name]);
      };
      if (c.menu) {
        app.present(file, "com.adobe.pdf", c.afterUse, [&](MenuOutcome) { discard(); });
      } else {
        app.present(file, c.afterUse, [&] { discard(); });
      }
      if (c.outcome) {
        caseOpener->answerNext(*c.outcome);
        MainLoop::main().runPending();
      }
    }  // the app ends
    EXPECT_EQ(std::filesystem::exists(file), !c.removedAtOnce);
    // Nothing gone stays listed: its entry could one day name a newer file that took over its inode.
    const std::string listed = fileText(listFile);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), c.removedAtNextStart ? 1 : 0) << listed;
    EXPECT_EQ(PendingRemovals(listFile, "run-2").sweepEarlierRuns(), c.removedAtNextStart ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(file), !c.removedAtOnce && !c.removedAtNextStart);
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
