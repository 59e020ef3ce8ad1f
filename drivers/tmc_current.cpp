/*
 * Converts between currents and the driver's settings of 0 to 31, and derives the microstep,
 * interpolation and StealthChop fields. The constructors and tmc_setup_stealthchop only fill the
 * shared field image from the config. Later set_current changes that image and sends the affected
 * registers, while get_currents computes from the image without asking the driver. The microstep
 * helper must have set mres before the StealthChop setup runs.
 */
#include "drivers/tmc_current.h"

#include "host/config_file.h"
#include "platform/string_helpers.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace tmc_current {

namespace {

constexpr double SQRT2 = 1.4142135623730951;
constexpr int MAX_BITS = 31;

} // namespace

// The inverse of bits_current. The added 0.5 makes the truncating cast round to the nearest
// setting: an exact result of 19.6 becomes 20.1 and gives 20, while 19.4 becomes 19.9 and gives
// 19.
int current_bits(double current, double sense_resistor, double vref)
{
    const double x = ((current * 32.0) * (sense_resistor + SENSE_OFFSET)) * SQRT2;
    const double quotient = x / vref - 1.0 + 0.5;
    if (!(quotient > 0.0))
        return 0;  // negative, zero and NaN alike
    // Tested before the cast, since converting a double outside the range of int is undefined.
    if (quotient >= MAX_BITS)
        return MAX_BITS;
    return static_cast<int>(quotient);
}

double bits_current(int bits, double sense_resistor, double vref)
{
    return ((bits + 1) * vref) / ((sense_resistor + SENSE_OFFSET) * 32.0 * SQRT2);
}

Bits calc_current(double run, double hold, double sense_resistor)
{
    // Hold is capped at run: a run of 0.8 with a hold of 1.0 computes both from 0.8.
    const double held = run >= hold ? hold : run;
    Bits bits;
    bits.irun = current_bits(run, sense_resistor, VREF_LOW_SENSE);
    bits.ihold = current_bits(held, sense_resistor, VREF_LOW_SENSE);
    // One vsense field scales both settings, so they change range together and only when both are
    // below 16. An irun of 20 with an ihold of 5 stays in the first range. After a switch both are
    // computed again, as the old numbers mean other currents under the new reference.
    if (bits.irun < 16 && bits.ihold < 16) {
        bits.vsense = 1;
        bits.irun = current_bits(run, sense_resistor, VREF_HIGH_SENSE);
        bits.ihold = current_bits(held, sense_resistor, VREF_HIGH_SENSE);
    }
    return bits;
}

int microstep_resolution(int microsteps)
{
    // A negative count takes the resolution of its magnitude (-16 as 16),
    // as the bit length of any integer counts its halvings.
    const int mres = 9 - bit_length(microsteps);
    // 16 has bit length 5 and gives 4, 256 has 9 and gives 0, and 1 gives 8. A count of 512 would
    // give -1 and is clamped to 0.
    return mres < 0 ? 0 : mres > 8 ? 8 : mres;
}

uint32_t threshold_value(double threshold_scale, double velocity)
{
    constexpr double MAX_THRESHOLD = 0xFFFFF;
    // The threshold falls as the velocity rises: a scale of 9375 at velocity 100 gives 93.75,
    // rounded to 94. Velocity 0 takes the maximum instead of dividing by zero, and a negative one
    // ends as 0 below.
    const double value = velocity > 0.0 ? threshold_scale / velocity + 0.5 : MAX_THRESHOLD;
    if (velocity < 0.0 || !(value > 0.0))
        return 0;
    if (value >= MAX_THRESHOLD)
        return 0xFFFFF;
    return static_cast<uint32_t>(value);
}

} // namespace tmc_current

using namespace tmc_current;

TMCCurrentControl::TMCCurrentControl(const ConfigFile& config, const std::string& section, DSP_TMC& mcu_tmc,
                                     TMCRegisterFields& fields)
    : mcu_tmc_(mcu_tmc), fields_(fields)
{
    // Limits are reported and the value used as read: the bits clamp it.
    const double run = config.read_float(section, "run_current", 1.0, 0.0, MAX_CURRENT, 0.0);
    // Each default is a value read before it, so a section with only run_current at 0.8 gets 0.8
    // for hold and for both homing currents.
    const double hold = config.read_float(section, "hold_current", run, 0.0, MAX_CURRENT, 0.0);
    const double home_run = config.read_float(section, "home_run_current", run, 0.0, MAX_CURRENT, 0.0);
    const double home_hold = config.read_float(section, "home_hold_current", home_run, 0.0, MAX_CURRENT, 0.0);
    sense_resistor_ = config.read_float(section, "sense_resistor", DEFAULT_SENSE_RESISTOR, 0.0, 10.0, 0.0);
    fields_.homing_sgthrs = config.read_int(section, "driver_sgthrs", 0);
    fields_.home_run_current = home_run;
    fields_.home_hold_current = home_hold;
    fields_.run_current = run;
    fields_.hold_current = hold;
    const Bits bits = calc_current(run, hold, sense_resistor_);
    fields_.set_field("vsense", bits.vsense);
    fields_.set_field("ihold", bits.ihold);
    fields_.set_field("irun", bits.irun);
}

double TMCCurrentControl::get_current(const std::string& field) const
{
    // The reference has to match the vsense in the image, or the same bits would be read as
    // another current. The result is the rounded current the bits stand for, not the one
    // requested.
    const double vref = fields_.get_field("vsense") != 0 ? VREF_HIGH_SENSE : VREF_LOW_SENSE;
    return bits_current(static_cast<int>(fields_.get_field(field)), sense_resistor_, vref);
}

TMCCurrentControl::Currents TMCCurrentControl::get_currents() const
{
    return Currents{get_current("irun"), get_current("ihold"), MAX_CURRENT};
}

void TMCCurrentControl::set_current(double run, double hold, double print_time)
{
    const Bits bits = calc_current(run, hold, sense_resistor_);
    // CHOPCONF is sent only when the range changes, which saves a confirmed write otherwise.
    if (bits.vsense != fields_.get_field("vsense"))
        mcu_tmc_.set_register("CHOPCONF", fields_.set_field("vsense", bits.vsense), print_time);
    // ihold is only stored here; the irun call then returns the composed register with both, so a
    // single write carries them.
    fields_.set_field("ihold", bits.ihold);
    mcu_tmc_.set_register("IHOLD_IRUN", fields_.set_field("irun", bits.irun), print_time);
}

TMCMicrostepHelper::TMCMicrostepHelper(const ConfigFile& config, const std::string& section,
                                       const std::string& stepper_section, DSP_TMC& mcu_tmc, TMCRegisterFields& fields)
    : mcu_tmc_(mcu_tmc), fields_(fields)
{
    std::string source = stepper_section;
    // The stepper's section wins, and -1 marks an absent option. The driver's section is used only
    // when it alone has microsteps; with neither, the count is 16.
    if (config.read_int(stepper_section, "microsteps", -1) == -1 && config.read_int(section, "microsteps", -1) != -1)
        source = section;
    fields_.set_field("mres", microstep_resolution(config.read_int(source, "microsteps", 16)));
    // The section that supplied microsteps is asked first, then the driver's section, and without
    // either option interpolation is on.
    const bool interpolate = config.has_option(source, "interpolate") ? config.read_bool(source, "interpolate", true)
                                                                      : config.read_bool(section, "interpolate", true);
    fields_.set_field("intpol", interpolate ? 1 : 0);
}

int TMCMicrostepHelper::get_phase()
{
    // The counter is taken from a fresh read, not from the image: a count of 0 gives phase 1023.
    const uint32_t value = static_cast<uint32_t>(mcu_tmc_.get_register(fields_.lookup_register("mscnt")));
    return 1023 - static_cast<int>(fields_.get_field("mscnt", value));
}

void tmc_setup_stealthchop(const ConfigFile& config, const std::string& section, double step_distance,
                           double frequency, TMCRegisterFields& fields)
{
    const int mres = static_cast<int>(fields.get_field("mres"));
    // Dividing by 2^mres turns a microstep into 1/256 of a full step. A step distance of 0.0125 at
    // 16 microsteps (mres 4) and 12 MHz gives 0.0125 / 16 * 12000000 = 9375.
    fields.threshold_scale = step_distance / static_cast<double>(1 << mres) * frequency;
    const bool stealth = config.has_option(section, "stealthchop_threshold");
    // The option's presence decides, not its value: a threshold of 0 still selects StealthChop,
    // with tpwmthrs at its maximum.
    if (stealth) {
        const double velocity = config.read_float(section, "stealthchop_threshold", 0.0, 0.0);
        fields.set_field("tpwmthrs", threshold_value(fields.threshold_scale, velocity));
    }
    fields.set_field("en_spreadcycle", stealth ? 0 : 1);
}
