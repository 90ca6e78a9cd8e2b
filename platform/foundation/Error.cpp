/*
 * Builds the text forms of errors and exceptions: a fallback description from domain and code, and
 * call-stack texts from the raw frame addresses an Exception records when it is made, with symbol
 * lookup left until callStackSymbols asks for it.
 */
#include "platform/foundation/Error.h"

#include <execinfo.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace qv {

std::string Error::localizedDescription() const {
  if (userInfo.is_object()) {
    auto it = userInfo.find("NSLocalizedDescription");
    if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
  }
  return domain + " error " + std::to_string(code);
}

Value stackFrameTexts(void* const* frames, std::size_t count, bool symbolise) {
  Value out = Value::array();
  if (count == 0) return out;
  // backtrace_symbols allocates one block holding every string; when it fails and answers null,
  // the loop falls back to plain addresses.
  char** symbols = symbolise ? ::backtrace_symbols(frames, static_cast<int>(count)) : nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (symbols) {
      out.push_back(std::string(symbols[i]));
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", frames[i]);
      out.push_back(std::string(buf));
    }
  }
  // Freeing the single block releases every string at once; freeing null does nothing.
  std::free(symbols);
  return out;
}

namespace {

// Not inlined, so that its own frame is always the first one recorded and can be left out.
[[gnu::noinline]] std::size_t recordStack(std::array<void*, Exception::kMaxStackFrames>& frames) {
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  // A stack holding only this function's own frame, or nothing, leaves nothing to report.
  if (n <= 1) return 0;
  // Frame 0 is this function.
  std::copy(frames.begin() + 1, frames.begin() + n, frames.begin());
  return static_cast<std::size_t>(n - 1);
}

}  // namespace

Exception::Exception(std::string name, const std::string& reason)
    : std::runtime_error(reason), name_(std::move(name)) {
  // The recording runs inside the constructor, so the stack also holds the constructors of derived
  // exceptions above the throw site.
  frameCount_ = recordStack(frames_);
}

Value Exception::callStackSymbols(bool symbolise) const { return stackFrameTexts(frames_.data(), frameCount_, symbolise); }

}  // namespace qv
