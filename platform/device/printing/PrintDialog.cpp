#include "platform/device/printing/PrintDialog.h"

#include <mutex>

namespace qv {

namespace {
std::mutex currentMutex;
std::shared_ptr<PrintDialog> currentDialog;
}  // namespace

std::shared_ptr<PrintDialog> PrintDialog::current() {
  std::lock_guard lock(currentMutex);
  return currentDialog;
}

std::shared_ptr<PrintDialog> PrintDialog::setCurrent(std::shared_ptr<PrintDialog> dialog) {
  std::lock_guard lock(currentMutex);
  std::swap(currentDialog, dialog);
  return dialog;
}

}  // namespace qv
