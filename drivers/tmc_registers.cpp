/*
 * Builds the constant tables that name the driver's registers and fields, and holds the bit
 * arithmetic that moves a field value in and out of a register. The tables are made on first use
 * by filling a base layer and then adding to it. The arithmetic needs only a mask: shift and width
 * are both derived from it, so a field's mask is the single place that defines its position and
 * size. Reading and inserting keep no state and can be called in any order.
 */
#include "drivers/tmc_registers.h"

namespace {

void tmc2208_build_registers(TMCRegisterTable& registers)
{
    registers["GCONF"] = 0x00;
    registers["GSTAT"] = 0x01;
    registers["IFCNT"] = 0x02;
    registers["SLAVECONF"] = 0x03;
    registers["OTP_PROG"] = 0x04;
    registers["OTP_READ"] = 0x05;
    registers["IOIN"] = 0x06;
    registers["FACTORY_CONF"] = 0x07;
    registers["IHOLD_IRUN"] = 0x10;
    registers["TPOWERDOWN"] = 0x11;
    registers["TSTEP"] = 0x12;
    registers["TPWMTHRS"] = 0x13;
    registers["VACTUAL"] = 0x22;
    registers["MSCNT"] = 0x6A;
    registers["MSCURACT"] = 0x6B;
    registers["CHOPCONF"] = 0x6C;
    registers["DRV_STATUS"] = 0x6F;
    registers["PWMCONF"] = 0x70;
    registers["PWM_SCALE"] = 0x71;
    registers["PWM_AUTO"] = 0x72;
}

void tmc2209_build_registers(TMCRegisterTable& registers)
{
    // The base layer goes in first; a name assigned again below it would replace the base address.
    tmc2208_build_registers(registers);
    registers["TCOOLTHRS"] = 0x14;
    registers["SGTHRS"] = 0x40;
    registers["SG_RESULT"] = 0x41;
    registers["COOLCONF"] = 0x42;
}

// The TMC2208 layer gives IOIN no fields: its pin bits are the TMC2209's.
void tmc2208_build_fields(TMCFieldTable& fields)
{
    // Masks stand in register position, not shifted down to bit 0. Within one register they must
    // not overlap, or inserting one field would change its neighbour.
    fields["GCONF"] = {{"i_scale_analog", 0x1},   {"internal_rsense", 0x2}, {"en_spreadcycle", 0x4},
                       {"shaft", 0x8},            {"index_otpw", 0x10},     {"index_step", 0x20},
                       {"pdn_disable", 0x40},     {"mstep_reg_select", 0x80}, {"multistep_filt", 0x100},
                       {"test_mode", 0x200}};
    fields["GSTAT"] = {{"reset", 0x1}, {"drv_err", 0x2}, {"uv_cp", 0x4}};
    fields["IFCNT"] = {{"ifcnt", 0xFF}};
    fields["SLAVECONF"] = {{"senddelay", 0xF00}};
    fields["OTP_PROG"] = {{"OTPBIT", 0x7}, {"OTPBYTE", 0x30}, {"OTPMAGIC", 0xFF00}};
    fields["OTP_READ"] = {{"OTP_FCLKTRIM", 0x1F},      {"otp_OTTRIM", 0x20},       {"otp_internalRsense", 0x40},
                          {"otp_TBL", 0x80},           {"OTP_PWM_GRAD", 0xF00},    {"otp_pwm_autograd", 0x1000},
                          {"OTP_TPWMTHRS", 0xE000},    {"otp_PWM_OFS", 0x10000},   {"otp_PWM_REG", 0x20000},
                          {"otp_PWM_FREQ", 0x40000},   {"OTP_IHOLDDELAY", 0x180000}, {"OTP_IHOLD", 0x600000},
                          {"otp_en_spreadCycle", 0x800000}};
    fields["FACTORY_CONF"] = {{"fclktrim", 0x1F}, {"ottrim", 0x300}};
    fields["IHOLD_IRUN"] = {{"ihold", 0x1F}, {"irun", 0x1F00}, {"iholddelay", 0xF0000}};
    fields["TPOWERDOWN"] = {{"tpowerdown", 0xFF}};
    fields["TSTEP"] = {{"tstep", 0xFFFFF}};
    fields["TPWMTHRS"] = {{"tpwmthrs", 0xFFFFF}};
    fields["VACTUAL"] = {{"vactual", 0xFFFFFF}};
    fields["MSCNT"] = {{"mscnt", 0x3FF}};
    fields["MSCURACT"] = {{"cur_a", 0x1FF}, {"cur_b", 0x1FF0000}};
    fields["CHOPCONF"] = {{"toff", 0xF},          {"hstrt", 0x70},         {"hend", 0x780},
                          {"tbl", 0x18000},       {"vsense", 0x20000},     {"mres", 0xF000000},
                          {"intpol", 0x10000000}, {"dedge", 0x20000000},   {"diss2g", 0x40000000},
                          {"diss2vs", 0x80000000u}};
    fields["DRV_STATUS"] = {{"otpw", 0x1},   {"ot", 0x2},     {"s2ga", 0x4},     {"s2gb", 0x8},
                            {"s2vsa", 0x10}, {"s2vsb", 0x20}, {"ola", 0x40},     {"olb", 0x80},
                            {"t120", 0x100}, {"t143", 0x200}, {"t150", 0x400},   {"t157", 0x800},
                            {"cs_actual", 0x1F0000},          {"stealth", 0x40000000}, {"stst", 0x80000000u}};
    fields["PWMCONF"] = {{"pwm_ofs", 0xFF},         {"pwm_grad", 0xFF00},      {"pwm_freq", 0x30000},
                         {"pwm_autoscale", 0x40000}, {"pwm_autograd", 0x80000}, {"freewheel", 0x300000},
                         {"pwm_reg", 0xF000000},     {"pwm_lim", 0xF0000000u}};
    fields["PWM_SCALE"] = {{"pwm_scale_sum", 0xFF}, {"pwm_scale_auto", 0x1FF0000}};
    fields["PWM_AUTO"] = {{"pwm_ofs_auto", 0xFF}, {"pwm_grad_auto", 0xFF0000}};
}

void tmc2209_build_fields(TMCFieldTable& fields)
{
    // The lines below add whole registers. Assigning to a register the base layer already filled
    // would drop all its base fields instead of merging with them.
    tmc2208_build_fields(fields);
    fields["COOLCONF"] = {{"semin", 0xF}, {"seup", 0x60}, {"semax", 0xF00}, {"sedn", 0x6000}, {"seimin", 0x8000}};
    fields["IOIN"] = {{"enn", 0x1},         {"ms1", 0x4},   {"ms2", 0x8},   {"diag", 0x10},
                      {"pdn_uart", 0x40},   {"step", 0x80}, {"SPREAD_EN", 0x100}, {"dir", 0x200},
                      {"version", 0xFF000000u}};
    fields["SGTHRS"] = {{"sgthrs", 0xFF}};
    fields["SG_RESULT"] = {{"SG_RESULT", 0x3FF}};
    fields["TCOOLTHRS"] = {{"TCOOLTHRS", 0xFFFFF}};
}

} // namespace

const std::vector<std::string>& tmc_read_registers()
{
    // The vector keeps this order, which a map would not. Each name has to be a key of the
    // register table to have an address.
    static const std::vector<std::string> names = {
        "GCONF", "GSTAT", "IFCNT", "OTP_READ", "IOIN", "FACTORY_CONF", "TSTEP", "MSCNT",
        "MSCURACT", "CHOPCONF", "DRV_STATUS", "PWMCONF", "PWM_SCALE", "PWM_AUTO", "SG_RESULT"};
    return names;
}

const TMCRegisterTable& tmc_registers()
{
    // A function-local static is initialised once, even with several threads calling, and the
    // returned reference stays valid until the program ends.
    static const TMCRegisterTable table = [] {
        TMCRegisterTable registers;
        tmc2209_build_registers(registers);
        return registers;
    }();
    return table;
}

const TMCFieldTable& tmc_fields()
{
    static const TMCFieldTable table = [] {
        TMCFieldTable fields;
        tmc2209_build_fields(fields);
        return fields;
    }();
    return table;
}

const std::set<std::string>& tmc_signed_fields()
{
    // Signedness goes by field name alone, so the spelling has to match the field table exactly.
    // All three fields are 9 bits wide and span -256 to 255.
    static const std::set<std::string> names = {"cur_a", "cur_b", "pwm_scale_auto"};
    return names;
}

std::string tmc_register_of_field(const TMCFieldTable& fields, const std::string& field)
{
    // Registers are searched in name order and the first match wins. The comparison is
    // case-sensitive, so "SG_RESULT" is found while "sg_result" is not.
    for (const auto& [register_name, masks] : fields)
        if (masks.count(field) != 0)
            return register_name;
    return "";
}

int tmc_mask_shift(uint32_t mask)
{
    // Without this return the loop below would never end, as a zero mask has no set bit to stop
    // it.
    if (mask == 0)
        return 0;
    int shift = 0;
    // For 0x1F00 the loop drops eight zero bits and returns 8.
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

namespace {

// Counts the bits from the lowest to the highest set bit of the mask, which equals the field's
// width only while the mask has no gaps. 0x1FF0000 shifts down to 0x1FF and gives 9; a zero mask
// gives 0.
int mask_width(uint32_t mask)
{
    uint32_t bits = mask >> tmc_mask_shift(mask);
    int width = 0;
    while (bits != 0) {
        bits >>= 1;
        ++width;
    }
    return width;
}

} // namespace

int64_t tmc_field_value(uint32_t mask, uint32_t register_value, bool is_signed)
{
    // The shift is done on an unsigned value, so a field reaching bit 31 is not sign-extended, and
    // 64 bits then hold its full range as a positive number.
    const int64_t raw = static_cast<int64_t>((register_value & mask) >> tmc_mask_shift(mask));
    const int width = mask_width(mask);
    // The top bit of the field marks a negative number. With "cur_b" and register value 0x1F00000,
    // raw is 0x1F0 = 496, bit 8 is set, and the result is 496 - 512 = -16. The width test keeps a
    // zero mask from causing a shift by -1.
    if (is_signed && width > 0 && (raw & (int64_t{1} << (width - 1))) != 0)
        return raw - (int64_t{1} << width);
    return raw;
}

uint32_t tmc_field_insert(uint32_t mask, uint32_t register_value, int64_t field_value)
{
    // The value becomes unsigned before the shift, so a negative one keeps its two's-complement
    // bits: -3 under mask 0x1FF gives 0x1FD. Excess high bits are cut off, not clamped: 40 put
    // into "irun" (five bits) ends up as 8.
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(field_value) << tmc_mask_shift(mask)) & mask;
    return (register_value & ~mask) | bits;
}
