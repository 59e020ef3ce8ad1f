#include "drivers/tmc_command_helper.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "motion/modules.h"
#include "motion/stepper_enable.h"
#include "motion/toolhead.h"
#include "platform/log.h"
#include "platform/string_helpers.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

const char* const STEPPER_KEY = "STEPPER";

} // namespace

std::string TMCCommandHelper::name_of(const std::string& section)
{
    std::vector<std::string> words = string_split(section, " ");
    return words.empty() ? section : words.back();
}

std::string TMCCommandHelper::stepper_name_of(const std::string& section)
{
    std::vector<std::string> words = string_split(section, " ");
    std::string stepper;
    for (size_t i = 1; i < words.size(); ++i)
        stepper += words[i];
    return stepper;
}

TMCCommandHelper::TMCCommandHelper(Printer& printer, const std::string& section, DSP_TMC& mcu_tmc,
                                   TMCCurrentControl& current, TMCRegisterFields& fields)
    : printer_(printer),
      stepper_name_(stepper_name_of(section)),
      name_(name_of(section)),
      mcu_tmc_(mcu_tmc),
      current_(current),
      fields_(fields)
{
    printer_.on_event("open" + section, [this] { handle_connect(); });
    register_command("SET_TMC_FIELD", &TMCCommandHelper::cmd_SET_TMC_FIELD);
    register_command("INIT_TMC", &TMCCommandHelper::cmd_INIT_TMC);
    register_command("SET_TMC_CURRENT", &TMCCommandHelper::cmd_SET_TMC_CURRENT);
}

void TMCCommandHelper::register_dump_command(const std::vector<std::string>& registers)
{
    read_registers_ = registers;
    register_command("DUMP_TMC", &TMCCommandHelper::cmd_DUMP_TMC);
}

void TMCCommandHelper::register_command(const char* command, void (TMCCommandHelper::*handler)(GCodeCommand&))
{
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    gcode->register_keyed_command(command, STEPPER_KEY, name_,
                                  [this, handler](GCodeCommand& line) { (this->*handler)(line); });
    // A line without STEPPER must not reach some driver.
    const std::string command_name = command;
    gcode->register_keyed_command(command, STEPPER_KEY, "", [command_name](GCodeCommand&) {
        throw std::invalid_argument(command_name + ": missing STEPPER (the driver's stepper name)");
    });
}

double TMCCommandHelper::queued_end_time()
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    if (toolhead == nullptr)
        return DSP_TMC::NO_TIME;
    const double end = toolhead->queued_end_time();
    // A write timed for the end of the queued moves holds the host thread
    // until the MCU gets there: every step up to it must be with the MCU
    // before, since no timer generates steps while the thread waits.
    if (ToolHead* motion = find_toolhead(printer_))
        motion->flush_all_steps();
    return end;
}

void TMCCommandHelper::write_all_registers(double print_time)
{
    // A driver that answers none of the reads of its status would hold the
    // host thread for every retry of every write (seconds per register), and
    // nothing it is sent can be confirmed: it is reported and left alone.
    if (mcu_tmc_.get_register("DRV_STATUS") == -1) {
        LOG_ERROR("tmc", "TMC driver %s does not answer on its UART: its registers are not written\n",
                  name_.c_str());
        return;
    }
    const std::map<std::string, uint32_t> image = fields_.registers();
    for (const char* first : {"SLAVECONF", "GCONF"}) {
        auto held = image.find(first);
        if (held != image.end())
            mcu_tmc_.set_register(held->first, held->second, print_time);
    }
    for (const auto& reg : image)
        mcu_tmc_.set_register(reg.first, reg.second, print_time);
    mcu_tmc_.get_register("DRV_STATUS");
}

void TMCCommandHelper::handle_connect()
{
    // An MCU that did not come up has put the printer into its shutdown
    // already; every transfer would only wait out its bound.
    if (printer_.shutdown_pending_or_entered()) {
        LOG_WARN("tmc", "TMC driver %s: the printer is shut down, registers not written\n", name_.c_str());
        return;
    }
    PrinterStepperEnable* enable = find_stepper_enable(printer_);
    EnableTracking* tracking = enable != nullptr ? enable->tracking_for(stepper_name_) : nullptr;
    // Every stepper of this system has an enable tracking (the section was
    // checked at construction); the queued enable hooks would not run, so
    // none is added, and a stepper without an enable pin of its own keeps
    // its chopper off until SET_TMC_FIELD sets toff.
    if (tracking != nullptr && !tracking->owns_enable_pin()) {
        toff_ = static_cast<int32_t>(fields_.get_field("toff"));
        fields_.set_field("toff", 0);
    }
    write_all_registers(DSP_TMC::NO_TIME);
}

void TMCCommandHelper::cmd_SET_TMC_FIELD(GCodeCommand& command)
{
    const std::string field = command.get("FIELD", "");
    const std::string reg = fields_.lookup_register(field);
    if (reg.empty())
        return;
    const int value = command.get_int("VALUE", 0);
    const uint32_t composed = fields_.set_field(field, value);
    mcu_tmc_.set_register(reg, composed, queued_end_time());
}

void TMCCommandHelper::cmd_INIT_TMC(GCodeCommand&)
{
    write_all_registers(queued_end_time());
}

void TMCCommandHelper::cmd_SET_TMC_CURRENT(GCodeCommand& command)
{
    const TMCCurrentControl::Currents now = current_.get_currents();
    const double none = std::numeric_limits<double>::quiet_NaN();
    double run = command.get_float("CURRENT", none, 0.0, now.max);
    double hold = command.get_float("HOLDCURRENT", none, DBL_MIN, now.max, 0.0);
    if (std::isnan(run) && std::isnan(hold))
        return;
    if (std::isnan(run))
        run = now.run;
    if (std::isnan(hold))
        hold = now.hold;
    current_.set_current(run, hold, queued_end_time());
}

void TMCCommandHelper::cmd_DUMP_TMC(GCodeCommand&)
{
    queued_end_time();
    for (const std::string& reg : read_registers_)
        mcu_tmc_.get_register(reg);
}
