#include "platform/buzzer.h"

#include "platform/device_path.h"
#include "sim/devices/sysfs_pins_stand_in.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct BuzzerTest : ::testing::Test {
    TempDeviceRoot root;

    BuzzerTest()
    {
        buzzer_reset();
        sim_lay_out_sysfs_pins();
        sim_sysfs_pins_clear_writes();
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

TEST_F(BuzzerTest, InitExportsAndConfiguresTheChannel)
{
    std::vector<SimSysfsWrite> writes = sim_sysfs_pins_writes();
    ASSERT_EQ(writes.size(), 3u);
    const char* expected[][2] = {{"/sys/class/pwm/pwmchip0/export", "4"},
                                 {"/sys/class/pwm/pwmchip0/pwm4/period", "400000"},
                                 {"/sys/class/pwm/pwmchip0/pwm4/duty_cycle", "200000"}};
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].path, expected[i][0]);
        EXPECT_EQ(writes[i].text, expected[i][1]);
        EXPECT_EQ(writes[i].error, 0) << writes[i].path;
    }
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/period"), "400000\n");
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/duty_cycle"), "200000\n");
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/enable"), "0\n");
}

TEST_F(BuzzerTest, StartBeepIsOnOffOnThenSilent)
{
    buzzer_request(0, 100);
    std::string expected = std::string(30, '1') + std::string(30, '0') + std::string(30, '1') +
                           std::string(10, '0') + "0" + std::string(20, '0');
    EXPECT_EQ(run(121), expected);
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/enable"), "0\n");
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
    sim_sysfs_pins_clear_writes();
    buzzer_request(2, 0);
    buzzer_request(0, 10);
    run(20);
    EXPECT_EQ(buzzer_level(), 0);
    EXPECT_TRUE(sim_sysfs_pins_writes().empty());
}

// What reaches the enable file, as "tick:value" for each write: tick 0 is a
// write made by a request before the first tick, tick n one made by the n-th tick.
struct BuzzerStep {
    int before_tick;  // the request is made once this many ticks have run
    int type;
    int ticks;
    int repeats;  // -1: buzzer_request, else buzzer_request_repeat
};

struct BuzzerTimeline {
    const char* name;
    std::vector<BuzzerStep> steps;
    int ticks;
    const char* writes;
};

class BuzzerTimelineTest : public BuzzerTest, public ::testing::WithParamInterface<BuzzerTimeline> {};

TEST_P(BuzzerTimelineTest, EnableFileWrites)
{
    const BuzzerTimeline& c = GetParam();
    sim_sysfs_pins_clear_writes();
    std::string timeline;
    size_t seen = 0;
    auto note_writes = [&](int tick) {
        std::vector<SimSysfsWrite> writes = sim_sysfs_pins_writes();
        for (; seen < writes.size(); ++seen) {
            EXPECT_EQ(writes[seen].path, "/sys/class/pwm/pwmchip0/pwm4/enable");
            EXPECT_EQ(writes[seen].error, 0);
            if (seen > 0) {
                EXPECT_GE(writes[seen].seconds, writes[seen - 1].seconds);
            }
            timeline += (timeline.empty() ? "" : " ") + std::to_string(tick) + ":" + writes[seen].text;
        }
    };
    size_t next_step = 0;
    for (int tick = 0; tick <= c.ticks; ++tick) {
        for (; next_step < c.steps.size() && c.steps[next_step].before_tick == tick; ++next_step) {
            const BuzzerStep& step = c.steps[next_step];
            if (step.repeats < 0)
                buzzer_request(step.type, step.ticks);
            else
                buzzer_request_repeat(step.type, step.ticks, step.repeats);
            note_writes(tick);
        }
        if (tick < c.ticks) {
            buzzer_tick();
            note_writes(tick + 1);
        }
    }
    EXPECT_EQ(timeline, c.writes);
    EXPECT_EQ(root.read_file("/sys/class/pwm/pwmchip0/pwm4/enable"), "0\n");
}

const BuzzerTimeline buzzer_timelines[] = {
    // On 300 ms, off 300 ms, on 300 ms, then silent after the 100th tick.
    {"start beep", {{0, 0, 100, -1}}, 130, "1:1 31:0 61:1 91:0 101:0"},
    // Three 100 ms tones, each followed by one silent tick.
    {"three clicks", {{0, 0, 10, 3}}, 40, "1:1 11:0 12:1 22:0 23:1 33:0"},
    {"repeats 0 stays silent", {{0, 0, 10, 0}}, 20, ""},
    // Sounds 1.5 s, silent 1.5 s; the last tick still falls on a toggle, whose
    // write the end of the beep follows within the same tick.
    {"pattern 1 for 300 ticks", {{0, 1, 300, -1}}, 320, "1:1 151:0 301:1 301:0"},
    // No toggling: the output stays as a type-2 request left it, then goes off.
    {"type 3 after on", {{0, 2, 0, -1}, {0, 3, 5, -1}}, 10, "0:1 6:0"},
    {"type 3 alone", {{0, 3, 5, -1}}, 10, "6:0"},
    // The click replaces the start beep; its first toggle silences the tone.
    {"click during the start beep", {{0, 0, 100, -1}, {5, 0, 10, -1}}, 30, "1:1 6:0 16:0"},
    {"pattern while on begins silent", {{0, 2, 0, -1}, {3, 0, 10, -1}}, 20, "0:1 4:0 14:0"},
    {"on then off", {{0, 2, 0, -1}, {4, 4, 0, -1}}, 10, "0:1 4:0"},
};

INSTANTIATE_TEST_SUITE_P(Buzzer, BuzzerTimelineTest, ::testing::ValuesIn(buzzer_timelines),
                         case_name<BuzzerTimeline>);
