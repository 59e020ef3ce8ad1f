#include "platform/buzzer.h"

#include "platform/device_path.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct BuzzerTest : ::testing::Test {
    TempDeviceRoot root;

    BuzzerTest()
    {
        buzzer_reset();
        for (const char* file : {"/sys/class/pwm/pwmchip0/export", "/sys/class/pwm/pwmchip0/pwm4/period",
                                 "/sys/class/pwm/pwmchip0/pwm4/duty_cycle", "/sys/class/pwm/pwmchip0/pwm4/enable"})
            root.write_file(file, "");
        buzzer_init();
    }
    ~BuzzerTest() override { buzzer_reset(); }

    // The level after each of n ticks, as a text of '0' and '1'.
    std::string run(int ticks)
    {
        std::string levels;
        for (int i = 0; i < ticks; ++i) {
            buzzer_tick();
            levels += static_cast<char>('0' + buzzer_level());
        }
        return levels;
    }
};

} // namespace

TEST_F(BuzzerTest, InitConfiguresTheChannel)
{
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/export"), "4");
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/period"), "400000");
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/duty_cycle"), "200000");
}

TEST_F(BuzzerTest, StartBeepIsOnOffOnThenSilent)
{
    buzzer_request(0, 100);
    std::string expected = std::string(30, '1') + std::string(30, '0') + std::string(30, '1') +
                           std::string(10, '0') + "0" + std::string(20, '0');
    EXPECT_EQ(run(121), expected);
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/enable"), "0");
}

TEST_F(BuzzerTest, RepeatedClicksHaveOneSilentTickBetween)
{
    buzzer_request_repeat(0, 10, 3);
    std::string click = std::string(10, '1') + "0";
    EXPECT_EQ(run(35), click + click + click + "00");
    buzzer_request_repeat(0, 10, 0);
    EXPECT_EQ(run(5), "00000");
}

TEST_F(BuzzerTest, SlowPatternAndNoPattern)
{
    buzzer_request(1, 300);
    EXPECT_EQ(run(301), std::string(150, '1') + std::string(150, '0') + "0");
    buzzer_request(2, 0);
    EXPECT_EQ(buzzer_level(), 1);
    buzzer_request(3, 5);
    EXPECT_EQ(run(6), "111110");
}

TEST_F(BuzzerTest, PatternWhileOnBeginsWithSilenceAndRequestsReplace)
{
    buzzer_request(2, 0);
    buzzer_request(0, 10);
    EXPECT_EQ(run(3), "000");
    buzzer_request(0, 100);
    EXPECT_EQ(run(5), "11111");
    // A key click replaces the start beep; its first toggle turns the tone off.
    buzzer_request(0, 10);
    EXPECT_EQ(run(12), std::string(12, '0'));
    buzzer_request(0, 10);
    EXPECT_EQ(run(12), std::string(10, '1') + "00");
}

TEST_F(BuzzerTest, RequestsBeforeInitAreIgnored)
{
    buzzer_reset();
    buzzer_request(2, 0);
    EXPECT_EQ(buzzer_level(), 0);
}
