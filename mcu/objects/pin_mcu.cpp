/*
 * Finds the MCU behind a resolved pin and tells whether that MCU still takes setup commands.
 */
#include "mcu/objects/pin_mcu.h"

#include "host/config_error.h"
#include "mcu/mcu.h"

MCU& pin_mcu(const PinParams& params, const std::string& section, const std::string& option)
{
    // The cast gives null for a null chip as well as for another kind of chip, so both end in the
    // error.
    MCU* mcu = dynamic_cast<MCU*>(params.chip);
    if (mcu == nullptr)
        throw ConfigError(section, option,
                          config_error_text(section, option,
                                            "names pin \"" + params.chip_name + ":" + params.pin +
                                                "\", which is not a pin of an MCU"));
    return *mcu;
}

bool mcu_setup_is_over(const MCU& mcu)
{
    MCU::State state = mcu.state();
    return state != MCU::State::Unconnected && state != MCU::State::Connected;
}
