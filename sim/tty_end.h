// A USB serial MCU's end of the link: a pseudo-terminal whose slave side is
// published under the device root as /dev/<name> (a link to the pts device),
// so the host opens it like the real port. The simulator keeps the slave open
// as well, so the line survives the host closing and reopening it.
//
// The end behaves as a USB line does, not as a pipe: bytes cross in frames of
// USB_FRAME seconds. What the host wrote reaches the firmware at the next
// frame, all of it at once, and what the firmware sends waits for the next
// frame and leaves with everything else queued by then, so the host reads
// several blocks at once and a reply comes a frame or two after its request.
// A tick of the simulator's loop hands on what was read before it first, so
// the firmware never runs its time past bytes it already holds.
//
// The master side runs in packet mode, so the end sees the host open the port
// afresh: the host flushes the port's input when it opens it (a retransmission
// flushes only its output), and the consumer hears of it after the bytes
// of the earlier session.
#pragma once

#include "sim/link_end.h"

#include <string>

class TtyEnd : public LinkEnd {
public:
    static constexpr double USB_FRAME = 0.001;  // seconds

    explicit TtyEnd(std::string device_name) : device_name_(std::move(device_name)) {}
    ~TtyEnd() override;

    bool open(std::string* error);
    const char* name() const override { return "tty"; }
    void collect_poll(std::vector<struct pollfd>* fds) override;
    void on_poll(const std::vector<struct pollfd>& fds, double now) override;
    void on_tick(double now) override;
    void send(const uint8_t* bytes, size_t length) override;
    size_t send_room() const override;
    bool whole_chunks() const override { return false; }

    // The device path the host opens ("/dev/ttyACM0").
    std::string device() const { return "/dev/" + device_name_; }

private:
    void read_input(double now);
    void on_frame(double now);
    // Hands the bytes read so far to the consumer (what it leaves stays).
    void deliver_input(double now);
    void arm_frame();
    void write_output();

    std::string device_name_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    int frame_fd_ = -1;    // fires at the next frame while bytes wait for it
    bool frame_armed_ = false;
    bool published_ = false;
    std::vector<uint8_t> input_;   // received bytes the consumer has not taken
    std::vector<uint8_t> output_;  // bytes waiting for the next frame
};
