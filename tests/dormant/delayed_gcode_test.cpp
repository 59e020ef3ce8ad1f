// The delayed G-code timer: each section arms its own timer at start, and
// UPDATE_DELAYED_GCODE re-arms or disarms the timer of the section it names.
#include "dormant/delayed_gcode.h"

#include "host/reactor.h"
#include "platform/clock.h"
#include "tests/dormant/dormant_module_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DelayedGcodeTest : DormantModuleFixture {
    DelayedGcode* first = nullptr;
    DelayedGcode* second = nullptr;

    void make(const std::string& first_duration, const std::string& second_duration)
    {
        const std::string sections = "[delayed_gcode first]\ninitial_duration: " + first_duration +
                                     "\n[delayed_gcode second]\ninitial_duration: " + second_duration + "\n";
        first = build<DelayedGcode>(sections, "delayed_gcode first");
        printer.create_module("delayed_gcode second");
        second = printer.lookup_module<DelayedGcode>("delayed_gcode second");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
    }
};

TEST_F(DelayedGcodeTest, TwoSectionsEachFireTheirOwnTimer)
{
    make("0.05", "0.1");
    EXPECT_FALSE(first->has_timer());
    start();
    ASSERT_TRUE(first->has_timer());
    ASSERT_TRUE(second->has_timer());
    EXPECT_TRUE(run_until([this] { return first->firings() == 1 && second->firings() == 1; }));
    // Each firing disarms its own timer.
    EXPECT_EQ(first->waketime(), Reactor::NEVER);
    EXPECT_EQ(second->waketime(), Reactor::NEVER);

    // A line re-arms only the section it names.
    run("UPDATE_DELAYED_GCODE ID=second DURATION=0.05");
    EXPECT_NE(second->waketime(), Reactor::NEVER);
    EXPECT_EQ(first->waketime(), Reactor::NEVER);
    EXPECT_TRUE(run_until([this] { return second->firings() == 2; }));
    EXPECT_EQ(first->firings(), 1);
}

TEST_F(DelayedGcodeTest, DurationArmsDisarmsOrFiresAtTheNextPass)
{
    make("0", "0");
    start();
    struct Case {
        const char* line;
        double ahead;  // expected wake time from now; < 0: due now; NEVER: idle
    };
    const std::vector<Case> cases = {
        {"UPDATE_DELAYED_GCODE ID=first DURATION=5", 5.0},
        {"UPDATE_DELAYED_GCODE ID=first DURATION=0", Reactor::NEVER},
        {"UPDATE_DELAYED_GCODE ID=first", -1.0},
        {"UPDATE_DELAYED_GCODE ID=first DURATION=-3", -1.0},
    };
    EXPECT_EQ(first->waketime(), Reactor::NEVER);  // initial_duration 0: no firing
    for (const Case& c : cases) {
        const double before = monotonic_seconds();
        run(c.line);
        const double waketime = first->waketime();
        if (c.ahead == Reactor::NEVER)
            EXPECT_EQ(waketime, Reactor::NEVER) << c.line;
        else if (c.ahead < 0)
            EXPECT_LT(waketime, before) << c.line;
        else
            EXPECT_NEAR(waketime - before, c.ahead, 1.0) << c.line;
    }
    EXPECT_EQ(second->waketime(), Reactor::NEVER);
    EXPECT_TRUE(run_until([this] { return first->firings() == 1; }));
}

TEST_F(DelayedGcodeTest, UpdateBeforeStartFailsWithoutTouchingATimer)
{
    make("1", "1");
    GCodeCommand cmd = command("UPDATE_DELAYED_GCODE ID=first DURATION=2");
    EXPECT_THROW(first->cmd_UPDATE_DELAYED_GCODE(cmd), std::exception);
    EXPECT_FALSE(first->has_timer());
    // A DURATION that is no number fails once the timer exists too.
    start();
    GCodeCommand bad = command("UPDATE_DELAYED_GCODE ID=first DURATION=soon");
    EXPECT_THROW(first->cmd_UPDATE_DELAYED_GCODE(bad), std::exception);
}

} // namespace
