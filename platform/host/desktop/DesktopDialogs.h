#pragma once
// The desktop host's dialogs: alerts, the passcode prompt and the event editor, as GTK dialogs over the
// app's window. In self-test mode ("answered by the host") nothing is shown: alerts are logged, the
// passcode prompt is cancelled and the event editor cancelled, so that a run needs nobody at the screen.
//
// Threads: alerts and the event editor on the main (GTK) thread. The passcode prompt is asked from any
// thread: on the main thread it runs its dialog at once (a nested GTK loop, as a modal prompt does);
// from another thread it asks the main loop to show it and waits for the answer.

#include "platform/foundation/MainLoop.h"
#include "platform/security/Authenticator.h"
#include "platform/shell/Application.h"

#include <condition_variable>
#include <memory>
#include <mutex>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace qv {

class EventEditorScreen;

namespace desktop {

// Shows `alert` over `parent` with one button per alert button ("OK" when it has none); returns at once.
void showAlert(GtkWindow* parent, const Alert& alert);

// The passcode prompt's dialog for `request` over `parent` (Cancel / OK), not yet shown: the request's
// reason, the attempt after a wrong passcode, and a hidden-text field labelled "App passcode", which
// `*field` receives. The caller runs and destroys it. Main thread.
GtkWidget* makePasscodeDialog(GtkWindow* parent, const AuthenticationRequest& request, GtkWidget** field);

class DialogAuthenticator final : public Authenticator {
 public:
  // `parent` must outlive the authenticator's dialogs (close() before it goes). `answeredByHost`:
  // every request is cancelled without a dialog.
  DialogAuthenticator(GtkWindow* parent, MainLoop& loop, bool answeredByHost);
  ~DialogAuthenticator() override;

  AuthenticationAnswer requestPasscode(const AuthenticationRequest& request) override;
  void showLockout(const AuthenticationRequest& request, double secondsLeft) override;

  // Ends every waiting request with Unavailable and refuses later ones (shut-down). Any thread.
  void close();

 private:
  // What the prompt's posted dialogs share with it; they may run after it has closed.
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    GtkWindow* parent = nullptr;  // null once closed
    bool closed = false;
  };

  MainLoop& loop_;
  bool answeredByHost_;
  std::shared_ptr<Shared> shared_;
};

// Shows the editors `screen` presents as dialogs (save / cancel) until destroyed. Main thread.
class EventEditorDialogs {
 public:
  EventEditorDialogs(GtkWindow* parent, std::shared_ptr<EventEditorScreen> screen, MainLoop& loop, bool answeredByHost);
  ~EventEditorDialogs();
  EventEditorDialogs(const EventEditorDialogs&) = delete;
  EventEditorDialogs& operator=(const EventEditorDialogs&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace desktop
}  // namespace qv
