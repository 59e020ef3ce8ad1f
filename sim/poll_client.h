// Something the simulator's loop serves: it adds descriptors to poll, gets
// the same entries back with their events, and is ticked about every 10 ms.
#pragma once

#include <poll.h>
#include <vector>

class PollClient {
public:
    virtual ~PollClient() = default;
    // Adds the descriptors to poll; on_poll gets the same entries back.
    virtual void collect_poll(std::vector<struct pollfd>* fds) = 0;
    virtual void on_poll(const std::vector<struct pollfd>& fds, double now) = 0;
    virtual void on_tick(double now) = 0;
};
