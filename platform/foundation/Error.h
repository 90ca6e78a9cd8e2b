#pragma once
// Error records and typed exceptions.
//
// An error record is returned (out-parameter or std::expected) where the original API returned an
// NSError; an exception is thrown where it raised.

#include "platform/foundation/Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv {

struct Error {
  std::string domain;
  std::int64_t code = 0;
  Value userInfo = Value::object();

  // userInfo["NSLocalizedDescription"] when present, else "<domain> error <code>".
  std::string localizedDescription() const;
  bool operator==(const Error&) const = default;
};

// Texts of raw call-stack frames, innermost first, one per frame: the platform's symbolised form
// (backtrace_symbols) when `symbolise`, else the frame's address as "%p" (also the form used when
// symbols cannot be had). Logger::captureStackTrace writes its frames through this.
Value stackFrameTexts(void* const* frames, std::size_t count, bool symbolise = true);

// Base of every exception the system raises on purpose. name() is the exception's kind as the
// original runtime named it ("NSInvalidArgumentException", ...), reason() the human text.
//
// The call stack is recorded (as raw addresses, no symbol lookup) when the exception is made, so a
// handler far from the throw can log where it came from: callStackSymbols().
class Exception : public std::runtime_error {
 public:
  // The deepest frames recorded; deeper frames are left out.
  static constexpr std::size_t kMaxStackFrames = 64;

  Exception(std::string name, const std::string& reason);
  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }

  // The call stack at construction, innermost first (the recording itself left out), in the form of
  // stackFrameTexts(). Symbol lookup runs only here, when asked.
  Value callStackSymbols(bool symbolise = true) const;
  std::size_t stackFrameCount() const { return frameCount_; }

 private:
  std::string name_;
  std::array<void*, kMaxStackFrames> frames_{};
  std::size_t frameCount_ = 0;
};

// A message the receiver cannot answer, a wrong kind of argument.
class InvalidArgumentException : public Exception {
 public:
  explicit InvalidArgumentException(const std::string& reason)
      : Exception("NSInvalidArgumentException", reason) {}
};

// An index or key outside what the receiver holds.
class RangeException : public Exception {
 public:
  explicit RangeException(const std::string& reason) : Exception("NSRangeException", reason) {}
};

// An internal inconsistency (a failed consistency check).
class InternalInconsistencyException : public Exception {
 public:
  explicit InternalInconsistencyException(const std::string& reason)
      : Exception("NSInternalInconsistencyException", reason) {}
};

}  // namespace qv
