// An MCU that stops answering (its clock replies muted, or the whole
// simulator frozen) shuts the printer down within a few seconds, with or
// without a tool head to run the clock check.
#include "app/module_table.h"
#include "host/module_loader.h"
#include "host/printer.h"
#include "platform/clock.h"
#include "tests/support/case_name.h"
#include "tests/support/simulated_printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Fault { Mute, Freeze };

struct LostCase {
    const char* name;
    Fault fault;
    bool with_toolhead;
};

const char* const CONFIG = "[printer]\nmax_velocity: 300\nmax_accel: 3000\n";

// The MCUs only: no section modules and no tool head after them.
const ModuleLoader& loader_without_toolhead()
{
    static const ModuleLoader loader{{}, printer_module_loader().load_before_sections, nullptr};
    return loader;
}

struct LostCommunicationTest : ::testing::TestWithParam<LostCase> {
    SimulatedPrinter sim;
    bool frozen = false;

    ~LostCommunicationTest() override
    {
        if (frozen)
            sim.mcu->send_signal(SIGCONT);
    }
};

} // namespace

TEST_P(LostCommunicationTest, ShutsDownWithinSeconds)
{
    const LostCase& c = GetParam();
    std::vector<std::string> sim_args;
    if (c.fault == Fault::Mute)
        sim_args = {"--mute-clock-after", "1.0"};  // after the host has connected
    sim.configure(CONFIG, "", sim_args);
    if (!c.with_toolhead)
        sim.printer->set_module_loader(&loader_without_toolhead());
    sim.setup();
    Printer& printer = *sim.printer;
    ASSERT_EQ(printer.toolhead() != nullptr, c.with_toolhead);
    double start = monotonic_seconds();
    if (c.fault == Fault::Freeze) {
        ASSERT_TRUE(sim.mcu->send_signal(SIGSTOP));
        frozen = true;
    }
    // Five clock queries about a second apart go unanswered, then the next
    // check (about once a second) notices.
    const double guard = start + 10.0;
    while (!printer.is_shutdown() && monotonic_seconds() < guard) {
        printer.run_host_pass(monotonic_seconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double took = monotonic_seconds() - start;
    ASSERT_TRUE(printer.is_shutdown()) << sim.mcu->output();
    EXPECT_EQ(printer.shutdown_reason(), "Lost communication with MCU 'mcu'");
    // Measured from the end of set-up; a muted MCU still answers for up to a
    // second of that.
    EXPECT_LT(took, c.fault == Fault::Mute ? 9.0 : 8.0);
    EXPECT_GT(took, 3.0) << "shut down before five queries went unanswered";
}

INSTANTIATE_TEST_SUITE_P(Faults, LostCommunicationTest,
                         ::testing::Values(LostCase{"muted with tool head", Fault::Mute, true},
                                           LostCase{"frozen with tool head", Fault::Freeze, true},
                                           LostCase{"muted without tool head", Fault::Mute, false},
                                           LostCase{"frozen without tool head", Fault::Freeze, false}),
                         case_name<LostCase>);
