// The system's print service against a print scheduler the test plays (FakePrintScheduler.h): without a
// print dialog (the headless host) a job goes to the default destination the user or the scheduler set,
// and never to a destination nobody chose; with one, the dialog decides.
//
// A process of its own: the client library keeps the scheduler's address per thread once a thread has
// asked it, so every case here talks to the one scheduler.

#include "platform/device/printing/CupsPrintService.h"
#include "platform/device/printing/PrintDialog.h"
#include "platform/foundation/MainLoop.h"
#include "tests/platform/device/SamplePdf.h"
#include "tests/platform/device/printing/FakePrintScheduler.h"
#include "tests/platform/device/printing/PrintAndWait.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// A dialog the test plays: it keeps each job and ends it as told.
class AnsweringDialog final : public PrintDialog {
 public:
  explicit AnsweringDialog(Ended ending) : ending_(std::move(ending)) {}
  void present(PrintJob job, PrintService::Completion ended) override {
    shown.push_back(std::move(job));
    MainLoop::main().post([ended = std::move(ended), ending = ending_] { ended(ending.completed, ending.error); });
  }
  std::vector<PrintJob> shown;

 private:
  Ended ending_;
};

class PrintSchedulerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scheduler = new FakePrintScheduler({"Hallway", "Office"}, std::nullopt);
    ::setenv("CUPS_SERVER", scheduler->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete scheduler;
    scheduler = nullptr;
  }
  void SetUp() override {
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    scheduler->setServerDefault(std::nullopt);
  }

  static FakePrintScheduler* scheduler;
};

FakePrintScheduler* PrintSchedulerTest::scheduler = nullptr;

TEST_F(PrintSchedulerTest, WithoutADialogAJobGoesToTheDefaultDestinationOnly) {
  struct Case {
    const char* what;
    std::optional<std::string> schedulersDefault;
    const char* usersDefault;  // $PRINTER; null: unset
    const char* sentTo;        // null: nothing is sent
  };
  const Case cases[] = {
      {"no default set", std::nullopt, nullptr, nullptr},
      {"the scheduler's default", "Office", nullptr, "Office"},
      {"the user's default", std::nullopt, "Office", "Office"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scheduler->setServerDefault(c.schedulersDefault);
    if (c.usersDefault) ::setenv("PRINTER", c.usersDefault, 1);
    CupsPrintService cups;
    const std::size_t before = scheduler->jobs().size();
    EXPECT_EQ(cups.isPrintingAvailable(), c.sentTo != nullptr);
    auto ended = printAndWait(cups, PrintJob{samplePdf(1)});
    ASSERT_TRUE(ended);
    auto jobs = scheduler->jobs();
    if (!c.sentTo) {
      EXPECT_FALSE(ended->completed);
      ASSERT_TRUE(ended->error);
      EXPECT_EQ(ended->error->localizedDescription(), "No printer is set as the default.");
      EXPECT_EQ(jobs.size(), before) << "a job went to " << jobs.back().destination;
    } else {
      EXPECT_TRUE(ended->completed);
      EXPECT_FALSE(ended->error) << ended->error->localizedDescription();
      ASSERT_EQ(jobs.size(), before + 1);
      EXPECT_EQ(jobs.back().destination, c.sentTo);
      EXPECT_EQ(jobs.back().document, samplePdf(1).toString());
    }
    ::unsetenv("PRINTER");
  }
}

// With a dialog (the window's) the job goes to it, and ends as it ends, whatever the default; the
// service sends nothing itself.
TEST_F(PrintSchedulerTest, WithADialogTheDialogDecides) {
  scheduler->setServerDefault("Office");
  const std::size_t sent = scheduler->jobs().size();
  struct Case {
    const char* what;
    Ended ending;
  };
  const Case cases[] = {
      {"printed", {true, std::nullopt}},
      {"cancelled", {false, std::nullopt}},
      {"failed", {false, printError(5, "The printer is out of paper.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dialog = std::make_shared<AnsweringDialog>(c.ending);
    CupsPrintService cups(CupsPrintService::Options{nullptr, dialog});
    EXPECT_TRUE(cups.isPrintingAvailable());
    PrintJob job{samplePdf(3)};
    auto ended = printAndWait(cups, job);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->completed, c.ending.completed);
    EXPECT_EQ(ended->error.has_value(), c.ending.error.has_value());
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_EQ(dialog->shown[0].document, job.document);
    EXPECT_TRUE(dialog->shown[0].duplexLongEdge);
    EXPECT_EQ(scheduler->jobs().size(), sent);
  }
  // The dialog the running host installed is the one used when none is given.
  auto installed = std::make_shared<AnsweringDialog>(Ended{false, std::nullopt});
  PrintDialog::setCurrent(installed);
  CupsPrintService cups;
  auto ended = printAndWait(cups, PrintJob{samplePdf(1)});
  PrintDialog::setCurrent(nullptr);
  ASSERT_TRUE(ended);
  EXPECT_EQ(installed->shown.size(), 1u);
  EXPECT_EQ(scheduler->jobs().size(), sent);
}

}  // namespace
}  // namespace qv::test
