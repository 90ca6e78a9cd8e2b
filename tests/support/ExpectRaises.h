#pragma once
// Test helper: a call must raise an exception of a given kind, carrying exactly a given name and
// reason. Failures are reported at the caller's SCOPED_TRACE.

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::test {

// `call` must throw E (or a subclass) whose reason() is `reason`.
template <class E, class F>
void expectRaisesReason(F&& call, const std::string& reason) {
  try {
    call();
    ADD_FAILURE() << "no exception; expected \"" << reason << "\"";
  } catch (const E& e) {
    EXPECT_EQ(e.reason(), reason);
  }
}

// `call` must throw a qv::Exception named `name` whose reason() is `reason`.
template <class F>
void expectRaises(F&& call, const std::string& name, const std::string& reason) {
  try {
    call();
    ADD_FAILURE() << "no exception; expected " << name << " \"" << reason << "\"";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(e.reason(), reason);
  }
}

}  // namespace qv::test
