// The extruder's nozzle commands: M104 and M109, the model-fan rule that
// follows the nozzle temperature with the part fan, and LOAD_FILAMENT.
#include "motion/modules.h"
#include "motion/printer_extruder.h"

#include "heaters/fan.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "motion/load_filament.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <climits>
#include <stdexcept>

namespace {

constexpr double MODEL_FAN_FIRST_WAKE = 0.1;  // s after construction
constexpr double MODEL_FAN_PERIOD = 1.0;
constexpr double DEFAULT_MODEL_FAN_TEMP = 45.0;

// LOAD_FILAMENT's lines go through the host's G-code input; its waits are the
// tool head's.
class ExtruderLoadIO : public LoadFilamentIO {
public:
    // Holds references only; cmd_LOAD_FILAMENT keeps the object on its stack for the length of one
    // run.
    ExtruderLoadIO(Printer& printer, ToolHead& toolhead, PrinterExtruder& extruder)
        : printer_(printer), toolhead_(toolhead), extruder_(extruder)
    {
    }
    void run(const std::string& line) override
    {
        if (printer_.gcode_io() == nullptr)
            throw std::runtime_error("LOAD_FILAMENT needs the G-code input");
        printer_.gcode_io()->run_gcode(line);
    }
    void wait_until_idle() override { toolhead_.wait_until_idle(); }
    bool can_extrude() override
    {
        // The line acted on the active extruder, whichever that is now.
        auto* active = dynamic_cast<PrinterExtruder*>(toolhead_.active_extruder());
        // Falls back to the extruder that received the command when the active one is not a
        // PrinterExtruder.
        Heater* heater = (active != nullptr ? active : &extruder_)->get_heater();
        return heater->can_extrude();
    }
    double now() override { return monotonic_seconds(); }
    bool stop_requested() override { return extruder_.load_stop_requested.load(); }

private:
    Printer& printer_;
    ToolHead& toolhead_;
    PrinterExtruder& extruder_;
};

}  // namespace

// Without a reactor no timer is made, which is why the other methods test model_fan_timer_ before
// they use it.
void PrinterExtruder::start_model_fan_rule()
{
    Reactor* reactor = printer_.reactor();
    if (reactor == nullptr)
        return;
    model_fan_timer_ = reactor->add_timer([this](double eventtime) { return set_fan_callback(eventtime); },
                                          "set_fan_callback", monotonic_seconds() + MODEL_FAN_FIRST_WAKE);
}

void PrinterExtruder::write_model_fan(double value)
{
    // Recorded even when there is no part fan, because set_fan_callback compares against this
    // value to detect a change.
    model_fan_value_ = value;
    if (auto* fan = dynamic_cast<Fan*>(printer_.part_fan()))
        fan->set_speed_from_rule(value);
}

double PrinterExtruder::set_fan_callback(double eventtime)
{
    // Read at every run, so a changed value takes effect within a second.
    double t_fan = printer_.configfile()->read_float("extruder", "model_fan_temp", DEFAULT_MODEL_FAN_TEMP);
    double temperature = heater_->get_temp(eventtime).first;
    // Strictly above the threshold: with 45.0 a reading of 45.0 gives 0.0 and 45.1 gives full
    // speed.
    double value = t_fan < temperature ? 1.0 : 0.0;
    // Only a change of state writes: a speed set by M106 in between stays.
    if (value != model_fan_value_)
        write_model_fan(value);
    // The returned time is the timer's next wake, which keeps the rule running.
    return eventtime + MODEL_FAN_PERIOD;
}

// Switches the fan off and suspends the rule until the next M104 or M109 wakes the timer again.
void PrinterExtruder::reset_model_fan()
{
    if (model_fan_timer_ == nullptr)
        return;
    PrinterExtruder* main = find_extruder(printer_) != nullptr ? find_extruder(printer_) : this;
    // The timer is parked before the fan is written, otherwise the next run over a hot nozzle
    // would switch the fan back on.
    if (main->model_fan_timer_ != nullptr)
        printer_.reactor()->set_timer(main->model_fan_timer_, Reactor::NEVER);
    // Recording 0.0 also means that, once woken, the rule sees a hot nozzle as a change and writes
    // full speed again.
    main->write_model_fan(0.0);
}

// Shared by M104 and M109. A missing S counts as 0, which sets the target to 0.
void PrinterExtruder::set_nozzle_temperature(GCodeCommand& command, bool wait)
{
    double degrees = command.get_float("S", 0.0);
    // -1 stands for a line without T, which addresses the active extruder.
    int index = command.get_int("T", -1, 0);
    PrinterExtruder* target = nullptr;
    if (index < 0) {
        target = active(printer_);
    } else {
        // T0 is "extruder" without a number, T1 is "extruder1".
        std::string name = index == 0 ? "extruder" : "extruder" + std::to_string(index);
        target = printer_.lookup_module<PrinterExtruder>(name);
        if (target == nullptr) {
            // Switching off a missing extruder is harmless (start scripts do).
            if (degrees > 0.0)
                LOG_ERROR("extruder", "Extruder not configured\n");
            return;
        }
    }
    // The fan rule runs on the timer of the extruder find_extruder returns, whichever nozzle is
    // being heated.
    PrinterExtruder* main = find_extruder(printer_) != nullptr ? find_extruder(printer_) : this;
    // Wakes a rule that reset_model_fan parked. This comes before the heating call, since with
    // wait set that call may last a long time and the fan should follow the temperature meanwhile.
    if (main->model_fan_timer_ != nullptr)
        printer_.reactor()->set_timer(main->model_fan_timer_, Reactor::NOW);
    PrinterHeaters* heaters = find_heaters(printer_);
    if (heaters == nullptr)
        heaters = find_heaters(printer_);
    if (heaters == nullptr)
        throw std::runtime_error("no heater registry");
    heaters->set_temperature(*target->heater_, degrees, wait);
}

void PrinterExtruder::cmd_M104(GCodeCommand& command)
{
    set_nozzle_temperature(command, false);
}

void PrinterExtruder::cmd_M109(GCodeCommand& command)
{
    set_nozzle_temperature(command, true);
}

void PrinterExtruder::cmd_LOAD_FILAMENT(GCodeCommand& command)
{
    LoadFilamentRequest request;
    request.temperature = command.get_int("TEMPERATURE", 215);
    request.only_heat = command.get_int("ONLY_HEAT", 0) != 0;
    request.speed = command.get_int("SPEED", 300);
    // Cleared before the run, so a stop left over from an earlier load does not end this one. A
    // stop requested before this point is dropped.
    load_stop_requested.store(false);
    ExtruderLoadIO io(printer_, toolhead_, *this);
    run_load_filament(io, request);
}
