#pragma once
// Records that render themselves as a dictionary.
//
// A record adopts the protocol by deriving from REJSONObjectProtocol and overriding the members it
// needs. Building a record from a dictionary is a static `initWithJSONDictionary(dict)` on the record
// (with `initWithDictionary(dict)` as its twin), since a constructor cannot be virtual.
//
// Calling a dictionary form that the record does not implement throws InvalidArgumentException, the
// way an unanswered message fails.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace qv {

class REJSONObjectProtocol {
 public:
  virtual ~REJSONObjectProtocol() = default;

  // The record's dictionary form. A new value owned by the caller; any thread that owns the record.
  virtual Value JSONDictionaryValue() const {
    throw InvalidArgumentException("JSONDictionaryValue: unrecognized selector sent to instance");
  }

  // The same dictionary form; every rate-engine record answers JSONDictionaryValue() here.
  virtual Value dictionaryValue() const { return JSONDictionaryValue(); }

 protected:
  REJSONObjectProtocol() = default;
  REJSONObjectProtocol(const REJSONObjectProtocol&) = default;
  REJSONObjectProtocol& operator=(const REJSONObjectProtocol&) = default;
};

}  // namespace qv
