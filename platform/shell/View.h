#pragma once
// Views, view controllers and windows, reduced to what the app's start-up relies on: a window of the
// screen's bounds with a root view controller, made key and visible, which loads that controller's view.

#include <memory>

namespace qv {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The one screen of the device.
struct Screen {
  static Rect mainBounds() { return Rect{0, 0, 390, 844}; }
};

class View {
 public:
  explicit View(Rect frame = {}) : frame_(frame) {}
  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) { alpha_ = alpha; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

 private:
  Rect frame_;
  double alpha_ = 1.0;
  bool hidden_ = false;
  bool autoresizesSubviews_ = false;
};

class ViewController {
 public:
  ViewController() = default;
  virtual ~ViewController() = default;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Loads the view once (calling viewDidLoad) and answers it. Main thread.
  View& view();
  bool isViewLoaded() const { return view_ != nullptr; }

  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void didReceiveMemoryWarning() {}

 private:
  std::unique_ptr<View> view_;
};

class Window : public View {
 public:
  explicit Window(Rect frame) : View(frame) {}

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> controller) { root_ = std::move(controller); }

  // Shows the window: loads the root controller's view, then tells it that it will appear and has
  // appeared. Main thread.
  void makeKeyAndVisible();
  bool isKeyWindow() const { return key_; }
  bool isVisible() const { return visible_; }

 private:
  std::shared_ptr<ViewController> root_;
  bool key_ = false;
  bool visible_ = false;
};

}  // namespace qv
