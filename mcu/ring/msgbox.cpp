/*
 * Exchanges ring indices with the DSP as small messages over an rpmsg endpoint. Opening creates
 * the endpoint through the control device, looks up its device node by name in sysfs and opens
 * that without blocking. Incoming messages all pass through one reader, which keeps only the
 * latest pair of indices in the shared ring state; polling and waiting differ in whether they
 * block first. Outgoing messages are built from the index mirrors in that same state, so the
 * mirrors must be up to date before a send.
 */
#include "mcu/ring/msgbox.h"

#include "mcu/ring/dsp_device.h"
#include "mcu/ring/dsp_ring.h"
#include "mcu/ring/page_words.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* endpoint_name = "msgbox_demo";

// Reads one message into doorbell_in. 1 read, 0 nothing there, -1 failure.
int read_message()
{
    DspRingState& ring = dsp_ring_state();
    uint8_t message[16];
    ssize_t n = ::read(ring.endpoint_fd, message, sizeof(message));
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : dsp_ring_fail("doorbell read failed (%s)", std::strerror(errno));
    if (n == 0)
        return dsp_ring_fail("doorbell endpoint closed");
    // Only a 4-byte message updates the indices. Any other length is consumed and still counts as
    // read, so a return of 1 does not prove that doorbell_in changed.
    if (n == 4) {
        doorbell_unpack(message, &ring.doorbell_in[0], &ring.doorbell_in[1]);
        ring.doorbell_received = true;
    }
    return 1;
}

int find_endpoint_device(std::string* device)
{
    bool ok = false;
    std::vector<std::string> entries = dsp_dev_list_dir("/sys/class/rpmsg", &ok);
    if (!ok) {
        std::printf("Failed to open directory \"%s\"\n", "/sys/class/rpmsg");
        std::printf("The endpoint interface named \"%s\" not found\n", endpoint_name);
        return -1;
    }
    for (const std::string& entry : entries) {
        if (entry.compare(0, 5, "rpmsg") != 0)
            continue;
        std::string name;
        // Comparing only the leading characters lets a name match when the file's text ends in a
        // newline. Entries without a readable name are passed over.
        if (dsp_dev_read_file("/sys/class/rpmsg/" + entry + "/name", 64, &name)
            && name.compare(0, std::strlen(endpoint_name), endpoint_name) == 0) {
            *device = "/dev/" + entry;
            return 0;
        }
    }
    std::printf("The endpoint interface named \"%s\" not found\n", endpoint_name);
    return -1;
}

}  // namespace

void doorbell_pack(uint8_t out[4], uint16_t read_index, uint16_t write_index)
{
    out[0] = static_cast<uint8_t>(read_index & 0xFF);
    out[1] = static_cast<uint8_t>(read_index >> 8);
    out[2] = static_cast<uint8_t>(write_index & 0xFF);
    out[3] = static_cast<uint8_t>(write_index >> 8);
}

void doorbell_unpack(const uint8_t in[4], uint16_t* read_index, uint16_t* write_index)
{
    *read_index = static_cast<uint16_t>(in[0] | (in[1] << 8));
    *write_index = static_cast<uint16_t>(in[2] | (in[3] << 8));
}

int open_msgbox()
{
    DspRingState& ring = dsp_ring_state();
    // Closing first makes a repeated call start over instead of leaking the earlier descriptors.
    msgbox_close();
    ring.doorbell_in[0] = 0;
    ring.doorbell_in[1] = 0;
    ring.doorbell_received = false;

    const char* control = "/dev/rpmsg_ctrl0";
    ring.control_fd = dsp_dev_open(control, O_RDWR);
    if (ring.control_fd < 0) {
        std::printf("Failed to open \"%s\" (ret: %d)\n", control, ring.control_fd);
        return -1;
    }
    rpmsg_endpoint_info info;
    std::memset(&info, 0, sizeof(info));
    // The zeroed struct and the size less one keep the name terminated even if it had to be cut.
    std::strncpy(info.name, endpoint_name, sizeof(info.name) - 1);
    info.src = 3;
    info.dst = 0xFFFFFFFF;
    int result = dsp_dev_ioctl(ring.control_fd, RPMSG_CREATE_EPT_IOCTL, &info);
    if (result != 0) {
        std::printf("Failed to create endpoint (ret: %d)\n", result);
        msgbox_close();
        return -1;
    }
    std::string device;
    if (find_endpoint_device(&device) != 0) {
        msgbox_close();
        return -1;
    }
    // O_NONBLOCK is what lets read_message return 0 on an empty endpoint; without it
    // msgbox_poll_indices would block.
    ring.endpoint_fd = dsp_dev_open(device.c_str(), O_RDWR | O_NONBLOCK);
    if (ring.endpoint_fd < 0) {
        std::printf("Failed to open \"%s\" (ret: %d)\n", device.c_str(), ring.endpoint_fd);
        msgbox_close();
        return -1;
    }
    return ring.endpoint_fd;
}

void msgbox_close()
{
    DspRingState& ring = dsp_ring_state();
    if (ring.endpoint_fd >= 0)
        dsp_dev_close(ring.endpoint_fd);
    if (ring.control_fd >= 0)
        dsp_dev_close(ring.control_fd);
    ring.endpoint_fd = -1;
    ring.control_fd = -1;
}

void msgbox_send_indices(int slot, uint16_t value)
{
    DspRingState& ring = dsp_ring_state();
    // The order is crossed: the message starts with the read position (mirror 1), then the write
    // index (mirror 0). A slot other than 0 or 1 sends both mirrors unchanged.
    ring.doorbell_out[0] = ring.index_mirror[1];
    ring.doorbell_out[1] = ring.index_mirror[0];
    if (slot == 0 || slot == 1)
        ring.doorbell_out[slot] = value;
    if (ring.endpoint_fd < 0)
        std::printf("send msgbox fail! %d\n", ring.endpoint_fd);
    uint8_t message[4];
    doorbell_pack(message, ring.doorbell_out[0], ring.doorbell_out[1]);
    ssize_t n = ::write(ring.endpoint_fd, message, sizeof(message));
    if (n != static_cast<ssize_t>(sizeof(message))) {
        uint32_t word = static_cast<uint32_t>(ring.doorbell_out[0]) | (static_cast<uint32_t>(ring.doorbell_out[1]) << 16);
        std::printf("send erroe: %x  %d\n", word, static_cast<int>(n));
    }
}

// Slot 0 compares the DSP's read index with the host's last write index, so 1 means the DSP has
// not caught up. Slot 1 compares the DSP's write index with the host's read position, so 1 means
// unread data. With no new message, the last one received is compared again.
int msgbox_poll_indices(int slot)
{
    DspRingState& ring = dsp_ring_state();
    if (slot != 0 && slot != 1)
        return 0;
    if (read_message() < 0)
        return -1;
    uint16_t value = ring.doorbell_in[slot];
    if (value > 4999)
        return 0;
    // doorbell_received keeps the zeros set by open_msgbox from being reported as a link error
    // before the first message arrives.
    if (ring.doorbell_received && !ring_index_valid(value))
        return dsp_ring_fail("doorbell index %u outside the ring (12..4083)", value);
    return value != ring.index_mirror[slot] ? 1 : 0;
}

int msgbox_wait(double timeout)
{
    DspRingState& ring = dsp_ring_state();
    if (ring.endpoint_fd < 0)
        return dsp_ring_fail("no doorbell endpoint to wait on");
    struct pollfd poll_fd = {ring.endpoint_fd, POLLIN | POLLHUP, 0};
    // Rounding up keeps a short wait from becoming a busy poll: 0.0004 s gives 1 ms, not 0. A
    // negative timeout checks once without waiting.
    int milliseconds = static_cast<int>(std::ceil(timeout * 1000.0));
    int result = ::poll(&poll_fd, 1, milliseconds < 0 ? 0 : milliseconds);
    if (result < 0)
        return errno == EINTR ? 0 : dsp_ring_fail("doorbell poll failed (%s)", std::strerror(errno));
    if (result == 0)
        return 0;
    return read_message();
}
