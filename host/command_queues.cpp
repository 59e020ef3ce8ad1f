#include "host/command_queues.h"

SafeQueue<std::string> ui_command_queue;
SafeQueue<std::string> serial_command_queue;
SafeQueue<std::string> highest_priority_command_queue;
SafeQueue<int> fan_speed_queue;
