// The MCU object without a firmware behind it: its options, its place among
// the pin chips and the printer's MCUs, its reports and clock check, and a
// link that does not open.
#include "app/module_table.h"
#include "mcu/mcu.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/canbus_ids.h"
#include "mcu/config_checksum.h"
#include "mcu/main_clock_sync.h"
#include "mcu/modules.h"
#include "mcu/objects/pin_registry.h"
#include "tests/support/configured_printer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Tests build MCU objects straight from configuration text and then call their reports and checks
// by hand, so no link is opened. load() prepares the inherited printer, and report() stands in for
// a message from the firmware. The MCUs built directly in a test share the one `sync`, so a test
// can leave clock queries unanswered without a device.
struct McuTest : ::testing::Test, ConfiguredPrinter {
    Reactor reactor;
    ClockSyncMain sync;

    // Hides the base's load(), so the qualified call is needed; an unqualified one would call
    // itself without end. The reactor and the module loader are set here because the tests use the
    // printer without calling setup().
    void load(const std::string& text)
    {
        ConfiguredPrinter::load(text);
        printer.set_reactor(&reactor);
        use_printer_modules(printer);
    }

    // Only the parameters given are present in the result, which lets a test leave one out and see
    // the value the MCU puts in its place.
    ParseResult report(const std::string& name, const std::map<std::string, int32_t>& params)
    {
        ParseResult result;
        result.name = name;
        result.int_params = params;
        return result;
    }
};

// One configuration text, the section to build from it, and what the MCU must then tell about its
// link. A `baud` of 0 is expected where the link takes no baud rate: shared memory, rpmsg and CAN.
struct LinkOptionCase {
    const char* text;
    const char* section;
    const char* name;
    int kind;
    int external;
    const char* port;
    int baud;
    const char* restart_method;
};

}  // namespace

TEST_F(McuTest, TheSectionsLinkOptionsChooseTheLink)
{
    // The rows fix which option wins. mem_interface beats serial, and canbus_uuid beats
    // mem_interface. A missing [mcu] section still gives a serial link at 250000 with an empty
    // port. A baud of 1200 comes out as 2400. An rpmsg port drops both the given baud of 9600 and
    // the restart method "cheetah", while ttyACM1 keeps its 115200 and "rpi_usb".
    const LinkOptionCase cases[] = {
        {"[mcu]\nserial: /dev/ttyUSB0\n", "mcu", "mcu", MCU::LINK_SERIAL, 1, "/dev/ttyUSB0", 250000, "command"},
        {"[mcu]\nmem_interface: /dev/dsp_debug\nserial: /dev/ttyUSB0\n", "mcu", "mcu", MCU::LINK_DSP, 0,
         "/dev/dsp_debug", 0, "command"},
        {"[printer]\n", "mcu", "mcu", MCU::LINK_SERIAL, 1, "", 250000, "command"},
        {"[mcu]\nserial: /dev/rpmsg_ctrl0\nbaud: 9600\nrestart_method: cheetah\n", "mcu", "mcu", MCU::LINK_SERIAL,
         1, "/dev/rpmsg_ctrl0", 0, "command"},
        {"[mcu extra]\nserial: /dev/ttyACM1\nbaud: 115200\nrestart_method: rpi_usb\n", "mcu extra", "extra",
         MCU::LINK_SERIAL, 1, "/dev/ttyACM1", 115200, "rpi_usb"},
        {"[mcu]\nbaud: 1200\n", "mcu", "mcu", MCU::LINK_SERIAL, 1, "", 2400, "command"},
        {"[mcu can]\ncanbus_uuid: 11aa22bb33cc\nmem_interface: x\n", "mcu can", "can", MCU::LINK_SERIAL, 1,
         "11aa22bb33cc", 0, "command"},
    };
    for (const LinkOptionCase& c : cases) {
        SCOPED_TRACE(c.text);
        Printer fresh;
        load(c.text);
        // The fixture keeps ownership of the configuration and the pin registry; `fresh` gets
        // plain pointers. Both `fresh` and the MCU end with the loop pass, before load() runs
        // again for the next row.
        fresh.set_configfile(config.get());
        fresh.register_module("pins", &pins);
        MCU mcu(fresh, c.section, sync);
        EXPECT_EQ(mcu.get_name(), c.name);
        EXPECT_EQ(mcu.link_kind(), c.kind);
        EXPECT_EQ(mcu.external_link(), c.external);
        EXPECT_EQ(mcu.port(), c.port);
        EXPECT_EQ(mcu.baud(), c.baud);
        EXPECT_EQ(mcu.restart_method(), c.restart_method);
        EXPECT_EQ(mcu.state_text(), "unconnected");
        EXPECT_EQ(mcu.duration_to_ticks(0.1), 0u) << "no frequency before the link is connected";
    }
}

TEST_F(McuTest, ACanbusMcuTakesANodeId)
{
    load("[mcu can]\ncanbus_uuid: 11aa22bb33cc\ncanbus_interface: can1\n");
    // The constructor itself takes the node id: nothing else here hands over the uuid before the
    // lookup below.
    MCU mcu(printer, "mcu can", sync);
    ASSERT_NE(find_canbus_ids(printer), nullptr);
    EXPECT_EQ(find_canbus_ids(printer)->node_id("11aa22bb33cc"), 4);
}

TEST_F(McuTest, OnlyAGivenRestartMethodThatIsNotKnownIsLogged)
{
    const struct {
        const char* option;
        const char* method;
        size_t logged;
    } cases[] = {
        {"", "command", 0},
        {"restart_method: arduino\n", "arduino", 0},
        {"restart_method: bogus\n", "command", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        Printer fresh;
        load(std::string("[mcu]\nserial: /dev/ttyUSB0\n") + c.option);
        fresh.set_configfile(config.get());
        // The capture has to start before the MCU is built, because the message comes from its
        // constructor. An unknown method falls back to "command" with one message; an absent
        // option gives the same method silently.
        LogCapture log;
        MCU mcu(fresh, "mcu", sync);
        EXPECT_EQ(mcu.restart_method(), c.method);
        std::vector<std::string> logged = log.messages("mcu");
        ASSERT_EQ(logged.size(), c.logged);
        if (c.logged != 0) {
            EXPECT_EQ(logged[0], "Error:method is not in restart_methods\n");
        }
    }
}

TEST_F(McuTest, MaxStepperErrorHasItsDefault)
{
    // The empty [mcu] section takes the default while [mcu b] sets its own value, so the limit
    // belongs to each MCU and is not shared.
    load("[mcu]\n[mcu b]\nmax_stepper_error: 0.0001\n");
    MCU main_mcu(printer, "mcu", sync);
    MCU other(printer, "mcu b", sync);
    EXPECT_DOUBLE_EQ(main_mcu.max_stepper_error(), 2.5e-05);
    EXPECT_DOUBLE_EQ(other.max_stepper_error(), 0.0001);
}

TEST_F(McuTest, ASerialPortOutsideDevIsAConfigurationError)
{
    // The first two paths do not start with /dev/. The last two do, but lead out of it through
    // "..", so checking the prefix alone would accept them.
    for (const char* port : {"ttyUSB0", "/tmp/port", "/dev/../etc/passwd", "/dev/.."}) {
        SCOPED_TRACE(port);
        Printer fresh;
        load(std::string("[mcu]\nserial: ") + port + "\n");
        fresh.set_configfile(config.get());
        try {
            MCU mcu(fresh, "mcu", sync);
            // Reached only if the constructor did not throw. It records the failure without ending
            // the test, so the remaining ports are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.section(), "mcu");
            EXPECT_EQ(error.option(), "serial");
            // rfind with position 0 matches only at the start, so the rest of the message may
            // change freely.
            EXPECT_EQ(std::string(error.what()).rfind("error on mcu: serial ", 0), 0u) << error.what();
        }
    }
}

TEST_F(McuTest, EachMcuIsThePinChipOfItsName)
{
    load("[mcu]\n[mcu extra]\n");
    MCU main_mcu(printer, "mcu", sync);
    MCU extra(printer, "mcu extra", sync);
    // A pin without a prefix belongs to the main MCU; "extra:" picks the chip by the second word
    // of its section name. Building the MCUs is enough to make them known to the registry.
    EXPECT_EQ(pins.resolve("PA3", true, true, "", "fan", "pin").chip, &main_mcu);
    EXPECT_EQ(pins.resolve("extra:PB7", true, true, "", "fan", "pin2").chip, &extra);
    EXPECT_TRUE(main_mcu.has_pin("PC13"));
    EXPECT_FALSE(main_mcu.has_pin("PZ99"));
    EXPECT_THROW(pins.resolve("PZ99", true, true, "", "fan", "pin3"), ConfigError);
}

TEST_F(McuTest, ObjectIdsCountFromZeroPerMcu)
{
    load("[mcu]\n[mcu b]\n");
    MCU main_mcu(printer, "mcu", sync);
    MCU other(printer, "mcu b", sync);
    EXPECT_EQ(main_mcu.new_object_id(), 0);
    EXPECT_EQ(main_mcu.new_object_id(), 1);
    // Asked for between the main MCU's ids 1 and 2, so a counter shared by both MCUs would give 2
    // here and fail.
    EXPECT_EQ(other.new_object_id(), 0);
    EXPECT_EQ(main_mcu.new_object_id(), 2);
    EXPECT_EQ(main_mcu.object_count(), 3);
}

TEST_F(McuTest, CreateMcusBuildsTheMainMcuAndOnePerNamedSection)
{
    // There is no [mcu] section, and b stands before a, so sorting the sections by name would fail
    // the order check below.
    load("[mcu b]\n[printer]\n[mcu a]\n");
    create_mcus(printer);
    ASSERT_NE(find_mcu(printer), nullptr) << "the main MCU exists without its section";
    EXPECT_EQ(printer.lookup_module<MCU>("mcu"), find_mcu(printer));
    ASSERT_EQ(find_secondary_mcus(printer).size(), 2u);
    EXPECT_EQ(find_secondary_mcus(printer).at(0).first, "mcu b") << "in the order of the sections";
    EXPECT_EQ(printer.lookup_module<MCU>("mcu b"), find_secondary_mcus(printer).at(0).second);
    EXPECT_EQ(mcu_by_name(printer, "mcu"), find_mcu(printer));
    // mcu_by_name() takes the short name "a", whereas the module is registered under the whole
    // section name "mcu a".
    EXPECT_EQ(mcu_by_name(printer, "a"), printer.lookup_module<MCU>("mcu a"));
    EXPECT_EQ(mcu_by_name(printer, "a")->get_name(), "a");
    EXPECT_EQ(mcu_by_name(printer, "zzz"), nullptr);
    EXPECT_EQ(find_secondary_mcus(printer).size(), 2u) << "an unknown name leaves no empty entry";
}

TEST_F(McuTest, OnlyOneMcuSectionMayUseTheSharedMemoryLink)
{
    // The section refused is the second to ask for the link. In the fourth row the main MCU has no
    // section and so does not ask: "mcu a" gets the link and "mcu b" is refused.
    const struct {
        const char* text;
        const char* refused;  // the section refused, "" for none
    } cases[] = {
        {"[mcu]\nmem_interface: /dev/dsp0\n[mcu b]\nserial: /dev/ttyUSB0\n", ""},
        {"[mcu b]\nmem_interface: /dev/dsp0\n", ""},
        {"[mcu]\nmem_interface: /dev/dsp0\n[mcu b]\nmem_interface: /dev/dsp1\n", "mcu b"},
        {"[mcu a]\nmem_interface: x\n[mcu b]\nmem_interface: x\n", "mcu b"},
        // A CAN node id wins over mem_interface: no second user.
        {"[mcu]\nmem_interface: x\n[mcu b]\ncanbus_uuid: 11aa22bb33cc\nmem_interface: x\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Printer fresh;
        load(c.text);
        fresh.set_configfile(config.get());
        fresh.set_reactor(&reactor);
        if (c.refused[0] == '\0') {
            EXPECT_NO_THROW(create_mcus(fresh));
            continue;
        }
        try {
            create_mcus(fresh);
            ADD_FAILURE() << "no configuration error";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.section(), c.refused);
            EXPECT_EQ(error.option(), "mem_interface");
            EXPECT_EQ(std::string(error.what()).rfind(std::string("error on ") + c.refused + ": mem_interface ", 0), 0u)
                << error.what();
        }
    }
}

TEST_F(McuTest, ShutdownReportsAreLoggedAndHandedToTheHostThread)
{
    load("[mcu]\n");
    MCU mcu(printer, "mcu", sync);
    int shutdowns = 0;
    std::thread::id ran_on;
    printer.on_event("shutdown:99", [&] {
        ++shutdowns;
        ran_on = std::this_thread::get_id();
    });
    LogCapture log;
    // A thread of its own plays the link's dispatch thread. Joining it before the checks means
    // they read the MCU's state without a race, and the thread id recorded later can tell the two
    // threads apart.
    std::thread dispatch([&] { mcu.on_shutdown_report(report("68", {{"tick", 100}, {"sid", 5}})); });
    dispatch.join();
    // Both clock values are hexadecimal: tick 100 is 64. The second is the extended clock, which
    // is equal here because the clock sync has seen no later clock.
    EXPECT_EQ(log.messages("mcu"), std::vector<std::string>{"Error:!!!Shutdown:mcu reason is '5' c=64 64\n"});
    EXPECT_TRUE(mcu.is_shutdown());
    EXPECT_EQ(mcu.shutdown_clock(), 100u);
    EXPECT_EQ(mcu.shutdown_reason(), 5);
    EXPECT_EQ(mcu.state_text(), "shutdown");
    EXPECT_TRUE(printer.shutdown_requested());
    EXPECT_FALSE(printer.is_shutdown()) << "not run on the dispatch thread";
    EXPECT_EQ(shutdowns, 0);

    // Sending an emergency stop prints a line, so captured output shows whether one was sent. The
    // second host pass checks that the handed-over shutdown runs its handlers once only.
    testing::internal::CaptureStdout();
    printer.run_host_pass(1.0);
    printer.run_host_pass(1.1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(printed.find("send emergency_stop cmd"), std::string::npos) << "the MCU shut down by itself";
    EXPECT_EQ(printer.shutdown_reason(), "MCU 'mcu' shut down (reason 5)");

    testing::internal::CaptureStdout();
    // The argument 1 sends the stop although the MCU has already reported its shutdown; the host's
    // own shutdown above sent none.
    mcu.send_emergency_stop(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "send emergency_stop cmd\n") << "forced";
}

TEST_F(McuTest, ShutdownStateReportsGiveTheirArgumentsOrAllOnes)
{
    load("[mcu]\n");
    MCU mcu(printer, "mcu", sync);
    LogCapture log;
    // Missing arguments are logged as ffffffff and a missing reason as 0, while 18 appears as
    // hexadecimal 12. The last number stays 0 because these reports carry no tick.
    mcu.on_shutdown_report(report("67", {{"sid", 3}}));
    mcu.on_shutdown_report(report("67", {{"sid", 3}, {"args", 18}}));
    mcu.on_shutdown_report(report("67", {}));
    EXPECT_EQ(log.messages("mcu"), (std::vector<std::string>{
                                       "Error:!!!is_shutdown:mcu reason is '3' c=ffffffff 0\n",
                                       "Error:!!!is_shutdown:mcu reason is '3' c=12 0\n",
                                       "Error:!!!is_shutdown:mcu reason is '0' c=ffffffff 0\n",
                                   }));
    EXPECT_EQ(mcu.shutdown_clock(), 0u) << "a report without a clock keeps it";
}

TEST_F(McuTest, AnMcuNoLongerAnsweringClockQueriesShutsThePrinterDownOnce)
{
    load("[mcu]\n");
    MCU mcu(printer, "mcu", sync);
    LogCapture log;
    mcu.check_clock_sync(1.0, 1.0);
    EXPECT_FALSE(printer.is_shutdown());
    // The bound is inclusive, so this makes one query more than MAX_UNANSWERED, and no reply
    // arrives to reset the count.
    for (int i = 0; i <= ClockSync::MAX_UNANSWERED; ++i)
        sync.query_clock_timer(i);
    // The first of these checks shuts the printer down directly, without a host pass. The other
    // two must add no further log line.
    for (int i = 0; i < 3; ++i)
        mcu.check_clock_sync(2.0 + i, 2.0 + i);
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(printer.shutdown_reason(), "Lost communication with MCU 'mcu'");
    EXPECT_EQ(log.messages("mcu"), std::vector<std::string>{"Error:Lost communication with MCU 'mcu'\n"});
}

TEST(McuWithoutFirmware, ALinkThatDoesNotOpenShutsThePrinterDownAndItNeverBecomesReady)
{
    // Declared before the printer, so it is destroyed after it and the files last as long as the
    // printer does.
    TempDeviceRoot root;
    root.write_file(ConfigFile::USER_CONFIG, "[printer]\nmax_velocity: 300\nmax_accel: 3000\n[mcu]\nserial: /dev/ttyNONE\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, "");
    Printer printer;
    LogCapture log;
    use_printer_modules(printer);
    // Unlike the fixture's tests, this runs the whole start. The failed link does not come out as
    // an exception: setup() returns, and the failure shows in the MCU's state and the shutdown
    // reason.
    printer.setup();
    ASSERT_NE(find_mcu(printer), nullptr);
    EXPECT_EQ(find_mcu(printer)->state_text(), "failed");
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(printer.shutdown_reason(), "MCU 'mcu' link cannot be opened (/dev/ttyNONE)");
    EXPECT_FALSE(printer.gcode()->is_ready()) << "the start after a shutdown leaves it shut down";
}

TEST(ConfigChecksum, IsTheCrc32OfTheCommandsJoinedByLineEnds)
{
    // 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9. It also shows that a
    // single command gets no line end after it.
    EXPECT_EQ(config_checksum({"123456789"}), 0xCBF43926u);
    EXPECT_EQ(config_checksum({}), 0u);
    EXPECT_EQ(config_checksum({"1234", "56789"}), config_checksum({"1234\n56789"}));
    EXPECT_NE(config_checksum({"18 1=2", "21 id=0"}), config_checksum({"18 1=2", "21 id=1"}));
    // Order counts, so a host that connects again must build its commands in the same order for
    // the checksum to match the one the MCU holds.
    EXPECT_NE(config_checksum({"a", "b"}), config_checksum({"b", "a"}));
}
