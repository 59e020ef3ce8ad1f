/*
 * Answers a program's device calls by handing each one to whichever simulated device owns the path
 * or descriptor, and falling back to the real system call or the base class. Opening decides the
 * route: SPI buses and ordinary nodes get an entry in a descriptor table, while cameras and socket
 * nodes are left out of it. Later calls ask the camera, hot-plug or network simulation about the
 * number where that applies, then consult the table. Those simulations are reached through
 * accessor functions, so their state lies outside the object, whereas the table belongs to it and
 * is guarded by its mutex.
 */
#include "sim/devices/sim_device_io.h"

#include "platform/device_path.h"
#include "sim/devices/dsp_device_stand_in.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/sim_bluetooth.h"
#include "sim/devices/sim_camera.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/sim_network.h"
#include "sim/devices/spidev_stand_in.h"
#include "sim/devices/display_debug_stand_in.h"
#include "sim/devices/sysfs_pins_stand_in.h"
#include "sim/devices/touch_stand_in.h"
#include "sim/devices/watchdog_stand_in.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SimDescriptor {
    SimDeviceKind kind = SimDeviceKind::plain;
    // Passed by address to sim_dsp_ioctl and read back by mmap, so a mapping follows the window
    // chosen earlier on the same descriptor.
    int selected_window = 0;
    int spi_bus = -1;  // a spidev bus: its requests go to the bus's chip
};

class SimTouchInput : public TouchInput {
public:
    bool open(const std::string& device) { return panel_.open(device); }

    // On false the caller's sample is left as it was, because the raw sample is copied only after
    // a successful read.
    bool read(TouchSample* sample) override
    {
        SimTouchSample raw;
        if (!panel_.read(&raw))
            return false;
        sample->x = raw.x;
        sample->y = raw.y;
        sample->pressure = raw.pressure;
        return true;
    }

private:
    SimTouchPanel panel_;
};

class SimDeviceIo : public DeviceIo {
public:
    int open(const char* device, int flags) override
    {
        const int spi_bus = sim_spidev_bus(device);
        if (spi_bus >= 0) {
            // The SoC's SPI buses are always there; the descriptor only names one.
            int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return -1;
            std::lock_guard<std::mutex> guard(lock_);
            descriptors_[fd] = SimDescriptor{SimDeviceKind::plain, 0, spi_bus};
            return fd;
        }
        if (sim_camera().is_device(device))
            return sim_camera().open(device, flags);
        std::string path = device_path(device);
        struct stat st;
        // A Unix socket node cannot be opened with open(), which fails with ENXIO, so it is
        // connected to instead. Such a descriptor gets no table entry.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return sim_connect_seqpacket(path, flags);
        int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return -1;
        std::lock_guard<std::mutex> guard(lock_);
        // The kind comes from the device name the caller gave, not from the path under the root.
        // Assigning replaces an entry left under a reused number.
        descriptors_[fd] = SimDescriptor{sim_device_kind(device), 0, -1};
        return fd;
    }

    int close(int fd) override
    {
        sim_network().close(fd);
        if (sim_hotplug().is_socket(fd)) {
            // Forgotten before the real close: once the number is free, another thread may be
            // given it, and a late forget would hit the new owner.
            sim_hotplug().forget_socket(fd);
            return ::close(fd);
        }
        if (sim_camera().owns(fd))
            return sim_camera().close(fd);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Erased before ::close for the same reason; afterwards it could remove the entry of a
            // descriptor just opened by another thread. Erasing a number without an entry does
            // nothing.
            descriptors_.erase(fd);
        }
        return ::close(fd);
    }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        if (sim_camera().owns(fd))
            return sim_camera().ioctl(fd, request, arg);
        if (sim_network().owns(fd))
            return sim_network().ioctl(fd, request, arg);
        int spi_bus = -1;
        {
            // Only the bus number is copied out under the lock, which ends with this block, before
            // the transfer starts.
            std::lock_guard<std::mutex> guard(lock_);
            auto found = descriptors_.find(fd);
            if (found != descriptors_.end())
                spi_bus = found->second.spi_bus;
        }
        // A transfer may ask the simulator for samples: it never holds the
        // lock the other devices' requests take.
        if (spi_bus >= 0)
            return sim_spidev_ioctl(spi_bus, request, arg);
        // The lookup is repeated because the lock was released in between. It is now held through
        // the driver call, since the reference and the window pointer point into the map.
        std::lock_guard<std::mutex> guard(lock_);
        auto found = descriptors_.find(fd);
        if (found == descriptors_.end()) {
            errno = ENOTTY;
            return -1;
        }
        SimDescriptor& descriptor = found->second;
        switch (descriptor.kind) {
        case SimDeviceKind::framebuffer:
            return sim_framebuffer_ioctl(fd, request, arg);
        case SimDeviceKind::watchdog:
            return sim_watchdog_ioctl(fd, request, arg);
        // Plain files and sharespace descriptors arrive here too, so sim_dsp_ioctl gets the kind
        // to tell them apart.
        default:
            return sim_dsp_ioctl(descriptor.kind, &descriptor.selected_window, request, arg);
        }
    }

    void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override
    {
        if (sim_camera().owns(fd))
            return sim_camera().mmap(length, prot, flags, fd, offset);
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = descriptors_.find(fd);
            if (found != descriptors_.end() && found->second.kind == SimDeviceKind::sharespace) {
                // Callers map a window from its start and see at most one window; anything else
                // fails with EINVAL.
                if (offset != 0 || length > SIM_SHARESPACE_WINDOW_SIZE) {
                    errno = EINVAL;
                    return MAP_FAILED;
                }
                // The windows lie one after another in the backing file: window 0 starts at offset
                // 0, window 2 at twice SIM_SHARESPACE_WINDOW_SIZE. The cast makes the
                // multiplication use off_t.
                offset = static_cast<off_t>(found->second.selected_window) * SIM_SHARESPACE_WINDOW_SIZE;
            }
        }
        return ::mmap(nullptr, length, prot, flags, fd, offset);
    }

    int munmap(void* address, size_t length) override
    {
        int result = 0;
        // No descriptor is passed to munmap, so the camera recognises its buffers by address. Its
        // return value says whether it took the call, and result carries the outcome.
        if (sim_camera().munmap(address, length, &result))
            return result;
        return DeviceIo::munmap(address, length);
    }

    int wait_readable(int fd, int timeout_ms) override
    {
        if (sim_camera().owns(fd))
            return sim_camera().wait_readable(fd, timeout_ms);
        return DeviceIo::wait_readable(fd, timeout_ms);
    }

    int write_file(const std::string& device_file, const void* bytes, size_t length) override
    {
        // Each simulation is offered the write in turn and the first to claim it ends the search,
        // so a claimed write never reaches the base class.
        int result = 0;
        if (sim_sysfs_pins_write(device_file, bytes, length, &result))
            return result;
        if (sim_display_debug_write(device_file, bytes, length, &result))
            return result;
        // Writing an action into a device's uevent file makes the kernel repeat that event.
        if (sim_hotplug().write_uevent(device_file, std::string(static_cast<const char*>(bytes), length)))
            return 0;
        return DeviceIo::write_file(device_file, bytes, length);
    }

    int statfs(const std::string& device_dir, struct statfs* info) override
    {
        if (sim_hotplug().statfs(device_dir, info))
            return 0;
        return DeviceIo::statfs(device_dir, info);
    }

    int uevent_open() override { return sim_hotplug().open_socket(); }

    ssize_t uevent_receive(int fd, char* buffer, size_t size, UeventSender* sender) override
    {
        return sim_hotplug().receive(fd, buffer, size, sender);
    }

    std::unique_ptr<TouchInput> open_touch(const std::string& device) override
    {
        auto input = std::make_unique<SimTouchInput>();
        // A failed open destroys the half-made input and gives the caller null.
        if (!input->open(device))
            return nullptr;
        return input;
    }

    // The network checks' sockets and the Wi-Fi library are the simulated
    // network's; nothing of them reaches this machine's network but the
    // loopback server that stands in for the internet.
    int socket(int domain, int type, int protocol) override
    {
        return sim_network().socket(domain, type, protocol);
    }

    int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override
    {
        return sim_network().setsockopt(fd, level, name, value, length);
    }

    ssize_t sendto(int fd, const void* data, size_t length, int, const sockaddr* to, socklen_t) override
    {
        return sim_network().sendto(fd, data, length, to);
    }

    ssize_t recvfrom(int fd, void* data, size_t length, int, sockaddr*, socklen_t*) override
    {
        // The flags and the sender's address are dropped, so the caller's address buffers stay
        // unfilled.
        return sim_network().recvfrom(fd, data, length);
    }

    int poll(pollfd* fds, nfds_t count, int timeout_ms) override
    {
        // The first entry decides for the whole set, so network descriptors must not be mixed with
        // others in one call.
        if (count > 0 && sim_network().owns(fds[0].fd))
            return sim_network().poll(fds, count, timeout_ms);
        return ::poll(fds, count, timeout_ms);
    }

    WifiLibrary* wifi_library() override { return &sim_network(); }

    BluetoothLibrary* bt_library() override { return &sim_bluetooth(); }

    std::string interface_binding(const std::string&) override { return ""; }

    std::string http_connect_to() override
    {
        // The server is started on demand at each call, and its port is read only after start()
        // succeeds.
        SimHttpServer& wan = sim_network().wan();
        // Never a real host: with the server down the checks go to a closed port.
        int port = wan.start() ? wan.port() : 1;
        return "::127.0.0.1:" + std::to_string(port);
    }

private:
    // Guards descriptors_ and the entries in it; calls into the camera and network simulations are
    // made without it.
    std::mutex lock_;
    std::map<int, SimDescriptor> descriptors_;
};

} // namespace

// Each call makes an object with its own descriptor table, so a descriptor should be used and
// closed through the object that opened it.
std::unique_ptr<DeviceIo> make_sim_device_io()
{
    return std::make_unique<SimDeviceIo>();
}
