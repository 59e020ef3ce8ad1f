// The fixed probe's endstop wrapper: when a series of probing moves lowers
// and raises the probe, and the Z height a trigger stands for.
#include "tests/probing/probe_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WrapperTest : ProbeFixture {};

TEST_F(WrapperTest, SeriesStatesFollowTheTableWithAndWithoutDeactivationOnEachSample)
{
    // Operations: b begin_series, e end_series, p a probing move (before_probe then after_probe).
    const struct {
        const char* name;
        bool deactivate;
        std::string operations;
        int lowered;
        int raised;
        std::vector<std::string> states;  // after each operation
    } cases[] = {
        {"three moves, each deployed", true, "bpppe", 3, 3, {"OFF", "OFF", "OFF", "OFF", "OFF"}},
        {"three moves in one series", false, "bpppe", 1, 1, {"FIRST", "ON", "ON", "ON", "OFF"}},
        {"a move outside a series", false, "p", 1, 1, {"OFF"}},
        {"end without begin still raises", false, "e", 0, 1, {"OFF"}},
        {"end without begin when deactivating", true, "e", 0, 0, {"OFF"}},
        {"begin twice, one lowering", false, "bbpe", 1, 1, {"FIRST", "FIRST", "ON", "OFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(std::string("[probe]\npin: PA1\ndeactivate_on_each_sample: ") + (c.deactivate ? "True" : "False") +
                  "\n");
        CountingWrapper wrapper(*config, "probe");
        EXPECT_EQ(wrapper.series_state, "OFF");
        std::vector<std::string> states;
        for (char operation : c.operations) {
            ProbeEndstopWrapperBase& base = wrapper;
            if (operation == 'b')
                base.begin_series();
            else if (operation == 'e')
                base.end_series();
            else {
                base.before_probe(nullptr);
                base.after_probe(nullptr);
            }
            states.push_back(wrapper.series_state);
        }
        EXPECT_EQ(wrapper.lowered, c.lowered);
        EXPECT_EQ(wrapper.raised, c.raised);
        EXPECT_EQ(states, c.states);
    }
}

TEST_F(WrapperTest, TriggerZIsTheOffsetInSinglePrecision)
{
    const struct {
        const char* option;
        double trigger_z;
    } cases[] = {
        {"", 0.0},  // the no-limit default becomes exactly 0
        {"z_offset: 0.1\n", 0.10000000149011612},
        {"z_offset: -1.5\n", -1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        configure(std::string("[probe]\npin: PA1\n") + c.option);
        ProbeEndstopWrapper wrapper(*config, "probe");
        ProbeEndstopWrapperBase& base = wrapper;
        EXPECT_EQ(base.trigger_z(), c.trigger_z);
        EXPECT_TRUE(wrapper.deactivate_on_each_sample);
    }
}

}  // namespace
