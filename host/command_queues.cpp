/*
 * Defines the one instance of each inbox that all threads share.
 */
#include "host/command_queues.h"

HostInbox<std::string> ui_command_queue;
HostInbox<std::string> serial_command_queue;
HostInbox<std::string> highest_priority_command_queue;
HostInbox<int> fan_speed_queue;
