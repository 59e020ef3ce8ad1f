#include "sim/devices/sim_device_io.h"

#include "platform/device_path.h"
#include "sim/devices/dsp_device_stand_in.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/spidev_stand_in.h"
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
    int selected_window = 0;
    int spi_bus = -1;  // a spidev bus: its requests go to the bus's chip
};

class SimTouchInput : public TouchInput {
public:
    bool open(const std::string& device) { return panel_.open(device); }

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
        std::string path = device_path(device);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return sim_connect_seqpacket(path, flags);
        int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return -1;
        std::lock_guard<std::mutex> guard(lock_);
        descriptors_[fd] = SimDescriptor{sim_device_kind(device), 0, -1};
        return fd;
    }

    int close(int fd) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            descriptors_.erase(fd);
        }
        return ::close(fd);
    }

    int ioctl(int fd, unsigned long request, void* arg) override
    {
        int spi_bus = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = descriptors_.find(fd);
            if (found != descriptors_.end())
                spi_bus = found->second.spi_bus;
        }
        // A transfer may ask the simulator for samples: it never holds the
        // lock the other devices' requests take.
        if (spi_bus >= 0)
            return sim_spidev_ioctl(spi_bus, request, arg);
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
        default:
            return sim_dsp_ioctl(descriptor.kind, &descriptor.selected_window, request, arg);
        }
    }

    void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = descriptors_.find(fd);
            if (found != descriptors_.end() && found->second.kind == SimDeviceKind::sharespace) {
                if (offset != 0 || length > SIM_SHARESPACE_WINDOW_SIZE) {
                    errno = EINVAL;
                    return MAP_FAILED;
                }
                offset = static_cast<off_t>(found->second.selected_window) * SIM_SHARESPACE_WINDOW_SIZE;
            }
        }
        return ::mmap(nullptr, length, prot, flags, fd, offset);
    }

    int write_file(const std::string& device_file, const void* bytes, size_t length) override
    {
        int result = 0;
        if (sim_sysfs_pins_write(device_file, bytes, length, &result))
            return result;
        return DeviceIo::write_file(device_file, bytes, length);
    }

    std::unique_ptr<TouchInput> open_touch(const std::string& device) override
    {
        auto input = std::make_unique<SimTouchInput>();
        if (!input->open(device))
            return nullptr;
        return input;
    }

private:
    std::mutex lock_;
    std::map<int, SimDescriptor> descriptors_;
};

} // namespace

std::unique_ptr<DeviceIo> make_sim_device_io()
{
    return std::make_unique<SimDeviceIo>();
}
