/*
 * Sends received bytes back, taking no more than the link has room for.
 */
#include "sim/echo_consumer.h"

#include <algorithm>

size_t EchoConsumer::consume(LinkEnd& link, const uint8_t* bytes, size_t length, double)
{
    size_t take = std::min(length, link.send_room());
    // Cuts back to the last 0x7E; without one, nothing is taken.
    if (link.whole_chunks()) {
        while (take > 0 && bytes[take - 1] != 0x7E)
            --take;
    }
    if (take > 0)
        link.send(bytes, take);
    echoed_ += take;
    return take;
}
