// The serial link against the firmware simulator over both transports: replies
// reach their handlers, send-and-wait gets its answer, and the simulator's
// decoded trace of a session matches what the host sent.
#include "mcu/serial_link.h"

#include "host/printer.h"
#include "mcu/ring/transport.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

class SerialLinkSimTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override { release_dsp_kbuf(); }
    void TearDown() override
    {
        link.close();
        release_dsp_kbuf();
    }

    bool dsp() const { return GetParam() == 1; }
    std::string link_name() const { return dsp() ? "ring" : "tty"; }

    void start()
    {
        std::vector<std::string> args{"--root", root.host_path(), "--trace", trace_path};
        if (!dsp())
            args.insert(args.end(), {"--no-ring", "--tty", "ttyACM0"});
        sim = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        ASSERT_TRUE(sim->ready()) << sim->output();
        ASSERT_TRUE(link.open("", GetParam()));
    }

    // The trace's lines of one side ("host" or "mcu"), without their prefix.
    std::vector<std::string> traced(const std::string& who)
    {
        const std::string prefix = link_name() + " " + who + ": ";
        std::ifstream file(trace_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }

    TempDeviceRoot root;
    std::string trace_path = root.host_path() + "/trace.txt";
    std::unique_ptr<SimProcess> sim;
    Printer printer;
    SerialLink link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
};

TEST_P(SerialLinkSimTest, AClockReplyReachesTheHandlerOfObjectZero)
{
    start();
    // A block is first acknowledged by the MCU: the USB MCU answers in a
    // block that acknowledges only the blocks before the one answered, so a
    // reply to the session's very first block has no send time to carry.
    link.send_and_wait("59", "72");
    std::promise<ParseResult> seen;
    bool first = true;
    link.set_response_handler(
        [&](const ParseResult& reply) {
            if (first)
                seen.set_value(reply);
            first = false;
        },
        "71", 0);
    link.send("40", 0, 0);
    std::future<ParseResult> reply = seen.get_future();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << sim->output();
    ParseResult clock = reply.get();
    EXPECT_EQ(clock.name, "71");
    EXPECT_EQ(clock.int_params.at("id"), 0);
    EXPECT_EQ(clock.int_params.count("1"), 1u);
    EXPECT_GT(clock.receive_time, 0.0);
    EXPECT_GT(clock.sent_time, 0.0);
    link.remove_response_handler("71", 0);
}

TEST_P(SerialLinkSimTest, TheSimulatorsTraceOfASessionMatchesTheTextsSent)
{
    start();
    ParseResult fresh = link.send_and_wait("59", "72");
    EXPECT_EQ(fresh.int_params.at("1"), 0) << "a fresh MCU holds no configuration";

    const struct {
        const char* sent;
        const char* traced;  // as the simulator decodes it
    } session[] = {
        {"18 1=3", "18 1=3"},
        {"63 id=5 2=-1 3=1", "63 id=5 2=4294967295 3=1"},
        {"63 id=5 2=0x7fffffff 3=1", "63 id=5 2=2147483647 3=1"},
        {"25 id=3 2=4294967301", "25 id=3 2=5"},
        {"62 id=4 2=PB2", "62 id=4 2=34"},
        {"17 id=2 2=1000 3=7 4=-3", "17 id=2 2=1000 3=7 4=-3"},
        {"41 id=1 2=ab cd 3=7", "41 id=1 2=ab cd 3=7"},
        {"24 id=1 2=2000000000 3=10000 4=8 5=123 6=100 7=4000 8=1",
         "24 id=1 2=2000000000 3=10000 4=8 5=123 6=100 7=4000 8=1"},
        {"40", "40"},
        {"02 1=1464193749", "02 1=1464193749"},
        {"36", "36"},
    };
    std::vector<std::string> expected;
    for (const auto& step : session) {
        link.send(step.sent, 0, 0);
        expected.push_back(step.traced);
    }
    // Sent after the session on the same queue, so answered after all of it.
    ParseResult configured = link.send_and_wait("59", "72");
    EXPECT_EQ(configured.int_params.at("1"), 1);
    EXPECT_EQ(static_cast<uint32_t>(configured.int_params.at("2")), 1464193749u);

    // Each query went out at least once (send-and-wait may send copies).
    std::vector<std::string> host = traced("host");
    while (!host.empty() && host.front() == "59")
        host.erase(host.begin());
    while (!host.empty() && host.back() == "59")
        host.pop_back();
    EXPECT_EQ(host, expected);
    std::vector<std::string> replies = traced("mcu");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.front(), "72 1=0 2=0 3=0 4=0");
    EXPECT_EQ(replies.back(), "72 1=1 2=1464193749 3=0 4=0");
}

INSTANTIATE_TEST_SUITE_P(Transports, SerialLinkSimTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("SharedMemory") : std::string("UsbSerial");
                         });

}  // namespace

namespace {

// The ring buffer the host makes lives beside the shared windows, in memory:
// neither side waits on the disk when it writes into a ring.
TEST(SimulatorFiles, TheRingBufferLivesInMemory)
{
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "/dev/shm is no memory file system here";
    release_dsp_kbuf();
    TempDeviceRoot root;
    SimProcess sim(MCU_SIM_PATH, {"--root", root.host_path()});
    ASSERT_TRUE(sim.ready()) << sim.output();
    Printer printer;
    SerialLink link{[&printer](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    ASSERT_TRUE(link.open("", 1));
    EXPECT_EQ(link.send_and_wait("59", "72").name, "72");
    for (const char* device : {"/dev/kbuf-map-0-test", "/dev/dsp_debug"}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(::statfs(root.path(device).c_str(), &fs), 0);
        EXPECT_EQ(fs.f_type, TMPFS_MAGIC);
    }
    link.close();
    release_dsp_kbuf();
    sim.stop();
    struct stat st;
    EXPECT_NE(::lstat(root.path("/dev/kbuf-map-0-test").c_str(), &st), 0) << "removed with the simulator";
}

// The firmware's loop never waits on its files: with a trace "file" that
// takes nothing more (a pipe nobody reads, standing in for a disk that holds
// writes up), the firmware answers on.
TEST(SimulatorFiles, TheFirmwareAnswersOnWhileItsTraceTakesNothing)
{
    TempDeviceRoot root;
    const std::string trace = root.host_path() + "/trace.fifo";
    ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
    // The reader is there (so the simulator's open goes through) but never reads,
    // and its pipe takes a page only.
    int reader = ::open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    std::unique_ptr<SimProcess> sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM0", {"--trace", trace});
    ASSERT_TRUE(sim->ready()) << sim->output();
    Printer printer;
    SerialLink link{[&printer](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    ASSERT_TRUE(link.open("/dev/ttyACM0", 2, 115200));
    // Each query and its answer are two lines of some 25 bytes: 400 of them
    // are 20 kB, five times what the pipe takes.
    int answered = 0;
    try {
        for (; answered < 400; ++answered)
            link.send_and_wait("40", "71");
    } catch (const SerialLinkError& error) {
        ADD_FAILURE() << "query " << answered << ": " << error.what();
    }
    EXPECT_EQ(answered, 400);
    link.close();
    // Read now, the pipe gives the trace's first lines in order.
    char first[10] = {};
    ASSERT_EQ(::read(reader, first, 9), 9);
    EXPECT_STREQ(first, "tty host:");
    ::close(reader);  // the output thread's write fails and ends: the simulator can stop
}

}  // namespace

namespace {

// Two MCUs on USB serial at once: each link keeps its own descriptor, so the
// second one's open leaves the first one's line alone and both answer.
TEST(TwoUsbSerialMcus, EachLinkKeepsItsOwnDescriptorAndBothAnswer)
{
    TempDeviceRoot root;
    std::unique_ptr<SimProcess> first_sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM0");
    std::unique_ptr<SimProcess> second_sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM1");
    ASSERT_TRUE(first_sim->ready()) << first_sim->output();
    ASSERT_TRUE(second_sim->ready()) << second_sim->output();
    Printer printer;
    auto on_fatal = [&printer](const std::string& reason) { printer.enter_shutdown_with_reason(reason); };
    SerialLink first{on_fatal};
    SerialLink second{on_fatal};
    ASSERT_TRUE(first.open("/dev/ttyACM0", 2, 115200));
    ASSERT_TRUE(second.open("/dev/ttyACM1", 2, 115200));

    ASSERT_NE(first.transport(), second.transport());
    EXPECT_GE(first.transport()->fd, 0);
    EXPECT_GE(second.transport()->fd, 0);
    EXPECT_NE(first.transport()->fd, second.transport()->fd);

    // Both lines carry their own conversation: configure one MCU only and ask both.
    first.send("02 1=1111", 0, 0);
    ParseResult configured = first.send_and_wait("59", "72");
    ParseResult fresh = second.send_and_wait("59", "72");
    EXPECT_EQ(static_cast<uint32_t>(configured.int_params.at("2")), 1111u);
    EXPECT_EQ(fresh.int_params.at("1"), 0) << "the second MCU heard nothing of the first one's configuration";

    int first_fd = first.transport()->fd;
    second.close();
    EXPECT_EQ(second.transport()->fd, -1);
    EXPECT_EQ(first.transport()->fd, first_fd) << "closing one link leaves the other's descriptor";
    ParseResult again = first.send_and_wait("59", "72");
    EXPECT_EQ(static_cast<uint32_t>(again.int_params.at("2")), 1111u);
    first.close();
}

}  // namespace
