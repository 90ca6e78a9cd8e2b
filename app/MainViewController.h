#pragma once
// The app's web-view controller: the shell's controller with the launch view shown once the view loads.

#include "platform/shell/WebViewController.h"

namespace qv {

class MainViewController : public WebViewController {
 public:
  MainViewController();
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void didReceiveMemoryWarning() override;
};

}  // namespace qv
