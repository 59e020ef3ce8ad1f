// The firmware's side of the block protocol, on the framing shared with the
// host. It keeps the host's next expected sequence (the first block of a
// session is accepted whatever its sequence); a block with that sequence is
// processed in order and answered with blocks carrying the new expected
// sequence: one data block per reply message, or a 5-byte pure
// acknowledgement when there is none. A block with any other sequence is
// dropped and answered with a pure acknowledgement of the unchanged sequence,
// so the firmware never acknowledges more than the host sent. Received bytes
// are buffered without limit, more than the host's receive window.
//
// A firmware that acknowledges a block once its commands have run (as the
// USB serial MCU does) builds the replies of those commands while it still
// expects that block: they carry the sequence before it, and a pure
// acknowledgement of the block follows them.
#pragma once

#include "sim/fault_plan.h"
#include "sim/link_end.h"
#include "sim/message_handler.h"

#include <deque>

class BlockProtocol : public ByteConsumer {
public:
    BlockProtocol(MessageHandler& handler, const FaultPlan& faults, bool acknowledge_after_running = false)
        : handler_(handler), faults_(faults), acknowledge_after_running_(acknowledge_after_running)
    {
    }

    size_t consume(LinkEnd& link, const uint8_t* bytes, size_t length, double now) override;
    void tick(LinkEnd& link, double now) override;
    void reset() override;
    void host_opened(LinkEnd& link, double now) override;
    void print_summary(FILE* out, const char* link) const;

    struct Counts {
        uint64_t received = 0;         // valid blocks seen
        uint64_t in_sequence = 0;      // of those, the ones with the expected sequence (faults count these)
        uint64_t accepted = 0;         // processed in sequence
        uint64_t out_of_sequence = 0;  // dropped for their sequence
        uint64_t dropped = 0;          // injected faults
        uint64_t corrupted = 0;
        uint64_t duplicated = 0;
        uint64_t stale_acks = 0;       // first blocks after a restart answered with a stale sequence
        uint64_t invalid_bytes = 0;
        uint64_t acks_sent = 0;
        uint64_t data_sent = 0;
    };
    const Counts& counts() const { return counts_; }

private:
    struct Outgoing {
        double due;
        SimMessage block;
    };

    bool expected(const uint8_t* block) const;
    void take_block(LinkEnd& link, const uint8_t* block, size_t length, double now);
    void answer(LinkEnd& link, const SimMessage* message, double now);
    void answer_stale(LinkEnd& link, double now);
    void queue_block(LinkEnd& link, const SimMessage* message, uint64_t sequence, double now);
    void flush_due(LinkEnd& link, double now);

    MessageHandler& handler_;
    FaultPlan faults_;
    bool acknowledge_after_running_;
    std::vector<uint8_t> received_;
    int resync_ = 0;
    bool synced_ = false;
    bool stale_ack_due_ = false;  // the host's next block meets the stale acknowledgement
    uint64_t next_sequence_ = 0;  // the host block expected next
    std::deque<Outgoing> outgoing_;
    Counts counts_;
};
