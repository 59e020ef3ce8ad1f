/*
 * Plays the MCU on a pseudo-terminal for link tests: bytes the host writes pile up in the
 * collector while pump() runs, and read_host_payloads() cuts them into blocks and keeps only the
 * payloads. The line is polled only inside these calls. An unfinished block and the
 * resynchronisation state stay in the object between reads, so one block may arrive across several
 * calls.
 */
#include "tests/mcu/tty_mcu_line.h"

#include "mcu/link/block_frame.h"
#include "platform/clock.h"

#include <poll.h>

TtyMcuLine::TtyMcuLine()
{
    published_ = end_.open(&error_);
    end_.set_consumer(&collector_);
}

void TtyMcuLine::pump(int timeout_ms)
{
    std::vector<struct pollfd> fds;
    end_.collect_poll(&fds);
    if (::poll(fds.data(), fds.size(), timeout_ms) > 0)
        end_.on_poll(fds, monotonic_seconds());
}

std::vector<uint8_t> TtyMcuLine::read_host_payloads(size_t count, double timeout)
{
    const double end = monotonic_seconds() + timeout;
    std::vector<uint8_t> payloads;
    for (;;) {
        std::vector<uint8_t>& bytes = collector_.received;
        for (;;) {
            // A positive length is a whole block, a negative one the bytes to drop, and 0 means
            // wait for more.
            int length = linkmsg_check_block(&resync_, bytes.data(), bytes.size());
            if (length == 0)
                break;
            if (length > 0)
                payloads.insert(payloads.end(), bytes.begin() + BLOCK_HEADER,
                                bytes.begin() + length - static_cast<long>(BLOCK_TRAILER));
            bytes.erase(bytes.begin(), bytes.begin() + (length > 0 ? length : -length));
        }
        // Tested after the buffer is drained, so even a zero timeout returns the blocks already
        // received.
        if (payloads.size() >= count || monotonic_seconds() >= end)
            return payloads;
        pump(10);
    }
}

void TtyMcuLine::write(const std::vector<uint8_t>& bytes)
{
    // The line takes the bytes at its next frame (a failure guard bounds the wait).
    const size_t idle_room = end_.send_room();
    end_.send(bytes.data(), bytes.size());
    const double give_up = monotonic_seconds() + 10.0;
    while (end_.send_room() < idle_room && monotonic_seconds() < give_up)
        pump(10);
}

std::vector<uint8_t> frame_payload(const std::vector<uint8_t>& payload, uint64_t sequence)
{
    std::vector<uint8_t> block(payload.size() + BLOCK_HEADER + BLOCK_TRAILER);
    std::copy(payload.begin(), payload.end(), block.begin() + BLOCK_HEADER);
    block.resize(frame_block(block.data(), payload.size(), sequence));
    return block;
}
