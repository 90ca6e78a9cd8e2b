#pragma once
// Test helper: prints a job on a print service and runs the main loop until it has ended.

#include "platform/device/printing/PrintService.h"
#include "platform/foundation/MainLoop.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::test {

struct Ended {
  bool completed = false;
  std::optional<Error> error;
};

// How `job` ended on `service`; nullopt when it had not within 30 seconds.
inline std::optional<Ended> printAndWait(PrintService& service, PrintJob job) {
  std::optional<Ended> ended;
  service.print(std::move(job), [&](bool completed, std::optional<Error> error) { ended = Ended{completed, error}; });
  EXPECT_FALSE(ended) << "answered inside print()";
  MainLoop::main().runUntil([&] { return ended.has_value(); }, 30);
  return ended;
}

}  // namespace qv::test
