// The one seam between the program and its devices: every device file (the
// DSP link's devices, the framebuffer, the watchdog, the touch panel, and in
// time heater sysfs files, driver UARTs, Wi-Fi and BLE; the camera's V4L2
// device and its mapped buffers) is opened, controlled, mapped and read
// through the process's DeviceIo, as are the network sockets of the LAN
// check and the interface queries, and the Wi-Fi manager library.
//
// The base class is the device itself: plain system calls on device paths
// (mapped through device_path). The process entry may replace it once, before
// any thread that uses a device starts; afterwards it is only read.
#pragma once

#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <sys/socket.h>
#include <poll.h>
#include <vector>

// One reading of the touch panel in panel coordinates; pressure 0 is a release.
class WifiLibrary;
class BluetoothLibrary;

struct TouchSample {
    int x;
    int y;
    int pressure;
};

struct statfs;

// Who sent a hot-plug datagram: the sending port (0 is the kernel) and the
// multicast groups it went to.
struct UeventSender {
    uint32_t port;
    uint32_t groups;
};

// The kernel's multicast group of device events (the one udev listens to is 2).
constexpr uint32_t UEVENT_KERNEL_GROUP = 1;

// An open touch panel.
class TouchInput {
public:
    virtual ~TouchInput() = default;
    // The next sample not yet taken; false when there is none yet (never blocks).
    virtual bool read(TouchSample* sample) = 0;
};

class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // `device` is a device path ("/dev/fb0"); the result is a descriptor or -1 with errno.
    virtual int open(const char* device, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual void* mmap(size_t length, int prot, int flags, int fd, off_t offset);
    virtual int munmap(void* address, size_t length);
    // Waits at most timeout_ms for the descriptor to become readable (a video
    // device: a filled buffer waits to be dequeued): 1 when it is, 0 when the
    // time ran out, -1 with errno on failure.
    virtual int wait_readable(int fd, int timeout_ms);
    // Names of the entries of a device folder ("/sys/class/rpmsg"), sorted;
    // empty with *ok false when the folder cannot be read.
    virtual std::vector<std::string> list_dir(const char* device_dir, bool* ok);
    // Reads up to max_bytes of a (sysfs) file; false when it cannot be opened.
    virtual bool read_file(const std::string& device_file, size_t max_bytes, std::string* content);
    // Writes a value into an existing control file (sysfs and the like) in one
    // call: opened write-only with synchronous writes, never created nor
    // truncated. 0 when every byte was taken, -1 with errno otherwise.
    virtual int write_file(const std::string& device_file, const void* bytes, size_t length);
    // The target of a symbolic link at a device path, as stored; false when it is none.
    virtual bool read_link(const std::string& device_file, std::string* target);
    // True when the path (after its links) is a folder.
    virtual bool is_directory(const std::string& device_file);
    // The file system of a mounted folder; 0, or -1 with errno.
    virtual int statfs(const std::string& device_dir, struct statfs* info);

    // The kernel's hot-plug event socket, bound to the kernel's group only;
    // a non-blocking descriptor to poll, or -1 with errno.
    virtual int uevent_open();
    // Takes one datagram of that socket without blocking: its length (at
    // most size; a longer one is cut), or -1 with errno (EAGAIN when none
    // waits). *sender tells who sent it.
    virtual ssize_t uevent_receive(int fd, char* buffer, size_t size, UeventSender* sender);

    // Opens the touch panel at a device path through the touch library, in
    // non-blocking mode; null when it cannot be set up.
    virtual std::unique_ptr<TouchInput> open_touch(const std::string& device);

    // Sockets of the network checks (raw ICMP, interface ioctls through
    // ioctl above): the system calls of the same names.
    virtual int socket(int domain, int type, int protocol);
    virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
    virtual ssize_t sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                           socklen_t to_length);
    virtual ssize_t recvfrom(int fd, void* data, size_t length, int flags, sockaddr* from, socklen_t* from_length);
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms);
    // The Wi-Fi manager library; null when the machine has none.
    virtual WifiLibrary* wifi_library();
    // The Bluetooth stack's process check; null on a machine without one.
    virtual BluetoothLibrary* bt_library();
    // The transfer option that sends an HTTP request out through the
    // interface ("if!wlan0"); empty lets it take any route.
    virtual std::string interface_binding(const std::string& ifname);
    // Where HTTP requests of the network checks connect instead of the
    // named host ("::127.0.0.1:8080", as curl's CONNECT_TO takes it); empty:
    // to the named host.
    virtual std::string http_connect_to();
};

// The process's device access: system calls until set_device_io replaced it.
DeviceIo& device_io();
// Replaces the device access (null restores the system calls) and hands back
// the one it replaces, so that a test can put it back. Only the process entry
// and tests call this, before the devices are used.
std::unique_ptr<DeviceIo> set_device_io(std::unique_ptr<DeviceIo> io);
