// A clock reply ("71") as the link hands it to clock synchronisation: the
// clock's low 32 bits, and the send and receive times of its exchange.
#pragma once

#include "mcu/parse_result.h"

#include <cstdint>

inline ParseResult reply_71(uint64_t clock, double sent_time, double receive_time)
{
    ParseResult reply;
    reply.name = "71";
    reply.int_params = {{"1", static_cast<int32_t>(static_cast<uint32_t>(clock))}};
    reply.sent_time = sent_time;
    reply.receive_time = receive_time;
    return reply;
}
