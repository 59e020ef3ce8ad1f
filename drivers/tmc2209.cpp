/*
 * Composes one driver's register image in memory and builds the helpers that work on it. The
 * stepper section is checked first, then the bus is found, and the register access on it is handed
 * to the helpers by reference. All of them share fields_, where a later set_field replaces an
 * earlier value, so the order of the constructor's steps decides the final image.
 */
#include "drivers/tmc2209.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "motion/stepper_from_section.h"

namespace {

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

TMC2209::TMC2209(Printer& printer, const std::string& section) : section_(section)
{
    const ConfigFile& config = *printer.configfile();
    const std::string stepper_name = TMCCommandHelper::stepper_name_of(section_);
    // Microsteps, the StealthChop threshold and the driver's enable
    // tracking all come from the stepper's own section.
    if (stepper_name.empty() || !config.has_section(stepper_name))
        throw ConfigError(section_, "stepper",
                          config_error_text(section_, "stepper",
                                            "section '" + stepper_name + "' does not exist: no stepper to drive"));

    DSP_TMC_uart::Setup setup;
    setup.name = TMCCommandHelper::name_of(section_);
    setup.address = config.read_int(section_, "uart_address", 0, 0, MAX_ADDRESS);
    TMCUartBuses::Driver driver = DSP_TMC_uart::lookup_bus(printer, section_, setup.address);
    bus_ = driver.bus;
    setup.bus = driver.bus;
    setup.select_values = driver.select_values;
    // A non-empty "debugoutput" start argument stops this driver's transfers.
    setup.debug_output = !printer.start_arg("debugoutput").empty();
    MCU* mcu = driver.mcu;
    // The lambda keeps the bare MCU pointer, so the MCU has to outlive the register access that
    // calls it.
    setup.clock_at = [mcu](double print_time) { return mcu->clock_at_print_time(print_time); };
    mcu_tmc_ = std::make_unique<DSP_TMC_uart>(setup);

    fields_.set_field("senddelay", 2);
    // Current control comes before the command and virtual pin helpers because both take a
    // reference to it. It also puts vsense, ihold and irun into the image.
    current_ = std::make_unique<TMCCurrentControl>(config, section_, *mcu_tmc_, fields_);
    command_helper_ = std::make_unique<TMCCommandHelper>(printer, section_, *mcu_tmc_, *current_, fields_);
    command_helper_->register_dump_command(tmc_read_registers());
    virtual_pin_ = std::make_unique<TMCVirtualPinHelper>(printer, section_, *mcu_tmc_, fields_, *current_);
    fields_.set_field("pdn_disable", 1);
    fields_.set_field("mstep_reg_select", 1);
    // This has to precede the StealthChop setup, which computes its threshold scale from the mres
    // field set here.
    microstep_helper_ = std::make_unique<TMCMicrostepHelper>(config, section_, stepper_name, *mcu_tmc_, fields_);
    tmc_setup_stealthchop(config, section_, read_step_distance(printer, stepper_name, false, false), DRIVER_CLOCK,
                          fields_);
    // The fixed values are set after the helpers are built, so they win over whatever the image
    // held for these fields.
    fields_.set_field("senddelay", 2);
    fields_.set_field("i_scale_analog", 0);
    fields_.set_field("internal_rsense", 0);
    fields_.set_field("shaft", 0);
    fields_.set_field("pdn_disable", 1);
    fields_.set_field("mstep_reg_select", 1);
    for (const ConfiguredField& entry : CONFIGURED_FIELDS) {
        fields_.set_field_from_config(config, section_, entry.field, entry.default_value);
        // The std::string makes this a comparison of text, not of pointers. test_mode has no
        // option in the table and is fixed at 0 right after multistep_filt.
        if (std::string(entry.field) == "multistep_filt")
            fields_.set_field("test_mode", 0);
    }
}
