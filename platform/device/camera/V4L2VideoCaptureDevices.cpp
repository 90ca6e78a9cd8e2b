/*
 * Lists the machine's video capture devices by scanning a folder for nodes named video<N>, opening
 * each read-only and asking it through V4L2 ioctls whether it captures video. devices() gathers
 * and numerically sorts the nodes. probe() then reads each node's card name and orientation.
 * Through appendFrameSizes() it also reads, for every capture pixel format, one size per discrete
 * entry or the largest size of a range. Every ioctl goes through retryingIoctl(), and a failure
 * just ends that enumeration or drops that node.
 */
#include "platform/device/camera/VideoCaptureDevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace qv {

namespace {

// Drivers list a handful of formats and sizes; these bounds only stop a broken driver from looping.
constexpr std::uint32_t kMaxFormats = 256;
constexpr std::uint32_t kMaxSizes = 1024;
// Caps how many matching directory entries devices() collects, so a folder with endless video
// entries still ends the scan.
constexpr int kMaxNodes = 256;

// Repeats the ioctl while it fails with EINTR, so a signal arriving mid-call is not taken for the
// driver's refusal; any other failure returns -1 with errno set.
int retryingIoctl(int fd, unsigned long request, void* argument) {
  int r;
  do {
    r = ::ioctl(fd, request, argument);
  } while (r < 0 && errno == EINTR);
  return r;
}

void appendFrameSizes(int fd, std::uint32_t pixelFormat, std::vector<VideoFrameSize>* sizes) {
  for (std::uint32_t index = 0; index < kMaxSizes; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = pixelFormat;
    // Enumeration ends at the first index the driver refuses, which is how the end of the size
    // list shows.
    if (retryingIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) return;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes->push_back({size.discrete.width, size.discrete.height});
    } else {
      // Stepwise and continuous sizes are one range at index 0, and only its largest size is kept:
      // a range up to 1920x1080 adds just 1920x1080.
      sizes->push_back({size.stepwise.max_width, size.stepwise.max_height});
      return;  // a range is described once, at index 0
    }
  }
}

CameraPosition positionOf(int fd) {
  v4l2_control control{};
  control.id = V4L2_CID_CAMERA_ORIENTATION;
  // A driver without the orientation control fails this ioctl, which gives Unspecified.
  if (retryingIoctl(fd, VIDIOC_G_CTRL, &control) != 0) return CameraPosition::Unspecified;
  switch (control.value) {
    case V4L2_CAMERA_ORIENTATION_FRONT: return CameraPosition::Front;
    case V4L2_CAMERA_ORIENTATION_BACK: return CameraPosition::Back;
    case V4L2_CAMERA_ORIENTATION_EXTERNAL: return CameraPosition::External;
    default: return CameraPosition::Unspecified;
  }
}

bool probe(const std::filesystem::path& node, VideoCaptureDevice* device) {
  // Asking needs no more than read access, which a member of the video group has to every node.
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  v4l2_capability capability{};
  bool capture = false;
  if (retryingIoctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
    // When DEVICE_CAPS is set, device_caps describes this node alone, while capabilities covers
    // the whole device; without this, a metadata node of a capture device would count as a capture
    // node.
    std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
  }
  if (capture) {
    const char* card = reinterpret_cast<const char*>(capability.card);
    // card is a fixed array that need not end in a null byte, so strnlen bounds the copy to its
    // size.
    device->name.assign(card, ::strnlen(card, sizeof capability.card));
    device->position = positionOf(fd);
    for (std::uint32_t index = 0; index < kMaxFormats; ++index) {
      v4l2_fmtdesc format{};
      format.index = index;
      format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (retryingIoctl(fd, VIDIOC_ENUM_FMT, &format) != 0) break;
      appendFrameSizes(fd, format.pixelformat, &device->formats);
    }
  }
  ::close(fd);
  return capture;
}

}  // namespace

std::vector<VideoCaptureDevice> V4L2VideoCaptureDevices::devices() const {
  std::vector<std::pair<int, std::filesystem::path>> nodes;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(options_.deviceFolder, ec);
       !ec && it != std::filesystem::directory_iterator() && nodes.size() < kMaxNodes; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Keeps names of the form video<N> with only digits after the prefix: video0 and video12 pass,
    // while video, video0a and vbi0 are skipped.
    if (name.rfind("video", 0) != 0) continue;
    int number = 0;
    auto [end, error] = std::from_chars(name.data() + 5, name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size() || name.size() == 5) continue;
    nodes.emplace_back(number, it->path());
  }
  // Pairs sort by number first, so video2 comes before video10, unlike a sort by name.
  std::sort(nodes.begin(), nodes.end());
  std::vector<VideoCaptureDevice> devices;
  for (const auto& node : nodes) {
    VideoCaptureDevice device;
    // A node that cannot be opened or is not a capture node is dropped; device is local, so a
    // half-filled one is never kept.
    if (probe(node.second, &device)) devices.push_back(std::move(device));
  }
  return devices;
}

bool isRearCamera(const VideoCaptureDevice& device) { return device.position != CameraPosition::Front; }

}  // namespace qv
