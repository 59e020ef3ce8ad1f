// Filament loading as a sequence: the steps told to the listeners, the lines
// it runs, how the feed ends (stop, refused pass, caps, failure) and the
// listener table itself, against a recording stand-in for the host.
#include "motion/load_filament.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records every line, wait and listener step in order; the script says when
// the user stops, whether the nozzle may extrude and how long a pass takes.
struct RecordingLoad : LoadFilamentIO {
    int stop_after_waits = -1;  // -1: never
    bool nozzle_hot = true;
    double seconds_per_wait = LOAD_PASS_SECONDS;
    int throw_on_wait = -1;     // -1: never
    std::vector<std::string> events;
    int waits = 0;
    double clock = 1000.0;
    double fed = 0.0;

    void run(const std::string& line) override
    {
        events.push_back(line);
        if (line.rfind("G1 E", 0) == 0)
            fed += std::atof(line.c_str() + 4);
    }
    void wait_until_idle() override
    {
        events.push_back("wait");
        if (waits == throw_on_wait)
            throw std::runtime_error("shutdown");
        ++waits;
        clock += seconds_per_wait;
    }
    bool can_extrude() override { return nozzle_hot; }
    double now() override { return clock; }
    bool stop_requested() override { return stop_after_waits >= 0 && waits >= stop_after_waits; }
    int passes() const
    {
        int count = 0;
        for (const std::string& event : events)
            count += event.rfind("G1 E", 0) == 0;
        return count;
    }
};

struct LoadFilamentTest : ::testing::Test {
    RecordingLoad io;

    void SetUp() override
    {
        extruder_load_listeners().clear();
        extruder_register_load_listener([this](int step) { io.events.push_back("step " + std::to_string(step)); });
    }
    void TearDown() override { extruder_load_listeners().clear(); }
};

struct SequenceCase {
    const char* name;
    LoadFilamentRequest request;
    int stop_after_waits;
    bool nozzle_hot;
    std::vector<std::string> events;
};

const SequenceCase SEQUENCE_CASES[] = {
    {"only heat leaves the nozzle hot", {215, true, 300}, -1, true, {"step 0", "M109 S215", "step 1"}},
    {"stop during the first pass",
     {215, false, 300},
     1,
     true,
     {"step 0", "M109 S215", "step 1", "step 2", "M83", "G1 E10.000 F300", "wait", "step 3", "M104 S0", "M82",
      "step 4"}},
    {"stop after two passes at another speed",
     {240, false, 600},
     2,
     true,
     {"step 0", "M109 S240", "step 1", "step 2", "M83", "G1 E20.000 F600", "wait", "G1 E20.000 F600", "wait",
      "step 3", "M104 S0", "M82", "step 4"}},
    {"a refused pass ends the feed instead of repeating",
     {150, false, 300},
     -1,
     false,
     {"step 0", "M109 S150", "step 1", "step 2", "M83", "G1 E10.000 F300", "step 3", "M104 S0", "M82",
      "step 4"}},
};

class LoadFilamentSequence : public LoadFilamentTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(LoadFilamentSequence, TellsTheStepsAndRunsTheLines)
{
    const SequenceCase& c = GetParam();
    io.stop_after_waits = c.stop_after_waits;
    io.nozzle_hot = c.nozzle_hot;
    run_load_filament(io, c.request);
    EXPECT_EQ(io.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFilamentSequence, ::testing::ValuesIn(SEQUENCE_CASES),
                         case_name<SequenceCase>);

// Without a stop the feed still ends, at the length cap or the time cap,
// whichever comes first, and leaves the heater off.
TEST_F(LoadFilamentTest, AFeedNobodyStopsEndsAtItsCap)
{
    struct Case {
        const char* name;
        int speed;
        double seconds_per_wait;
        int passes;
        double length;
    };
    const Case cases[] = {
        {"length cap", 300, LOAD_PASS_SECONDS, 150, LOAD_MAX_LENGTH},
        {"length cap with a last short pass", 1300, LOAD_PASS_SECONDS, 35, LOAD_MAX_LENGTH},
        {"time cap when the passes run long", 300, 100.0, 9, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io = RecordingLoad{};
        io.seconds_per_wait = c.seconds_per_wait;
        run_load_filament(io, {215, false, c.speed});
        EXPECT_EQ(io.passes(), c.passes);
        EXPECT_NEAR(io.fed, c.length, 0.05);
        ASSERT_GE(io.events.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(io.events.end() - 4, io.events.end()),
                  (std::vector<std::string>{"step 3", "M104 S0", "M82", "step 4"}));
    }
}

TEST_F(LoadFilamentTest, ASpeedOfZeroOrLessIsRefusedBeforeHeating)
{
    for (int speed : {0, -300}) {
        io.events.clear();
        EXPECT_THROW(run_load_filament(io, {215, false, speed}), std::runtime_error);
        EXPECT_TRUE(io.events.empty()) << speed;
    }
}

// A pass that fails (a shutdown during the wait) still switches the heater
// off and restores absolute extrusion, and the failure reaches the caller.
TEST_F(LoadFilamentTest, AFailedPassStillEndsCold)
{
    io.throw_on_wait = 1;
    EXPECT_THROW(run_load_filament(io, {215, false, 300}), std::runtime_error);
    EXPECT_EQ(std::vector<std::string>(io.events.end() - 4, io.events.end()),
              (std::vector<std::string>{"step 3", "M104 S0", "M82", "step 4"}));
}

TEST(LoadListeners, SixteenSlotsFilledInOrderAndNoMore)
{
    extruder_load_listeners().clear();
    std::vector<int> heard;
    for (int i = 0; i < ListenerTable::SLOTS; ++i)
        ASSERT_EQ(extruder_register_load_listener([&heard, i](int step) { heard.push_back(i * 10 + step); }), 0);
    EXPECT_EQ(extruder_register_load_listener([&heard](int) { heard.push_back(-1); }), -1);
    EXPECT_EQ(extruder_notify_load_listeners(3), 0);
    ASSERT_EQ(heard.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(heard[i], i * 10 + 3);
    extruder_load_listeners().clear();
}

}  // namespace
