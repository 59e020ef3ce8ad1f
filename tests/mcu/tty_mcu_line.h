// The MCU's end of a USB serial line for link tests: the simulator's
// pseudo-terminal end, published under the test's device root as
// /dev/ttyACM0, driven from the test's own thread.
#pragma once

#include "sim/tty_end.h"

#include <cstdint>
#include <string>
#include <vector>

class TtyMcuLine {
public:
    TtyMcuLine();
    bool published() const { return published_; }
    const std::string& error() const { return error_; }

    // The payloads of the blocks the host wrote, one after the other, waiting
    // up to `timeout` seconds until they hold at least `count` bytes (a
    // failure guard, not a timing check). Bytes that are no block are skipped.
    std::vector<uint8_t> read_host_payloads(size_t count, double timeout);
    // Writes bytes to the host, returning once the line has taken them.
    void write(const std::vector<uint8_t>& bytes);

private:
    class Collector : public ByteConsumer {
    public:
        size_t consume(LinkEnd&, const uint8_t* bytes, size_t length, double) override
        {
            received.insert(received.end(), bytes, bytes + length);
            return length;
        }
        std::vector<uint8_t> received;
    };
    void pump(int timeout_ms);

    TtyEnd end_{"ttyACM0"};
    Collector collector_;
    bool published_ = false;
    int resync_ = 0;
    std::string error_;
};

// A received block as the link queue hands it to the puller: the payload
// framed with the given sequence.
std::vector<uint8_t> frame_payload(const std::vector<uint8_t>& payload, uint64_t sequence);
