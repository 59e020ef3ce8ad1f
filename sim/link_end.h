// The firmware's end of one link (the ring pages or a serial line), as the
// simulator's upper layers see it: received bytes go to a consumer, whole
// chunks (one or more whole blocks) are sent when the link has room.
#pragma once

#include "platform/clock.h"
#include "sim/poll_client.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class LinkEnd;

// Takes received bytes. Returns how many it consumed; bytes not consumed stay
// on the link and are offered again with what follows.
class ByteConsumer {
public:
    virtual ~ByteConsumer() = default;
    virtual size_t consume(LinkEnd& link, const uint8_t* bytes, size_t length, double now) = 0;
    // Called on every tick of the simulator's loop (about every 10 ms).
    virtual void tick(LinkEnd& link, double now) { (void)link; (void)now; }
    // The host set the link up afresh: forget the previous session.
    virtual void reset() {}
    // The host opened the serial line afresh (a printer restart). A USB MCU
    // lives on and keeps its session; only its faults may take note.
    virtual void host_opened(LinkEnd&, double) {}
};

class LinkEnd : public PollClient {
public:
    virtual const char* name() const = 0;
    // Queues a whole chunk; it is written, never split, when the link has room.
    virtual void send(const uint8_t* bytes, size_t length) = 0;
    // Bytes that may still be queued without holding more than the link can take.
    virtual size_t send_room() const = 0;
    // True when the link carries whole chunks only (the ring pages).
    virtual bool whole_chunks() const = 0;

    void set_consumer(ByteConsumer* consumer) { consumer_ = consumer; }

protected:
    // The time to hand bytes just read on with. The firmware runs a command
    // when it reads it, which may be well after the loop took the time of
    // this client's turn: the host may have written the bytes in between,
    // and a command must never seem to arrive before it was sent.
    static double time_read(double turn) { return std::max(turn, monotonic_seconds()); }

    ByteConsumer* consumer_ = nullptr;
};
