// The seam between the simulator's link protocol and the firmware it plays:
// the payload of every block accepted in sequence goes to the handler, which
// answers with zero or more reply messages (each sent in a block of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

using SimMessage = std::vector<uint8_t>;

class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    // The messages of one block, in order; replies are appended to *replies.
    virtual void on_payload(const uint8_t* payload, size_t length, double now, std::vector<SimMessage>* replies) = 0;
    // About every 10 ms while a host session runs: messages of the firmware's
    // own (reports, answers held back) are appended to *messages.
    virtual void on_tick(double now, std::vector<SimMessage>* messages) { (void)now; (void)messages; }
    // A fresh host session on the link (the host set the link up again).
    virtual void reset() {}
    // One summary line (or none) printed when the simulator stops.
    virtual void print_summary(FILE* out, const char* link) const { (void)out; (void)link; }
};

// Takes every message and answers none (until the firmware's message set runs here).
class SilentHandler : public MessageHandler {
public:
    void on_payload(const uint8_t*, size_t, double, std::vector<SimMessage>*) override {}
};
