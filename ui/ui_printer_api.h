// The table of functions through which the touch screen (and the cloud client
// through it) reaches the printer host. The slots here hand G-code text and
// fan speeds over to the host thread; none of them waits for the host.
#pragma once

#include <atomic>
#include <functional>
#include <string>

struct UiPrinterApi {
    void (*store_and_send_gcode)(const char* line) = nullptr;  // slot 0
    void (*store_gcode_and_wake)(const char* line) = nullptr;  // slot 1
    void (*send_gcode)(const char* line) = nullptr;            // slot 2
    void (*send_gcode_urgent)(const char* line) = nullptr;     // slot 3
    void (*clear_gcode_queue)() = nullptr;                      // slot 11
    void (*nop_a)() = nullptr;                                  // slot 13
    void (*nop_b)() = nullptr;                                  // slot 16
    void (*nop_c)() = nullptr;                                  // slot 19
    void (*queue_gcode)(const char* line) = nullptr;            // slot 21
    void (*set_fan_percent)(const int* percent) = nullptr;      // slot 22
};

extern UiPrinterApi ui_printer_api;

// Fills the table once; called by the process entry before any screen exists.
void register_ui_callbacks();

void ui_api_store_and_send_gcode(const char* line);
void ui_api_store_gcode_and_wake(const char* line);
void ui_api_send_gcode(const char* line);
void ui_api_send_gcode_urgent(const char* line);
void ui_api_clear_gcode_queue();
void ui_api_nop_a();
void ui_api_nop_b();
void ui_api_nop_c();
void ui_api_queue_gcode(const char* line);
void ui_api_set_fan_percent(const int* percent);

// Re-applies the tool head's acceleration limit before a print: queues
// "M204 S%.2f" with the current max_accel on the highest-priority queue, which
// clearing the UI queue leaves alone. Without a source of the value, or when
// it gives no positive value (no tool head yet), nothing is queued.
void ui_api_apply_max_accel();
// The process entry names where the current max_accel is read from; the
// function runs on the caller's thread and must be thread-safe.
void ui_api_set_max_accel_source(std::function<double()> source);

// The resonance tester's "calibrated" flag, which the vibration pages read
// and clear: the tester names its flag while it lives (null: none). Any
// thread; without a flag the getter answers false and the setter does nothing.
void ui_api_set_shaper_calibrated_flag(std::atomic<bool>* flag);
// Forgets the flag when it is the one named (its owner goes).
void ui_api_release_shaper_calibrated_flag(std::atomic<bool>* flag);
bool ui_api_shaper_calibrated();
void ui_api_set_shaper_calibrated(bool value);

// The line slot 0 or slot 1 stored last.
std::string ui_api_last_command();
