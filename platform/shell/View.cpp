/*
 * Creates a controller's view on first access. Showing a window loads its root controller's view,
 * then sends the appear calls.
 */
#include "platform/shell/View.h"

namespace qv {

View& ViewController::view() {
  if (!view_) {
    view_ = std::make_unique<View>(Screen::mainBounds());
    viewDidLoad();
  }
  return *view_;
}

void Window::makeKeyAndVisible() {
  key_ = true;
  if (visible_) return;
  visible_ = true;
  if (root_) {
    root_->view();
    root_->viewWillAppear(false);
    root_->viewDidAppear(false);
  }
}

}  // namespace qv
