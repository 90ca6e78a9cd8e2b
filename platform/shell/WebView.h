#pragma once
// The web content's side of the bridge, as native code sees it: a page is loaded into it and answers
// to calls are handed to it. A host supplies the implementation (the headless host writes JSON lines);
// RecordingWebView keeps what it receives for tests.

#include "platform/shell/PluginResult.h"

#include <string>

namespace qv {

class WebView {
 public:
  virtual ~WebView() = default;

  // Loads the page at `url` (a file URL inside the web-resource folder, or a web address taken as it
  // is). Main thread.
  virtual void loadRequest(const std::string& url) = 0;

  // Hands the answer for `callbackId` to the web content. Called on the main thread, in the order the
  // answers were sent, never after the callback has ended.
  virtual void deliverResult(const std::string& callbackId, const PluginResult& result) = 0;
};

}  // namespace qv
