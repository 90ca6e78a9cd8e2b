/*
 * Shows GTK's print dialog for PDF jobs and turns each dialog's outcome into exactly one
 * completion, posted on the loop. present builds a dialog from the job's settings and files it in
 * the shared State's map under a fresh id. Its signal handlers hold only a weak reference plus
 * that id, so a signal that fires after the State or the entry is gone does nothing. respond takes
 * the entry out of the map, then either sends the job or completes it as cancelled, and destroys
 * the dialog. send writes a temporary copy of the document and hands it to a GtkPrintJob, and
 * onSent later removes the file and posts the result.
 */
#include "platform/host/desktop/DesktopPrintDialog.h"

#include "platform/foundation/DeviceLog.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qv::desktop {

namespace {

constexpr const char* kDialogTitle = "Print";

// A job handed to GTK's backend, until the backend says how it went.
struct Sending {
  // Taken when the job is sent, so onSent posts to the loop that was in use then, with no State
  // needed.
  MainLoop* loop;
  std::string file;  // the document's temporary copy
  PrintService::Completion ended;
};

// GTK calls this once, when the backend has taken the job or failed. It owns `sending`, which send
// allocated, and drops the reference that gtk_print_job_new gave.
void onSent(GtkPrintJob* job, gpointer data, const GError* error) {
  auto* sending = static_cast<Sending*>(data);
  ::unlink(sending->file.c_str());
  std::optional<Error> failure;
  if (error) {
    failure = printError(5, error->message);
    DeviceLog::write(std::string("printing failed: ") + error->message);
  }
  // The completion is moved out before `sending` is deleted; `completed` is true exactly when GTK
  // gave no error.
  sending->loop->post([ended = std::move(sending->ended), failure] { ended(!failure, failure); });
  delete sending;
  g_object_unref(job);
}

}  // namespace

struct DesktopPrintDialog::State {
  struct Open {
    GtkWidget* dialog = nullptr;
    PrintJob job;
    PrintService::Completion ended;
  };
  // What a dialog's signal handlers hold: the state (which may be gone by then) and the dialog's id.
  struct Ref {
    // Weak, so the dialogs' handlers never keep the State alive after the DesktopPrintDialog is
    // gone.
    std::weak_ptr<State> state;
    std::uint64_t id;
  };

  Options options;
  bool closed = false;
  std::uint64_t nextId = 1;
  // Keyed by id rather than by widget, so a late signal for a dialog that has already ended finds
  // no entry.
  std::map<std::uint64_t, Open> open;

  MainLoop& loop() const { return options.loop ? *options.loop : MainLoop::main(); }

  // Never calls `ended` directly: even a failure found at once in present or send completes on a
  // later turn of the loop.
  void end(PrintService::Completion ended, bool completed, std::optional<Error> error) {
    loop().post([ended = std::move(ended), completed, error = std::move(error)] { ended(completed, error); });
  }

  // Takes dialog `id` off the screen and ends it as `response` says.
  void respond(std::uint64_t id, gint response) {
    auto found = open.find(id);
    if (found == open.end()) return;
    // Moved out and erased before anything else, so a second response for the same id finds
    // nothing. close()'s loop also relies on this erase to end.
    Open dialog = std::move(found->second);
    open.erase(found);
    if (response == GTK_RESPONSE_OK) {
      // send reads the selected printer, the settings and the page setup from the dialog, so it
      // must run before gtk_widget_destroy below.
      send(GTK_PRINT_UNIX_DIALOG(dialog.dialog), dialog.job, std::move(dialog.ended));
    } else {
      end(std::move(dialog.ended), false, std::nullopt);
    }
    gtk_widget_destroy(dialog.dialog);
  }

  void send(GtkPrintUnixDialog* dialog, const PrintJob& job, PrintService::Completion ended) {
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
    // With no printer selected, nothing is written or sent.
    if (!printer) return end(std::move(ended), false, printError(7, "No printer was chosen."));
    std::optional<std::filesystem::path> copy = writeTemporaryPrintFile(job.document);
    if (!copy) return end(std::move(ended), false, printError(4, "The document could not be prepared for printing."));
    const std::string file = copy->string();
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
    GtkPrintJob* printing =
        gtk_print_job_new(job.title.c_str(), printer, settings, gtk_print_unix_dialog_get_page_setup(dialog));
    // The getter's reference is this method's to drop once the job has been made.
    g_object_unref(settings);
    GError* error = nullptr;
    // On this path onSent never runs, so the file and the job are released here.
    if (!gtk_print_job_set_source_file(printing, file.c_str(), &error)) {
      std::string why = error ? error->message : "The document could not be prepared for printing.";
      if (error) g_error_free(error);
      g_object_unref(printing);
      ::unlink(file.c_str());
      return end(std::move(ended), false, printError(5, why));
    }
    // `Sending` now belongs to onSent, which deletes it; the null destroy notify leaves it to that
    // callback.
    gtk_print_job_send(printing, &onSent, new Sending{&loop(), file, std::move(ended)}, nullptr);
  }

  // Destroy notify for both connections: each Ref is freed when the dialog's handlers go, for
  // example at gtk_widget_destroy.
  static void freeRef(gpointer ref, GClosure*) { delete static_cast<Ref*>(ref); }

  static void onResponse(GtkDialog*, gint response, gpointer data) {
    auto* ref = static_cast<Ref*>(data);
    if (auto state = ref->state.lock()) state->respond(ref->id, response);
  }

  // Once the dialog is on screen, the hook runs in a turn of GTK's loop of its own, where it may end it.
  static void onMap(GtkWidget*, gpointer data) {
    // The idle gets its own copy, because the map handler's Ref is freed with the dialog, which
    // may be destroyed before the idle runs.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &State::showToHook, new Ref(*static_cast<Ref*>(data)),
                    [](gpointer ref) { delete static_cast<Ref*>(ref); });
  }

  static gboolean showToHook(gpointer data) {
    auto* ref = static_cast<Ref*>(data);
    // Both checks are needed: the State may be gone, or the dialog may already have ended (user,
    // close) before this turn.
    if (auto state = ref->state.lock()) {
      auto found = state->open.find(ref->id);
      if (found != state->open.end()) state->options.shown(GTK_DIALOG(found->second.dialog));
    }
    return G_SOURCE_REMOVE;
  }
};

DesktopPrintDialog::DesktopPrintDialog(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

DesktopPrintDialog::~DesktopPrintDialog() { close(); }

void DesktopPrintDialog::close() {
  // Later present calls then complete as cancelled without a dialog; jobs already in a backend
  // still end through onSent.
  state_->closed = true;
  while (!state_->open.empty()) state_->respond(state_->open.begin()->first, GTK_RESPONSE_CANCEL);
}

void DesktopPrintDialog::present(PrintJob job, PrintService::Completion ended) {
  if (state_->closed) return state_->end(std::move(ended), false, std::nullopt);
  GtkWidget* dialog = gtk_print_unix_dialog_new(kDialogTitle, state_->options.parent);
  GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
  // The document is a PDF already: a file is written as PDF, and nothing else is offered.
  gtk_print_unix_dialog_set_manual_capabilities(print, GTK_PRINT_CAPABILITY_GENERATE_PDF);
  GtkPrintSettings* settings = gtk_print_settings_new();
  // GTK's "horizontal" duplex is the printers' "DuplexNoTumble": pages turned on the long edge.
  if (job.duplexLongEdge) gtk_print_settings_set_duplex(settings, GTK_PRINT_DUPLEX_HORIZONTAL);
  // The name "Print to File" offers; the format key below makes that file a PDF.
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, job.title.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_unix_dialog_set_settings(print, settings);
  g_object_unref(settings);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

  // Ids start at 1 and never repeat within a State, so an old Ref cannot match a newer dialog.
  const std::uint64_t id = state_->nextId++;
  state_->open[id] = State::Open{dialog, std::move(job), std::move(ended)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(&State::onResponse), new State::Ref{state_, id}, &State::freeRef,
                        GConnectFlags(0));
  if (state_->options.shown) {
    g_signal_connect_data(dialog, "map", G_CALLBACK(&State::onMap), new State::Ref{state_, id}, &State::freeRef,
                          GConnectFlags(0));
  }
  // Does not block: present returns with the dialog open, and the outcome comes through
  // onResponse.
  gtk_widget_show(dialog);
}

}  // namespace qv::desktop
