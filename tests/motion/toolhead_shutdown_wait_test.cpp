// The tool head's waits give way to a shutdown that another thread asks for
// (an MCU's shutdown report, a link failure): the MCU clock stands still, so
// without that the waits would never end.
#include "tests/motion/toolhead_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

struct WaitCase {
    const char* name;
    std::function<void(ToolHead&)> wait;
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.name;
}

const WaitCase WAIT_CASES[] = {
    {"waiting for the move queue to run out",
     [](ToolHead& toolhead) {
         ASSERT_TRUE(toolhead.move({10, 0, 0, 0}, 50));
         toolhead.wait_until_idle();
     }},
    {"a dwell longer than the buffer", [](ToolHead& toolhead) { toolhead.dwell(30.0); }},
    {"the move that stops on a trigger", [](ToolHead& toolhead) { toolhead.move_until_trigger({20, 0, 0, 0}, 50); }},
};

class ShutdownWaitCases : public ToolHeadFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ShutdownWaitCases, AShutdownFromAnotherThreadEndsTheWait)
{
    build();
    toolhead->set_position({0, 0, 0, 0}, {0, 1, 2});
    clock.set_estimated_print_time(0.0);  // the MCU never moves on

    std::atomic<bool> returned{false};
    std::atomic<bool> released{false};
    std::thread mcu_thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printer.enter_shutdown_with_reason("MCU 'mcu' shut down");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!returned.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!returned.load()) {
            // The failure guard: let the MCU run far ahead so the wait ends.
            released.store(true);
            clock.set_estimated_print_time(1e6, 1.0);
        }
    });
    GetParam().wait(*toolhead);
    returned.store(true);
    mcu_thread.join();

    EXPECT_FALSE(released.load()) << "the wait ran on after the shutdown request";
    // The command only returned: the shutdown itself is the host loop's.
    EXPECT_TRUE(printer.shutdown_requested());
    EXPECT_FALSE(printer.is_shutdown());
}

INSTANTIATE_TEST_SUITE_P(ToolHeadShutdownWait, ShutdownWaitCases, ::testing::ValuesIn(WAIT_CASES),
                         case_name<WaitCase>);

} // namespace
