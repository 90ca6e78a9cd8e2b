#pragma once
// The machine's video capture devices (cameras) and the frame sizes each can deliver.
//
// VideoCaptureDevices is the seam the services ask; V4L2VideoCaptureDevices is the real one, and tests
// hand a service a fixed list instead.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// Where a camera faces, as its driver reports it. Most desktop and USB cameras report nothing.
enum class CameraPosition { Unspecified, Front, Back, External };

struct VideoFrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct VideoCaptureDevice {
  std::string name;  // the driver's card name, for logs
  CameraPosition position = CameraPosition::Unspecified;
  std::vector<VideoFrameSize> formats;  // every frame size of every pixel format, in driver order
};

class VideoCaptureDevices {
 public:
  virtual ~VideoCaptureDevices() = default;
  // The capture devices in the order the system lists them. Never fails: a device that cannot be
  // opened or asked is left out, and a machine without cameras answers an empty list. Any thread.
  virtual std::vector<VideoCaptureDevice> devices() const = 0;
};

// The video devices of the kernel's video interface: every /dev/video<N> (in increasing N) that is a
// video capture node; metadata and output nodes are left out. A device's frame sizes come from its
// capture pixel formats (a stepwise or continuous range gives its largest size); its position from
// the camera orientation control when the driver has one. Opening a node does not start streaming.
class V4L2VideoCaptureDevices : public VideoCaptureDevices {
 public:
  struct Options {
    std::filesystem::path deviceFolder = "/dev";
  };
  V4L2VideoCaptureDevices() = default;
  explicit V4L2VideoCaptureDevices(Options options) : options_(std::move(options)) {}
  std::vector<VideoCaptureDevice> devices() const override;

 private:
  Options options_;
};

// A camera in the position where the app expects its rear camera: anything its driver does not
// report as front-facing (back, external, or unreported: a desktop's camera is the one a user holds a
// document up to).
bool isRearCamera(const VideoCaptureDevice& device);

}  // namespace qv
