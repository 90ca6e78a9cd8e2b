/*
 * Hands one document to the print service as a job printed on both sides, turned on the long edge,
 * and passes the service's outcome straight to the caller's callback.
 */
#include "plugins/PrintController.h"

namespace qv {

PrintController::PrintController(std::shared_ptr<PrintService> service) : service_(std::move(service)) {
  if (!service_) throw InvalidArgumentException("PrintController needs a print service");
}

void PrintController::printItem(const Bytes& item, Callback callback) {
  PrintJob job;
  job.document = item;
  job.duplexLongEdge = true;
  service_->print(std::move(job), [callback = std::move(callback)](bool completed, std::optional<Error> error) {
    callback(completed, error);
  });
}

}  // namespace qv
