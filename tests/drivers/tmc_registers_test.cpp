/*
 * Checks the register and field tables and the functions that find, read and insert a field. The
 * tables are first tested as a whole, because a lookup by field name alone needs unique names and
 * a single shift per mask needs bits without gaps. Reading then goes from the field name to its
 * register, from there to the mask, and from the mask to the value. Inserting is tested on bare
 * masks, without the tables.
 */
#include "drivers/tmc_registers.h"

#include <gtest/gtest.h>

namespace {

TEST(TMCRegisterMapTest, TheTablesHoldEveryRegisterAndFieldOnceWithContiguousMasks)
{
    EXPECT_EQ(tmc_registers().size(), 24u);
    ASSERT_EQ(tmc_fields().size(), 24u);
    std::set<std::string> names;
    size_t count = 0;
    for (const auto& [register_name, masks] : tmc_fields()) {
        EXPECT_EQ(tmc_registers().count(register_name), 1u) << register_name;
        for (const auto& [field, mask] : masks) {
            ++count;
            names.insert(field);
            // Shifted down, a mask without gaps is one less than a power of two, so it shares no
            // bit with its successor: 0x1F & 0x20 is 0, while 5 & 6 is 4. A zero mask would pass
            // this too and is excluded separately.
            const uint32_t run = mask >> tmc_mask_shift(mask);
            EXPECT_NE(mask, 0u) << field;
            EXPECT_EQ(run & (run + 1), 0u) << field << ": not one run of bits";
        }
    }
    EXPECT_EQ(count, 97u);
    EXPECT_EQ(names.size(), 97u) << "a field name occurs in two registers";
}

TEST(TMCRegisterMapTest, AddressesOfTheTMC2209Layer)
{
    const struct {
        const char* name;
        uint8_t address;
    } cases[] = {{"TCOOLTHRS", 0x14}, {"VACTUAL", 0x22}, {"SGTHRS", 0x40},
                 {"SG_RESULT", 0x41}, {"COOLCONF", 0x42}, {"PWM_AUTO", 0x72}};
    for (const auto& c : cases)
        EXPECT_EQ(tmc_registers().at(c.name), c.address) << c.name;
}

// Masks at bit 31, signed fields of 9 bits and the names that differ by case
// only are where a field reader goes wrong.
TEST(TMCRegisterMapTest, FieldValuesAtTheTopBitAndTheSignedFields)
{
    const struct {
        const char* field;
        uint32_t register_value;
        int64_t value;
    } cases[] = {
        {"stst", 0x80000000u, 1},        {"diss2vs", 0xFFFFFFFFu, 1},     {"pwm_lim", 0xC0000000u, 12},
        {"version", 0x21000000u, 0x21}, {"stealth", 0x40000000u, 1},     {"tbl", 0x00018000u, 3},
        {"cs_actual", 0x001F0000u, 31}, {"cur_a", 0x000001FFu, -1},      {"cur_a", 0x000000FFu, 255},
        {"cur_b", 0x01000000u, -256},   {"pwm_scale_auto", 0x01FF0000u, -1}, {"SPREAD_EN", 0x100u, 1},
        {"en_spreadcycle", 0x100u, 0},
    };
    for (const auto& c : cases) {
        const std::string reg = tmc_register_of_field(tmc_fields(), c.field);
        // Stops here on an unknown field, since at() below would throw on an empty register name.
        ASSERT_FALSE(reg.empty()) << c.field;
        const uint32_t mask = tmc_fields().at(reg).at(c.field);
        EXPECT_EQ(tmc_field_value(mask, c.register_value, tmc_signed_fields().count(c.field) != 0), c.value)
            << c.field;
    }
    // Names match by exact case: SPREAD_EN is a field, spread_en is not.
    for (const char* missing : {"tcoolthrs", "sg_result", "spread_en", "nothing"})
        EXPECT_EQ(tmc_register_of_field(tmc_fields(), missing), "") << missing;
}

// The field's old bits must be cleared before the new ones are set; otherwise the last row, which
// puts 0 into a register of ones, would change nothing.
TEST(TMCRegisterMapTest, InsertingAFieldCutsItsValueAndKeepsTheOtherBits)
{
    const struct {
        uint32_t mask;
        uint32_t before;
        int64_t value;
        uint32_t after;
    } cases[] = {
        {0xF0000000u, 0x0FFFFFFFu, 15, 0xFFFFFFFFu},   // top nibble
        {0x80000000u, 0x00000001u, 1, 0x80000001u},
        {0x1F00u, 0x00000000u, 33, 0x00000100u},       // 33 cut to 5 bits: 1
        {0x1FF0000u, 0x00000000u, -1, 0x01FF0000u},    // signed -1 as 9 set bits
        {0xFu, 0xFFFFFFFFu, 0, 0xFFFFFFF0u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tmc_field_insert(c.mask, c.before, c.value), c.after) << std::hex << c.mask;
}

} // namespace
