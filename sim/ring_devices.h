// The devices of the shared-memory link as the simulator publishes them under
// the device root: the buffer manager, the shared-window file, the rpmsg
// control device, the sysfs entry of the "msgbox_demo" endpoint and the
// endpoint's socket. The host reaches them through its device layer.
#pragma once

#include <cstdint>
#include <string>

class RingDevices {
public:
    RingDevices() = default;
    ~RingDevices();
    RingDevices(const RingDevices&) = delete;
    RingDevices& operator=(const RingDevices&) = delete;

    // Creates the nodes and the listening socket; false with *error set.
    bool publish(std::string* error);
    // Removes everything published (and the buffer's mapping device).
    void withdraw();

    int listen_fd() const { return listen_fd_; }
    // The ARM window (written by the host) and the DSP window.
    const uint8_t* arm_window() const { return windows_ == nullptr ? nullptr : windows_ + 4096; }
    uint8_t* dsp_window() const { return windows_; }

    // Maps the buffer whose physical address range holds `phys`; the mapping
    // and the buffer's base address, or null when no such buffer exists.
    uint8_t* map_buffer(uint32_t phys, uint32_t* base, uint32_t* length);
    void unmap_buffer();

private:
    int listen_fd_ = -1;
    uint8_t* windows_ = nullptr;
    uint8_t* buffer_ = nullptr;
    uint32_t buffer_length_ = 0;
    bool published_ = false;
};
