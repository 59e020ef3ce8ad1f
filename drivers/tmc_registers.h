// The registers of a TMC2209 stepper driver and the bit fields inside them.
// The register table gives each register name the 7-bit address its UART
// datagrams carry; the field table gives, per register, the mask of each named
// field. Both are built in two layers, the TMC2208's set and what the TMC2209
// adds, as the two datasheets list them; only the TMC2209 tables are used.
//
// Masks reach bit 31 (CHOPCONF "diss2vs", DRV_STATUS "stst", PWMCONF
// "pwm_lim", IOIN "version"), so every register value and mask here is an
// unsigned 32-bit number; a few fields are two's-complement numbers of the
// field's own width.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

using TMCRegisterTable = std::map<std::string, uint8_t>;
using TMCFieldMap = std::map<std::string, uint32_t>;          // field name -> mask
using TMCFieldTable = std::map<std::string, TMCFieldMap>;     // register name -> its fields

// The TMC2209's registers (24) and their fields (97 in 24 registers). Built
// once, on first use, from the TMC2208's layer and the TMC2209's; every
// caller gets the same tables.
const TMCRegisterTable& tmc_registers();
const TMCFieldTable& tmc_fields();
// The fields whose values are signed ("cur_a", "cur_b", "pwm_scale_auto").
const std::set<std::string>& tmc_signed_fields();

// The register holding a field; empty when no register has it.
std::string tmc_register_of_field(const TMCFieldTable& fields, const std::string& field);

// The index of the mask's lowest set bit (0 for a zero mask).
int tmc_mask_shift(uint32_t mask);
// The field's value inside a register value: (value AND mask) >> shift, read
// as a two's-complement number of the field's width when `is_signed`.
int64_t tmc_field_value(uint32_t mask, uint32_t register_value, bool is_signed);
// The register value with the field replaced by `field_value` (cut to the
// field's width; a negative value is stored as its two's complement).
uint32_t tmc_field_insert(uint32_t mask, uint32_t register_value, int64_t field_value);

// The registers DUMP_TMC reads back (15), in its order.
const std::vector<std::string>& tmc_read_registers();
