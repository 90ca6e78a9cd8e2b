// The print plug-in over the spool stand-in: what each call answers, and that a printed job arrives
// as a PDF whose pages a PDF reader counts.

#include "common/DataHelpers.h"
#include "platform/device/printing/SpoolPrintService.h"
#include "plugins/PrintPlugin.h"
#include "tests/platform/device/SamplePdf.h"
#include "tests/plugins/DocumentTestSupport.h"
#include "tests/support/PluginHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qv::test {
namespace {

// The page count pdfinfo reads from `file`; -1 when it reads none.
int pdfPageCount(const std::filesystem::path& file) {
  // pdfinfo's error output goes to /dev/null, so only its report lines are read.
  std::string command = std::string(QV_PDFINFO) + " '" + file.string() + "' 2>/dev/null";
  // pclose is the deleter, so the pipe is closed on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return -1;
  std::array<char, 256> line{};
  while (std::fgets(line.data(), line.size(), pipe.get())) {
    int pages = 0;
    // The first "Pages:" line answers; if pdfinfo cannot read the file, no line matches and the
    // function answers -1.
    if (std::sscanf(line.data(), "Pages: %d", &pages) == 1) return pages;
  }
  return -1;
}

class PrintPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory copies the shared pointer, so the plug-in prints into the same spool the test
    // then inspects.
    shell.addPlugin("PrintPlugin", [spool = spool] {
      return std::static_pointer_cast<Plugin>(std::make_shared<PrintPlugin>(PrintPlugin::Options{spool}));
    });
  }
  std::vector<PluginResult> print(Value arguments) { return shell.call("PrintPlugin", "print", std::move(arguments)); }

  TemporaryFolder folder;
  // folder is declared before spool and so is constructed first, which the spool's path needs.
  std::shared_ptr<SpoolPrintService> spool =
      std::make_shared<SpoolPrintService>(SpoolPrintService::Options{folder / "spool"});
  PluginHarness shell;
};

TEST_F(PrintPluginTest, APrintedPdfIsSpooledWithItsPages) {
  expectOneAnswer(print({base64EncodedString(samplePdf(3))}), CommandStatus::OK, PrintPlugin::kSuccessText);
  expectOneAnswer(print({base64EncodedString(samplePdf(1))}), CommandStatus::OK, PrintPlugin::kSuccessText);
  auto jobs = spool->spooledDocuments();
  ASSERT_EQ(jobs.size(), 2u);
  // Jobs are listed in the order they were printed.
  EXPECT_EQ(pdfPageCount(jobs[0]), 3);
  EXPECT_EQ(pdfPageCount(jobs[1]), 1);
  // The dialog's settings: both sides, turned on the long edge.
  Value ticket;
  // job-0001.json is the first job's ticket, written beside its document.
  ASSERT_TRUE(parseJSON(fileText(folder / "spool" / "job-0001.json"), &ticket));
  EXPECT_EQ(ticket["sides"], "two-sided-long-edge");
}

TEST_F(PrintPluginTest, FailuresAnswerOnceWithTheFailureText) {
  const std::string pdf = base64EncodedString(samplePdf(2));
  struct Case {
    const char* what;
    Value arguments;
    SpoolPrintService::Answer user;
    std::string answer;
  };
  // Only the first two cases have the spool answer otherwise; the rest fail on the argument
  // itself, before anything reaches the spool.
  const Case cases[] = {
      {"the user cancels",
       {pdf},
       SpoolPrintService::Answer::Cancel,
       R"x({success: false, available: true, error: "(null)"})x"},
      {"the printer fails",
       {pdf},
       SpoolPrintService::Answer::Fail,
       R"x({success: false, available: true, error: "The printer stopped."})x"},
      {"text that is not Base64",
       {"%PDF-1.4 not encoded"},
       SpoolPrintService::Answer::Print,
       PrintPlugin::failureText(PrintPlugin::kDecodeFailedText)},
      {"Base64 with a line break",
       {pdf.substr(0, 16) + "\n" + pdf.substr(16)},
       SpoolPrintService::Answer::Print,
       PrintPlugin::failureText(PrintPlugin::kDecodeFailedText)},
      {"an argument that is not a text",
       {Value::object()},
       SpoolPrintService::Answer::Print,
       PrintPlugin::failureText(PrintPlugin::kDecodeFailedText)},
      {"Base64 of plain words",
       {base64EncodedString(Bytes::fromString("plain words, no PDF"))},
       SpoolPrintService::Answer::Print,
       PrintPlugin::failureText(PrintPlugin::kCannotPrintText)},
      {"no argument", Value::array(), SpoolPrintService::Answer::Print,
       PrintPlugin::failureText(PrintPlugin::kNothingToPrintText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The spool is told how to answer only when the case needs something other than printing.
    if (c.user != SpoolPrintService::Answer::Print) spool->answerNextJob(c.user);
    expectOneAnswer(print(c.arguments), CommandStatus::Error, c.answer);
    // No failure leaves a document in the spool.
    EXPECT_TRUE(spool->spooledDocuments().empty());
  }
}

// A print service whose scheduler cannot be asked.
class ThrowingPrintService : public PrintService {
 public:
  // Stands for a scheduler that cannot be reached: the availability query throws.
  bool isPrintingAvailable() override { throw std::runtime_error("the scheduler went away"); }
  void print(PrintJob, Completion) override {}
};

TEST_F(PrintPluginTest, AvailabilityIsABooleanEvenWhenTheServiceCannotTell) {
  PluginHarness throwing;
  throwing.addPlugin("PrintPlugin", [] {
    return std::static_pointer_cast<Plugin>(
        std::make_shared<PrintPlugin>(PrintPlugin::Options{std::make_shared<ThrowingPrintService>()}));
  });
  struct Case {
    const char* what;
    PluginHarness& shell;
    bool available;
  };
  // Each case refers to a harness: the fixture's one over the spool, or the local one over the
  // throwing service.
  const Case cases[] = {{"the spool", shell, true}, {"a service that throws", throwing, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answers = c.shell.call("PrintPlugin", "isPrintingAvailable");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), CommandStatus::OK);
    // A throw from the service still gives an OK answer whose message is the boolean false, not an
    // error.
    EXPECT_EQ(answers[0].message(), Value(c.available));
  }
}

}  // namespace
}  // namespace qv::test
