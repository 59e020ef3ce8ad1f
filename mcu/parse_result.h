// A message received from the MCU, decoded by the message dictionary and
// handed to the response handler registered for its name and object id.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct ParseResult {
    std::string name;           // first word of the message's format ("71"); empty when nothing decoded
    double sent_time = 0.0;     // monotonic_seconds of the block's transmission (set by the link)
    double receive_time = 0.0;  // monotonic_seconds of its arrival (set by the link)
    // Integer parameters under their format names ("id", "2", "tick"). An
    // unsigned value of 2^31 or more reads as negative; take it as uint32_t.
    std::map<std::string, int32_t> int_params;
    // Byte-string parameters, raw bytes.
    std::map<std::string, std::string> string_params;
};
