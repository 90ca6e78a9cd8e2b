// The window's print dialog: GTK's real dialog on the virtual display this test runs under (xvfb-run),
// reached as the page reaches it (the print plug-in over the system's print service), and ended as a user
// ends it: printing to GTK's "Print to File" printer, printing where the file cannot be written,
// cancelling, closing the dialog, and the window going while the dialog is open. Each ending gives the
// page the answer it must.

#include "common/DataHelpers.h"
#include "platform/device/printing/CupsPrintService.h"
#include "platform/foundation/MainLoop.h"
#include "platform/host/desktop/DesktopPrintDialog.h"
#include "plugins/PrintPlugin.h"
#include "tests/platform/device/SamplePdf.h"
#include "tests/support/FileText.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qv::test {
namespace {

// GTK's "Print to File" printer (the file print backend's, under the C locale).
constexpr const char* kFilePrinter = "Print to File";

// Chooses GTK's file printer with `file` as the file to write, waits until the dialog shows it chosen,
// then presses "Print".
void printToFile(GtkDialog* dialog, const std::filesystem::path& file) {
  GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(print);
  gtk_print_settings_set_printer(settings, kFilePrinter);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_unix_dialog_set_settings(print, settings);
  g_object_unref(settings);
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* print = static_cast<GtkPrintUnixDialog*>(data);
        GtkPrinter* chosen = gtk_print_unix_dialog_get_selected_printer(print);
        if (!chosen || std::string(gtk_printer_get_name(chosen)) != kFilePrinter) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(print), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      print);
}

class DesktopPrintDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only GTK's own file printer: no print scheduler is asked, whatever this machine has.
    ::setenv("GTK_PRINT_BACKENDS", "file", 1);
    ::setenv("LC_ALL", "C", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
  }

  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    desktop::DesktopPrintDialog::Options options;
    options.parent = GTK_WINDOW(window);
    options.shown = [this](GtkDialog* dialog) {
      ++shown;
      if (user) user(dialog);
    };
    dialog = std::make_shared<desktop::DesktopPrintDialog>(std::move(options));
    auto service = std::make_shared<CupsPrintService>(CupsPrintService::Options{nullptr, dialog});
    shell.addPlugin("PrintPlugin", [service] {
      return std::static_pointer_cast<Plugin>(std::make_shared<PrintPlugin>(PrintPlugin::Options{service}));
    });
    // GTK's loop turns inside the app's main loop while the test waits for an answer there (the window's
    // host turns the app's loop inside GTK's instead).
    gtkTurns = MainLoop::main().scheduleTimer(0.005, true, [](Timer&) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    });
  }

  void TearDown() override {
    gtkTurns->invalidate();
    dialog->close();
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::vector<PluginResult> print(double timeoutSeconds = 30) {
    return shell.call("PrintPlugin", "print", {base64EncodedString(samplePdf(2))}, 1, timeoutSeconds);
  }

  TemporaryFolder folder;
  GtkWidget* window = nullptr;
  std::shared_ptr<desktop::DesktopPrintDialog> dialog;
  std::function<void(GtkDialog*)> user;  // what the user does once the dialog is on screen
  int shown = 0;
  std::shared_ptr<Timer> gtkTurns;
  PluginHarness shell;
};

TEST_F(DesktopPrintDialogTest, EachEndingOfTheDialogGivesThePageItsAnswer) {
  const std::filesystem::path written = folder / "printed.pdf";
  const std::filesystem::path unwritable = folder / "no such folder" / "printed.pdf";
  struct Case {
    const char* what;
    std::function<void(GtkDialog*)> user;
    CommandStatus status;
    std::string answer;  // the whole answer, or its beginning when `whole` is false
    bool whole;
  };
  const Case cases[] = {
      {"the user prints to a file", [&](GtkDialog* d) { printToFile(d, written); }, CommandStatus::OK,
       PrintPlugin::kSuccessText, true},
      {"the user cancels", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_CANCEL); }, CommandStatus::Error,
       R"x({success: false, available: true, error: "(null)"})x", true},
      {"the user closes the dialog", [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT); },
       CommandStatus::Error, R"x({success: false, available: true, error: "(null)"})x", true},
      {"the file cannot be written", [&](GtkDialog* d) { printToFile(d, unwritable); }, CommandStatus::Error,
       R"x({success: false, available: true, error: ")x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    user = c.user;
    const int before = shown;
    auto answers = print();
    EXPECT_EQ(shown, before + 1) << "the dialog was not on screen";
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), c.status);
    ASSERT_TRUE(answers[0].message().is_string()) << answers[0].message();
    const std::string answer = answers[0].message().get<std::string>();
    if (c.whole) {
      EXPECT_EQ(answer, c.answer);
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
      EXPECT_EQ(answer.find("(null)"), std::string::npos) << "a failure carries its reason: " << answer;
    }
  }
  // Printed as it came: the PDF's own bytes.
  EXPECT_EQ(fileText(written), samplePdf(2).toString());
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// The window going while a dialog is open ends it as cancelled, and a later job gets no dialog.
TEST_F(DesktopPrintDialogTest, DialogsOpenWhenTheWindowGoesAreCancelled) {
  user = [this](GtkDialog*) { dialog->close(); };
  for (const char* when : {"open when the window goes", "after the window went"}) {
    SCOPED_TRACE(when);
    auto answers = print();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), CommandStatus::Error);
    EXPECT_EQ(answers[0].message(), Value(R"x({success: false, available: true, error: "(null)"})x"));
  }
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace qv::test
