/*
 * Hands G-code lines and fan values from the interface to the printer host's queues. Ordinary
 * lines go to ui_command_queue; urgent ones and the acceleration limit go to
 * highest_priority_command_queue. Where two lines belong together, the first is added with
 * push_back and the second with post, which also wakes the host. The last stored line and the
 * acceleration source each have their own mutex, while the calibration flag is reached through an
 * atomic pointer.
 */
#include "ui/ui_printer_api.h"

#include "host/command_queues.h"
#include "host/printer.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

UiPrinterApi ui_printer_api;

namespace {

std::mutex last_command_mutex;
std::string last_command;

std::mutex max_accel_mutex;
std::function<double()> max_accel_source;
std::atomic<std::atomic<bool>*> shaper_calibrated_flag{nullptr};

const char* const WAKE_UP_LINE = "wake up thread";

std::string checked_line(const char* line)
{
    // Building a std::string from null is undefined, so the check comes first; callers run it
    // before they store or queue anything.
    if (line == nullptr)
        throw std::logic_error("null G-code line");
    return line;
}

void store_last_command(const std::string& line)
{
    std::lock_guard<std::mutex> lock(last_command_mutex);
    last_command = line;
}

} // namespace

void ui_api_register_gcode_slots(UiPrinterApi& api)
{
    api.store_and_send_gcode = ui_api_store_and_send_gcode;
    api.store_gcode_and_wake = ui_api_store_gcode_and_wake;
    api.send_gcode = ui_api_send_gcode;
    api.send_gcode_urgent = ui_api_send_gcode_urgent;
    api.clear_gcode_queue = ui_api_clear_gcode_queue;
    api.nop_a = ui_api_nop_a;
    api.nop_b = ui_api_nop_b;
    api.nop_c = ui_api_nop_c;
    api.queue_gcode = ui_api_queue_gcode;
    api.set_fan_percent = ui_api_set_fan_percent;
    api.save_z_offset = ui_api_save_z_offset;
    api.apply_max_accel = ui_api_apply_max_accel;
}

void ui_api_queue_gcode(const char* line)
{
    std::string text = checked_line(line);
    ui_command_queue.post(std::move(text));
}

void ui_api_send_gcode(const char* line)
{
    ui_api_queue_gcode(line);
}

void ui_api_send_gcode_urgent(const char* line)
{
    std::string text = checked_line(line);
    highest_priority_command_queue.post(std::move(text));
}

void ui_api_store_and_send_gcode(const char* line)
{
    std::string text = checked_line(line);
    store_last_command(text);
    ui_command_queue.push_back(WAKE_UP_LINE);
    ui_command_queue.post(text);
}

void ui_api_store_gcode_and_wake(const char* line)
{
    std::string text = checked_line(line);
    store_last_command(text);
    // Only the marker is queued; the text itself stays in last_command, where ui_api_last_command
    // reads it.
    ui_command_queue.post(WAKE_UP_LINE);
}

void ui_api_clear_gcode_queue()
{
    ui_command_queue.clear();
}

void ui_api_nop_a() {}
void ui_api_nop_b() {}
void ui_api_nop_c() {}

void ui_api_set_fan_percent(const int* percent)
{
    fan_speed_queue.post(*percent);
}

void ui_api_save_z_offset(const double* value)
{
    char line[256];
    // The sign is flipped: an offset of 0.15 is sent as "M8233 S-0.15 P0".
    std::snprintf(line, sizeof line, "M8233 S%.2f P0", -*value);
    // Both lines before the one wake-up: the host runs the pair in one pass.
    ui_command_queue.push_back(line);
    ui_command_queue.post("M8800");
}

void ui_api_set_max_accel_source(std::function<double()> source)
{
    std::lock_guard<std::mutex> lock(max_accel_mutex);
    max_accel_source = std::move(source);
}

void ui_api_apply_max_accel()
{
    // The source is copied under the lock but called after its release, so a slow source holds up
    // nobody and one that sets a new source cannot deadlock.
    std::function<double()> source;
    {
        std::lock_guard<std::mutex> lock(max_accel_mutex);
        source = max_accel_source;
    }
    if (!source)
        return;
    double accel = source();
    // Written as a negation so that NaN is rejected too. The upper bound stops infinity and keeps
    // the text short: 1e9 gives "M204 S1000000000.00", well within 64 bytes.
    if (!(accel > 0.0) || accel > 1e9)
        return;  // no tool head, or none published yet
    char line[64];
    std::snprintf(line, sizeof line, "M204 S%.2f", accel);
    highest_priority_command_queue.post(line);
}

void ui_api_set_shaper_calibrated_flag(std::atomic<bool>* flag)
{
    shaper_calibrated_flag.store(flag);
}

void ui_api_release_shaper_calibrated_flag(std::atomic<bool>* flag)
{
    // The pointer is cleared only while it still equals flag, so an owner that goes late does not
    // remove the flag its successor has already named.
    shaper_calibrated_flag.compare_exchange_strong(flag, nullptr);
}

bool ui_api_shaper_calibrated()
{
    std::atomic<bool>* flag = shaper_calibrated_flag.load();
    return flag != nullptr && flag->load();
}

void ui_api_set_shaper_calibrated(bool value)
{
    if (std::atomic<bool>* flag = shaper_calibrated_flag.load())
        flag->store(value);
}

std::string ui_api_last_command()
{
    std::lock_guard<std::mutex> lock(last_command_mutex);
    return last_command;
}
