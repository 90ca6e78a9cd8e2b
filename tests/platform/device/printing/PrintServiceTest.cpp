// The print services: which bytes count as printable, the spool stand-in's files and answers, and
// the system service when no scheduler answers.

#include "platform/device/printing/CupsPrintService.h"
#include "platform/device/printing/SpoolPrintService.h"
#include "platform/foundation/MainLoop.h"
#include "tests/platform/device/SamplePdf.h"
#include "tests/platform/device/printing/PrintAndWait.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

namespace qv::test {
namespace {

// Each case is judged only by isPdfDocument, so a bare header, an empty buffer and other text are
// all rejected.
TEST(PrintServiceTest, OnlyAPdfIsPrintable) {
  std::string pdf = samplePdf(1).toString();
  struct Case {
    const char* what;
    std::string bytes;
    bool printable;
  };
  // The cut case drops the last seven bytes of a whole sample PDF, so the end marker named in its
  // label is missing.
  const Case cases[] = {
      {"a PDF", pdf, true},
      {"plain words", "plain words, not a document", false},
      {"a PDF header alone", "%PDF-1.4\n", false},
      {"a PDF without its end marker", pdf.substr(0, pdf.size() - 7), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isPdfDocument(Bytes::fromString(c.bytes)), c.printable);
  }
}

// An earlier job numbered 0007 is already in the spool, so the new job takes the next number,
// 0008, instead of overwriting it.
TEST(PrintServiceTest, TheSpoolNeverReplacesAnEarlierJob) {
  TemporaryFolder folder;
  std::filesystem::create_directory(folder / "spool");
  std::ofstream(folder / "spool" / "job-0007.pdf") << "an earlier job";
  SpoolPrintService spool({folder / "spool"});
  PrintJob job;
  job.document = samplePdf(2);
  job.title = "Quote";
  // With long-edge duplex turned off, the ticket below records the sides as "one-sided".
  job.duplexLongEdge = false;
  auto ended = printAndWait(spool, job);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->completed);
  EXPECT_FALSE(ended->error);
  // Both documents are listed, and the new job comes second.
  auto documents = spool.spooledDocuments();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[1].filename(), "job-0008.pdf");
  std::ifstream ticket(folder / "spool" / "job-0008.json");
  // The ticket is compared byte for byte, so its key order and its lack of spaces and newlines are
  // part of what is tested.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ticket), {}), R"({"title":"Quote","sides":"one-sided"})");
}

TEST(PrintServiceTest, AJobThatCannotBeSpooledEndsWithAnError) {
  TemporaryFolder folder;
  // A plain file stands where the spool folder should be, so no job can be written there.
  std::ofstream(folder / "occupied") << "a file where the spool folder should be";
  SpoolPrintService spool({folder / "occupied"});
  auto ended = printAndWait(spool, PrintJob{samplePdf(1)});
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->completed);
  ASSERT_TRUE(ended->error);
  // The failure is reported in the print error domain, and completed stays false.
  EXPECT_EQ(ended->error->domain, kPrintErrorDomain);
}

// The system service with a scheduler address where nothing listens: no destination, so printing is
// unavailable and a job is refused, each without waiting for anybody.
TEST(PrintServiceTest, TheSystemServiceWithoutASchedulerIsUnavailable) {
  ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  CupsPrintService cups;
  EXPECT_FALSE(cups.isPrintingAvailable());
  auto ended = printAndWait(cups, PrintJob{samplePdf(1)});
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->completed);
  ASSERT_TRUE(ended->error);
  // This message differs from "No printer is set as the default.", which is given when a scheduler
  // answers but names no default.
  EXPECT_EQ(ended->error->localizedDescription(), "No printer is available.");
  ::unsetenv("CUPS_SERVER");
}

}  // namespace
}  // namespace qv::test
