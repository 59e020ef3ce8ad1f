// The steps of the process entry, each a function of its own.
#pragma once

#include <cstdint>
#include <vector>

// "random:<value>;" and "586 fdm start" on standard output.
void print_start_banner();
// The thread pool, the log facility and the connectivity services, in order.
void start_platform_services();
// What the user's store keeps across restarts: the temporary files of saves
// a kill cut short are removed from "/user", and the print history is loaded.
void restore_user_files();
// Body of the buzzer thread: one beep step every 10 ms, for ever.
void* buzzer_thread_main(void* unused);
// Milliseconds since the first call (the interface library's tick).
uint32_t lvgl_tick_ms();
// The 21 boot-animation files; an unreadable one leaves an empty entry.
std::vector<std::vector<uint8_t>> load_boot_frames();
// Shows the frames 100 ms apart; stops at the first frame that does not decode.
// Returns the number of frames shown.
int show_boot_animation(const std::vector<std::vector<uint8_t>>& frames);
// The tool head's max_accel as the host thread last published it; 0 before
// there is one. The call table re-applies it before each print.
double published_max_accel();
// Local runs only: the operator channel and its status fields.
void start_operator_channel();
// The interface loop; never returns.
[[noreturn]] void run_ui_loop();
