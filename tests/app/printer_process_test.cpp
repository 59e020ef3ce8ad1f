// The printer program as a whole, under a temporary device root with the
// stand-in devices, driven through the operator channel.
#include "mcu/config_checksum.h"
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_screen.h"
#include "sim/pictures/picture_table.h"
#include "tests/app/screen_shot.h"
#include "tests/app/touch_screen_driver.h"
#include "tests/support/factory_config.h"
#include "tests/support/reference_image.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

struct PrinterProcessTest : ::testing::Test {
    TempDeviceRoot root;

    PrinterProcessTest()
    {
        EXPECT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        EXPECT_TRUE(sim_lay_out_devices());
    }

    // The firmware simulator plays the MCU on the ring pages, as ./run.sh starts it.
    const std::string trace_file = "/mcu-trace.txt";  // under the root
    std::string trace_path = root.path(trace_file);
    std::unique_ptr<SimProcess> mcu;

    void start_mcu(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"--root", root.host_path(), "--trace", trace_path});
        mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        ASSERT_TRUE(mcu->ready()) << mcu->output();
    }

    std::unique_ptr<SimProcess> start()
    {
        if (mcu == nullptr)
            start_mcu();
        return std::make_unique<SimProcess>(PRINTER_EXECUTABLE, std::vector<std::string>{}, "586 fdm start");
    }

    // The messages the simulator received from the host, in order.
    std::vector<std::string> host_messages()
    {
        std::vector<std::string> lines;
        std::istringstream trace(root.read_file(trace_file));
        for (std::string line; std::getline(trace, line);) {
            if (line.rfind("ring host: ", 0) == 0)
                lines.push_back(line.substr(11));
        }
        return lines;
    }

    // How long a printer may take to start, a bound only: on a crowded
    // machine its first start waits seconds on the storage for every file it
    // lays out, as the other process tests allow.
    static constexpr double START_BOUND = 120;
    // How long a line may take to reach the log, a bound only: the log is
    // written behind the host and forced to storage on every pass, which a
    // crowded storage holds up for seconds.
    static constexpr double LOG_BOUND = 30;

    // Waits until the status answer holds every one of the fields (with no
    // fields: until the operator channel answers, that is the UI loop runs).
    static std::string wait_for_status_with(const std::vector<std::string>& fields, double timeout)
    {
        std::string status;
        wait_until(
            [&] {
                status = operator_request("status", 500);
                // While the host is built the channel answers only that.
                bool all = !status.empty() && status != "host=starting";
                for (const std::string& field : fields)
                    all = all && status.find(field) != std::string::npos;
                return all;
            },
            timeout, 50);
        return status;
    }

    static std::string wait_for_status(double timeout) { return wait_for_status_with({}, timeout); }

    // The MCU on the simulator's USB serial end, losing one block in five of
    // what the host sends, with every TMC driver answered as the firmware
    // answers when no driver replies on the wire (an "86" without data).
    void start_mcu_with_silent_drivers_over_a_lossy_line()
    {
        root.write_file("/user/printer_pelk.cfg", factory_config_with({}));
        std::vector<std::string> args{"--no-ring", "--tty", "ttyACM0", "--drop-in", "5"};
        for (int address = 0; address < 4; ++address)
            args.insert(args.end(), {"--tmc-fault", "PF10," + std::to_string(address) + ",empty-reply"});
        start_mcu(args);
    }

    bool wait_for_log(const std::string& text, double timeout) { return wait_for_file_text(root, PRINTER_LOG, text, timeout); }
};

std::vector<long long> keepalive_times(const std::string& watchdog_record)
{
    std::vector<long long> times;
    std::istringstream in(watchdog_record);
    std::string word;
    long long ms;
    while (in >> word >> ms)
        if (word == "keepalive")
            times.push_back(ms);
    return times;
}

} // namespace

TEST_F(PrinterProcessTest, BootsToTheUiLoopAndKeepsTheWatchdogAlive)
{
    auto printer = start();
    ASSERT_TRUE(printer->ready()) << printer->output();
    std::string status = wait_for_status(START_BOUND);
    EXPECT_NE(status.find("host=ready"), std::string::npos) << status;
    EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status;
    ASSERT_TRUE(wait_for_log("fdm 2 start 3.0.3", LOG_BOUND));
    // Three keepalives, a second or more apart.
    std::string record;
    EXPECT_TRUE(wait_until(
        [&] {
            record = root.read_file("/dev/watchdog");
            return keepalive_times(record).size() >= 3;
        },
        30, 50))
        << record;
    EXPECT_EQ(record.rfind("timeout 10\n", 0), 0u) << record;
    std::vector<long long> times = keepalive_times(record);
    ASSERT_GE(times.size(), 2u) << record;
    // The record keeps whole milliseconds, so a gap of just over a second
    // reads as 1000.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 1000) << record;
    // The test prints were copied into the store under the root.
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/test model/Shark Beer Bottle Opener-12m.gcode"));
}

TEST_F(PrinterProcessTest, OperatorLinesRunOnTheHostInOrderAndM112ShutsDownOnce)
{
    auto printer = start();
    ASSERT_FALSE(wait_for_status(START_BOUND).empty()) << printer->output();
    for (const char* line : {"M117 one", "M117 two", "M117 three"})
        EXPECT_EQ(operator_request(std::string("gcode ") + line), "ok");
    ASSERT_TRUE(wait_for_log("manual control cmd : M117 three", LOG_BOUND));
    std::string log = root.read_file("/mnt/UDISK/log");
    size_t one = log.find("[command_controller][27][Info]");
    size_t a = log.find("manual control cmd : M117 one"), b = log.find("manual control cmd : M117 two"),
           c = log.find("manual control cmd : M117 three");
    EXPECT_NE(one, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    EXPECT_EQ(operator_request("gcode M112"), "ok");
    // The second is handed over too; once the first has run it is answered
    // with the shutdown, which the host then drops.
    std::string second = operator_request("gcode M112");
    EXPECT_TRUE(second == "ok" || second.rfind("error the printer is shut down: M112", 0) == 0) << second;
    EXPECT_NE(wait_for_status_with({"shutdown=1"}, 5).find("shutdown=1"), std::string::npos);
    ASSERT_TRUE(wait_for_log("shutdown: M112", LOG_BOUND)) << root.read_file(PRINTER_LOG);
    // A second run of the shutdown path would come right after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    log = root.read_file("/mnt/UDISK/log");
    // The shutdown path ran once although M112 came twice.
    size_t first = log.find("shutdown: M112");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("shutdown: M112", first + 1), std::string::npos) << log;
}

TEST_F(PrinterProcessTest, ConfiguresTheSimulatedMcuAndShutsDownOnceOnItsReport)
{
    start_mcu({"--shutdown-report", "100:5"});
    auto printer = start();
    std::string status = wait_for_status_with({"mcu=ready"}, START_BOUND);
    ASSERT_NE(status.find("mcu=ready"), std::string::npos) << status << printer->output();
    EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status;

    // The configuration exchange, without the clock queries around it: a
    // query, the configuration of the factory machine's objects from "18" to
    // "02" with the checksum of its commands, a query, and then the objects'
    // start-up commands.
    std::vector<std::string> exchange = host_messages();
    exchange.erase(std::remove_if(exchange.begin(), exchange.end(),
                                  [](const std::string& m) { return m == "12" || m == "40"; }),
                   exchange.end());
    // A query whose answer is late is sent again (every 5 ms), so the trace
    // cannot tell a resend from the next query: a run of "59" counts as one.
    exchange.erase(std::unique(exchange.begin(), exchange.end(),
                               [](const std::string& a, const std::string& b) { return a == "59" && b == "59"; }),
                   exchange.end());
    ASSERT_GE(exchange.size(), 4u);
    EXPECT_EQ(exchange[0], "59");
    auto finish = std::find_if(exchange.begin(), exchange.end(),
                               [](const std::string& m) { return m.rfind("02 1=", 0) == 0; });
    ASSERT_NE(finish, exchange.end());
    std::vector<std::string> configuration(exchange.begin() + 1, finish);
    ASSERT_FALSE(configuration.empty());
    // Three axes (stepper, endstop, trigger sync, enable output each), the
    // extruder (stepper, enable output, heater output, sensor input) and the
    // stepper drivers' one UART.
    EXPECT_EQ(configuration.front(), "18 1=17");
    std::string sent;
    for (const std::string& command : configuration)
        sent += command + "\n";
    EXPECT_EQ(*finish, "02 1=" + std::to_string(config_checksum(configuration))) << sent;
    ASSERT_NE(finish + 1, exchange.end());
    EXPECT_EQ(*(finish + 1), "59");
    EXPECT_EQ(std::count_if(exchange.begin(), exchange.end(),
                            [](const std::string& m) { return m.rfind("18 ", 0) == 0; }),
              1);

    ASSERT_TRUE(mcu->send_signal(SIGUSR1));
    status = wait_for_status_with({"shutdown=1", "mcu=shutdown"}, 10);
    EXPECT_NE(status.find("shutdown=1"), std::string::npos) << status;
    ASSERT_TRUE(wait_for_log("!!!Shutdown:mcu reason is '5' c=64 ", LOG_BOUND)) << root.read_file("/mnt/UDISK/log");
    // The host thread logs the shutdown after the dispatch thread's report;
    // a second run of the shutdown path would come right after it.
    ASSERT_TRUE(wait_for_log("shutdown: MCU 'mcu' shut down (reason 5)", LOG_BOUND)) << root.read_file(PRINTER_LOG);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string log = root.read_file("/mnt/UDISK/log");
    size_t first = log.find("shutdown: MCU 'mcu' shut down (reason 5)");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("shutdown: MCU", first + 1), std::string::npos) << "the shutdown path ran once";
    std::vector<std::string> after = host_messages();
    EXPECT_EQ(std::count(after.begin(), after.end(), "36"), 0) << "an MCU that shut down itself is not stopped again";
    EXPECT_EQ(printer->output().find("send emergency_stop cmd"), std::string::npos);
}

TEST_F(PrinterProcessTest, AHostRestartedBesideTheRunningMcuComesBackAndM112StopsTheMcu)
{
    {
        auto first = start();
        std::string status = wait_for_status_with({"mcu=ready"}, START_BOUND);
        ASSERT_NE(status.find("mcu=ready"), std::string::npos) << status << first->output();
        first->stop();
    }
    auto second = start();
    std::string status = wait_for_status_with({"mcu=ready"}, START_BOUND);
    ASSERT_NE(status.find("mcu=ready"), std::string::npos) << status << second->output();
    EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status;
    EXPECT_TRUE(wait_for_log("MCU 'mcu' holds this configuration already", LOG_BOUND));
    std::vector<std::string> messages = host_messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.rfind("18 ", 0) == 0; }),
              1)
        << "configured once";

    EXPECT_EQ(operator_request("gcode M112"), "ok");
    status = wait_for_status_with({"shutdown=1", "mcu=shutdown"}, 10);
    EXPECT_NE(status.find("mcu=shutdown"), std::string::npos) << status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        messages = host_messages();
        if (std::count(messages.begin(), messages.end(), "36") > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "36"), 1) << "the emergency stop reached the MCU";
    EXPECT_TRUE(second->wait_for_output("send emergency_stop cmd", 5));
}

// A USB MCU lives on across a printer restart and keeps the sequence of the
// session before. Here the restarted printer's first block is lost and
// answered with the acknowledgement of a sequence three blocks stale: the
// printer takes that over, and the MCU refuses what it sends next with the
// sequence it really expects, an acknowledgement of blocks never sent. Only a
// query sent again whatever became of its copies reaches the MCU's sequence.
TEST_F(PrinterProcessTest, APrinterRestartedBesideAUsbMcuWhoseSequenceStandsElsewhereComesUp)
{
    root.write_file("/user/printer_pelk.cfg", factory_config_with({}));
    start_mcu({"--no-ring", "--tty", "ttyACM0", "--stale-ack", "3"});
    const int restarts = 2;
    for (int start_number = 0; start_number <= restarts; ++start_number) {
        SCOPED_TRACE("start " + std::to_string(start_number));
        auto printer = start();
        std::string status;
        ASSERT_TRUE(wait_until(
            [&] {
                status = operator_request("status", 500);
                return status.find("mcu=ready") != std::string::npos ||
                       status.find("mcu=failed") != std::string::npos;
            },
            120, 50))
            << status << printer->output();
        ASSERT_NE(status.find("mcu=ready"), std::string::npos) << status << printer->output()
                                                               << root.read_file("/mnt/UDISK/log");
        EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status;
        printer->stop();
    }
    mcu->stop();
    EXPECT_NE(mcu->output().find(" stale_acks=" + std::to_string(restarts) + " "), std::string::npos)
        << "each restart met the stale acknowledgement\n"
        << mcu->output();
}

// The threads between the printer and its MCU (the link's I/O and dispatch
// threads, the clock queries) run at real-time priority where the system
// permits it, so that a crowded machine cannot keep them waiting for a
// processor; the host thread, which loops without sleeping, does not. The
// log says which.
TEST_F(PrinterProcessTest, TheMcuLinksThreadsAskForTheProcessorAndTheLogSaysWhatTheyGot)
{
    auto printer = start();
    std::string status = wait_for_status_with({"mcu=ready"}, START_BOUND);
    ASSERT_NE(status.find("mcu=ready"), std::string::npos) << status << printer->output();
    const std::string granted = "the MCU link's threads run at real-time priority 10";
    const std::string refused = "the MCU link's threads may not run at real-time priority (";
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string log = root.read_file("/mnt/UDISK/log");
            return log.find(granted) != std::string::npos || log.find(refused) != std::string::npos;
        },
        10, 20))
        << root.read_file("/mnt/UDISK/log");
    const bool realtime = root.read_file("/mnt/UDISK/log").find(granted) != std::string::npos;
    int fifo_threads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(printer->pid()) + "/task")) {
        if (::sched_getscheduler(std::stoi(task.path().filename().string())) == SCHED_FIFO)
            ++fifo_threads;
    }
    if (realtime) {
        EXPECT_EQ(fifo_threads, 3) << "the link's I/O and dispatch threads and the clock queries";
    } else {
        EXPECT_EQ(fifo_threads, 0);
    }
}

TEST_F(PrinterProcessTest, WithEveryDriverSilentOverALossySerialLineThePrinterComesUp)
{
    // Each write to a driver costs its five attempts and no more, each
    // answer is taken as it comes (none waits for a bound), and a lost block
    // costs a retransmission: the start ends. The bound only keeps a broken
    // run from hanging on a loaded machine.
    start_mcu_with_silent_drivers_over_a_lossy_line();
    std::unique_ptr<SimProcess> printer = start();
    std::string status = wait_for_status_with({"host=ready", "mcu=ready"}, 240);
    ASSERT_NE(status.find("mcu=ready"), std::string::npos) << status << printer->output();
}

TEST_F(PrinterProcessTest, WhileTheDriversAreSetUpTheOperatorHearsThatThePrinterIsStarting)
{
    start_mcu_with_silent_drivers_over_a_lossy_line();
    std::unique_ptr<SimProcess> printer = start();
    std::string first;
    ASSERT_TRUE(wait_until([&] { return !(first = operator_request("status", 500)).empty(); }, 120, 20))
        << printer->output();
    EXPECT_EQ(first, "host=starting") << "the first answer comes while the host is built";
    // A request other than status waits for the host and is answered once it
    // is up, never refused or lost for coming early.
    EXPECT_EQ(operator_request("gcode M115", 240000), "ok");
    std::string status = wait_for_status_with({"host=ready", "mcu=ready"}, 240);
    EXPECT_NE(status.find("mcu=ready"), std::string::npos) << status << printer->output();
}

TEST_F(PrinterProcessTest, WithoutAWatchdogTheProcessEndsWithStatusMinusOne)
{
    device_remove("/dev/watchdog");
    auto printer = start();
    ASSERT_TRUE(printer->wait_exit(30)) << printer->output();
    int status = printer->stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(printer->output().find("Watchdog device not enabled.\n"), std::string::npos);
}

TEST_F(PrinterProcessTest, WithoutATouchPanelTheProcessEndsWithStatusOne)
{
    device_remove("/dev/input/event0");
    auto printer = start();
    ASSERT_TRUE(printer->wait_exit(30)) << printer->output();
    int status = printer->stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(printer->output().find("touch panel /dev/input/event0 cannot be opened\n"), std::string::npos);
}

TEST_F(PrinterProcessTest, TheToolHeadStatusReadsThroughTheOperatorChannel)
{
    // The factory machine, its nozzle allowed to extrude once warm.
    std::string config = root.read_file("/app/resources/configs/printer_pelk.cfg");
    ASSERT_NE(config.find("[extruder]\n"), std::string::npos);
    config.replace(config.find("[extruder]\n"), 11, "[extruder]\nmin_extrude_temp: 50\n");
    root.write_file("/user/printer_pelk.cfg", config);
    // A nozzle that heats slowly enough for the heater check's jump limit.
    root.write_file("/user/mcu_sim.cfg", "[extruder]\nmax_rise: 100\ntime_constant: 15\n");
    auto printer = start();
    std::string status = wait_for_status_with({"mcu=ready", "toolhead.extruder=extruder"}, START_BOUND);
    ASSERT_NE(status.find("toolhead.extruder=extruder"), std::string::npos) << status << printer->output();
    EXPECT_NE(status.find("toolhead.position=0.000000,0.000000,0.000000,0.000000"), std::string::npos) << status;
    EXPECT_NE(status.find("toolhead.max_velocity=300.000000"), std::string::npos) << status;

    // A heated nozzle extrudes; the new limit and position show.
    for (const char* line : {"SET_VELOCITY_LIMIT VELOCITY=150", "SET_HEATER_TEMPERATURE HEATER=extruder TARGET=60",
                             "TEMPERATURE_WAIT SENSOR=extruder MINIMUM=52", "G1 E5 F600"})
        EXPECT_EQ(operator_request(std::string("gcode ") + line), "ok");
    const std::vector<std::string> moved = {"toolhead.position=0.000000,0.000000,0.000000,5.000000",
                                            "toolhead.max_velocity=150.000000"};
    status = wait_for_status_with(moved, 40);
    for (const std::string& field : moved)
        EXPECT_NE(status.find(field), std::string::npos) << status;
    EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status << root.read_file("/mnt/UDISK/log");
}

namespace {

// printer-operator as a person types it: what it printed on standard output
// and standard error, and its exit status.
struct OperatorRun {
    std::string out, err;
    int status = -1;
};

OperatorRun printer_operator(TempDeviceRoot& root, const std::string& words)
{
    std::string out = root.host_path() + "/operator.out", err = root.host_path() + "/operator.err";
    std::string command = std::string(PRINTER_OPERATOR) + " " + words + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    OperatorRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = root.read_file("/operator.out");
    run.err = root.read_file("/operator.err");
    return run;
}

} // namespace

// The operator's answers tell what happened: what the printer did not do
// ends with status 1 and its reason, an empty list is an empty answer, and
// after a shutdown every command is answered with the shutdown's reason.
TEST_F(PrinterProcessTest, TheOperatorAnswersTellTheTruth)
{
    auto printer = start();
    ASSERT_NE(wait_for_status_with({"mcu=ready"}, START_BOUND).find("mcu=ready"), std::string::npos) << printer->output();

    // The status holds each heater's temperature, target and power, and the
    // part fan (the factory machine has none).
    std::string status = operator_request("status");
    for (const char* field : {"extruder.temperature=", "extruder.target=0.0", "extruder.power=0.000", "fan.speed=none"})
        EXPECT_NE(status.find(field), std::string::npos) << field << " in " << status;

    const struct {
        const char* words;
        int status;
        const char* says;  // in its standard output
    } cases[] = {
        {"gcode FROBNICATE X=1", 1, "!! unknown command: FROBNICATE\nerror\n"},
        {"gcode SET_HEATER_TEMPERATURE HEATER=nozzle2 TARGET=1", 1, "error\n"},
        {"gcode M117 hello", 0, "ok\n"},
        {"fan 50", 1, "error no part-cooling fan configured\n"},
        {"files print /mnt/UDISK/missing.gcode", 1, "error no such file: /mnt/UDISK/missing.gcode\n"},
        {"files history", 0, ""},
        {"files list /mnt/UDISK/nothing-here", 0, "dirs=0 total=0 entries=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        OperatorRun run = printer_operator(root, c.words);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        if (c.says[0] == '\0') {
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(root.read_file("/user/history.txt"), "") << "the missing file is not in the history";

    // The program's own use: its help on standard output, a wrong verb.
    OperatorRun help = printer_operator(root, "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* verb : {"gcode LINE", "printer-operator gcode G28", "files print FILE", "poke COMMAND"})
        EXPECT_NE(help.out.find(verb), std::string::npos) << verb;
    OperatorRun wrong = printer_operator(root, "frobnicate");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("unknown verb 'frobnicate'"), std::string::npos) << wrong.err;

    // M112 shuts the printer down; from then on every command says so.
    OperatorRun stop = printer_operator(root, "gcode M112");
    EXPECT_EQ(stop.status, 1);
    EXPECT_NE(stop.out.find("!! the printer is shut down: M112 Emergency stop"), std::string::npos) << stop.out;
    for (const char* words : {"gcode G28", "queue M117 later", "urgent M117 later", "fan 20",
                              "files print /mnt/UDISK/missing.gcode"}) {
        SCOPED_TRACE(words);
        OperatorRun run = printer_operator(root, words);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("the printer is shut down: M112 Emergency stop"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("/mnt/UDISK/log"), std::string::npos) << run.out;
    }
    EXPECT_EQ(printer_operator(root, "status").status, 0);
}

// The interface's refresh reaches the panel: the operator's test screen,
// saved by the screenshot as the user sees the panel, is upright and in its
// true colours (red top-left, green top-right, blue below).
TEST_F(PrinterProcessTest, TheTestScreenShowsUprightInItsColours)
{
    auto printer = start();
    ASSERT_TRUE(printer->ready()) << printer->output();
    ASSERT_FALSE(wait_for_status(START_BOUND).empty());
    // The status bar's bed pair, at its place above the interface's screens.
    auto bar_shown = [] { return !touch_screen::text_in(23, 24, 2).empty(); };
    ASSERT_TRUE(wait_until(bar_shown, 20)) << touch_screen::texts();
    EXPECT_EQ(operator_request("screen test", 10000), "ok");
    EXPECT_FALSE(bar_shown()) << "the test screen is checked whole";
    EXPECT_EQ(operator_request("screen upside-down", 10000), "error screen takes test or widgets");
    const std::string shot = root.path("/screen.png");
    ASSERT_TRUE(sim_framebuffer_save_png(device_path("/dev/fb0"), shot));
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(reference_image::read_png(shot, &pixels, &width, &height));
    ASSERT_EQ(width, 272);
    ASSERT_EQ(height, 480);
    struct Probe {
        int x, y;
        uint32_t color;
    };
    for (const Probe& p : {Probe{0, 0, 0xFFFF0000}, Probe{135, 239, 0xFFFF0000}, Probe{136, 0, 0xFF00FF00},
                           Probe{271, 239, 0xFF00FF00}, Probe{0, 240, 0xFF0000FF}, Probe{271, 479, 0xFF0000FF}})
        EXPECT_EQ(pixels[static_cast<size_t>(p.y) * width + p.x], p.color)
            << std::hex << "at " << std::dec << p.x << "," << p.y;

    // Back on the interface's screens, the status bar shows again.
    EXPECT_EQ(operator_request("ui show main", 10000), "ok");
    EXPECT_TRUE(wait_until(bar_shown, 20)) << touch_screen::texts();
}

namespace {

// A QR finder pattern whose top-left module starts at (x, y), modules
// `module` pixels wide: across its middle row, dark, light, dark, light and
// dark runs of 1, 1, 3, 1 and 1 modules, the same down its middle column.
::testing::AssertionResult finder_at(const Shot& shot, int x, int y, int module)
{
    const int widths[] = {1, 1, 3, 1, 1};
    for (bool across : {true, false}) {
        int at = 0;
        for (int run = 0; run < 5; ++run)
            for (int m = 0; m < widths[run] * module; ++m, ++at) {
                const int middle = 3 * module + module / 2;
                const int px = across ? x + at : x + middle;
                const int py = across ? y + middle : y + at;
                if (shot.dark(px, py) != (run % 2 == 0))
                    return ::testing::AssertionFailure()
                           << "finder at " << x << "," << y << ": pixel " << px << "," << py << " is "
                           << (shot.dark(px, py) ? "dark" : "light") << (across ? " across" : " down");
            }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// The widgets as the running printer draws them, seen through the simulated
// framebuffer: the tab view's bar on top with the first tab active and its
// content below, the bar filled from the left, the image buttons showing
// their released pictures at their size and the QR code with its three finder patterns in place.
TEST_F(PrinterProcessTest, TheWidgetsScreenShowsThroughTheFramebuffer)
{
    // Plain pictures of the set's sizes stand in for its drawings, so their
    // colours can be probed: the released ones the screen shows, the
    // pressed ones it names.
    struct Picture {
        const char* name;
        uint32_t color;
    };
    const Picture pictures[] = {{"35.png", 0xFF40C0C0}, {"36.png", 0xFFC0C040}, {"41.png", 0xFF000000},
                                {"42.png", 0xFF000000}};
    for (const Picture& p : pictures) {
        const sim_pictures::PictureSpec* spec = sim_pictures::find_picture(p.name);
        ASSERT_NE(spec, nullptr) << p.name;
        const std::string device = std::string("/app/resources/images/") + p.name;
        root.write_file(device, "");
        const std::vector<uint32_t> pixels(static_cast<size_t>(spec->width) * spec->height, p.color);
        ASSERT_TRUE(reference_image::write_png(root.path(device), pixels, spec->width, spec->height)) << p.name;
    }
    auto printer = start();
    ASSERT_TRUE(printer->ready()) << printer->output();
    ASSERT_FALSE(wait_for_status(START_BOUND).empty());
    EXPECT_EQ(operator_request("screen widgets", 10000), "ok");
    const std::string path = root.path("/widgets.png");
    ASSERT_TRUE(sim_framebuffer_save_png(device_path("/dev/fb0"), path));
    Shot shot;
    ASSERT_TRUE(reference_image::read_png(path, &shot.pixels, &shot.width, &shot.height));
    ASSERT_EQ(shot.width, 272);
    ASSERT_EQ(shot.height, 480);

    struct Probe {
        const char* what;
        int x, y;
        uint32_t color;
    };
    const Probe probes[] = {
        {"tab bar, white", 100, 10, 0xFFFFFFFF},
        {"active tab's underline, on the left half at the bar's foot", 60, 38, 0xFF2196F3},
        {"other tab bare", 200, 38, 0xFFFFFFFF},
        {"first tab's content", 136, 120, 0xFF00FF00},
        {"bar's indicator from the left", 20, 228, 0xFFFF0000},
        {"bar's indicator at two thirds", 170, 228, 0xFFFF0000},
        {"bar's track at the right", 250, 228, 0xFF0000FF},
        {"black between the widgets", 136, 250, 0xFF000000},
        {"the previous button's picture, its top-left corner", 16, 256, 0xFF40C0C0},
        {"the previous button's picture, its bottom-right corner", 87, 327, 0xFF40C0C0},
        {"the next button's picture, its top-left corner", 184, 256, 0xFFC0C040},
        {"the next button's picture, its bottom-right corner", 255, 327, 0xFFC0C040},
        {"black right of the next button", 256, 300, 0xFF000000},
        {"black below the buttons", 50, 330, 0xFF000000},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(shot.at(p.x, p.y), p.color) << p.what << std::hex << " at " << std::dec << p.x << "," << p.y;

    // The QR code: its first dark pixel is the top-left finder's corner; the
    // finder is 7 modules wide; the top-right and bottom-left finders end
    // where the code's last dark pixel in that row and column lies.
    const int qx = OPERATOR_WIDGETS_QR_X, qy = OPERATOR_WIDGETS_QR_Y, size = OPERATOR_WIDGETS_QR_SIZE;
    EXPECT_EQ(shot.at(qx, qy), 0xFFFFFFFFu) << "the code's light margin";
    int x0 = -1, y0 = -1;
    for (int y = qy; y < qy + size && y0 < 0; ++y)
        for (int x = qx; x < qx + size; ++x)
            if (shot.dark(x, y)) {
                x0 = x;
                y0 = y;
                break;
            }
    ASSERT_GE(x0, 0) << "no dark module in the code";
    int run = 0;
    while (shot.dark(x0 + run, y0))
        ++run;
    ASSERT_EQ(run % 7, 0) << "the top-left finder's top edge is " << run << " pixels";
    const int module = run / 7;
    int right = qx + size - 1, bottom = qy + size - 1;
    while (right > x0 && !shot.dark(right, y0))
        --right;
    while (bottom > y0 && !shot.dark(x0, bottom))
        --bottom;
    EXPECT_EQ(right - x0 + 1, bottom - y0 + 1) << "the code is square";
    EXPECT_TRUE(finder_at(shot, x0, y0, module));
    EXPECT_TRUE(finder_at(shot, right - 7 * module + 1, y0, module));
    EXPECT_TRUE(finder_at(shot, x0, bottom - 7 * module + 1, module));
    EXPECT_FALSE(finder_at(shot, right - 7 * module + 1, bottom - 7 * module + 1, module))
        << "no finder at the bottom-right corner";
}
