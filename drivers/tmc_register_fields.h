// The register image of one TMC2209 driver: what the host last composed for
// each writable register, field by field, and the settings the homing on its
// stall output needs (currents, StallGuard threshold, the velocity scale of
// the threshold registers). A register is in the image only once one of its
// fields was set; the driver holds the image only after it was written.
#pragma once

#include "drivers/tmc_registers.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

class ConfigFile;

class TMCRegisterFields {
public:
    TMCRegisterFields();

    // The register holding the field; empty when none does.
    std::string lookup_register(const std::string& field) const;
    // The field's value in `register_value`, or in the image's register when
    // none is given (or 0 is given; an absent register reads 0). Signed
    // fields read as two's-complement numbers of their width. An unknown
    // field reads 0.
    int64_t get_field(const std::string& field, uint32_t register_value = 0) const;
    // Sets the field (cut to its width) in `register_value`, or in the
    // image's register when 0 is given, stores the result in the image and
    // returns it. An unknown field changes nothing and returns 0.
    uint32_t set_field(const std::string& field, int64_t value, uint32_t register_value = 0);
    // Sets the field from the section's option "driver_" + field: a boolean
    // for a one-bit field, else an integer within the field's range (signed
    // fields around 0); a value beyond it is reported and clamped.
    uint32_t set_field_from_config(const ConfigFile& config, const std::string& section, const std::string& field,
                                   int64_t default_value);

    bool has_register(const std::string& name) const { return registers_.count(name) != 0; }
    // The image, by register name in ascending byte order.
    const std::map<std::string, uint32_t>& registers() const { return registers_; }

    // Filled by the current and StealthChop set-up; read by the homing hooks.
    double threshold_scale = 0.0;  // clock ticks x mm: threshold register value = scale / velocity
    double run_current = 0.0;
    double hold_current = 0.0;
    double home_run_current = 0.0;
    double home_hold_current = 0.0;
    int32_t homing_sgthrs = 0;

private:
    TMCFieldTable all_fields_;
    std::set<std::string> signed_fields_;
    std::map<std::string, std::string> field_to_register_;
    std::map<std::string, uint32_t> registers_;
};
