/*
 * Provides the GTK dialogs the desktop host shows for the shell: a passcode prompt, simple alerts,
 * and a summary for the event editor. DialogAuthenticator may be asked from any thread. Off the
 * main thread it posts the dialog to the MainLoop and waits on a condition variable in a Shared
 * block held by shared_ptr, so posted work stays valid after the authenticator is gone; close()
 * marks that block closed and wakes waiters. EventEditorDialogs observes an EventEditorScreen and
 * keeps one dialog for the presented editor in a State block. With answeredByHost no dialog
 * appears: prompts are cancelled and editors cancelled on the loop.
 */
#include "platform/host/desktop/DesktopDialogs.h"

#include "platform/device/calendar/EventDateText.h"
#include "platform/device/calendar/EventEditViewController.h"
#include "platform/device/calendar/EventEditorScreen.h"
#include "platform/foundation/DeviceLog.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>

namespace qv::desktop {

namespace {

// How long a thread waits for the owner to answer the passcode prompt.
constexpr auto kPromptTimeout = std::chrono::minutes(5);

GtkWidget* addLabel(GtkWidget* box, const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 4);
  return label;
}

}  // namespace

// Builds the dialog but does not show it. The entry comes back through field so the caller can
// read the passcode after the dialog ends. From the second attempt on, a line such as "Wrong
// passcode. Attempt 2 of 3." is added.
GtkWidget* makePasscodeDialog(GtkWindow* parent, const AuthenticationRequest& request, GtkWidget** field) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Passcode", parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  addLabel(area, request.reason);
  if (request.attempt > 1) {
    addLabel(area, "Wrong passcode. Attempt " + std::to_string(request.attempt) + " of " +
                       std::to_string(request.attempts) + ".");
  }
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  // Pressing Enter in the field triggers the default OK response.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  // The field's label names it on screen and to screen readers; Alt+A goes to it.
  GtkWidget* label = gtk_label_new_with_mnemonic("_App passcode");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 4);
  gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 4);
  *field = entry;
  return dialog;
}

namespace {

// Runs the passcode dialog to its end (a nested loop). Main thread.
AuthenticationAnswer runPasscodeDialog(GtkWindow* parent, const AuthenticationRequest& request) {
  GtkWidget* entry = nullptr;
  GtkWidget* dialog = makePasscodeDialog(parent, request, &entry);
  gtk_widget_show_all(dialog);
  // gtk_dialog_run spins a nested main loop until a response arrives. Any response but OK,
  // including closing the window, counts as cancelled.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  AuthenticationAnswer answer = response == GTK_RESPONSE_OK
                                    ? AuthenticationAnswer::entered(gtk_entry_get_text(GTK_ENTRY(entry)))
                                    : AuthenticationAnswer::cancelled();
  // The entry's own buffer is GTK's; empty it so the passcode does not stay in a live widget.
  gtk_editable_delete_text(GTK_EDITABLE(entry), 0, -1);
  gtk_widget_destroy(dialog);
  return answer;
}

}  // namespace

void showAlert(GtkWindow* parent, const Alert& alert) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", alert.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.message.c_str());
  int index = 0;
  // Each button's response id is its index in alert.buttons. The only response handler connected
  // destroys the dialog, and showAlert returns without waiting.
  for (const std::string& button : alert.buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), index++);
  if (alert.buttons.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", 0);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

DialogAuthenticator::DialogAuthenticator(GtkWindow* parent, MainLoop& loop, bool answeredByHost)
    : loop_(loop), answeredByHost_(answeredByHost), shared_(std::make_shared<Shared>()) {
  shared_->parent = parent;
}

DialogAuthenticator::~DialogAuthenticator() { close(); }

void DialogAuthenticator::close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->parent = nullptr;
  }
  shared_->answered.notify_all();
}

// There are three paths. A host answering for the user gets a cancellation at once. On the main
// thread the dialog runs inline. On other threads it is posted and waited for.
AuthenticationAnswer DialogAuthenticator::requestPasscode(const AuthenticationRequest& request) {
  if (answeredByHost_) {
    DeviceLog::write("passcode prompt (" + request.reason + ") cancelled by the host");
    return AuthenticationAnswer::cancelled();
  }
  GtkWindow* parent = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    // After close() no prompt is shown, and the answer is unavailable rather than cancelled.
    if (shared_->closed) return AuthenticationAnswer::unavailable();
    parent = shared_->parent;
  }
  if (loop_.isCurrent()) return runPasscodeDialog(parent, request);

  // Another thread: the dialog is shown on the main thread and this one waits for it.
  auto answer = std::make_shared<std::optional<AuthenticationAnswer>>();
  std::shared_ptr<Shared> shared = shared_;
  loop_.post([shared, answer, request] {
    GtkWindow* window = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
      window = shared->parent;
    }
    AuthenticationAnswer given = runPasscodeDialog(window, request);
    {
      std::lock_guard lock(shared->mutex);
      *answer = std::move(given);
    }
    shared->answered.notify_all();
  });
  std::unique_lock lock(shared_->mutex);
  // Waits up to five minutes. A timeout, or close() before an answer arrives, yields unavailable.
  // The predicate keeps spurious wakeups from ending the wait early.
  if (!shared_->answered.wait_for(lock, kPromptTimeout, [&] { return answer->has_value() || shared_->closed; }) ||
      !answer->has_value()) {
    return AuthenticationAnswer::unavailable();
  }
  return std::move(**answer);
}

void DialogAuthenticator::showLockout(const AuthenticationRequest& request, double secondsLeft) {
  // secondsLeft is rounded up, so 0.2 seconds reads as 1 second.
  const std::string message = "Too many wrong passcodes. Try again in " +
                              std::to_string(static_cast<long long>(std::ceil(secondsLeft))) + " seconds.";
  if (answeredByHost_) {
    DeviceLog::write("passcode prompt (" + request.reason + ") locked: " + message);
    return;
  }
  std::shared_ptr<Shared> shared = shared_;
  // The alert is posted and not waited for: it is not modal, and this call returns at once on any
  // thread.
  loop_.post([shared, title = request.reason, message] {
    GtkWindow* window = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
      window = shared->parent;
    }
    showAlert(window, Alert{title, message, {"OK"}});
  });
}

struct EventEditorDialogs::State {
  GtkWindow* parent = nullptr;
  MainLoop* loop = nullptr;
  bool answeredByHost = false;
  std::shared_ptr<EventEditorScreen> screen;
  GtkWidget* dialog = nullptr;
  std::shared_ptr<EventEditViewController> editor;

  void closeDialog() {
    if (dialog) gtk_widget_destroy(std::exchange(dialog, nullptr));
    editor.reset();
  }

  // ACCEPT saves and returns without closing the dialog; a failed save shows its error in an
  // alert. Any other response, closing the window included, cancels the editor. The dialog is
  // destroyed by the dismissed observer, by the next presentation, or by a later response that
  // finds the editor finished.
  static void onResponse(GtkDialog*, int response, gpointer data) {
    auto* state = static_cast<State*>(data);
    std::shared_ptr<EventEditViewController> editor = state->editor;
    if (!editor || editor->isFinished()) return state->closeDialog();
    if (response == GTK_RESPONSE_ACCEPT) {
      Error error;
      // A refused save (an end before the start, a store that cannot write) keeps the editor open.
      if (!editor->save(&error)) showAlert(GTK_WINDOW(state->dialog), Alert{"Not saved", error.localizedDescription(), {"OK"}});
      return;
    }
    editor->cancel();
  }

  // A host answering for the user gets no dialog. The editor is cancelled on a later turn of the
  // loop, not inside the presented callback, and only if nothing has finished it in the meantime.
  void present(const std::shared_ptr<EventEditViewController>& shown) {
    if (answeredByHost) {
      loop->post([shown] {
        if (!shown->isFinished()) shown->cancel();
      });
      return;
    }
    // Only one editor dialog exists at a time; a new presentation replaces the one before it.
    closeDialog();
    editor = shown;
    const CalendarEvent& event = shown->event();
    dialog = gtk_dialog_new_with_buttons("New Event", parent, GTK_DIALOG_DESTROY_WITH_PARENT, "_Cancel",
                                         GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    addLabel(area, event.title.empty() ? std::string("(no title)") : event.title);
    addLabel(area, "Starts: " + EventDateText::format(event.startDate));
    addLabel(area, "Ends: " + EventDateText::format(event.endDate));
    if (event.location) addLabel(area, "Location: " + *event.location);
    // The signal's data is this State. The destructor destroys the dialog before State can be
    // freed.
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), this);
    gtk_widget_show_all(dialog);
  }
};

EventEditorDialogs::EventEditorDialogs(GtkWindow* parent, std::shared_ptr<EventEditorScreen> screen, MainLoop& loop,
                                       bool answeredByHost)
    : state_(std::make_shared<State>()) {
  state_->parent = parent;
  state_->loop = &loop;
  state_->answeredByHost = answeredByHost;
  state_->screen = std::move(screen);
  EventEditorScreen::Observer observer;
  State* state = state_.get();
  // The observers capture a raw State pointer. The destructor clears the observer first, so they
  // never run on a freed block.
  observer.presented = [state](const std::shared_ptr<EventEditViewController>& editor) { state->present(editor); };
  observer.dismissed = [state](const std::shared_ptr<EventEditViewController>& editor) {
    // A dismissal of an editor that is no longer shown, because a newer one replaced it, leaves
    // the current dialog alone.
    if (state->editor == editor) state->closeDialog();
  };
  state_->screen->setObserver(std::move(observer));
}

EventEditorDialogs::~EventEditorDialogs() {
  state_->screen->setObserver({});
  state_->closeDialog();
}

}  // namespace qv::desktop
