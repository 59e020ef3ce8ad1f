// A clock reply ("71") as the link hands it to clock synchronisation: the
// clock's low 32 bits, and the send and receive times of its exchange; and
// the nominal clock rates of the main MCU and of a USB-attached MCU.
#pragma once

#include "mcu/parse_result.h"

#include <cstdint>

inline constexpr double DSP_FREQ = 200000000.0;
inline constexpr double USB_FREQ = 84000000.0;

inline ParseResult reply_71(uint64_t clock, double sent_time, double receive_time)
{
    ParseResult reply;
    reply.name = "71";
    reply.int_params = {{"1", static_cast<int32_t>(static_cast<uint32_t>(clock))}};
    reply.sent_time = sent_time;
    reply.receive_time = receive_time;
    return reply;
}
