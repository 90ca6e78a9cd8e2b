#pragma once
// Printing a PDF that the web content sends as Base64 text.
//
// Actions (answered exactly once each, on the main thread; print answers are texts in the web
// content's own pseudo-JSON, not JSON):
//   isPrintingAvailable  1 with a boolean: the print service can print now. Never an error (a service
//                        that throws counts as unavailable).
//   print [Base64 text of a PDF]:
//     - no argument: 9 failureText(kNothingToPrintText);
//     - not strict Base64 (SecurityHelper::fromBase64: one line, padded, nothing outside the alphabet):
//       9 failureText(kDecodeFailedText);
//     - bytes the service cannot print (not a PDF): 9 failureText(kCannotPrintText);
//     - else a PrintController prints them, and when the job ends: completed without error
//       1 "{success: true}"; otherwise 9 failureText(the error's localized description), "(null)"
//       for a job the user cancelled (no error).
//
// Threads: main thread; a job's answer comes from the main loop (dropped when the plug-in is gone by
// then).

#include "platform/device/printing/PrintService.h"
#include "platform/shell/Plugin.h"

#include <memory>
#include <string>

namespace qv {

class PrintPlugin : public Plugin, public std::enable_shared_from_this<PrintPlugin> {
 public:
  static constexpr const char* kSuccessText = "{success: true}";
  static constexpr const char* kNothingToPrintText = "Nothing to print.";
  static constexpr const char* kDecodeFailedText =
      "Could not decode the content properly.  Make sure it is encoded correctly";
  static constexpr const char* kCannotPrintText =
      "Cannot print the content.  Most likely it is not a PDF.  Or it could not be decoded properly";
  // The description written for a job that ended without completing and without an error.
  static constexpr const char* kNoErrorText = "(null)";

  struct Options {
    std::shared_ptr<PrintService> service;  // null: PrintService::systemDefault()
  };

  PrintPlugin() : PrintPlugin(Options{}) {}
  explicit PrintPlugin(Options options);

  void isPrintingAvailable(const CommandRecord& command);
  void print(const CommandRecord& command);

  // {success: false, available: true, error: "<error>"}, with `error` put in as it is.
  static std::string failureText(const std::string& error);

 private:
  bool isPrintServiceAvailable();
  void sendError(const std::string& error, const std::string& callbackId);

  Options options_;
};

}  // namespace qv
