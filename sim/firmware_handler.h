// The firmware's message layer in the simulator: every message the host sends
// is decoded with the host's own message dictionary into its name and
// parameters (and written to the trace), and the queries the host waits on
// are answered with replies encoded by the same dictionary:
//   "12"  -> "70 1=0 2=<clock>"              (clock synchronisation's first query)
//   "40"  -> "71 1=<clock>"                  (clock query)
//   "59"  -> "72 1=<configured> 2=<checksum> 3=0 4=0"   (configuration query)
// "18 1=<count>" starts a configuration and "02 1=<checksum>" ends it; from
// then on the firmware holds a configuration (kept over host reconnects, as
// the firmware keeps running). The clock counts from the simulator's start at
// the link's clock frequency; replies carry its low 32 bits.
#pragma once

#include "mcu/message_dictionary.h"
#include "sim/message_handler.h"
#include "sim/message_trace.h"

class FirmwareHandler : public MessageHandler {
public:
    // `link` names the link in the trace; `trace` may be null (no trace) and
    // must outlive the handler. The clock counts from `start_time`.
    FirmwareHandler(const char* link, double clock_freq, double start_time, MessageTrace* trace);

    void on_payload(const uint8_t* payload, size_t length, double now, std::vector<SimMessage>* replies) override;
    void print_summary(FILE* out, const char* link) const override;

    uint64_t messages() const { return messages_; }
    uint64_t undecodable() const { return dictionary_.rejected_message_count(); }
    bool configured() const { return configured_; }

private:
    void answer(const ParseResult& message, double now, std::vector<SimMessage>* replies);
    void reply(const std::string& text, std::vector<SimMessage>* replies);
    uint32_t clock_at(double now) const;

    MessageDictionary dictionary_;
    const char* link_;
    double clock_freq_;
    double start_time_;
    MessageTrace* trace_;
    bool configured_ = false;
    uint32_t checksum_ = 0;
    uint64_t messages_ = 0;
    uint64_t replies_ = 0;
};
