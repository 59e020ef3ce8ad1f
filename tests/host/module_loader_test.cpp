/*
 * Builds a Printer on config files in a temporary device root and checks its modules, its start
 * events and the object shared through get_printer(). The fixture writes the files before a test
 * body runs, so they are in place when setup() is called.
 */
#include "host/config_file.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct ModuleLoaderTest : ::testing::Test {
    TempDeviceRoot root;

    ModuleLoaderTest()
    {
        root.write_file("/user/printer_pelk.cfg", "[printer]\nkinematics: cartesian\n[printer_extra]\n");
        root.write_file("/user/unmodifiable_pelk.cfg", "[auto_leveling]\n");
    }
};

} // namespace

TEST_F(ModuleLoaderTest, SetupBuildsTheHostAndSendsTheStartEvents)
{
    Printer printer;
    std::vector<std::string> events;
    // The handlers must be added before setup(), which sends the events itself. Each one captures
    // its own copy of name, as the loop variable changes.
    for (const char* name : {"found", "open", "start"})
        printer.on_event(std::string(name) + ":99", [&events, name] { events.push_back(name); });
    printer.setup();
    ASSERT_NE(printer.reactor(), nullptr);
    EXPECT_EQ(printer.find_module("configfile"), printer.modules.configfile);
    EXPECT_EQ(printer.find_module("unmodifiable"), printer.modules.unmodifiable);
    EXPECT_EQ(printer.modules.configfile->read_string("printer", "kinematics", ""), "cartesian");
    EXPECT_EQ(events, (std::vector<std::string>{"found", "open", "start"}));
    // Sections that no module handles create nothing.
    EXPECT_EQ(printer.find_module("printer"), nullptr);
    EXPECT_EQ(printer.create_module("printer_extra"), nullptr);
    EXPECT_EQ(printer.create_module("   "), nullptr);
    // An argument that was not given reads as an empty string.
    EXPECT_EQ(printer.start_arg("start_reason"), "");
}

TEST_F(ModuleLoaderTest, RegisteringANameTwiceReportsAndReplaces)
{
    Printer printer;
    int a = 0, b = 0;
    printer.register_module("fan", &a);
    // Started after the first registration, so the captured text belongs to the second one alone.
    testing::internal::CaptureStdout();
    printer.register_module("fan", &b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Printer object fanalready add\n");
    EXPECT_EQ(printer.find_module("fan"), &b);
    EXPECT_EQ(printer.find_module("nothing"), nullptr);
}

TEST(GetPrinter, OneObjectForAllThreads)
{
    Printer* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = get_printer(); });
    for (auto& t : threads)
        t.join();
    for (Printer* p : seen)
        EXPECT_EQ(p, get_printer());
}
