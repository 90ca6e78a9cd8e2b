/*
 * Extends the shell's web-view controller only by making the launch view fully opaque once the
 * view has loaded.
 */
#include "app/MainViewController.h"

namespace qv {

MainViewController::MainViewController() = default;

void MainViewController::viewDidLoad() {
  WebViewController::viewDidLoad();
  // The base load runs first, so this setting comes after anything it does to the launch view.
  launchView().setAlpha(1.0);
}

void MainViewController::viewWillAppear(bool animated) { WebViewController::viewWillAppear(animated); }

void MainViewController::didReceiveMemoryWarning() { WebViewController::didReceiveMemoryWarning(); }

}  // namespace qv
