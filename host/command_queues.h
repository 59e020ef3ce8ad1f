// The four queues through which other threads hand work to the printer host
// thread. A producer pushes first, then sets the matching Printer flag.
#pragma once

#include "host/safe_queue.h"

#include <string>

extern SafeQueue<std::string> ui_command_queue;
extern SafeQueue<std::string> serial_command_queue;
extern SafeQueue<std::string> highest_priority_command_queue;
extern SafeQueue<int> fan_speed_queue;
