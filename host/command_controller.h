// Runs on the printer host thread what other threads queued for it: G-code
// lines from the touch screen, the serial console and urgent screen actions,
// and part-fan speeds. Each queue has a reactor timer that the host loop wakes
// when the queue's Printer flag is set.
#pragma once

#include <string>

class Printer;
struct ReactorTimer;

class CommandController {
public:
    CommandController(Printer& printer, const std::string& section);

    double ui_command_handler(double eventtime);
    double serial_command_handler(double eventtime);
    double highest_priority_cmd_handler(double eventtime);
    double fan_cmd_handler(double eventtime);

    // Host loop: wakes the timer of every queue whose flag is set.
    void wake_flagged_timers();

    ReactorTimer* ui_timer = nullptr;
    ReactorTimer* serial_timer = nullptr;
    ReactorTimer* priority_timer = nullptr;
    ReactorTimer* fan_timer = nullptr;

private:
    Printer& printer_;
};
