/*
 * Keeps the process's print dialog in one atomic shared pointer, so it can be installed, swapped
 * and read from any thread without a further lock.
 */
#include "platform/device/printing/PrintDialog.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<std::shared_ptr<PrintDialog>> currentDialog;
}  // namespace

std::shared_ptr<PrintDialog> PrintDialog::current() { return currentDialog.load(); }

std::shared_ptr<PrintDialog> PrintDialog::setCurrent(std::shared_ptr<PrintDialog> dialog) {
  return currentDialog.exchange(std::move(dialog));
}

}  // namespace qv
