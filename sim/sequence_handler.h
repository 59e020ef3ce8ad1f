// A handler for link tests: every message is three integers (id, counter,
// reply wanted). It checks that the counters arrive complete and in order and,
// when asked, answers (id, counter, 1 while every message so far arrived in
// order, else 0).
#pragma once

#include "sim/message_handler.h"

class SequenceHandler : public MessageHandler {
public:
    void on_payload(const uint8_t* payload, size_t length, double now, std::vector<SimMessage>* replies) override;
    void reset() override;
    void print_summary(FILE* out, const char* link) const override;

    uint64_t messages() const { return messages_; }
    uint64_t out_of_order() const { return out_of_order_; }

private:
    uint64_t expected_ = 0;
    uint64_t messages_ = 0;
    uint64_t out_of_order_ = 0;
    uint64_t malformed_ = 0;
    uint64_t replies_ = 0;
};
