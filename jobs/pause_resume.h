// Pause, resume and cancel of the print running from a file, and the
// filament change (M600). Every step is a batch of ordinary G-code lines
// handed to the dispatcher, so each move, retraction, heater wait and homing
// goes through the module that owns it. The touch screen and the cloud
// client follow the steps through the listener table; the cloud client reads
// the paused flag from its own thread.
#pragma once

#include "host/module_numbers.h"
#include "platform/listener_slots.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class Printer;
class GCodeCommand;
class VirtualSD;

// Listener codes.
enum PauseResumeCode : int {
    PAUSE_CODE_PAUSE_ACCEPTED = 0,
    PAUSE_CODE_PAUSED = 1,
    PAUSE_CODE_RESUME_ACCEPTED = 2,
    PAUSE_CODE_RESUMED = 3,
    PAUSE_CODE_CANCEL_STARTED = 4,
    PAUSE_CODE_CANCELLED = 5,
    PAUSE_CODE_FILAMENT_CHANGE = 6,
};

class PauseResume {
public:
    static constexpr int MODULE_NUMBER = MODULE_PAUSE_RESUME;
    static constexpr int LISTENER_SLOTS = ListenerSlots<void(int)>::SLOTS;
    using Listener = ListenerSlots<void(int)>::Listener;
    // Starts the buzzer's repeating alarm (pattern, ticks, repeats).
    using Alarm = std::function<void(int, int, int)>;

    PauseResume(Printer& printer, const std::string& section);
    PauseResume(const PauseResume&) = delete;
    PauseResume& operator=(const PauseResume&) = delete;

    // Any thread (single byte written on the host thread).
    bool is_paused() const { return print_paused.load(); }
    bool ui_flag() const { return ui_flag_.load(); }
    void set_ui_flag(bool value) { ui_flag_.store(value); }

    // Start-up only (no lock): 0, or -1 when all 16 slots are taken.
    static int register_callback(Listener listener);
    // Empties the listener table (for a host built again, as tests do).
    static void clear_callbacks();

    // Seam for tests: where the M600 alarm goes (the buzzer otherwise).
    void set_alarm(Alarm alarm) { alarm_ = std::move(alarm); }

    double recover_velocity() const { return recover_velocity_; }
    bool file_print_held() const { return file_print_held_; }
    bool source_hold_active() const { return source_hold_active_; }
    bool filament_change_active() const { return filament_change_active_; }
    double filament_unload_length() const { return filament_unload_length_; }
    double filament_reheat_temp() const { return filament_reheat_temp_; }

    // A new print starts: the pause of an earlier one, and the position it
    // saved, no longer apply.
    void forget_pause();

    void cmd_PAUSE(GCodeCommand& command);
    void cmd_RESUME(GCodeCommand& command);
    void cmd_CLEAR_PAUSE(GCodeCommand& command);
    void cmd_CANCEL_PRINT(GCodeCommand& command);
    void cmd_M600(GCodeCommand& command);
    void cmd_STOP_RESUME(GCodeCommand& command);
    void cmd_STOP_PRINT(GCodeCommand& command);

private:
    void handle_connect();
    void pause_source();
    void resume_source();
    bool file_print_active() const;
    // No print has started since the printer started or its file was
    // unloaded: the statistics are in standby, no file print is starting
    // and none is held.
    bool no_print_started() const;
    // That, or no file print is held and the statistics hold a print that
    // has ended (complete, cancelled, in error): there is nothing to pause.
    bool no_print() const;
    // The statistics' state, standby without statistics.
    int stats_state() const;
    void run_batch(const std::vector<std::string>& lines);
    void wait_for_moves();
    static void notify(int code);

    Printer& printer_;
    double recover_velocity_ = 50.0;
    VirtualSD* virtual_sd_ = nullptr;
    std::atomic<bool> print_paused{false};
    bool file_print_held_ = false;
    bool source_hold_active_ = false;
    std::atomic<bool> ui_flag_{false};
    bool filament_change_active_ = false;
    // The statistics' state when the pause marked them, for a pause of no
    // file print: its resume returns them there.
    int state_before_pause_ = 0;
    double filament_unload_length_ = 0.0;
    double filament_reheat_temp_ = 0.0;
    Alarm alarm_;
};

