#pragma once
// The print dialog's controller: prints one document through the print service with the job
// settings the app always uses (general output, both sides turned on the long edge).
//
// Threads: main thread; the callback runs once on the main loop.

#include "platform/device/printing/PrintService.h"
#include "platform/foundation/Bytes.h"

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class PrintController {
 public:
  // completed: the document went to the printer; not completed without error: the user cancelled.
  using Callback = std::function<void(bool completed, const std::optional<Error>& error)>;

  // Throws InvalidArgumentException when `service` is null.
  explicit PrintController(std::shared_ptr<PrintService> service);

  // Prints `item` and returns at once; `callback` runs once on the main loop when the job ends.
  void printItem(const Bytes& item, Callback callback);

 private:
  std::shared_ptr<PrintService> service_;
};

}  // namespace qv
