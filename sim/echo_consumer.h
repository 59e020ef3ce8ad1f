// Raw echo: every byte received goes straight back (transport tests). On a
// link of whole chunks only whole chunks, ending with the sync byte 0x7E, are
// echoed; the rest waits for room.
#pragma once

#include "sim/link_end.h"

class EchoConsumer : public ByteConsumer {
public:
    size_t consume(LinkEnd& link, const uint8_t* bytes, size_t length, double now) override;
    uint64_t echoed() const { return echoed_; }

private:
    uint64_t echoed_ = 0;
};
