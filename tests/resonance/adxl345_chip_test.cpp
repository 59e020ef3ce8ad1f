// The chip tables the host programs the accelerometers with: chip types,
// axes maps, the ADXL345's rate codes and the LIS2DW12's CTRL1 values.
#include "resonance/adxl345_chip.h"

#include <gtest/gtest.h>

namespace {

// The match is exact: case counts and nothing is trimmed. "LIS2DW12" and "lis2dw12 " with its
// trailing space both fall back to the ADXL345, as does an empty text.
TEST(AccelChipType, OnlyTheExactLis2dw12NameSelectsIt)
{
    const struct {
        const char* text;
        AccelChipType type;
    } cases[] = {{"adxl345", ACCEL_ADXL345}, {"lis2dw12", ACCEL_LIS2DW12}, {"LIS2DW12", ACCEL_ADXL345},
                 {"", ACCEL_ADXL345},        {"lis2dw12 ", ACCEL_ADXL345}};
    for (const auto& c : cases)
        EXPECT_EQ(accel_chip_type(c.text), c.type) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(accel_chip_scale(ACCEL_ADXL345), 38.245935);
    EXPECT_DOUBLE_EQ(accel_chip_scale(ACCEL_LIS2DW12), 19.1425808);
}

// Each result pairs a chip axis index with the signed scale. With s = 2, "-y,x,z" gives (1, -2),
// (0, 2), (2, 2). The parser does not insist on three entries; the module's constructor refuses a
// shorter map.
TEST(AccelAxesMap, EntriesNameChipAxesAndSigns)
{
    using Axes = std::vector<std::pair<int, double>>;
    const double s = 2.0;
    const struct {
        const char* text;
        Axes axes;
    } cases[] = {
        {"x,y,z", {{0, s}, {1, s}, {2, s}}},
        {"-y,x,z", {{1, -s}, {0, s}, {2, s}}},
        {"z, -x ,y", {{2, s}, {0, -s}, {1, s}}},
        // Unknown entries are skipped, so later ones move up.
        {"x,q,y,z", {{0, s}, {1, s}, {2, s}}},
        {"x,y", {{0, s}, {1, s}}},
        {"X,Y,Z", {}},
        {"--x,+y,", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_axes_map(c.text, s), c.axes) << c.text;
}

// From 25 to 3200 each doubling adds one to the code, 8 to 15. A rate between steps is not
// rounded: 3000 gives 0.
TEST(Adxl345RateCodes, TheTableAndZeroElsewhere)
{
    const std::pair<int, int> cases[] = {{25, 8},   {50, 9},   {100, 10}, {200, 11}, {400, 12}, {800, 13},
                                         {1600, 14}, {3200, 15}, {3000, 0}, {1, 0},    {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(adxl345_rate_code(c.first), c.second) << c.first;
}

// Unlike the ADXL345 table, a rate between steps takes the step below, so 1000 gives 0x84 like
// 800. Above 1600 the value stays at 0x94.
TEST(Lis2dw12Ctrl1, OutputRateCodeFromTheRate)
{
    const std::pair<int, int> cases[] = {{25, 0x34},   {50, 0x44},   {100, 0x54},  {200, 0x64},
                                         {400, 0x74},  {800, 0x84},  {1600, 0x94}, {3200, 0x94},
                                         {10, 0x24},   {3000, 0x94}, {1000, 0x84}};
    for (const auto& c : cases)
        EXPECT_EQ(lis2dw12_ctrl1(c.first), c.second) << c.first;
}

TEST(AccelIdentity, RegistersOfEachChip)
{
    // The start path compares and writes these registers, so a wrong entry would refuse a good
    // chip or program the wrong register.
    const AccelIdentity adxl = accel_identity(ACCEL_ADXL345);
    EXPECT_EQ(adxl.id_register, 0x00);
    EXPECT_EQ(adxl.id_value, 0xE5);
    EXPECT_EQ(adxl.format_register, 0x31);
    EXPECT_EQ(adxl.format_bits, 0x0B);
    EXPECT_EQ(adxl.power_register, 0x2D);
    const AccelIdentity lis = accel_identity(ACCEL_LIS2DW12);
    EXPECT_EQ(lis.id_register, 0x0F);
    EXPECT_EQ(lis.id_value, 0x44);
    EXPECT_EQ(lis.format_register, 0x25);
    EXPECT_EQ(lis.format_bits, 0x30);
    EXPECT_EQ(lis.power_register, 0x20);
}

} // namespace
