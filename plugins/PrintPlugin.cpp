/*
 * Serves two web actions, "isPrintingAvailable" and "print". The "print" action decodes its first
 * argument from Base64 and checks that the service accepts the bytes. It then prints them through
 * a PrintController and answers the command's callback id with success or an error result built by
 * failureText.
 */
#include "plugins/PrintPlugin.h"

#include "plugins/PrintController.h"
#include "platform/client/SecurityHelper.h"

namespace qv {

PrintPlugin::PrintPlugin(Options options) : options_(std::move(options)) {
  if (!options_.service) options_.service = PrintService::systemDefault();
  addAction("isPrintingAvailable", &PrintPlugin::isPrintingAvailable);
  addAction("print", &PrintPlugin::print);
}

std::string PrintPlugin::failureText(const std::string& error) {
  return "{success: false, available: true, error: \"" + error + "\"}";
}

void PrintPlugin::sendError(const std::string& error, const std::string& callbackId) {
  commandDelegate()->sendPluginResult(PluginResult(CommandStatus::Error, failureText(error)), callbackId);
}

// An exception from the availability query counts as unavailable, so isPrintingAvailable always
// sends an answer.
bool PrintPlugin::isPrintServiceAvailable() {
  try {
    return options_.service->isPrintingAvailable();
  } catch (const std::exception&) {
    return false;
  }
}

void PrintPlugin::isPrintingAvailable(const CommandRecord& command) {
  commandDelegate()->sendPluginResult(PluginResult::ok(isPrintServiceAvailable()), command.callbackId());
}

void PrintPlugin::print(const CommandRecord& command) {
  if (command.argumentCount() == 0) return sendError(kNothingToPrintText, command.callbackId());
  const Value& text = command.argumentAtIndex(0);
  // An argument that is not a text is treated the same as Base64 that fails to decode.
  std::optional<Bytes> bytes = text.is_string() ? SecurityHelper::fromBase64(text.get<std::string>()) : std::nullopt;
  if (!bytes) return sendError(kDecodeFailedText, command.callbackId());
  if (!options_.service->canPrintData(*bytes)) return sendError(kCannotPrintText, command.callbackId());
  // If the plugin is gone when the job ends, nothing is sent. A plugin not owned by a shared_ptr
  // gets an empty weak pointer here and never answers.
  std::weak_ptr<PrintPlugin> weak = weak_from_this();
  PrintController controller(options_.service);
  controller.printItem(
      *bytes, [weak, callbackId = command.callbackId()](bool completed, const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        // Success needs both a completed job and no error; a cancel without an error is reported
        // with kNoErrorText.
        if (completed && !error) {
          self->commandDelegate()->sendPluginResult(PluginResult(CommandStatus::OK, kSuccessText), callbackId);
          return;
        }
        self->sendError(error ? error->localizedDescription() : kNoErrorText, callbackId);
      });
}

}  // namespace qv
