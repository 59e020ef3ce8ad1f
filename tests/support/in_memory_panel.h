// The display and touch panel in memory, behind the process's device access
// for as long as it lives: a 480 x 272 framebuffer of the depth asked for
// (what the port maps), the pans it was asked for, and a finger's samples
// in panel coordinates. Other device calls go to the test's device root.
#pragma once

#include "platform/device_io.h"
#include "sim/devices/sim_device_io.h"

#include <cstring>
#include <deque>
#include <linux/fb.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

// Answers for /dev/fb0 itself and hands other descriptors and paths to the DeviceIo base. Opening
// yields FB_FD, by which close, ioctl and mmap know the framebuffer; the mapping is the pixels
// vector itself, so at() reads back what was drawn through it. Touch reads drain the samples a
// test queued. Io and Touch point back at the panel, so neither may be used once it is gone.
class InMemoryPanel {
public:
    static constexpr int XRES = 480;
    static constexpr int YRES = 272;
    // This number alone routes a call to the panel, so it must differ from the descriptors
    // DeviceIo::open returns.
    static constexpr int FB_FD = 1000;

    // Mapped in place: reallocating it leaves the mapped address stale, and munmap no longer
    // recognises it.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(XRES * YRES, 0);
    std::deque<TouchSample> samples;
    int pans = 0;

    explicit InMemoryPanel(uint32_t bits_per_pixel = 32) : bits_per_pixel_(bits_per_pixel)
    {
        set_device_io(std::make_unique<Io>(this));
    }
    // Installs the simulator's device access, not whatever was set before the panel.
    ~InMemoryPanel() { set_device_io(make_sim_device_io()); }
    InMemoryPanel(const InMemoryPanel&) = delete;
    InMemoryPanel& operator=(const InMemoryPanel&) = delete;

    // Reads one 32-bit word without a bounds check: at(2, 5) is pixels[2 * 480 + 5], index 965.
    uint32_t at(int row, int col) const { return pixels[static_cast<size_t>(row) * XRES + col]; }

private:
    class Touch : public TouchInput {
    public:
        explicit Touch(InMemoryPanel* panel) : panel_(panel) {}
        bool read(TouchSample* sample) override
        {
            // An empty queue leaves the caller's sample untouched; otherwise each call takes the
            // oldest one.
            if (panel_->samples.empty())
                return false;
            *sample = panel_->samples.front();
            panel_->samples.pop_front();
            return true;
        }

    private:
        InMemoryPanel* panel_;
    };

    class Io : public DeviceIo {
    public:
        explicit Io(InMemoryPanel* panel) : panel_(panel) {}
        int open(const char* device, int flags) override
        {
            return std::string(device) == "/dev/fb0" ? FB_FD : DeviceIo::open(device, flags);
        }
        int close(int fd) override { return fd == FB_FD ? 0 : DeviceIo::close(fd); }
        int ioctl(int fd, unsigned long request, void* arg) override
        {
            if (fd != FB_FD)
                return DeviceIo::ioctl(fd, request, arg);
            if (request == FBIOGET_FSCREENINFO) {
                fb_fix_screeninfo fix{};
                // A row is 480 * 4 = 1920 bytes whatever depth is reported, matching the vector's
                // layout.
                fix.line_length = XRES * 4;
                fix.smem_len = XRES * YRES * 4;
                std::memcpy(arg, &fix, sizeof fix);
                return 0;
            }
            if (request == FBIOGET_VSCREENINFO) {
                fb_var_screeninfo var{};
                var.xres = XRES;
                var.yres = YRES;
                var.bits_per_pixel = panel_->bits_per_pixel_;
                std::memcpy(arg, &var, sizeof var);
                return 0;
            }
            if (request == FBIOPAN_DISPLAY) {
                ++panel_->pans;
                return 0;
            }
            return -1;
        }
        void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override
        {
            if (fd != FB_FD)
                return DeviceIo::mmap(length, prot, flags, fd, offset);
            ++panel_->mappings;
            return panel_->pixels.data();
        }
        int munmap(void* address, size_t length) override
        {
            // No descriptor comes with an unmap, so the address tells; the vector owns that
            // memory, which must not reach the base.
            return address == panel_->pixels.data() ? 0 : DeviceIo::munmap(address, length);
        }
        std::unique_ptr<TouchInput> open_touch(const std::string& device) override
        {
            return device == "/dev/input/event0" ? std::make_unique<Touch>(panel_) : nullptr;
        }

    private:
        InMemoryPanel* panel_;
    };

    uint32_t bits_per_pixel_;

public:
    int mappings = 0;
};
