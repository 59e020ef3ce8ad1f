/*
 * Builds printer hosts from configuration files in a temporary device root and checks the result
 * through the registry of named modules. The set-up cases hang handlers on the "found", "open" and
 * "start" events before building, because setup() raises them while it runs. Some cases call
 * use_printer_modules() and then setup() themselves; others go through build_printer_host(), which
 * turns an exception into a false return, a printed line and a log message. The registry cases
 * need no configuration and register plain variables, comparing addresses. The last case checks
 * that threads share one printer.
 */
#include "app/module_table.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "app/printer_host_thread.h"
#include "host/reactor.h"
#include "mcu/canbus_ids.h"
#include "mcu/modules.h"
#include "mcu/objects/pin_registry.h"
#include "net/bx_app_internal.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <thread>

namespace {

// The constructor writes both configuration files before a case's body runs, so a case that needs
// other sections overwrites the file before it calls setup().
struct ModuleLoaderTest : ::testing::Test {
    TempDeviceRoot root;
    // build_printer_host has the cloud client watch the case's printer, which
    // dies with the case: the client watches what it watched before.
    Printer* watched = bx_module().printer.load();

    ModuleLoaderTest()
    {
        root.write_file("/user/printer_pelk.cfg", "[printer]\nmax_velocity: 300\nmax_accel: 3000\n[printer_extra]\n");
        root.write_file("/user/unmodifiable_pelk.cfg", "[auto_leveling]\n");
    }
    ~ModuleLoaderTest() override { bx_module().printer.store(watched); }
};

} // namespace

TEST_F(ModuleLoaderTest, SetupBuildsTheHostAndSendsTheStartEvents)
{
    Printer printer;
    std::vector<std::string> events;
    // Each handler copies name, since the loop variable changes every turn, but refers to events,
    // which setup() fills later.
    for (const char* name : {"found", "open", "start"})
        printer.on_event(std::string(name) + ":99", [&events, name] { events.push_back(name); });
    use_printer_modules(printer);
    printer.setup();
    ASSERT_NE(printer.reactor(), nullptr);
    EXPECT_EQ(printer.lookup_module<ConfigFile>("configfile"), printer.configfile());
    EXPECT_EQ(printer.lookup_module<ConfigFile>("unmodifiable"), printer.unmodifiable());
    EXPECT_EQ(printer.configfile()->read_string("printer", "max_velocity", ""), "300");
    EXPECT_EQ(events, (std::vector<std::string>{"found", "open", "start"}));
    // Sections that no module handles create nothing.
    EXPECT_FALSE(printer.has_module("printer"));
    // A name without a module gives an empty result instead of an exception, and so does a name of
    // blanks.
    EXPECT_EQ(printer.create_module("printer_extra").object(), nullptr);
    EXPECT_EQ(printer.create_module("   ").object(), nullptr);
    EXPECT_EQ(printer.start_arg("start_reason"), "");
}

TEST_F(ModuleLoaderTest, PinRegistryExistsBeforeTheModulesOfTheSections)
{
    root.write_file("/user/printer_pelk.cfg", "[canbus_ids]\n[printer]\nmax_velocity: 300\nmax_accel: 3000\n");
    Printer printer;
    // Starts as null so that a handler that never ran fails the comparison below, where the
    // registry is first proved to be non-null.
    PrinterPins* pins_when_loaded = nullptr;
    // A module of the first section already finds the registry.
    printer.on_event("found:99", [&] { pins_when_loaded = printer.lookup_module<PrinterPins>("pins"); });
    use_printer_modules(printer);
    printer.setup();
    ASSERT_NE(find_pins(printer), nullptr);
    EXPECT_EQ(pins_when_loaded, find_pins(printer));
    ASSERT_NE(find_canbus_ids(printer), nullptr);
    EXPECT_EQ(printer.lookup_module<CanbusIds>("canbus_ids"), find_canbus_ids(printer));
    // An MCU asks for the object by name and gets the one of the section.
    EXPECT_EQ(printer.create_module("canbus_ids").object(), find_canbus_ids(printer));
}

TEST_F(ModuleLoaderTest, CanbusIdsIsCreatedOnFirstUseWithoutASection)
{
    Printer printer;
    use_printer_modules(printer);
    printer.setup();
    EXPECT_EQ(find_canbus_ids(printer), nullptr);
    // The static_cast checks nothing at run time; the comparison with the typed lookup shows that
    // the created object was also registered.
    auto* ids = static_cast<CanbusIds*>(printer.create_module("canbus_ids").object());
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids, find_canbus_ids(printer));
    EXPECT_EQ(ids->node_id_for("aa01", "can0"), 4);
}

TEST_F(ModuleLoaderTest, AConfigurationErrorStopsTheBuildAndIsReported)
{
    Printer printer;
    bool started = false;
    // Raised from inside the build, once the pin registry exists: "extr:PA1" names the chip
    // "extr", which this configuration never defines, so resolve() throws and the "start" event
    // must not follow.
    printer.on_event("found:99", [&printer] {
        find_pins(printer)->resolve("extr:PA1", true, true, "", "stepper_x", "endstop_pin");
    });
    printer.on_event("start:99", [&started] { started = true; });
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(build_printer_host(printer));
    std::string output = testing::internal::GetCapturedStdout();
    std::string text = "error on stepper_x: endstop_pin names an unknown chip \"extr\" in \"extr:PA1\"";
    EXPECT_NE(output.find(text + "\n"), std::string::npos) << output;
    // The printed output may hold other lines and is only searched, while the "printer" log must
    // hold exactly this one message.
    EXPECT_EQ(log.messages("printer"), (std::vector<std::string>{"Error:" + text + "\n"}));
    EXPECT_FALSE(started);
}

TEST_F(ModuleLoaderTest, AnyOtherStartUpFailureIsReportedLikeAConfigurationError)
{
    Printer printer;
    // A plain runtime_error, not a configuration error, must also end in a false return rather
    // than leave build_printer_host().
    printer.on_event("found:99", [] { throw std::runtime_error("module failed to start"); });
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(build_printer_host(printer));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("module failed to start\n"), std::string::npos) << output;
    EXPECT_EQ(log.messages("printer"), (std::vector<std::string>{"Error:module failed to start\n"}));
}

TEST_F(ModuleLoaderTest, AHostWithoutErrorsIsBuilt)
{
    Printer printer;
    EXPECT_TRUE(build_printer_host(printer));
    EXPECT_NE(find_pins(printer), nullptr);
}

TEST_F(ModuleLoaderTest, RegisteringANameTwiceReportsAndReplaces)
{
    Printer printer;
    int a = 0, b = 0;
    printer.register_module("fan", &a);
    // Capturing begins after the first registration, so the text compared comes from the second
    // one alone.
    testing::internal::CaptureStdout();
    printer.register_module("fan", &b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Printer object fanalready add\n");
    EXPECT_EQ(printer.lookup_module<int>("fan"), &b);
    EXPECT_FALSE(printer.has_module("nothing"));
}

TEST_F(ModuleLoaderTest, AModuleIsFoundOnlyAsTheTypeItWasRegisteredAs)
{
    Printer printer;
    int fan = 0;
    double heater_a = 0, heater_b = 0, heater_c = 0;
    printer.register_module("fan", &fan);
    // "heater b" goes in before "heater a" so that registration order differs from alphabetical
    // order. "heater_bed" lacks the space of the prefix "heater ", which is why two modules are
    // found and not three.
    printer.register_module("heater b", &heater_b);
    printer.register_module("heater a", &heater_a);
    printer.register_module("heater_bed", &heater_c);
    EXPECT_EQ(printer.lookup_module<int>("fan"), &fan);
    EXPECT_EQ(printer.lookup_module<int>("missing"), nullptr);
    EXPECT_THROW(printer.lookup_module<double>("fan"), std::logic_error) << "a wrong type is a fault, never a cast";
    // Modules of one kind come in the order they were registered.
    auto heaters = printer.lookup_modules<double>("heater ");
    ASSERT_EQ(heaters.size(), 2u);
    EXPECT_EQ(heaters[0], std::make_pair(std::string("heater b"), &heater_b));
    EXPECT_EQ(heaters[1], std::make_pair(std::string("heater a"), &heater_a));
    // Removal gives up the place in the order: b, a becomes a, and registering b again makes it a,
    // b.
    printer.remove_module("heater b");
    EXPECT_FALSE(printer.has_module("heater b"));
    EXPECT_EQ(printer.lookup_modules<double>("heater ").size(), 1u);
    printer.register_module("heater b", &heater_b);
    EXPECT_EQ(printer.lookup_modules<double>("heater ").back().second, &heater_b) << "registered again, it comes last";
}

TEST(GetPrinter, OneObjectForAllThreads)
{
    Printer* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own array element, so no lock is needed; the elements are read only
    // after every join.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = get_printer(); });
    for (auto& t : threads)
        t.join();
    for (Printer* p : seen)
        EXPECT_EQ(p, get_printer());
}
