// The four inboxes through which other threads hand work to the printer host
// thread, each a queue with its flag: a producer posts (push, then flag).
#pragma once

#include "host/host_inbox.h"

#include <string>

extern HostInbox<std::string> ui_command_queue;
extern HostInbox<std::string> serial_command_queue;
extern HostInbox<std::string> highest_priority_command_queue;
extern HostInbox<int> fan_speed_queue;
