// The DSP's end of the shared-memory link. It waits until the host has posted
// its two page addresses in the ARM window and is waiting for the DSP, then
// writes its ready words (read index 12, write index 12, state 1). From then
// on it consumes the host's bytes on each host doorbell and answers every
// consumption with a doorbell carrying its read and write indices; it writes
// only whole chunks, publishes its write index only after a whole chunk, and
// never writes over bytes the host has not read. When the host creates a fresh
// buffer (a new start) the DSP's state word reads 0 again and it starts over.
#pragma once

#include "sim/link_end.h"
#include "sim/ring_devices.h"

#include <deque>
#include <string>

class RingEnd : public LinkEnd {
public:
    RingEnd() = default;
    ~RingEnd() override;

    bool open(std::string* error);
    const char* name() const override { return "ring"; }
    void collect_poll(std::vector<struct pollfd>* fds) override;
    void on_poll(const std::vector<struct pollfd>& fds, double now) override;
    void on_tick(double now) override;
    void send(const uint8_t* bytes, size_t length) override;
    size_t send_room() const override;
    bool whole_chunks() const override { return true; }

    bool running() const { return arm_page_ != nullptr; }
    uint64_t bytes_consumed() const { return bytes_consumed_; }
    uint64_t bytes_written() const { return bytes_written_; }
    uint64_t protocol_errors() const { return protocol_errors_; }

private:
    void try_attach();
    void detach(const char* why);
    void accept_host();
    void read_doorbells(double now);
    void on_host_doorbell(uint16_t host_read, uint16_t host_write, double now);
    void consume_host_bytes(double now);
    bool write_queued();
    void ring_doorbell();
    uint32_t ring_free() const;

    RingDevices devices_;
    int connection_fd_ = -1;
    uint8_t* arm_page_ = nullptr;  // host to DSP
    uint8_t* dsp_page_ = nullptr;  // DSP to host
    uint32_t read_index_ = 12;     // DSP's read index in the host's ring
    uint32_t write_index_ = 12;    // DSP's write index in its own ring
    uint32_t host_read_ = 12;      // host's read index in the DSP's ring
    uint32_t host_write_ = 12;     // host's write index in its ring
    std::deque<std::vector<uint8_t>> queue_;
    size_t queued_bytes_ = 0;
    uint64_t bytes_consumed_ = 0;
    uint64_t bytes_written_ = 0;
    uint64_t protocol_errors_ = 0;
};
