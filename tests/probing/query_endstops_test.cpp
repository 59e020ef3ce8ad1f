// QUERY_ENDSTOPS and M119: both read the added endstops at the end of the
// queued moves and keep the last state per name; the API path
// "query_endstops/status" reads them the same way and answers them.
#include "probing/query_endstops.h"

#include "host/api_endpoints.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Its one working part is the end time of the queued moves: the first call gives 2.5, the second
// 3.5 and so on. A read at 2.5 therefore proves that the queue was flushed once and that the
// endstops read share that result.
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

// The module reads a pin through the function given at its construction; here that function notes
// the time and looks the level up by handle, where a handle not in the table reads 0.
struct QueryEndstopsTest : ::testing::Test {
    Printer printer;
    FlushCountingToolHead toolhead;
    std::map<DSP_limit*, int> levels;
    std::vector<double> read_times;
    // Their addresses alone matter: they give two distinct handles that the fixture uses as keys.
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
    // The printer is declared before the tool head and so outlives it; the pointer is cleared
    // before the tool head goes.
    ~QueryEndstopsTest() override { printer.set_toolhead(nullptr); }
    // Declared last, so the module is destroyed before the tables its read function reaches
    // through this.
    std::unique_ptr<QueryEndstops> query;
};

TEST_F(QueryEndstopsTest, BothCommandsReadTheAddedEndstopsAtTheEndOfTheQueuedMoves)
{
    // Endstops from the first round stay added, so the names carry the command and the second
    // round checks its own entries. The flush count starts again at 0 because the first flush of a
    // round is the one that yields 2.5.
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
    // The levels differ so that the result tells which one was kept: 0 comes from the second.
    levels = {{first, 1}, {second, 0}};
    query->add_endstop(first, "z");
    query->add_endstop(second, "z");
    printer.gcode()->run_gcode_text("QUERY_ENDSTOPS");
    EXPECT_EQ(query->last_states, (std::map<std::string, int>{{"z", 0}}));
}

// The handler the module registered, called as the server calls it.
WebRequest status_request(Printer& printer)
{
    const ApiEndpointRegistry::Handler* handler = api_endpoint_registry(printer).find_endpoint("query_endstops/status");
    WebRequest request(nullptr);
    request.id = 3;
    request.method = "query_endstops/status";
    // A fatal assertion cannot be used in a function that returns a value, so a missing handler is
    // recorded as a failure and the unanswered request goes back.
    if (handler == nullptr)
        ADD_FAILURE() << "query_endstops/status is not registered";
    else
        (*handler)(&request);
    return request;
}

struct StatusCase {
    const char* name;
    std::vector<std::pair<const char*, int>> endstops;  // name, level; first or second endstop in turn
    const char* answer;
};

TEST_F(QueryEndstopsTest, TheStatusPathAnswersEachNameAtTheEndOfTheQueuedMoves)
{
    const StatusCase cases[] = {
        {"no endstops", {}, ""},
        {"two names", {{"x", 1}, {"y", 0}}, "x:1 y:0"},
        {"added out of name order", {{"y", 1}, {"x", 0}}, "x:0 y:1"},
        {"the later of a name wins", {{"z", 1}, {"z", 0}}, "z:0"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh module drops the endstops of the case before. It is constructed while the old
        // one still exists, so the lookup has to reach the handler registered last.
        query = std::make_unique<QueryEndstops>(printer, "query_endstops", [this](DSP_limit* endstop, double time) {
            read_times.push_back(time);
            return levels[endstop];
        });
        toolhead.flushes = 0;
        read_times.clear();
        levels.clear();
        DSP_limit* handles[] = {first, second};
        for (size_t i = 0; i < c.endstops.size(); ++i) {
            levels[handles[i]] = c.endstops[i].second;
            query->add_endstop(handles[i], c.endstops[i].first);
        }
        WebRequest request = status_request(printer);
        EXPECT_FALSE(request.is_error());
        EXPECT_EQ(request.response(), c.answer);
        // The built response starts with the request's id, 3 from status_request(), followed by
        // the answer.
        EXPECT_EQ(request.build_response(), (std::vector<std::string>{"3", c.answer}));
        // One flush of the queued moves, each endstop read at its end.
        EXPECT_EQ(toolhead.flushes, 1);
        // Two endstops named z are both read, giving two times, although the answer has one entry.
        EXPECT_EQ(read_times, std::vector<double>(c.endstops.size(), 2.5));
    }
}

TEST_F(QueryEndstopsTest, TheStatusPathKeepsTheStatesItRead)
{
    levels = {{first, 1}};
    query->add_endstop(first, "x");
    status_request(printer);
    EXPECT_EQ(query->last_states, (std::map<std::string, int>{{"x", 1}}));
}

TEST_F(QueryEndstopsTest, WithoutAToolHeadTheStatusPathFailsAndReadsNothing)
{
    query->add_endstop(first, "x");
    printer.set_toolhead(nullptr);
    const ApiEndpointRegistry::Handler* handler = api_endpoint_registry(printer).find_endpoint("query_endstops/status");
    ASSERT_NE(handler, nullptr);
    WebRequest request(nullptr);
    try {
        (*handler)(&request);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "query_endstops/status: the printer has no tool head");
    }
    // The missing tool head is noticed before any endstop is read, so no state is stored either.
    EXPECT_TRUE(read_times.empty());
    EXPECT_TRUE(query->last_states.empty());
}

// The path is offered even by a printer without a G-code dispatcher, and a
// printer without the module has none.
TEST(QueryEndstopsPath, RegisteredByTheModuleAlone)
{
    Printer bare;
    EXPECT_EQ(api_endpoint_registry(bare).find_endpoint("query_endstops/status"), nullptr);
    // No start event is sent and no dispatcher is set: construction alone registers the path.
    QueryEndstops query(bare, "query_endstops", [](DSP_limit*, double) { return 0; });
    EXPECT_NE(api_endpoint_registry(bare).find_endpoint("query_endstops/status"), nullptr);
}

} // namespace
