#include "sim/block_protocol.h"

#include "mcu/link/block_frame.h"

#include <cstring>

size_t BlockProtocol::consume(LinkEnd& link, const uint8_t* bytes, size_t length, double now)
{
    received_.insert(received_.end(), bytes, bytes + length);
    size_t offset = 0;
    while (offset < received_.size()) {
        uint8_t* front = received_.data() + offset;
        int result = linkmsg_check_block(&resync_, front, received_.size() - offset);
        if (result == 0)
            break;
        if (result < 0) {
            counts_.invalid_bytes += static_cast<uint64_t>(-result);
            offset += static_cast<size_t>(-result);
            continue;
        }
        ++counts_.received;
        if (stale_ack_due_) {
            stale_ack_due_ = false;
            answer_stale(link, now);
            offset += static_cast<size_t>(result);
            continue;
        }
        if (!expected(front)) {
            take_block(link, front, static_cast<size_t>(result), now);
            offset += static_cast<size_t>(result);
            continue;
        }
        ++counts_.in_sequence;
        if (faults_.corrupt.hits(counts_.in_sequence)) {
            // The line flips a bit of the checksum: the block fails its check
            // and is discarded through the next sync byte.
            ++counts_.corrupted;
            front[result - 3] ^= 0x01;
            continue;
        }
        if (faults_.drop.hits(counts_.in_sequence)) {
            ++counts_.dropped;
        } else {
            take_block(link, front, static_cast<size_t>(result), now);
            if (faults_.duplicate.hits(counts_.in_sequence)) {
                ++counts_.duplicated;
                take_block(link, front, static_cast<size_t>(result), now);
            }
        }
        offset += static_cast<size_t>(result);
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<long>(offset));
    return length;
}

// True for the block the firmware takes next (the first of a session is taken
// whatever its sequence).
bool BlockProtocol::expected(const uint8_t* block) const
{
    return !synced_ || (block[1] & BLOCK_SEQ_MASK) == (next_sequence_ & BLOCK_SEQ_MASK);
}

void BlockProtocol::take_block(LinkEnd& link, const uint8_t* block, size_t length, double now)
{
    uint8_t sequence = block[1] & BLOCK_SEQ_MASK;
    if (!synced_) {
        synced_ = true;
        next_sequence_ = sequence;
    }
    if (sequence != (next_sequence_ & BLOCK_SEQ_MASK)) {
        ++counts_.out_of_sequence;
        answer(link, nullptr, now);
        return;
    }
    ++counts_.accepted;
    std::vector<SimMessage> replies;
    if (acknowledge_after_running_) {
        handler_.on_payload(block + BLOCK_HEADER, length - BLOCK_MIN, now, &replies);
        for (const SimMessage& reply : replies)
            answer(link, &reply, now);
        ++next_sequence_;
        answer(link, nullptr, now);
        return;
    }
    ++next_sequence_;
    handler_.on_payload(block + BLOCK_HEADER, length - BLOCK_MIN, now, &replies);
    if (replies.empty())
        answer(link, nullptr, now);
    for (const SimMessage& reply : replies)
        answer(link, &reply, now);
}

// Sends a block carrying the expected sequence: with one message, or none.
void BlockProtocol::answer(LinkEnd& link, const SimMessage* message, double now)
{
    queue_block(link, message, next_sequence_, now);
}

// The restarted host's first block is lost, and what reaches the host is an
// acknowledgement of a block long taken: the sequence expected some blocks
// before. The firmware itself still expects its own sequence.
void BlockProtocol::answer_stale(LinkEnd& link, double now)
{
    ++counts_.stale_acks;
    queue_block(link, nullptr, next_sequence_ - static_cast<uint64_t>(faults_.stale_ack_blocks), now);
}

void BlockProtocol::queue_block(LinkEnd& link, const SimMessage* message, uint64_t sequence, double now)
{
    size_t payload = message != nullptr ? message->size() : 0;
    if (payload > BLOCK_PAYLOAD_MAX) {
        std::fprintf(stderr, "mcu-sim: a reply of %zu bytes does not fit a block; not sent\n", payload);
        return;
    }
    SimMessage block(payload + BLOCK_MIN);
    if (payload > 0)
        std::memcpy(block.data() + BLOCK_HEADER, message->data(), payload);
    frame_block(block.data(), payload, sequence);
    if (payload > 0)
        ++counts_.data_sent;
    else
        ++counts_.acks_sent;
    outgoing_.push_back({now + faults_.reply_delay, std::move(block)});
    flush_due(link, now);
}

void BlockProtocol::flush_due(LinkEnd& link, double now)
{
    while (!outgoing_.empty() && outgoing_.front().due <= now) {
        link.send(outgoing_.front().block.data(), outgoing_.front().block.size());
        outgoing_.pop_front();
    }
}

void BlockProtocol::tick(LinkEnd& link, double now)
{
    if (synced_) {
        // Each message of the firmware's own goes in a block of its own, as replies do.
        std::vector<SimMessage> messages;
        handler_.on_tick(now, &messages);
        for (const SimMessage& message : messages)
            answer(link, &message, now);
    }
    flush_due(link, now);
}

void BlockProtocol::host_opened(LinkEnd&, double)
{
    // Only a firmware that already holds a session has a stale sequence to name.
    stale_ack_due_ = synced_ && faults_.stale_ack_blocks > 0;
}

void BlockProtocol::reset()
{
    received_.clear();
    resync_ = 0;
    synced_ = false;
    stale_ack_due_ = false;
    outgoing_.clear();
    handler_.reset();
}

void BlockProtocol::print_summary(FILE* out, const char* link) const
{
    std::fprintf(out,
                 "%s: blocks: received=%llu accepted=%llu out_of_sequence=%llu dropped=%llu corrupted=%llu "
                 "duplicated=%llu stale_acks=%llu invalid_bytes=%llu acks_sent=%llu data_sent=%llu\n",
                 link, static_cast<unsigned long long>(counts_.received),
                 static_cast<unsigned long long>(counts_.accepted),
                 static_cast<unsigned long long>(counts_.out_of_sequence),
                 static_cast<unsigned long long>(counts_.dropped), static_cast<unsigned long long>(counts_.corrupted),
                 static_cast<unsigned long long>(counts_.duplicated),
                 static_cast<unsigned long long>(counts_.stale_acks),
                 static_cast<unsigned long long>(counts_.invalid_bytes),
                 static_cast<unsigned long long>(counts_.acks_sent),
                 static_cast<unsigned long long>(counts_.data_sent));
    handler_.print_summary(out, link);
}
