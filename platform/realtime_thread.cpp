#include "platform/realtime_thread.h"

#include <cerrno>
#include <cstring>
#include <sched.h>

bool thread_take_realtime(int priority, std::string* refused)
{
    struct sched_param param = {};
    param.sched_priority = priority;
    // The thread's own scheduling: on Linux the call takes the calling thread.
    if (::sched_setscheduler(0, SCHED_FIFO, &param) == 0)
        return true;
    *refused = std::strerror(errno);
    return false;
}
