// The simulated cameras of a simulated device root: an entry in
// "/sys/class/video4linux" and a node in "/dev" for each, and a V4L2 driver
// answering the calls of the camera module (capabilities, formats and frame
// sizes, cropping, format, buffers, queue and dequeue, streaming, frame
// interval) with 10 frames a second of a moving test pattern as YUYV, MJPEG
// or H.264; the compressed ones are encoded once with FFmpeg's encoders.
//
// A camera's formats live in "/sim/cameras/<name>.conf" of the root
// ("formats=h264,yuyv,mjpeg", the order in which they are listed;
// "caps=nostreaming" leaves out the streaming capability), so a root laid
// out by another program shows the same cameras. Plugging and pulling send
// the kernel's hot-plug events through the simulated kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct SimCameraSpec {
    std::string name = "video0";
    std::string formats = "h264,yuyv,mjpeg";
    bool streaming = true;
};

// Faults of one camera, for the dequeues and waits from now on.
struct SimCameraFault {
    int dequeue_errno = 0; // EIO, EAGAIN, or another error for the next dequeue_failures dequeues
    int dequeue_failures = 0;
    bool silent = false; // never readable: every wait runs out
    bool refuse_streaming = false; // VIDIOC_STREAMON fails (EIO)
};

class SimCamera {
public:
    // Lays the camera out without an event (present at power-on).
    bool lay_out(const SimCameraSpec& spec);
    // Lays it out and sends its add event.
    bool plug(const SimCameraSpec& spec);
    // Takes it out of sysfs and "/dev", makes its open descriptors fail as a
    // removed device's do, and sends its remove event.
    bool pull(const std::string& name);
    void set_fault(const std::string& name, const SimCameraFault& fault);

    // The driver side, called by the simulated device access.
    bool is_device(const char* device);
    bool owns(int fd);
    int open(const char* device, int flags);
    int close(int fd);
    int ioctl(int fd, unsigned long request, void* arg);
    void* mmap(size_t length, int prot, int flags, int fd, off_t offset);
    // True when the address was one of its buffers (then unmapped).
    bool munmap(void* address, size_t length, int* result);
    int wait_readable(int fd, int timeout_ms);

    // What tests look at: open descriptors of a camera, how often it was
    // opened, buffers mapped and not unmapped, and the pixel format, width
    // and height of the last format request.
    int open_count(const std::string& name);
    int opens(const std::string& name);
    int mapped_buffers();
    void last_request(const std::string& name, uint32_t* pixel_format, uint32_t* width, uint32_t* height);

    // An operator request: "plug camera video0 [formats=h264,yuyv]",
    // "pull camera video0", "fault camera video0 eio|eagain|error|silent|none".
    std::string request(const std::string& line);
};

// The one simulated camera driver of this process.
SimCamera& sim_camera();
