// The module "stepper_enable": for every stepper, whether its driver is
// switched on, and the enable output that switches it. A stepper is switched
// on at the start of its first move (and of its first move after each switch
// off), and all are switched off by M18, M84 and a restart request, which
// also tells the kinematics (event "stepper_enable:motor_off") that the axes
// lost their position.
//
// Steppers that name the same enable pin share one output and one counter of
// enabled users: the pin goes low only when its last enabled user is
// switched off, so switching one stepper off never cuts a driver that
// another stepper is still moving through.
//
// Host thread only, except is_enabled / is_stepper_enabled, which other
// threads may read (the map is fixed once configured, the flag is atomic).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DSP_gpio;
class DSP_motor;
class GCodeCommand;
class Printer;

// The enable output of one pin and the number of enabled steppers on it.
struct EnablePinCounter {
    // Without an output the count starts high, so it never reaches 0 and
    // never asks for a level.
    static constexpr int NO_PIN_COUNT = 9999;

    DSP_gpio* output = nullptr;  // none for a stepper without an enable pin
    int count = NO_PIN_COUNT;
    bool dedicated = false;      // made for a configured enable pin
};

class EnableTracking {
public:
    using StateCallback = std::function<void(double print_time, bool enabled)>;

    // The counter is the stepper's own (no pin) or the one of its enable
    // pin, shared with the other steppers on that pin; it outlives the tracker.
    EnableTracking(DSP_motor& stepper, EnablePinCounter& counter);
    EnableTracking(const EnableTracking&) = delete;
    EnableTracking& operator=(const EnableTracking&) = delete;

    void enable(double print_time);
    void disable(double print_time);
    bool is_enabled() const { return enabled_.load(); }
    // Whether the stepper has an enable pin (else its driver must be the switch).
    bool owns_enable_pin() const { return counter_.dedicated; }
    void on_change(StateCallback callback) { callbacks_.push_back(std::move(callback)); }

    DSP_motor& stepper() const { return stepper_; }
    const EnablePinCounter& pin_counter() const { return counter_; }

private:
    void enable_at_next_move();

    DSP_motor& stepper_;
    EnablePinCounter& counter_;
    std::vector<StateCallback> callbacks_;
    std::atomic<bool> enabled_{false};
};

class PrinterStepperEnable {
public:
    static constexpr int MODULE_NUMBER = 14;

    PrinterStepperEnable(Printer& printer, const std::string& section_name);
    ~PrinterStepperEnable();
    PrinterStepperEnable(const PrinterStepperEnable&) = delete;
    PrinterStepperEnable& operator=(const PrinterStepperEnable&) = delete;

    // The pin text is the section's "enable_pin" (empty: none). A pin named
    // by an earlier stepper shares that stepper's output and counter. A
    // second stepper of the same name replaces the first in the map.
    void add_stepper(DSP_motor& stepper, const std::string& enable_pin_text);
    EnableTracking* tracking_for(const std::string& name) const;
    bool is_stepper_enabled(const std::string& name) const;
    std::vector<std::string> get_steppers() const;

    void all_off();
    void set_one(const std::string& name, bool enable);
    void cmd_M18(GCodeCommand& command);
    void cmd_SET_STEPPER_ENABLE(GCodeCommand& command);
    void handle_request_restart(double print_time);

    const std::string& section_name() const { return section_name_; }

private:
    EnablePinCounter& counter_for_pin(const std::string& section, const std::string& enable_pin_text);

    Printer& printer_;
    std::string section_name_;
    std::map<std::string, EnableTracking*> trackers_;
    // Every tracker and counter ever made (a replaced tracker stays hooked to its stepper).
    std::vector<std::unique_ptr<EnableTracking>> all_trackers_;
    std::vector<std::unique_ptr<EnablePinCounter>> counters_;
    std::vector<std::unique_ptr<DSP_gpio>> outputs_;
    std::map<std::string, EnablePinCounter*> pin_counters_;  // by "chip:pin"
};

// The printer's stepper-enable module, made and registered on first use.
PrinterStepperEnable& stepper_enable_module(Printer& printer);
