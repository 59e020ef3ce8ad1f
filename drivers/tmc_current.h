// The physical settings of a TMC2209 as register fields: motor currents as
// current-scale bits (IRUN, IHOLD) and sense-voltage range (vsense), the
// microstep resolution and interpolation, and the StealthChop threshold
// velocity as the driver's TPWMTHRS.
#pragma once

#include "drivers/dsp_tmc.h"
#include "drivers/tmc_register_fields.h"

#include <cstdint>
#include <string>

class ConfigFile;

namespace tmc_current {

constexpr double MAX_CURRENT = 2.0;          // A
constexpr double SENSE_OFFSET = 0.020;       // ohm added to the sense resistor
constexpr double VREF_LOW_SENSE = 0.32;      // V full scale, vsense 0
constexpr double VREF_HIGH_SENSE = 0.18;     // V full scale, vsense 1
constexpr double DEFAULT_SENSE_RESISTOR = 0.11;

struct Bits {
    int vsense = 0;
    int irun = 0;
    int ihold = 0;
};

// The current-scale bits (0..31) of a current.
int current_bits(double current, double sense_resistor, double vref);
// The current the bits stand for.
double bits_current(int bits, double sense_resistor, double vref);
// vsense, irun and ihold of a run and a hold current; the hold current never
// exceeds the run current, and both switch to the high-sensitivity range
// when they fit it.
Bits calc_current(double run, double hold, double sense_resistor);

// The resolution field of a microstep count: 256 -> 0 ... 1 -> 8; a count
// that is no power of two takes that of the power of two below it, and a
// negative one that of its magnitude (-16 -> 4).
int microstep_resolution(int microsteps);
// The threshold register value of a velocity (mm/s) for the scale, clamped
// to the register's 20 bits.
uint32_t threshold_value(double threshold_scale, double velocity);

} // namespace tmc_current

class TMCCurrentControl {
public:
    // Reads the current options of the section and sets vsense, ihold and
    // irun in the image; writes nothing.
    TMCCurrentControl(const ConfigFile& config, const std::string& section, DSP_TMC& mcu_tmc,
                      TMCRegisterFields& fields);

    // The current the bits of "irun" or "ihold" held in the image stand for.
    double get_current(const std::string& field) const;
    struct Currents {
        double run;
        double hold;
        double max;
    };
    Currents get_currents() const;
    // Sets the bits and writes CHOPCONF (when vsense changes) and IHOLD_IRUN
    // at the print time (NO_TIME: at once).
    void set_current(double run, double hold, double print_time);

    double sense_resistor() const { return sense_resistor_; }

private:
    DSP_TMC& mcu_tmc_;
    TMCRegisterFields& fields_;
    double sense_resistor_;
};

class TMCMicrostepHelper {
public:
    // Sets "mres" and "intpol" from the stepper section's "microsteps" and
    // "interpolate" (the driver section's when the stepper section gives no
    // microsteps and the driver section does); writes nothing.
    TMCMicrostepHelper(const ConfigFile& config, const std::string& section, const std::string& stepper_section,
                       DSP_TMC& mcu_tmc, TMCRegisterFields& fields);

    // The microstep count the image's resolution stands for.
    int get_microsteps() const { return 256 >> fields_.get_field("mres"); }
    // 1023 - the driver's microstep counter (read from the driver).
    int get_phase();

private:
    DSP_TMC& mcu_tmc_;
    TMCRegisterFields& fields_;
};

// Sets the threshold scale of the stepper's microstep length at the driver
// clock, and with "stealthchop_threshold" TPWMTHRS and StealthChop below it,
// without it SpreadCycle only.
void tmc_setup_stealthchop(const ConfigFile& config, const std::string& section, double step_distance,
                           double frequency, TMCRegisterFields& fields);
