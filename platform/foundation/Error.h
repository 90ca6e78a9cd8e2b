#pragma once
// Error records and typed exceptions.
//
// An error record is returned (out-parameter or std::expected) where the original API returned an
// NSError; an exception is thrown where it raised.

#include "platform/foundation/Value.h"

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

// Base of every exception the system raises on purpose. name() is the exception's kind as the
// original runtime named it ("NSInvalidArgumentException", ...), reason() the human text.
class Exception : public std::runtime_error {
 public:
  Exception(std::string name, const std::string& reason)
      : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }

 private:
  std::string name_;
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
