// Helpers for the link queue's tests: a collector of the link layer's reports,
// and a queue without its thread whose transport is one end of a
// SOCK_SEQPACKET socket pair, so every transport write arrives as one message
// at the scripted peer's end.
#pragma once

#include "mcu/link/block_frame.h"
#include "mcu/link/linkqueue_internal.h"

#include <mutex>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The wake time the queue reports when it has nothing to wait for.
inline constexpr double NEVER = 1e16;

class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    std::vector<std::string> reports() const;
    bool contains(const std::string& text) const;
};

class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    linkqueue* queue() const { return queue_; }
    commandqueue* sender() const { return sender_; }
    // Frees the queue early (with every message it holds).
    void free_queue()
    {
        linkqueue_free(queue_);
        queue_ = nullptr;
    }

    // Every transport write since the last call, one entry per write.
    std::vector<Bytes> writes();
    // The blocks in those writes.
    std::vector<Bytes> blocks();
    // Sends bytes to the queue as the MCU would.
    void reply(const Bytes& bytes);
    // A block from the MCU carrying `sequence` and a payload.
    void reply_block(uint64_t sequence, const Bytes& payload = Bytes());

    // Queues one message with the given clocks.
    void send(const Bytes& message, uint64_t earliest_clock, uint64_t required_clock, uint64_t notify_token = 0,
              commandqueue* sender = nullptr);
    double transmit(double now) { return linkqueue_transmit_event(queue_, now); }
    double retransmit(double now) { return linkqueue_retransmit_event(queue_, now); }
    void input(double now) { linkqueue_input_event(queue_, now); }
    // Runs the input event until every reply sent so far has been read.
    void deliver(double now);
    // Whether a reply sent to the queue waits unread.
    bool input_waiting() const;
    // Runs the due timers at `now` and serves the descriptors, as the thread would.
    void turn(double now);
    double timer(int slot) const { return pollloop_get_timer(queue_->loop, slot); }

private:
    int fds_[2] = {-1, -1};
    linkqueue* queue_ = nullptr;
    commandqueue* sender_ = nullptr;
};

// A message of `length` bytes starting with `id`.
Bytes message_of(uint8_t id, size_t length);
// The payload of a block.
Bytes block_payload(const Bytes& block);
// A block framed around a payload.
Bytes framed_block(const Bytes& payload, uint64_t sequence);
