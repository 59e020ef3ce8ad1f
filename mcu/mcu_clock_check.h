// The clock check of every MCU while no tool head carries it: about once a
// second, so that an MCU that stops answering shuts the printer down even on
// a host built without motion. Once a tool head exists its own periodic check
// takes over and this timer goes to sleep.
#pragma once

class Printer;

void start_mcu_clock_check(Printer& printer);
