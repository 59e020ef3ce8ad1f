/*
 * Holds a host-side image of one driver's registers and lets callers work on single fields by
 * name. The constructor turns the field table into a field-to-register map, which every later
 * field read or write consults before it touches the image. A config option passes through the
 * same setter as a direct change. Nothing here reaches the driver, so the caller has to send the
 * composed value itself.
 */
#include "drivers/tmc_register_fields.h"

#include "host/config_file.h"

TMCRegisterFields::TMCRegisterFields() : all_fields_(tmc_fields()), signed_fields_(tmc_signed_fields())
{
    // Register-name order, then field-name order: a field name in two
    // registers would go to the later one (the tables have none).
    for (const auto& reg : all_fields_)
        for (const auto& field : reg.second)
            field_to_register_[field.first] = reg.first;
}

std::string TMCRegisterFields::lookup_register(const std::string& field) const
{
    auto found = field_to_register_.find(field);
    return found == field_to_register_.end() ? std::string() : found->second;
}

int64_t TMCRegisterFields::get_field(const std::string& field, uint32_t register_value) const
{
    const std::string reg = lookup_register(field);
    if (reg.empty())
        return 0;
    if (register_value == 0) {
        auto held = registers_.find(reg);
        register_value = held == registers_.end() ? 0 : held->second;
    }
    // Both at() calls find their key, because the map behind lookup_register was built from this
    // same table.
    return tmc_field_value(all_fields_.at(reg).at(field), register_value, signed_fields_.count(field) != 0);
}

uint32_t TMCRegisterFields::set_field(const std::string& field, int64_t value, uint32_t register_value)
{
    const std::string reg = lookup_register(field);
    if (reg.empty())
        return 0;
    if (register_value == 0) {
        auto held = registers_.find(reg);
        register_value = held == registers_.end() ? 0 : held->second;
    }
    // The register's other fields survive: with 0x05 held for IHOLD_IRUN, setting "irun" to 16
    // shifts it by 8 under mask 0x1F00 and stores 0x1005.
    const uint32_t composed = tmc_field_insert(all_fields_.at(reg).at(field), register_value, value);
    registers_[reg] = composed;
    return composed;
}

uint32_t TMCRegisterFields::set_field_from_config(const ConfigFile& config, const std::string& section,
                                                  const std::string& field, int64_t default_value)
{
    const std::string reg = lookup_register(field);
    if (reg.empty())
        return 0;
    const uint32_t mask = all_fields_.at(reg).at(field);
    // The largest raw value of the field: "hend" with mask 0x780 gives 0x780 >> 7 = 15.
    const uint32_t max = mask >> tmc_mask_shift(mask);
    const std::string option = "driver_" + field;
    int64_t value = 0;
    if (max == 1) {
        value = config.read_bool(section, option, default_value != 0) ? 1 : 0;
    } else if (signed_fields_.count(field) != 0) {
        // A 9-bit signed field has max 511, so half is 255 and the accepted range -256 to 255.
        const int half = static_cast<int>(max / 2);
        value = config.read_int(section, option, static_cast<int>(default_value), -half - 1, half);
    } else {
        // The widest fields (8 bits here; 20 for thresholds) fit an int.
        value = config.read_int(section, option, static_cast<int>(default_value), 0,
                                max > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(max));
    }
    return set_field(field, value);
}
