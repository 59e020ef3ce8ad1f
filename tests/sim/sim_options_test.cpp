/*
 * Checks the simulator's command line at two levels. The SimOptions tests call the parser in this
 * process and inspect the filled structure, the refusals and the option table that parsing and
 * usage text share. The SimProgram tests start the real executable on a temporary device root and
 * look at its files, scheduling, locked memory, output and exit status. Where a result depends on
 * what the machine permits, the test first finds out what was granted and then expects the
 * matching output.
 */
#include "sim/realtime_claim.h"
#include "sim/sim_options.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sched.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>

namespace {

// Builds an argv whose pointers lead into the strings of `words`, so the vector must not change
// once they are collected. The strings die on return, so the options have to hold their own copies
// of the text. An empty word still works, as &word[0] is then its terminating null.
bool parse(std::vector<std::string> words, SimOptions* options, std::string* error)
{
    words.insert(words.begin(), "mcu-sim");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    return parse_sim_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(SimOptions, ParsesTheLinksToServe)
{
    SimOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--root", "/tmp/x", "--tty", "ttyACM1", "--echo"}, &options, &error)) << error;
    EXPECT_EQ(options.root, "/tmp/x");
    // No option asked for the ring: it is on by default, as "firmware" is the default handler.
    EXPECT_TRUE(options.ring);
    EXPECT_EQ(options.tty, "ttyACM1");
    EXPECT_TRUE(options.echo);
    EXPECT_EQ(options.handler, "firmware");
    EXPECT_EQ(options.trace, "");
    // Parses without --root, so the parser does not insist on one; the refusal to run without a
    // root is tested on the program itself.
    ASSERT_TRUE(parse({"--trace", "/tmp/x/trace.txt"}, &options, &error)) << error;
    EXPECT_EQ(options.trace, "/tmp/x/trace.txt");
}

TEST(SimOptions, ParsesTheFirmwareClockReportsAndFaults)
{
    SimOptions options;
    std::string error;
    // The start value lies 4967296 ticks below 2^32 and above the largest signed 32-bit number, so
    // it would be spoiled by a signed 32-bit conversion. Options in milliseconds are stored in
    // seconds: 20 becomes 0.02. "4:2" splits into every 4 and first 2, "100:5" into tick 100 and
    // reason 5.
    ASSERT_TRUE(parse({"--clock-start", "4290000000", "--stats-every", "2.5", "--mute-clock-after", "0.5",
                       "--shutdown-after", "3", "--answer-delay-ms", "20", "--answer-delay-every", "4:2",
                       "--claim-configured", "--reply-delay-ms", "1", "--shutdown-report", "100:5"},
                      &options, &error))
        << error;
    const FirmwareOptions& firmware = options.firmware;
    EXPECT_EQ(firmware.clock_start, 4290000000u);
    EXPECT_EQ(firmware.stats_period, 2.5);
    EXPECT_EQ(firmware.mute_clock_after, 0.5);
    EXPECT_EQ(firmware.shutdown_after, 3.0);
    EXPECT_EQ(firmware.answer_delay, 0.02);
    EXPECT_EQ(firmware.answer_delay_every.every, 4u);
    EXPECT_EQ(firmware.answer_delay_every.first, 2u);
    EXPECT_TRUE(firmware.claim_configured);
    EXPECT_EQ(firmware.shutdown_tick, 100);
    EXPECT_EQ(firmware.shutdown_reason, 5);
    EXPECT_EQ(options.faults.reply_delay, 0.001);

    SimOptions defaults;
    EXPECT_EQ(defaults.firmware.clock_start, 0u);
    EXPECT_EQ(defaults.firmware.stats_period, 0.0) << "no statistics unless asked";
    // A negative default means "not asked for". The command line cannot produce it here, since
    // --mute-clock-after -1 is refused.
    EXPECT_LT(defaults.firmware.mute_clock_after, 0.0);
    EXPECT_LT(defaults.firmware.shutdown_after, 0.0);
    EXPECT_FALSE(defaults.firmware.claim_configured);
    EXPECT_LT(defaults.firmware.shutdown_tick, 0);
    EXPECT_LT(defaults.firmware.shutdown_reason, 0);
}

TEST(SimOptions, RefusesWhatItDoesNotUnderstand)
{
    // Several values sit just past a limit: 9223372036854775808 is 2^63, 4294967296 is 2^32 and
    // 65536 is 2^16. Others are valid words in a bad combination: --no-ring without a --tty leaves
    // no link to serve, and --trace is refused with the silent handler. "12x" shows that a number
    // must use up its whole word.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"--root"}, {"--tty", "../../etc/passwd"}, {"--tty", ""}, {"--no-ring"},
        {"--trace"}, {"--handler", "silent", "--trace", "/tmp/x/trace.txt"},
        {"--clock-start", "-1"}, {"--clock-start", "9223372036854775808"}, {"--clock-start", "12x"},
        {"--stats-every", "0"}, {"--mute-clock-after", "-1"}, {"--shutdown-after", "3601"},
        {"--answer-delay-ms", "abc"}, {"--answer-delay-every", "0"}, {"--reply-delay-ms", "60001"},
        {"--shutdown-report", "100"}, {"--shutdown-report", "4294967296:5"}, {"--shutdown-report", "1:65536"},
        {"--stale-ack", "0"}, {"--stale-ack", "16"}, {"--stale-ack", "2.5"}, {"--move-slots", "0"},
    };
    for (const auto& words : bad) {
        SimOptions options;
        // Fresh in each round, so a non-empty message can only come from this refusal.
        std::string error;
        EXPECT_FALSE(parse(words, &options, &error)) << words[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, MachineFaultsNameTheirTargetAndMayBeClearedAtRunTime)
{
    SimOptions options;
    std::string error;
    // Target and state may share one word: "extruder off" becomes target "extruder" with on false,
    // while a target alone means on.
    ASSERT_TRUE(parse({"--open-sensor", "extruder", "--dead-heater", "heater_bed", "--press-switch", "probe",
                       "--stuck-sensor", "extruder off", "--outputs", "/tmp/x/outputs.txt", "--machine", "/user/m.cfg"},
                      &options, &error))
        << error;
    ASSERT_EQ(options.machine_faults.size(), 4u);
    const struct {
        MachineFault fault;
        const char* target;
        bool on;
    } expected[] = {
        {MachineFault::OpenSensor, "extruder", true},
        {MachineFault::NoEffect, "heater_bed", true},
        {MachineFault::SwitchPressed, "probe", true},
        {MachineFault::StuckSensor, "extruder", false},
    };
    // Compared by index, so the faults must keep their order on the command line, even across
    // different options.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(options.machine_faults[i].fault, expected[i].fault) << i;
        EXPECT_EQ(options.machine_faults[i].target, expected[i].target) << i;
        EXPECT_EQ(options.machine_faults[i].on, expected[i].on) << i;
    }
    EXPECT_EQ(options.outputs, "/tmp/x/outputs.txt");
    EXPECT_EQ(options.machine_file, "/user/m.cfg");
    EXPECT_EQ(SimOptions().machine_file, "/user/mcu_sim.cfg");

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--open-sensor", ""}, {"--short-sensor", "extruder maybe"}, {"--release-switch"},
             {"--outputs", "/tmp/o", "--handler", "silent"}}) {
        SimOptions refused;
        EXPECT_FALSE(parse(bad, &refused, &error)) << bad[0];
    }
}

TEST(SimOptions, TheUsageTextComesFromTheOptionTable)
{
    std::string usage = sim_usage();
    for (const SimOption& row : sim_option_table()) {
        // Rebuilds the start of the usage entry: the name, then a space and the value's
        // placeholder if the option takes one. A null value marks an option without an argument.
        std::string head = std::string(row.name) + (row.value != nullptr ? std::string(" ") + row.value : "");
        EXPECT_NE(usage.find(head), std::string::npos) << head;
        EXPECT_NE(usage.find(row.group), std::string::npos) << row.group;
        // Every row parses through the same table.
        EXPECT_EQ(find_sim_option(row.name), &row);
    }
    // Only the machine's faults are run-time commands.
    for (const char* name : {"--open-sensor", "--short-sensor", "--stuck-sensor", "--stuck-high-sensor",
                             "--jump-sensor", "--mute-sensor", "--dead-heater", "--press-switch", "--release-switch",
                             "--mute-switch-query"})
        EXPECT_TRUE(find_sim_option(name)->run_time) << name;
    EXPECT_FALSE(find_sim_option("--shutdown-after")->run_time);
}

// The shared windows live in memory (a link to a file of /dev/shm), so that
// neither side of the link waits on the disk when it writes them.
TEST(SimProgram, PublishesItsDevicesAndRemovesThemWhenStopped)
{
    TempDeviceRoot root;
    // Declared outside the inner block because the link that names the file is gone once the
    // simulator has stopped.
    std::string memory_file;
    {
        SimProcess sim(MCU_SIM_PATH, {"--root", root.host_path(), "--tty", "ttyACM0"});
        ASSERT_TRUE(sim.ready()) << sim.output();
        struct stat st;
        EXPECT_EQ(::stat(root.path("/dev/rpmsg0").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(root.read_file("/sys/class/rpmsg/rpmsg0/name"), "msgbox_demo\n");
        EXPECT_EQ(root.read_file("/dev/dsp_debug").size(), 3u * 4096);
        struct statfs fs;
        // Where /dev/shm is not a tmpfs the memory checks are skipped and memory_file stays empty,
        // which also skips the last check.
        if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
            char target[4096] = {};
            // readlink() writes no terminating null; the zeroed buffer and the size reduced by one
            // supply it.
            ASSERT_GT(::readlink(root.path("/dev/dsp_debug").c_str(), target, sizeof target - 1), 0);
            memory_file = target;
            EXPECT_EQ(memory_file.rfind("/dev/shm/", 0), 0u) << memory_file;
            ASSERT_EQ(::statfs(root.path("/dev/dsp_debug").c_str(), &fs), 0);
            EXPECT_EQ(fs.f_type, TMPFS_MAGIC);
        }
        // lstat() looks at the link itself, where stat() would follow it to the terminal.
        EXPECT_EQ(::lstat(root.path("/dev/ttyACM0").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        int status = sim.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    struct stat st;
    // With lstat() a link left behind with its target gone still counts as present, so these
    // checks catch leftover links as well as leftover files.
    EXPECT_NE(::lstat(root.path("/dev/rpmsg0").c_str(), &st), 0);
    EXPECT_NE(::lstat(root.path("/dev/ttyACM0").c_str(), &st), 0);
    EXPECT_NE(::lstat(root.path("/dev/kbuf-mgr-0").c_str(), &st), 0);
    EXPECT_NE(::lstat(root.path("/dev/dsp_debug").c_str(), &st), 0);
    if (!memory_file.empty()) {
        EXPECT_NE(::lstat(memory_file.c_str(), &st), 0) << "the memory file goes with the simulator";
    }
}

// It stands in for a real-time MCU: where the system permits it, its loop
// runs at real-time priority and its memory stays in memory, so a crowded
// machine cannot keep it waiting for a processor or for its own pages; where
// not, its output says so.
TEST(SimProgram, AsksForTheProcessorAndItsMemoryAndSaysWhatItGot)
{
    TempDeviceRoot root;
    SimProcess sim(MCU_SIM_PATH, {"--root", root.host_path(), "--no-ring", "--tty", "ttyACM0"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    // Asks the kernel what the process really got, so the output is checked against the fact and
    // not against itself.
    const int policy = ::sched_getscheduler(sim.pid());
    if (policy == SCHED_FIFO) {
        struct sched_param param = {};
        ASSERT_EQ(::sched_getparam(sim.pid(), &param), 0);
        EXPECT_EQ(param.sched_priority, SIM_REALTIME_PRIORITY);
        // The priority is written out in this text, so a change of SIM_REALTIME_PRIORITY needs a
        // change here too.
        EXPECT_NE(sim.output().find("mcu-sim: runs at real-time priority 10 (SCHED_FIFO)\n"), std::string::npos)
            << sim.output();
    } else {
        EXPECT_NE(sim.output().find("mcu-sim: may not run at real-time priority ("), std::string::npos)
            << sim.output();
    }
    // Its memory is kept as it is used, where permitted; else the output says so.
    std::string status;
    std::ifstream file("/proc/" + std::to_string(sim.pid()) + "/status");
    for (std::string line; std::getline(file, line);)
        status += line + "\n";
    const size_t locked = status.find("VmLck:");
    ASSERT_NE(locked, std::string::npos) << status;
    // The offset 6 skips "VmLck:"; stol() then passes over the blanks and stops at the unit. A
    // line "VmLck:    132 kB" gives 132, and 0 means nothing is locked.
    if (std::stol(status.substr(locked + 6)) > 0) {
        EXPECT_NE(sim.output().find("mcu-sim: keeps its memory (locked as it is used)\n"), std::string::npos)
            << sim.output();
    } else {
        EXPECT_NE(sim.output().find("mcu-sim: may not lock its memory ("), std::string::npos) << sim.output();
    }
}

TEST(SimProgram, RefusesToRunWithoutADeviceRoot)
{
    // env removes the variable for the child only and then becomes the simulator, so the process
    // has a root from neither source and the exit status read below is the simulator's own.
    SimProcess sim("/usr/bin/env", {"-u", "PRINTER_ROOT", MCU_SIM_PATH});
    EXPECT_FALSE(sim.ready());
    int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
