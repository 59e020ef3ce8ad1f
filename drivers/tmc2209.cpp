#include "drivers/tmc2209.h"

#include "drivers/modules.h"
#include "drivers/tmc_uart_buses.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/homing.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/mcu.h"
#include "motion/modules.h"
#include "motion/stepper_enable.h"
#include "motion/stepper_from_section.h"
#include "motion/toolhead.h"
#include "platform/log.h"
#include "platform/string_helpers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

const char* const STEPPER_KEY = "STEPPER";

// The configured fields, in the order they are read, with their defaults.
struct ConfiguredField {
    const char* field;
    int64_t default_value;
};
const ConfiguredField CONFIGURED_FIELDS[] = {
    {"multistep_filt", 0}, {"toff", 3},         {"hstrt", 5},         {"hend", 0},
    {"tbl", 2},            {"iholddelay", 2},   {"pwm_ofs", 36},      {"pwm_grad", 14},
    {"pwm_freq", 1},       {"pwm_autoscale", 1}, {"pwm_autograd", 1}, {"pwm_reg", 8},
    {"pwm_lim", 12},       {"sgthrs", 0},       {"tpowerdown", 20},
};

} // namespace

TMC2209::TMC2209(Printer& printer, const std::string& section) : printer_(printer), section_(section)
{
    const ConfigFile& config = *printer_.configfile();
    std::vector<std::string> words = string_split(section_, " ");
    name_ = words.empty() ? section_ : words.back();
    for (size_t i = 1; i < words.size(); ++i)
        stepper_name_ += words[i];
    // Microsteps, the StealthChop threshold and the driver's enable
    // tracking all come from the stepper's own section.
    if (stepper_name_.empty() || !config.has_section(stepper_name_))
        throw ConfigError(section_, "stepper",
                          config_error_text(section_, "stepper",
                                            "section '" + stepper_name_ + "' does not exist: no stepper to drive"));

    TMCUartAccess::Setup setup;
    setup.name = name_;
    setup.address = config.read_int(section_, "uart_address", 0, 0, MAX_ADDRESS);
    TMCUartBuses::Driver driver = make_tmc_uart_buses(printer_)->lookup_bus(section_, setup.address);
    bus_ = driver.bus;
    setup.bus = driver.bus;
    setup.select_values = driver.select_values;
    setup.debug_output = !printer_.start_arg("debugoutput").empty();
    MCU* mcu = driver.mcu;
    setup.clock_at = [mcu](double print_time) { return mcu->clock_at_print_time(print_time); };
    access_ = std::make_unique<TMCUartAccess>(setup);

    fields_.set_field("senddelay", 2);
    current_ = std::make_unique<TMCCurrentControl>(config, section_, *access_, fields_);
    register_commands();
    virtual_pin_ = std::make_unique<TMCVirtualPinHelper>(printer_, section_);
    fields_.set_field("pdn_disable", 1);
    fields_.set_field("mstep_reg_select", 1);
    tmc_setup_microsteps(config, section_, stepper_name_, fields_);
    tmc_setup_stealthchop(config, section_, read_step_distance(printer_, stepper_name_, false, false), DRIVER_CLOCK,
                          fields_);
    fields_.set_field("senddelay", 2);
    fields_.set_field("i_scale_analog", 0);
    fields_.set_field("internal_rsense", 0);
    fields_.set_field("shaft", 0);
    fields_.set_field("pdn_disable", 1);
    fields_.set_field("mstep_reg_select", 1);
    for (const ConfiguredField& entry : CONFIGURED_FIELDS) {
        fields_.set_field_from_config(config, section_, entry.field, entry.default_value);
        if (std::string(entry.field) == "multistep_filt")
            fields_.set_field("test_mode", 0);
    }
    // What homing on the stall restores: the configuration's values, since
    // nothing changes the image before the rails make their endstops.
    en_pwm_ = fields_.get_field("en_spreadcycle") == 0;
    pwmthrs_ = static_cast<uint32_t>(fields_.get_field("tpwmthrs"));
}

void TMC2209::register_commands()
{
    printer_.on_event("open" + section_, [this] { handle_connect(); });
    printer_.on_event_with<HomingMoveEndstops*>("homing:homing_move_begin" + section_,
                                                [this](HomingMoveEndstops* move) { handle_homing_move_begin(move); });
    printer_.on_event_with<HomingMoveEndstops*>("homing:homing_move_end" + section_,
                                                [this](HomingMoveEndstops* move) { handle_homing_move_end(move); });
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    const std::pair<const char*, void (TMC2209::*)(GCodeCommand&)> commands[] = {
        {"SET_TMC_FIELD", &TMC2209::cmd_SET_TMC_FIELD},
        {"INIT_TMC", &TMC2209::cmd_INIT_TMC},
        {"SET_TMC_CURRENT", &TMC2209::cmd_SET_TMC_CURRENT},
        {"DUMP_TMC", &TMC2209::cmd_DUMP_TMC},
    };
    for (const auto& command : commands) {
        auto handler = command.second;
        gcode->register_keyed_command(command.first, STEPPER_KEY, name_,
                                      [this, handler](GCodeCommand& line) { (this->*handler)(line); });
        // A line without STEPPER must not reach some driver.
        const std::string command_name = command.first;
        gcode->register_keyed_command(command.first, STEPPER_KEY, "", [command_name](GCodeCommand&) {
            throw std::invalid_argument(command_name + ": missing STEPPER (the driver's stepper name)");
        });
    }
}

double TMC2209::queued_end_time()
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    if (toolhead == nullptr)
        return TMCRegisterAccess::NO_TIME;
    const double end = toolhead->queued_end_time();
    // A write timed for the end of the queued moves holds the host thread
    // until the MCU gets there: every step up to it must be with the MCU
    // before, since no timer generates steps while the thread waits.
    if (ToolHead* motion = find_toolhead(printer_))
        motion->flush_all_steps();
    return end;
}

void TMC2209::write_all_registers(double print_time)
{
    // A driver that answers none of the reads of its status would hold the
    // host thread for every retry of every write (seconds per register), and
    // nothing it is sent can be confirmed: it is reported and left alone.
    if (access_->get_register("DRV_STATUS") == -1) {
        LOG_ERROR("tmc", "TMC driver %s does not answer on its UART: its registers are not written\n",
                  name_.c_str());
        return;
    }
    const std::map<std::string, uint32_t> image = fields_.registers();
    for (const char* first : {"SLAVECONF", "GCONF"}) {
        auto held = image.find(first);
        if (held != image.end())
            access_->set_register(held->first, held->second, print_time);
    }
    for (const auto& reg : image)
        access_->set_register(reg.first, reg.second, print_time);
    access_->get_register("DRV_STATUS");
}

void TMC2209::handle_connect()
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
        saved_toff_ = static_cast<int32_t>(fields_.get_field("toff"));
        fields_.set_field("toff", 0);
    }
    write_all_registers(TMCRegisterAccess::NO_TIME);
}

int TMC2209::get_phase()
{
    const uint32_t value = static_cast<uint32_t>(access_->get_register(fields_.lookup_register("mscnt")));
    return 1023 - static_cast<int>(fields_.get_field("mscnt", value));
}

void TMC2209::cmd_SET_TMC_FIELD(GCodeCommand& command)
{
    const std::string field = command.get("FIELD", "");
    const std::string reg = fields_.lookup_register(field);
    if (reg.empty())
        return;
    const int value = command.get_int("VALUE", 0);
    const uint32_t composed = fields_.set_field(field, value);
    access_->set_register(reg, composed, queued_end_time());
}

void TMC2209::cmd_INIT_TMC(GCodeCommand&)
{
    write_all_registers(queued_end_time());
}

void TMC2209::cmd_SET_TMC_CURRENT(GCodeCommand& command)
{
    const TMCCurrentControl::Currents now = current_->get_currents();
    const double none = std::numeric_limits<double>::quiet_NaN();
    double run = command.get_float("CURRENT", none, 0.0, now.max);
    double hold = command.get_float("HOLDCURRENT", none, DBL_MIN, now.max, 0.0);
    if (std::isnan(run) && std::isnan(hold))
        return;
    if (std::isnan(run))
        run = now.run;
    if (std::isnan(hold))
        hold = now.hold;
    current_->set_current(run, hold, queued_end_time());
}

void TMC2209::cmd_DUMP_TMC(GCodeCommand&)
{
    queued_end_time();
    for (const char* reg : TMC_DUMP_REGISTERS)
        access_->get_register(reg);
}

bool TMC2209::homes_on_stall(HomingMoveEndstops* move) const
{
    void* endstop = virtual_pin_->mcu_endstop();
    if (endstop == nullptr || move == nullptr)
        return false;
    std::vector<DSP_limit*> endstops = move->endstops();
    return std::find(endstops.begin(), endstops.end(), static_cast<DSP_limit*>(endstop)) != endstops.end();
}

void TMC2209::write_field(const std::string& field, int64_t value)
{
    access_->set_register(fields_.lookup_register(field), fields_.set_field(field, value), TMCRegisterAccess::NO_TIME);
}

void TMC2209::handle_homing_move_begin(HomingMoveEndstops* move)
{
    if (!homes_on_stall(move))
        return;
    write_field("tpwmthrs", 0);
    write_field("en_spreadcycle", 0);
    write_field("TCOOLTHRS", tmc_current::threshold_value(fields_.threshold_scale, 1.0));
    current_->set_current(fields_.home_run_current, fields_.home_hold_current, TMCRegisterAccess::NO_TIME);
    write_field("sgthrs", fields_.homing_sgthrs);
}

void TMC2209::handle_homing_move_end(HomingMoveEndstops* move)
{
    if (!homes_on_stall(move))
        return;
    write_field("tpwmthrs", pwmthrs_);
    write_field("en_spreadcycle", en_pwm_ ? 0 : 1);
    write_field("TCOOLTHRS", 0);
    current_->set_current(fields_.run_current, fields_.hold_current, TMCRegisterAccess::NO_TIME);
    write_field("sgthrs", 0);
}
