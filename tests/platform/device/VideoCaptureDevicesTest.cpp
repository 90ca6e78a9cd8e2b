// The video-device scan: which nodes are looked at, and that a machine without cameras answers none.

#include "platform/device/camera/VideoCaptureDevices.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(VideoCaptureDevicesTest, OnlyVideoCaptureNodesCount) {
  // Regular files named like video nodes answer no capture capability; other names are not looked at.
  TemporaryFolder dev;
  for (const char* name : {"video0", "video12", "videoX", "video", "vchiq"}) std::ofstream(dev / name) << "";
  EXPECT_TRUE(V4L2VideoCaptureDevices({dev.path()}).devices().empty());
  EXPECT_TRUE(V4L2VideoCaptureDevices({dev / "absent"}).devices().empty());
}

}  // namespace
}  // namespace qv::test
