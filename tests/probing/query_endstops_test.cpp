// QUERY_ENDSTOPS and M119: both read the added endstops at the end of the
// queued moves and keep the last state per name.
#include "probing/query_endstops.h"

#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct FlushCountingToolHead : ToolHeadInterface {
    int flushes = 0;
    void create_kinematics(const std::string&) override {}
    void dwell(double) override {}
    std::vector<double> get_position() const override { return {0, 0, 0, 0}; }
    bool move(const std::vector<double>&, double) override { return true; }
    double queued_end_time() override { return 2.5 + flushes++; }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}
};

struct QueryEndstopsTest : ::testing::Test {
    Printer printer;
    FlushCountingToolHead toolhead;
    std::map<DSP_limit*, int> levels;
    std::vector<double> read_times;
    int a = 0, b = 0;  // the endstops' handles
    DSP_limit* first = reinterpret_cast<DSP_limit*>(&a);
    DSP_limit* second = reinterpret_cast<DSP_limit*>(&b);

    QueryEndstopsTest()
    {
        printer.set_reactor(printer.make<Reactor>());
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_toolhead(&toolhead);
        query = std::make_unique<QueryEndstops>(printer, "query_endstops", [this](DSP_limit* endstop, double time) {
            read_times.push_back(time);
            return levels[endstop];
        });
        printer.emit_event("start");
    }
    ~QueryEndstopsTest() override { printer.set_toolhead(nullptr); }
    std::unique_ptr<QueryEndstops> query;
};

TEST_F(QueryEndstopsTest, BothCommandsReadTheAddedEndstopsAtTheEndOfTheQueuedMoves)
{
    for (const char* line : {"QUERY_ENDSTOPS", "M119"}) {
        SCOPED_TRACE(line);
        toolhead.flushes = 0;
        read_times.clear();
        query->last_states.clear();
        levels = {{first, 1}, {second, 0}};
        query->add_endstop(first, std::string("x") + line);
        query->add_endstop(second, std::string("y") + line);
        printer.gcode()->run_gcode_text(line);
        EXPECT_EQ(toolhead.flushes, 1);
        EXPECT_EQ(query->last_states.at(std::string("x") + line), 1);
        EXPECT_EQ(query->last_states.at(std::string("y") + line), 0);
        for (double time : read_times)
            EXPECT_EQ(time, 2.5);
    }
}

TEST_F(QueryEndstopsTest, WithoutEndstopsOnlyTheQueuedMovesAreFlushed)
{
    printer.gcode()->run_gcode_text("M119");
    EXPECT_EQ(toolhead.flushes, 1);
    EXPECT_TRUE(query->last_states.empty());
    EXPECT_TRUE(read_times.empty());
}

TEST_F(QueryEndstopsTest, TheLaterEndstopOfANameWins)
{
    levels = {{first, 1}, {second, 0}};
    query->add_endstop(first, "z");
    query->add_endstop(second, "z");
    printer.gcode()->run_gcode_text("QUERY_ENDSTOPS");
    EXPECT_EQ(query->last_states, (std::map<std::string, int>{{"z", 0}}));
}

} // namespace
