/*
 * Drives an output pin for a bus device through two paths. The constructor claims the object id
 * and adds the pin's configuration command at once; the later callback merely marks the switch
 * from collecting levels as setup commands to sending them over the link. An instance must
 * therefore be made before the MCU is configured.
 */
#include "mcu/objects/dsp_bus_gpio.h"

#include "host/config_error.h"
#include "mcu/mcu.h"
#include "mcu/objects/pin_mcu.h"
#include "mcu/objects/pin_registry.h"

DSP_bus_gpio::DSP_bus_gpio(MCU& mcu, PrinterPins& pins, const std::string& pin_description, int own_queue,
                           int initial_value, const std::string& section, const std::string& option)
    : mcu_(mcu)
{
    oid_ = mcu_.new_object_id();
    const PinParams& params = pins.resolve(pin_description, false, false, "", section, option);
    // Compared by address: the command carries an object id of this MCU, which means nothing on
    // another one.
    if (&pin_mcu(params, section, option) != &mcu_)
        throw ConfigError(section, option,
                          config_error_text(section, option,
                                            "names a pin of MCU '" + params.chip_name + "'; the device is on MCU '" +
                                                mcu_.get_name() + "'"));
    // The start and shutdown levels are the same, and the final 0 sets no maximum hold time.
    const std::string level = initial_value != 0 ? "1" : "0";
    mcu_.add_setup_command("21 id=" + std::to_string(oid_) + " 2=" + params.pin + " 3=" + level + " 4=" + level +
                           " 5=0");
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
    if (own_queue != 0)
        queue_ = mcu_.new_command_queue();
}

void DSP_bus_gpio::emit_config(int /*phase*/)
{
    configured_ = true;
}

void DSP_bus_gpio::queue_level(int value, uint64_t min_clock, uint64_t req_clock)
{
    const std::string text = "62 id=" + std::to_string(oid_) + " 2=" + (value != 0 ? "1" : "0");
    if (configured_) {
        mcu_.link().send(text, min_clock, req_clock, queue_);
        return;
    }
    // Once set-up is over, a setup command would no longer go out, so the caller gets an error
    // instead of a lost level.
    if (mcu_setup_is_over(mcu_))
        throw McuCommandError("bus output " + std::to_string(oid_) + " on MCU '" + mcu_.get_name() +
                              "': a level before its configuration would never be sent");
    mcu_.add_setup_command(text, true);
}
