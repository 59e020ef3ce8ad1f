/*
 * Counts shutdown requests in a lock-free atomic, so a signal handler can add to it.
 */
#include "sim/shutdown_request.h"

#include <atomic>

namespace {

std::atomic<unsigned> requests{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted from a signal handler");

}  // namespace

void sim_request_shutdown()
{
    requests.fetch_add(1);
}

unsigned sim_shutdown_requests()
{
    return requests.load();
}
