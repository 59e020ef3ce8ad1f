/*
 * Asks for real-time scheduling for the calling thread and logs the outcome through process-wide
 * flags.
 */
#include "mcu/link/link_thread_priority.h"

#include "platform/log.h"
#include "platform/realtime_thread.h"

#include <atomic>
#include <string>

void link_thread_take_realtime()
{
    static std::atomic<bool> told_granted{false};
    static std::atomic<bool> told_refused{false};
    std::string refused;
    if (thread_take_realtime(LINK_REALTIME_PRIORITY, &refused)) {
        // exchange returns the earlier value, so of several threads arriving together just one
        // logs. Grant and refusal have separate flags.
        if (!told_granted.exchange(true))
            LOG_INFO("mcu", "the MCU link's threads run at real-time priority %d\n", LINK_REALTIME_PRIORITY);
        return;
    }
    if (!told_refused.exchange(true))
        LOG_WARN("mcu",
                 "the MCU link's threads may not run at real-time priority (%s): on a crowded machine they can "
                 "wait for a processor\n",
                 refused.c_str());
}
