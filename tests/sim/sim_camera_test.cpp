// The simulated camera driver as the device seam shows it: what plugging and
// pulling lay out and announce, the operator's words, and the driver's
// answers a capture relies on (a removed device's descriptors fail, buffers
// are only mapped once and come back unmapped).
#include "sim/devices/sim_camera.h"

#include "platform/device_io.h"
#include "platform/device_path.h"
#include "tests/support/temp_root.h"
#include "tests/support/uevent_strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

// Drives the simulated camera from two sides: operator words and direct calls make it come and go,
// while device_io() listens, opens and maps as a capture program would. Each test follows one
// camera from its arrival to its removal, so the steps depend on their order. The simulator is
// reached through sim_camera() in both.
TEST(SimCamera, OperatorPlugAndPullLayOutAndAnnounceTheDevice)
{
    TempDeviceRoot root;
    // Opened before the plug, since an event reaches only the sockets that are listening when it
    // is sent.
    int listener = device_io().uevent_open();
    ASSERT_GE(listener, 0);
    EXPECT_EQ(sim_camera().request("plug camera video4 formats=yuyv"), "ok");
    EXPECT_TRUE(device_file_exists("/sys/class/video4linux/video4"));
    EXPECT_TRUE(device_file_exists("/dev/video4"));
    EXPECT_EQ(sim_camera().request("plug camera video4"), "error cannot plug video4") << "already there";

    char buffer[4096];
    UeventSender sender{};
    ssize_t n = device_io().uevent_receive(listener, buffer, sizeof buffer, &sender);
    ASSERT_GT(n, 0);
    std::vector<std::string> add = uevent_strings(buffer, n);
    EXPECT_TRUE(has_string(add, "ACTION=add"));
    EXPECT_TRUE(has_string(add, "DEVNAME=video4"));
    EXPECT_TRUE(has_string(add, "SUBSYSTEM=video4linux"));

    EXPECT_EQ(sim_camera().request("pull camera video4"), "ok");
    EXPECT_FALSE(device_file_exists("/sys/class/video4linux/video4"));
    // The refused second plug must have sent nothing, or its event would be received here in place
    // of the remove.
    n = device_io().uevent_receive(listener, buffer, sizeof buffer, &sender);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(has_string(uevent_strings(buffer, n), "ACTION=remove"));
    EXPECT_EQ(sim_camera().request("pull camera video4"), "error no camera video4");
    EXPECT_EQ(sim_camera().request("plug camera cam0").rfind("error use:", 0), 0u);
    // The camera has been pulled by now, yet the answer names the fault: the fault word is checked
    // before the camera is looked up.
    EXPECT_EQ(sim_camera().request("fault camera video4 sideways"), "error unknown fault sideways");
    device_io().close(listener);
}

TEST(SimCamera, BuffersMapOnceAndARemovedDeviceFailsEveryCall)
{
    TempDeviceRoot root;
    SimCameraSpec spec;
    spec.name = "video7";
    spec.formats = "yuyv";
    ASSERT_TRUE(sim_camera().lay_out(spec));
    int fd = device_io().open("/dev/video7", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers request = {};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(device_io().ioctl(fd, VIDIOC_REQBUFS, &request), 0);
    // The driver writes back how many buffers it granted, which may be more than asked for.
    EXPECT_GE(request.count, 2u);
    // Zeroing leaves the index at 0, so the query is about the first buffer.
    v4l2_buffer buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(device_io().ioctl(fd, VIDIOC_QUERYBUF, &buffer), 0);
    // YUYV takes two bytes a pixel: 640 * 480 * 2 = 614400.
    EXPECT_EQ(buffer.length, 640u * 480u * 2u);
    void* start = device_io().mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
    ASSERT_NE(start, MAP_FAILED);
    EXPECT_EQ(device_io().mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset), MAP_FAILED)
        << "a buffer is mapped once";
    // Read while the buffer is mapped, so the unmap has to lower it by exactly one whatever else
    // is mapped.
    int before = sim_camera().mapped_buffers();

    ASSERT_TRUE(sim_camera().pull("video7"));
    EXPECT_EQ(device_io().wait_readable(fd, 2000), 1) << "a removed device wakes its waiter at once";
    // The wake alone does not say why; the failed call with ENODEV tells the reader that the
    // device is gone.
    EXPECT_EQ(device_io().ioctl(fd, VIDIOC_DQBUF, &buffer), -1);
    EXPECT_EQ(errno, ENODEV);
    // Unmapping and closing still succeed after the removal, so a capture can clean up in the
    // usual way.
    EXPECT_EQ(device_io().munmap(start, buffer.length), 0);
    EXPECT_EQ(sim_camera().mapped_buffers(), before - 1);
    EXPECT_EQ(device_io().close(fd), 0);
    EXPECT_EQ(sim_camera().open_count("video7"), 0);
}

} // namespace
