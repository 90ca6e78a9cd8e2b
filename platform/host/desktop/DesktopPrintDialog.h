#pragma once
// The window's print dialog: GTK's, over the app's window, for the PDF documents the web content prints.
// The user chooses a printer (the print scheduler's destinations, and "Print to File") and its settings
// (copies, the page range, both sides), and the document goes there as it is, through GTK's print
// backends.
//
// How a dialog ends (PrintDialog.h): "Print" hands the document to the chosen printer and completes once
// the printer's backend has it (the scheduler has taken the job, or the file is written); it fails with
// the backend's reason when the job is refused or the file cannot be written, and with "No printer was
// chosen." or "The document could not be prepared for printing." before anything is sent. "Cancel",
// closing the dialog, and close() (the host going) cancel.
//
// Each dialog starts with the job's settings: both sides turned on the long edge when the job asks for
// them, and the job's title as the name of a file to print to, in the user's Documents folder. The
// document's bytes go to a private temporary file (0600, in the system's temporary folder) that GTK reads
// and that is removed once the job has been handed over or has failed.
//
// Threads: main (GTK) thread only. `ended` runs on the loop.

#include "platform/device/printing/PrintDialog.h"
#include "platform/foundation/MainLoop.h"

#include <functional>
#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkDialog GtkDialog;

namespace qv::desktop {

class DesktopPrintDialog final : public PrintDialog {
 public:
  struct Options {
    GtkWindow* parent = nullptr;  // the window the dialogs belong to, or null; it must outlive close()
    MainLoop* loop = nullptr;     // where `ended` runs; null: MainLoop::main()
    // Called with each dialog once it is on screen, from GTK's loop: the self-test ends it there, and
    // a test acts as the user. It may end the dialog (gtk_dialog_response) or leave it open.
    std::function<void(GtkDialog*)> shown;
  };

  explicit DesktopPrintDialog(Options options);
  // Ends every dialog still open as cancelled (close()).
  ~DesktopPrintDialog() override;
  DesktopPrintDialog(const DesktopPrintDialog&) = delete;
  DesktopPrintDialog& operator=(const DesktopPrintDialog&) = delete;

  void present(PrintJob job, PrintService::Completion ended) override;

  // Ends every dialog still open as cancelled and cancels later ones without a dialog (shut-down). Jobs
  // already handed to a backend are left to end on their own.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::desktop
