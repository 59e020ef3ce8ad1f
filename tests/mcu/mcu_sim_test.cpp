// The MCU object of a whole printer host against the firmware simulator on a
// named USB serial port: the configuration on the wire, the move queue, the
// MCU's shutdown report and the emergency stop, a host that connects again
// to an MCU that kept its configuration, a failing step flush and a link
// that breaks.
#include "app/module_table.h"
#include "mcu/mcu.h"

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/config_checksum.h"
#include "mcu/modules.h"
#include "mcu/serial/mcu_tty.h"
#include "platform/clock.h"
#include "mcu/objects/pin_registry.h"
#include "steps/stepcompress.h"
#include "tests/support/log_capture.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asm/termbits.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/ioctl.h>
#include <thread>

namespace {

// A peripheral object as the MCU sees one: it takes its object id in its
// constructor or in phase 1, reserves a move slot and adds one command to
// each list, and records the phases it was called with.
struct TestObject {
    TestObject(MCU& mcu, bool id_at_once, std::vector<std::string>* phases) : mcu(mcu), phases(phases)
    {
        if (id_at_once)
            oid = mcu.new_object_id();
        mcu.add_config_callback([this](int phase) { on_config(phase); });
    }

    void on_config(int phase)
    {
        phases->push_back(std::to_string(phase));
        const std::string id = std::to_string(oid);
        if (phase & MCU::PHASE_CONFIG) {
            if (oid < 0)
                oid = mcu.new_object_id();
            mcu.reserve_move_slot();
            mcu.add_setup_command("21 id=" + std::to_string(oid) + " 2=" + std::to_string(10 + oid) + " 3=0 4=1 5=0");
        }
        if (phase & MCU::PHASE_INITIAL)
            mcu.add_setup_command("62 id=" + id + " 2=1", false, true);
        if (phase & MCU::PHASE_RESTART)
            mcu.add_setup_command("63 id=" + id + " 2=0 3=7", true, false);
    }

    MCU& mcu;
    std::vector<std::string>* phases;
    int oid = -1;
};

class McuSimTest : public ::testing::Test {
protected:
    ~McuSimTest() override
    {
        printer.reset();  // its link closes before the simulator goes
        for (stepcompress* queue : step_queues)
            stepcompress_free(queue);
    }

    void start_sim(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--trace", trace_path};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyUSB5", args);
        ASSERT_TRUE(sim->ready()) << sim->output();
    }

    // Builds the whole host with `count` test objects on the main MCU (the
    // first takes its id at once, the others in phase 1) and one step queue.
    void start_host(int count = 3)
    {
        root.write_file(ConfigFile::USER_CONFIG, "[printer]\nmax_velocity: 300\nmax_accel: 3000\n[mcu]\nserial: /dev/ttyUSB5\nbaud: 250000\n");
        root.write_file(ConfigFile::PROTECTED_CONFIG, "");
        objects.clear();
        phases.clear();
        printer = std::make_unique<Printer>();
        // Modules are built before the MCUs connect ("found:99" runs before "found:mcu").
        printer->on_event("found:99", [this, count] {
            for (int i = 0; i < count; ++i)
                objects.push_back(std::make_unique<TestObject>(*find_mcu(*printer), i == 0, &phases));
            step_queues.push_back(stepcompress_alloc(0));
            find_mcu(*printer)->add_step_queue(step_queues.back());
        });
        use_printer_modules(*printer);
        printer->setup();
        mcu = find_mcu(*printer);
    }

    // The texts the simulator received, clock queries left out. A "59" whose
    // answer is late is sent again (every 5 ms) and the trace cannot tell a
    // resend from the next query, so a run of "59" counts as one.
    std::vector<std::string> received()
    {
        std::vector<std::string> lines;
        std::ifstream trace(trace_path);
        for (std::string line; std::getline(trace, line);) {
            if (line.rfind("tty host: ", 0) != 0)
                continue;
            std::string text = line.substr(10);
            if (text == "12" || text == "40" || (text == "59" && !lines.empty() && lines.back() == "59"))
                continue;
            lines.push_back(text);
        }
        return lines;
    }

    size_t received_count(const std::string& text)
    {
        std::vector<std::string> lines = received();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }

    TempDeviceRoot root;
    std::string trace_path = root.path("/trace.txt");
    std::unique_ptr<SimProcess> sim;
    std::vector<std::unique_ptr<TestObject>> objects;
    std::vector<stepcompress*> step_queues;
    std::vector<std::string> phases;
    std::unique_ptr<Printer> printer;
    MCU* mcu = nullptr;
};

const std::vector<std::string> CONFIGURATION = {
    "18 1=3",
    "21 id=0 2=10 3=0 4=1 5=0",
    "21 id=1 2=11 3=0 4=1 5=0",
    "21 id=2 2=12 3=0 4=1 5=0",
};

}  // namespace

TEST_F(McuSimTest, AFreshMcuIsConfiguredInPhasesOnTheNamedPort)
{
    start_sim();
    start_host();
    ASSERT_EQ(mcu->state_text(), "ready");
    EXPECT_EQ(mcu->clock_frequency(), 84000000);
    EXPECT_EQ(mcu->duration_to_ticks(0.1), 8400000u);
    EXPECT_TRUE(printer->gcode()->is_ready());
    EXPECT_EQ(phases, (std::vector<std::string>{"1", "1", "1", "4", "4", "4", "2", "2", "2"}));

    std::vector<std::string> expected{"59"};
    expected.insert(expected.end(), CONFIGURATION.begin(), CONFIGURATION.end());
    const std::string finish = "02 1=" + std::to_string(config_checksum(CONFIGURATION));
    expected.insert(expected.end(), {finish, "59", "62 id=0 2=1", "62 id=1 2=1", "62 id=2 2=1", "63 id=0 2=0 3=7",
                                     "63 id=1 2=0 3=7", "63 id=2 2=0 3=7", "59"});
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(mcu->config_checksum(), config_checksum(CONFIGURATION));

    // Three reserved slots leave 1021 of the move queue to the steps.
    EXPECT_EQ(mcu->reserved_move_slots(), 3);
    ASSERT_NE(mcu->step_group(), nullptr);
    EXPECT_EQ(stepcompress_sync_move_count(mcu->step_group()), 1021);
    EXPECT_EQ(stepcompress_sync_queue_count(mcu->step_group()), 1);
    double offset = -1, freq = 0;
    stepcompress_sync_get_time(mcu->step_group(), &offset, &freq);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(freq, 84000000.0);

    // The port the section names, at its baud rate.
    struct termios2 tio;
    ASSERT_EQ(::ioctl(mcu_tty_fd(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 250000u);
}

TEST_F(McuSimTest, AnMcuWhoseLineLosesOneHostBlockInSevenIsConfiguredAndAnswersOnAfterwards)
{
    start_sim({"--drop-in", "7"});
    start_host();
    ASSERT_EQ(mcu->state_text(), "ready") << sim->output();
    EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
    for (const std::string& command : CONFIGURATION)
        EXPECT_EQ(received_count(command), 1u) << command;
    // The link keeps carrying: the emergency stop reaches the MCU.
    printer->gcode()->run_gcode_text("M112");
    EXPECT_TRUE(wait_until([this] { return received_count("36") == 1; })) << sim->output();
}

TEST_F(McuSimTest, ACommandGivenBothFlagsIsARestartCommandOnly)
{
    start_sim();
    root.write_file(ConfigFile::USER_CONFIG, "[printer]\nmax_velocity: 300\nmax_accel: 3000\n[mcu]\nserial: /dev/ttyUSB5\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, "");
    printer = std::make_unique<Printer>();
    printer->on_event("found:99", [this] { find_mcu(*printer)->add_setup_command("63 id=0 2=5 3=9", true, true); });
    use_printer_modules(*printer);
    printer->setup();
    EXPECT_EQ(received(), (std::vector<std::string>{"59", "18 1=0", "02 1=" + std::to_string(config_checksum({"18 1=0"})),
                                                    "59", "63 id=0 2=5 3=9", "59"}));
}

TEST_F(McuSimTest, TheMcusShutdownReportIsLoggedAndShutsTheHostDownOnItsThreadWithoutAnEmergencyStop)
{
    start_sim({"--shutdown-report", "100:5"});
    start_host();
    ASSERT_EQ(mcu->state_text(), "ready");
    int shutdowns = 0;
    std::thread::id ran_on;
    printer->on_event("shutdown:99", [&] {
        ++shutdowns;
        ran_on = std::this_thread::get_id();
    });
    LogCapture log;
    ASSERT_TRUE(sim->send_signal(SIGUSR1));
    ASSERT_TRUE(wait_until([this] { return printer->shutdown_requested(); })) << sim->output();
    EXPECT_FALSE(printer->is_shutdown()) << "the dispatch thread only hands it over";
    printer->run_host_pass(monotonic_seconds());
    printer->run_host_pass(monotonic_seconds());
    EXPECT_TRUE(printer->is_shutdown());
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    char expected[128];
    std::snprintf(expected, sizeof expected, "Error:!!!Shutdown:mcu reason is '5' c=64 %llx\n",
                  static_cast<unsigned long long>(mcu->shutdown_clock()));
    EXPECT_EQ(log.messages("mcu"), std::vector<std::string>{expected});
    EXPECT_EQ(mcu->shutdown_clock(), mcu->extend_clock32(100));
    EXPECT_EQ(mcu->shutdown_reason(), 5);
    EXPECT_EQ(mcu->state_text(), "shutdown");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(received_count("36"), 0u);
}

TEST_F(McuSimTest, M112SendsTheEmergencyStop)
{
    start_sim();
    start_host();
    printer->gcode()->run_gcode_text("M112");
    EXPECT_TRUE(printer->is_shutdown());
    EXPECT_TRUE(wait_until([this] { return received_count("36") == 1; })) << sim->output();
    EXPECT_EQ(mcu->state_text(), "shutdown");
    EXPECT_FALSE(mcu->is_shutdown()) << "the MCU did not report it";
}

TEST_F(McuSimTest, AHostThatConnectsAgainFindsItsConfigurationAndBuildsItsSideOfIt)
{
    start_sim();
    start_host();
    ASSERT_EQ(mcu->state_text(), "ready");
    printer.reset();

    LogCapture log;
    start_host();
    ASSERT_EQ(mcu->state_text(), "ready");
    EXPECT_FALSE(printer->is_shutdown());
    EXPECT_TRUE(printer->gcode()->is_ready());
    // Every object has its id and went through all phases again.
    EXPECT_EQ(phases, (std::vector<std::string>{"1", "1", "1", "4", "4", "4", "2", "2", "2"}));
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[2]->oid, 2);
    EXPECT_EQ(stepcompress_sync_move_count(mcu->step_group()), 1021);
    // Nothing of the configuration went again, nor the commands that set up
    // its objects once: after the first start's, only "59" queries.
    EXPECT_EQ(received_count("18 1=3"), 1u);
    EXPECT_EQ(received_count("21 id=2 2=12 3=0 4=1 5=0"), 1u);
    EXPECT_EQ(received_count("62 id=2 2=1"), 1u);
    EXPECT_EQ(received_count("63 id=2 2=0 3=7"), 1u);
    std::vector<std::string> lines = received();
    ASSERT_GE(lines.size(), 2u);
    // (a run of "59" counts as one)
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"63 id=2 2=0 3=7", "59"}))
        << "the restart sends queries only";
    char line[160];
    std::snprintf(line, sizeof line,
                  "Info:MCU 'mcu' holds this configuration already (checksum %u); it is not sent again\n",
                  static_cast<unsigned>(config_checksum(CONFIGURATION)));
    std::vector<std::string> logged = log.messages("mcu");
    EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end());

    // The link works: the emergency stop reaches the MCU.
    printer->gcode()->run_gcode_text("M112");
    EXPECT_TRUE(wait_until([this] { return received_count("36") == 1; }));
}

TEST_F(McuSimTest, AnMcuHoldingAnotherConfigurationIsRefusedWithAClearReason)
{
    start_sim();
    start_host(3);
    printer.reset();

    start_host(4);
    EXPECT_EQ(mcu->state_text(), "failed");
    EXPECT_TRUE(printer->is_shutdown());
    EXPECT_NE(printer->shutdown_reason().find("MCU 'mcu' holds another configuration (checksum " +
                                              std::to_string(config_checksum(CONFIGURATION))),
              std::string::npos)
        << printer->shutdown_reason();
    EXPECT_NE(printer->shutdown_reason().find("restart the printer"), std::string::npos);
    EXPECT_EQ(received_count("18 1=4"), 0u) << "nothing of the new configuration was sent";
    EXPECT_EQ(mcu->step_group(), nullptr);
    EXPECT_FALSE(printer->gcode()->is_ready());
}

TEST_F(McuSimTest, AnMcuConfiguredWithoutAChecksumIsTakenAsHoldingThisConfiguration)
{
    // The first "59" is answered "configured" with checksum 0, as firmware
    // that does not keep our checksum answers.
    start_sim({"--claim-configured"});
    LogCapture log;
    start_host();
    EXPECT_EQ(mcu->state_text(), "ready");
    EXPECT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
    EXPECT_EQ(received_count("18 1=3"), 0u) << "the configuration is not sent";
    std::vector<std::string> logged = log.messages("mcu");
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& m) {
        return m.rfind("Warn:MCU 'mcu' is configured but reports no configuration checksum", 0) == 0;
    }));
}

TEST_F(McuSimTest, AFailingStepFlushShutsDownAtOnceEvenWhileAFileLineRuns)
{
    start_sim();
    start_host();
    // M112 from a printed file's line is ignored; a step error must not be.
    printer->gcode()->set_file_command_probe([] { return true; });
    mcu->flush_steps(0.5);
    EXPECT_FALSE(printer->is_shutdown());

    LogCapture log;
    // Two steps out of order cannot be compressed into a valid step command.
    stepcompress_configure(step_queues[0], 0, 0, 17, 60);
    ASSERT_EQ(stepcompress_append(step_queues[0], 1, 0.7, 0.0), 0);
    ASSERT_EQ(stepcompress_append(step_queues[0], 1, 0.7, -0.000001), 0);
    mcu->flush_steps(1.0);
    EXPECT_TRUE(printer->is_shutdown());
    const std::string reason = printer->shutdown_reason();
    EXPECT_EQ(reason.rfind("MCU 'mcu' step compression failed (error -", 0), 0u) << reason;
    EXPECT_NE(reason.find("): stepcompress"), std::string::npos) << "the cause is kept: " << reason;
    mcu->flush_steps(1.5);
    // The failure is reported once; the MCU's own answers to the emergency
    // stop that follows ("is_shutdown") may arrive meanwhile and are logged
    // under the same tag.
    std::vector<std::string> failures;
    for (const std::string& message : log.messages("mcu"))
        if (message.find("is_shutdown") == std::string::npos)
            failures.push_back(message);
    EXPECT_EQ(failures, std::vector<std::string>{"Error:" + reason + "\n"})
        << "reported once, then the printer is shut down";
    EXPECT_EQ(log.messages("linkqueue").size(), 1u) << "the compression's own text is logged too";
    EXPECT_TRUE(wait_until([this] { return received_count("36") == 1; }));
}

TEST_F(McuSimTest, ALinkThatBreaksShutsThePrinterDownWithItsReason)
{
    start_sim();
    start_host();
    sim->stop();
    ASSERT_TRUE(wait_until([this] { return printer->shutdown_requested(); }));
    printer->run_host_pass(monotonic_seconds());
    EXPECT_TRUE(printer->is_shutdown());
    EXPECT_EQ(printer->shutdown_reason().rfind("MCU 'mcu' link stopped: ", 0), 0u) << printer->shutdown_reason();
    EXPECT_EQ(mcu->state_text(), "failed");
}

TEST_F(McuSimTest, LoadStatisticsAndTimeConversions)
{
    start_sim();
    start_host(0);
    ParseResult stats;
    stats.name = "69";
    stats.int_params = {{"1", 10}, {"2", 168000000}, {"3", 5}};
    mcu->on_stats(stats);
    McuLoadStats load = mcu->load_stats();
    EXPECT_DOUBLE_EQ(load.awake, 168000000.0 / (10 * 84000000.0));
    EXPECT_EQ(load.deviation, 0.0) << "no squared-sum statistic in this system";
    EXPECT_EQ(load.awake_seconds, 2.0);

    // The first query clock: the whole print time 1.5 s ahead, plus n x 10 ms.
    double before = mcu->print_time_at_host_time(monotonic_seconds());
    uint64_t first = mcu->first_query_clock(2);
    double after = mcu->print_time_at_host_time(monotonic_seconds());
    uint64_t low = mcu->clock_at_print_time(std::trunc(before + 1.5)) + 1680000;
    uint64_t high = mcu->clock_at_print_time(std::trunc(after + 1.5)) + 1680000;
    EXPECT_TRUE(first == low || first == high) << first;
    EXPECT_EQ(mcu->print_time_at_clock(mcu->clock_at_print_time(12.0)), 12.0);
}

TEST_F(McuSimTest, AFurtherMcuIsConfiguredOnItsOwnLineAndFollowsTheMainPrintTime)
{
    start_sim();
    std::string extra_trace = root.path("/extra-trace.txt");
    auto extra_sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyUSB6", {"--trace", extra_trace});
    ASSERT_TRUE(extra_sim->ready()) << extra_sim->output();
    root.write_file(ConfigFile::USER_CONFIG,
                    "[printer]\nmax_velocity: 300\nmax_accel: 3000\n"
                    "[mcu]\nserial: /dev/ttyUSB5\n[mcu extra]\nserial: /dev/ttyUSB6\nbaud: 115200\n");
    root.write_file(ConfigFile::PROTECTED_CONFIG, "");
    printer = std::make_unique<Printer>();
    printer->on_event("found:99", [this] {
        // One object on the further MCU, through the pin registry's chip of its name.
        PinParams params = find_pins(*printer)->resolve("extra:PB7", true, false, "", "fan", "pin");
        objects.push_back(std::make_unique<TestObject>(*static_cast<MCU*>(params.chip), true, &phases));
    });
    use_printer_modules(*printer);
    printer->setup();
    MCU* extra = mcu_by_name(*printer, "extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(find_mcu(*printer)->state_text(), "ready");
    EXPECT_EQ(extra->state_text(), "ready");
    EXPECT_EQ(find_mcu(*printer)->object_count(), 0);
    EXPECT_EQ(extra->object_count(), 1);
    EXPECT_EQ(received(), (std::vector<std::string>{"59", "18 1=0", "02 1=" + std::to_string(config_checksum({"18 1=0"})),
                                                    "59"}));
    std::ifstream trace(extra_trace);
    std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("tty host: 18 1=1\ntty host: 21 id=0 2=10 3=0 4=1 5=0\n"), std::string::npos) << text;
    // Both MCUs tell the same print time, within the link's jitter, once the
    // further MCU has been recalibrated as the printer's clock check does each
    // second. Right after configuration that may not hold yet on a loaded
    // machine: the mapping is seeded from clock samples taken while the
    // machine held the link's replies back, and the recalibration brings it
    // onto the main print time over its window.
    MCU* main_mcu = find_mcu(*printer);
    double difference = 0.0;
    auto agree = [&] {
        const double now = monotonic_seconds();
        difference = extra->print_time_at_host_time(now) - main_mcu->print_time_at_host_time(now);
        if (std::fabs(difference) <= 0.005)
            return true;
        extra->check_clock_sync(main_mcu->print_time_at_host_time(now), now);
        return false;
    };
    EXPECT_TRUE(wait_until(agree, 30.0, 250)) << "the further MCU's print time is " << difference << " s off";
    printer.reset();
}
