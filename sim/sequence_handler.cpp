/*
 * Reads each payload as a run of three-integer messages and compares their counters with the one
 * expected next. The counts kept between payloads decide the status in a reply, so one fault turns
 * it to 0 until reset starts the check again at counter 0.
 */
#include "sim/sequence_handler.h"

#include "mcu/link/wire_codec.h"

void SequenceHandler::on_payload(const uint8_t* payload, size_t length, double, std::vector<SimMessage>* replies)
{
    size_t pos = 0;
    while (pos < length) {
        int32_t id = 0;
        int32_t counter = 0;
        int32_t want_reply = 0;
        if (!wire_get_int(payload, length, &pos, &id) || !wire_get_int(payload, length, &pos, &counter)
            || !wire_get_int(payload, length, &pos, &want_reply)) {
            // A cut-off message ends the payload, but messages before it stay counted and their
            // replies stay in the list.
            ++malformed_;
            return;
        }
        uint64_t received = static_cast<uint32_t>(counter);
        if (received != expected_)
            ++out_of_order_;
        // Expecting on from the received counter makes a gap count once: 0, 1, 3, 4 gives one
        // error, not two.
        expected_ = received + 1;
        ++messages_;
        if (want_reply != 0) {
            SimMessage reply(WIRE_MESSAGE_MAX);
            size_t out = 0;
            int32_t status = out_of_order_ == 0 && malformed_ == 0 ? 1 : 0;
            wire_put_int(reply.data(), reply.size(), &out, id);
            wire_put_int(reply.data(), reply.size(), &out, counter);
            wire_put_int(reply.data(), reply.size(), &out, status);
            reply.resize(out);
            replies->push_back(reply);
            ++replies_;
        }
    }
}

void SequenceHandler::reset()
{
    expected_ = 0;
    messages_ = 0;
    out_of_order_ = 0;
    malformed_ = 0;
    replies_ = 0;
}

void SequenceHandler::print_summary(FILE* out, const char* link) const
{
    std::fprintf(out, "%s: sequence: messages=%llu out_of_order=%llu malformed=%llu replies=%llu\n", link,
                 static_cast<unsigned long long>(messages_), static_cast<unsigned long long>(out_of_order_),
                 static_cast<unsigned long long>(malformed_), static_cast<unsigned long long>(replies_));
}
