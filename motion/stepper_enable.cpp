/*
 * Switches stepper drivers on and off at given print times, with several steppers able to share
 * one enable pin. Adding a stepper resolves its pin to a counter and binds a tracker to it; the
 * tracker turns state changes into counts, and the counts into level changes on the output.
 * Switching on normally comes from the motor's next-steps hook, switching off from the commands
 * and the restart event. The command paths take their print time from the tool head between two
 * dwells, so a tool head must exist before they run.
 */
#include "motion/stepper_enable.h"

#include "host/config_error.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_gpio.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/pin_registry.h"

EnableTracking::EnableTracking(DSP_motor& stepper, EnablePinCounter& counter)
    : stepper_(stepper), counter_(counter)
{
    // Only a stepper with an enable output switches itself on at its first
    // move; one without is switched on at its first move after a switch off.
    if (counter_.output != nullptr)
        enable_at_next_move();
}

void EnableTracking::enable_at_next_move()
{
    // The hook captures this, so the tracker must keep its address while the motor can call it.
    // PrinterStepperEnable therefore holds trackers by unique_ptr and keeps replaced ones.
    stepper_.on_next_steps([this](double print_time) { enable(print_time); });
}

void EnableTracking::enable(double print_time)
{
    // A tracker counts at most once in the shared counter; a repeated enable would otherwise need
    // two disables before the pin could go low.
    if (enabled_.load())
        return;
    // Callbacks run before the flag and the count change, so is_enabled still gives the old state
    // inside them.
    for (const StateCallback& callback : callbacks_)
        callback(print_time, true);
    // With two steppers on one pin, the first sees count 0 and queues the high level, and the
    // second sees 1 and only raises the count to 2.
    if (counter_.count == 0 && counter_.output != nullptr)
        counter_.output->queue_level(true, print_time);
    ++counter_.count;
    enabled_.store(true);
}

void EnableTracking::disable(double print_time)
{
    // A stepper that is already off must not lower the count, or the shared pin would drop under
    // another enabled stepper.
    if (!enabled_.load())
        return;
    for (const StateCallback& callback : callbacks_)
        callback(print_time, false);
    // Lowered before the test, the reverse of enable: going from 2 to 1 leaves the pin alone,
    // going from 1 to 0 queues the low level.
    --counter_.count;
    if (counter_.count == 0 && counter_.output != nullptr)
        counter_.output->queue_level(false, print_time);
    enabled_.store(false);
    enable_at_next_move();
}

PrinterStepperEnable::PrinterStepperEnable(Printer& printer, const std::string& section_name)
    : printer_(printer), section_name_(section_name)
{
    printer_.on_event_time(event_key("gcode:request_restart", MODULE_NUMBER),
                           [this](double print_time) { handle_request_restart(print_time); });
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode != nullptr) {
        gcode->register_command("M18", [this](GCodeCommand& command) { cmd_M18(command); });
        gcode->register_command("M84", [this](GCodeCommand& command) { cmd_M18(command); });
        gcode->register_command("SET_STEPPER_ENABLE",
                                [this](GCodeCommand& command) { cmd_SET_STEPPER_ENABLE(command); });
    }
}

PrinterStepperEnable::~PrinterStepperEnable() = default;

EnablePinCounter& PrinterStepperEnable::counter_for_pin(const std::string& section,
                                                        const std::string& enable_pin_text)
{
    auto counter = std::make_unique<EnablePinCounter>();
    // A stepper without a pin gets a counter of its own that never enters pin_counters_, so two
    // such steppers never share one.
    if (enable_pin_text.empty()) {
        counters_.push_back(std::move(counter));
        return *counters_.back();
    }
    const PinParams& pin =
        find_pins(printer_)->resolve(enable_pin_text, true, false, "stepper_enable", section, "enable_pin");
    // The key comes from the resolved chip and pin, not from the configured text, so different
    // spellings of one pin still meet in one counter.
    const std::string key = pin.chip_name + ":" + pin.pin;
    auto shared = pin_counters_.find(key);
    if (shared != pin_counters_.end())
        return *shared->second;
    auto* output = static_cast<DSP_gpio*>(pin.chip->make_pin_object("digital_out", pin));
    if (output == nullptr)
        throw ConfigError(section, "enable_pin",
                          config_error_text(section, "enable_pin", "must be an output pin: " + enable_pin_text));
    // The output is owned here from now on; the counter only borrows the pointer.
    outputs_.emplace_back(output);
    output->set_max_hold(0.0);
    counter->output = output;
    // Replaces NO_PIN_COUNT: a real pin must start at 0, or the first enable would not drive it.
    counter->count = 0;
    counter->dedicated = true;
    counters_.push_back(std::move(counter));
    // The counter lives on the heap, so this pointer and the trackers' references stay valid when
    // the vector grows.
    pin_counters_[key] = counters_.back().get();
    return *counters_.back();
}

void PrinterStepperEnable::add_stepper(DSP_motor& stepper, const std::string& enable_pin_text)
{
    EnablePinCounter& counter = counter_for_pin(stepper.get_name(), enable_pin_text);
    all_trackers_.push_back(std::make_unique<EnableTracking>(stepper, counter));
    trackers_[stepper.get_name()] = all_trackers_.back().get();
}

EnableTracking* PrinterStepperEnable::tracking_for(const std::string& name) const
{
    auto found = trackers_.find(name);
    return found == trackers_.end() ? nullptr : found->second;
}

bool PrinterStepperEnable::is_stepper_enabled(const std::string& name) const
{
    EnableTracking* tracker = tracking_for(name);
    return tracker != nullptr && tracker->is_enabled();
}

std::vector<std::string> PrinterStepperEnable::get_steppers() const
{
    std::vector<std::string> names;
    for (const auto& entry : trackers_)
        names.push_back(entry.first);
    return names;
}

void PrinterStepperEnable::all_off()
{
    // The dwell comes first so that the switch-off time lies after the moves already queued plus a
    // pause. All trackers and the event use that one time.
    ToolHeadInterface* toolhead = printer_.toolhead();
    toolhead->dwell(0.1);
    double print_time = toolhead->queued_end_time();
    for (const auto& entry : trackers_)
        entry.second->disable(print_time);
    printer_.emit_event_time("stepper_enable:motor_off", print_time);
    toolhead->dwell(0.1);
}

// Unlike all_off, this emits no motor_off event. An unknown name returns before the dwells and so
// adds no pause.
void PrinterStepperEnable::set_one(const std::string& name, bool enable)
{
    EnableTracking* tracker = tracking_for(name);
    if (tracker == nullptr)
        return;
    ToolHeadInterface* toolhead = printer_.toolhead();
    toolhead->dwell(0.1);
    double print_time = toolhead->queued_end_time();
    if (enable)
        tracker->enable(print_time);
    else
        tracker->disable(print_time);
    toolhead->dwell(0.1);
}

void PrinterStepperEnable::cmd_M18(GCodeCommand& /*command*/)
{
    all_off();
}

void PrinterStepperEnable::cmd_SET_STEPPER_ENABLE(GCodeCommand& command)
{
    std::string name = command.get("STEPPER", "");
    // Checked here because set_one ignores an unknown name silently, and the user should get a
    // message.
    if (tracking_for(name) == nullptr) {
        command.respond_info("SET_STEPPER_ENABLE: Invalid stepper " + name, true);
        return;
    }
    // Without ENABLE the stepper is switched on; a value such as 2 also counts as on.
    int enable = command.get_int("ENABLE", 1);
    set_one(name, enable != 0);
}

void PrinterStepperEnable::handle_request_restart(double /*print_time*/)
{
    all_off();
}

PrinterStepperEnable& stepper_enable_module(Printer& printer)
{
    // There must be one module per printer: a second one would have its own pin_counters_, and
    // steppers on the same pin would no longer be counted together.
    PrinterStepperEnable* module = printer.lookup_module<PrinterStepperEnable>("stepper_enable");
    if (module == nullptr) {
        module = printer.make<PrinterStepperEnable>(printer, "stepper_enable");
        printer.register_module("stepper_enable", module);
    }
    return *module;
}
