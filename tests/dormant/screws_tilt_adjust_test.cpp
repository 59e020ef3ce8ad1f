// Screws tilt calculation without probing: the screws read from the section,
// the base screw each DIRECTION and thread choose, and the turns and
// directions of the other screws.
#include "dormant/screws_tilt_adjust.h"

#include "host/config_error.h"
#include "tests/dormant/dormant_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the module through the printer where a test needs its replies or the built object; the
// table test and the refused section construct it directly instead.
struct ScrewsTiltTest : DormantModuleFixture {
    // The section header is put in front here, so the options are plain lines that each end with a
    // newline.
    ScrewsTiltAdjust* make(const std::string& options)
    {
        return build<ScrewsTiltAdjust>("[screws_tilt_adjust]\n" + options, "screws_tilt_adjust");
    }
};

// Screw 1 alone has a name, so the others are reported by number. The text ends with a newline so
// that a test can append screw_thread.
const char* const THREE_SCREWS = "screw1: 30,40\nscrew1_name: front left\nscrew2: 200,40\nscrew3: 115,200\n";

TEST_F(ScrewsTiltTest, TurnsAndDirectionsFollowTheThreadAndTheBase)
{
    // The sign holds the direction and turns the amount, which is not negative. Without an
    // adjustment the sign is still compared: in these cases it is the thread's own direction.
    struct Expect {
        bool adjust;
        const char* sign;
        double turns;
    };
    struct Case {
        const char* name;
        const char* thread;
        const char* direction;
        std::vector<double> heights;
        size_t base;
        std::vector<Expect> screws;  // the base's entry is not checked
    };
    // Turns are the height difference to the base over the thread's travel per turn: 0.5 mm for
    // M3, 0.7 for M4, 0.8 for M5. In the first case screw 2 stands 0.20 - 0.10 = 0.10 mm higher,
    // which gives 0.10 / 0.5 = 0.2 turns. A higher screw turns CCW on a CW thread and CW on a CCW
    // thread.
    const std::vector<Case> cases = {
        {"no direction: screw 1 is the base", "CW-M3", "", {0.10, 0.20, 0.05}, 0,
         {{}, {true, "CCW", 0.2}, {true, "CW", 0.1}}},
        {"CW with a CW thread: the highest is the base", "CW-M4", "CW", {0.10, 0.45, 0.10}, 1,
         {{true, "CW", 0.5}, {}, {true, "CW", 0.5}}},
        {"CW with a CCW thread: the lowest is the base", "CCW-M4", "CW", {0.10, 0.45, 0.1005}, 0,
         {{}, {true, "CW", 0.5}, {false, "CCW", 0.0}}},
        {"CCW with a CCW thread: the highest", "CCW-M5", "CCW", {0.10, 0.50, 0.26}, 1,
         {{true, "CCW", 0.5}, {}, {true, "CCW", 0.3}}},
        {"two screws at the extreme: the first is the base", "CW-M3", "CW", {0.2, 0.3, 0.3}, 1,
         {{true, "CW", 0.2}, {}, {false, "CW", 0.0}}},
        {"0.0009 mm off needs no turn", "CW-M4", "", {0.1, 0.1009, 0.0991}, 0,
         {{}, {false, "CW", 0.0}, {false, "CW", 0.0}}},
        {"both ways with M4", "CW-M4", "", {0.10, 0.45, -0.25}, 0,
         {{}, {true, "CCW", 0.5}, {true, "CW", 0.5}}},
        {"an unknown thread counts as CW-M3", "M6", "", {0.0, -0.1, 0.1}, 0,
         {{}, {true, "CW", 0.2}, {true, "CCW", 0.2}}},
        {"any other direction takes the lowest", "CW-M3", "UP", {0.3, 0.1, 0.2}, 1,
         {{true, "CCW", 0.4}, {}, {true, "CCW", 0.2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new config for each case keeps the previous case's thread out.
        config = ConfigFile(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(config.parse_text(std::string("[screws_tilt_adjust]\n") + THREE_SCREWS + "screw_thread: " +
                                      c.thread + "\n"));
        ScrewsTiltAdjust tilt(printer, "screws_tilt_adjust");
        // The direction must be set before probe_finalize, which picks the base by it.
        tilt.set_direction(c.direction);
        std::vector<std::vector<double>> positions;
        // X and Y come from the parsed screws, so the heights must be listed in screw order and be
        // no more than the screws.
        for (size_t i = 0; i < c.heights.size(); ++i)
            positions.push_back({tilt.screws()[i].first, tilt.screws()[i].second, c.heights[i]});
        EXPECT_EQ(tilt.probe_finalize({0, 0, 0}, positions), "");
        ASSERT_EQ(tilt.results().size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const ScrewTurn& turn = tilt.results()[i];
            // Compared for all three screws, so a tie such as 0.3 and 0.3 may mark just the first
            // of them as base.
            EXPECT_EQ(turn.base, i == c.base) << i;
            // The base's entry is {} with a null sign, so it has to be skipped before the
            // comparisons below.
            if (i == c.base)
                continue;
            EXPECT_EQ(turn.adjust, c.screws[i].adjust) << i;
            EXPECT_EQ(turn.sign, c.screws[i].sign) << i;
            EXPECT_NEAR(turn.turns, c.screws[i].turns, 1e-9) << i;
        }
    }
}

TEST_F(ScrewsTiltTest, ReportNamesEachScrewAndMaxDeviationFailsTheRun)
{
    ScrewsTiltAdjust* tilt = make(std::string(THREE_SCREWS) + "screw_thread: CW-M4\n");
    ASSERT_NE(tilt, nullptr);
    // Screw 2 is 0.35 mm above the base, 0.35 / 0.7 = 0.5 turns with M4. Screw 3 is 0.0005 mm off,
    // below the 0.001 mm that calls for a turn.
    const std::vector<std::vector<double>> positions = {{30, 40, 0.1}, {200, 40, 0.45}, {115, 200, 0.1005}};
    // Drops whatever building the module logged, since the replies are compared as a whole list.
    log.clear();
    EXPECT_EQ(tilt->probe_finalize({0, 0, 0}, positions), "");
    EXPECT_EQ(replies(), (std::vector<std::string>{
                             "front left : x=30.0, y=40.0, z=0.10000 : base",
                             "screw 2 : x=200.0, y=40.0, z=0.45000 : adjust CCW 0.50 turns",
                             "screw 3 : x=115.0, y=200.0, z=0.10050 : adjust CW 0 turns (within 0.001 mm)",
                         }));
    struct Case {
        double max_deviation;
        const char* verdict;
    };
    // The largest deviation is 0.45 - 0.10 = 0.35 mm. A limit equal to it still passes, 0.3 fails,
    // and NO_VALUE sets no limit.
    const std::vector<Case> cases = {
        {ScrewsTiltAdjust::NO_VALUE, ""}, {0.35, ""}, {0.5, ""}, {0.3, "error"},
    };
    for (const Case& c : cases) {
        tilt->set_max_deviation(c.max_deviation);
        EXPECT_EQ(tilt->probe_finalize({0, 0, 0}, positions), c.verdict) << c.max_deviation;
    }
}

TEST_F(ScrewsTiltTest, ScrewsAreReadUpToTheFirstGapAndMustHoldTwoNumbers)
{
    // Screw 3 is absent, so reading stops there and screw 4 is dropped. The third number of screw
    // 2 is ignored.
    ScrewsTiltAdjust* tilt = make("screw1: 10,20\nscrew2: 30,40,99\nscrew4: 50,60\nscrew_thread: CCW-M5\n");
    ASSERT_NE(tilt, nullptr);
    EXPECT_EQ(tilt->screws(), (std::vector<std::pair<double, double>>{{10, 20}, {30, 40}}));
    EXPECT_EQ(tilt->thread(), 5);
    // 0.8 mm a turn, the divisor behind the M5 rows of the table above.
    EXPECT_DOUBLE_EQ(ScrewsTiltAdjust::thread_factor(tilt->thread()), 0.8);

    config = ConfigFile(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(config.parse_text("[screws_tilt_adjust]\nscrew1: 10,20\nscrew2: 30\n"));
    try {
        // Constructed directly so that the ConfigError reaches this test; the failure line is
        // reached just when the constructor returns. The error must name the option at fault,
        // screw2.
        ScrewsTiltAdjust bad(printer, "screws_tilt_adjust");
        ADD_FAILURE() << "a screw of one number was taken";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.option(), "screw2");
    }
}

} // namespace
