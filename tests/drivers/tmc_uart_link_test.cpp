// The TMC UART over a real link to the firmware simulator (its ring pages, or
// its USB serial end): every transfer is one "41" however long the wire
// takes, register writes are confirmed, a silent driver fails its transfer
// within the bound, the firmware's empty answer is a failed read at once, an
// answer the link recovers by retransmission is taken, and an answer that
// comes after its transfer gave up is never taken for a later one's.
#include "drivers/dsp_tmc_uart.h"
#include "drivers/tmc_uart_link.h"

#include "host/printer.h"
#include "mcu/link/block_frame.h"
#include "platform/clock.h"
#include "mcu/ring/transport.h"
#include "mcu/serial_link.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

class TMCUartLinkTest : public testing::Test {
protected:
    void SetUp() override { release_dsp_kbuf(); }
    void TearDown() override
    {
        link.close();
        release_dsp_kbuf();
    }
    // Over the ring pages, or over the USB serial end (`serial`).
    void start(const std::vector<std::string>& extra = {}, bool serial = false)
    {
        std::vector<std::string> args{"--trace", trace_path};
        args.insert(args.end(), extra.begin(), extra.end());
        if (serial) {
            traced_prefix = "tty host: 41 ";
            sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM0", args);
        } else {
            args.insert(args.begin(), {"--root", root.host_path()});
            sim = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        }
        ASSERT_TRUE(sim->ready()) << sim->output();
        ASSERT_TRUE(link.open("", serial ? 2 : 1));
        // 50 us bits at the ring's clock (200 MHz).
        for (const char* text : {"18 1=1", "61 id=0 2=PA9 3=0 4=PA9 5=10000", "02 1=1"})
            link.send(text, 0, 0);
        link.send_and_wait("59", "72");
    }
    // Leaves the link and the simulator, for a run on fresh ones.
    void restart()
    {
        link.close();
        sim.reset();
        release_dsp_kbuf();
        warnings.clear();
        std::remove(trace_path.c_str());
    }
    // The "41" lines the simulator received.
    size_t transfers_traced()
    {
        std::ifstream file(trace_path);
        size_t count = 0;
        for (std::string line; std::getline(file, line);)
            count += line.rfind(traced_prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    DSP_TMC_uart access(DSP_single_uart& bus, int address)
    {
        DSP_TMC_uart::Setup setup;
        setup.name = "stepper_x";
        setup.bus = &bus;
        setup.address = address;
        setup.warn = [this](const std::string& text) { warnings.push_back(text); };
        return DSP_TMC_uart(setup);
    }

    TempDeviceRoot root;
    std::string trace_path = root.host_path() + "/trace.txt";
    std::string traced_prefix = "ring host: 41 ";
    std::unique_ptr<SimProcess> sim;
    Printer printer;
    SerialLink link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    std::vector<std::string> warnings;
};

// On the ring pages and over the serial line alike. The USB serial MCU
// answers in a block that acknowledges only the blocks before the request's
// (it acknowledges a block once its commands have run): the answer carries a
// time from before the request and is its transfer's all the same.
TEST_F(TMCUartLinkTest, EachTransferGoesOnceAndWritesAreConfirmed)
{
    for (bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial" : "ring");
        start({}, serial);
        // A bound far beyond the wire time: a loaded machine must not fail a transfer here.
        TMCUartLinkWire wire(link, 0, link.create_command_queue(), {}, 5.0);
        DSP_single_uart bus(wire, 0);
        DSP_TMC_uart tmc = access(bus, 0);
        tmc.set_register("CHOPCONF", 0x80000053u, DSP_TMC::NO_TIME);
        tmc.set_register("GCONF", 0x1C0, DSP_TMC::NO_TIME);
        EXPECT_EQ(static_cast<uint32_t>(tmc.get_register("CHOPCONF")), 0x80000053u);
        EXPECT_EQ(tmc.ifcnt(), 2);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(wire.timeouts(), 0u);
        EXPECT_EQ(wire.dropped(), 0u);
        EXPECT_EQ(transfers_traced(), 6u) << "a datagram went twice";
        restart();
    }
}

TEST_F(TMCUartLinkTest, ASilentDriverFailsWithinTheBound)
{
    start({"--tmc-fault", "PA9,1,no-reply"});
    TMCUartLinkWire wire(link, 0, link.create_command_queue(), {});
    DSP_single_uart bus(wire, 0);
    DSP_TMC_uart tmc = access(bus, 1);
    EXPECT_EQ(tmc.get_register("GCONF"), -1);
    EXPECT_EQ(wire.timeouts(), static_cast<uint64_t>(DSP_TMC_uart::ATTEMPTS));
    // Driver 0 on the same wire still answers.
    wire.set_bound(5.0);
    DSP_TMC_uart other = access(bus, 0);
    EXPECT_EQ(other.get_register("IFCNT"), 0);
}

TEST_F(TMCUartLinkTest, ALateAnswerIsNeverTakenForALaterTransfer)
{
    // The first answer comes 0.3 s late, long after its read gave up; writes
    // and reads follow at once, each one transfer that must get its own
    // answer (a write's empty one taken by a read would be the wrong length).
    start({"--tmc-fault", "PA9,0,late-reply,1"});
    TMCUartLinkWire wire(link, 0, link.create_command_queue(), {});
    DSP_single_uart bus(wire, 0);
    const uint8_t GCONF = 0x00, CHOPCONF = 0x6C;
    EXPECT_EQ(bus.read_register({}, 0, GCONF), -1) << "given up within the bound";
    // The later transfers are answered in time: a bound far beyond the wire
    // time, so that a simulator held up on a loaded machine fails none of
    // them (its late answer would be counted as a second one).
    wire.set_bound(5.0);
    for (uint32_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const uint32_t value = 0x10000000u + i;
        bus.send_datagram({}, 0, CHOPCONF, value, 0);
        const std::optional<int64_t> read = bus.read_register({}, 0, CHOPCONF);
        ASSERT_TRUE(read.has_value()) << "a reply of the wrong length: another transfer's answer";
        ASSERT_EQ(*read, static_cast<int64_t>(value));
    }
    EXPECT_EQ(wire.timeouts(), 1u);
    EXPECT_EQ(wire.late(), 1u) << "the late answer was recognised and dropped";
}

// No driver on the wire: the firmware answers every "41" at once with an "86"
// without data. Each read fails as soon as it is answered and is repeated;
// each write is tried the five times, each followed by its count reads, and
// none waits for a bound; on the ring pages and over the serial line alike.
TEST_F(TMCUartLinkTest, TheFirmwaresEmptyAnswerIsAFailedReadTakenAtOnce)
{
    for (bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial" : "ring");
        start({"--tmc-fault", "PA9,0,empty-reply"}, serial);
        TMCUartLinkWire wire(link, 0, link.create_command_queue(), {});
        DSP_single_uart bus(wire, 0);
        DSP_TMC_uart tmc = access(bus, 0);
        EXPECT_EQ(tmc.get_register("GCONF"), -1) << "an empty answer is no register value";
        tmc.set_register("GCONF", 0x1C0, DSP_TMC::NO_TIME);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "TMC driver stepper_x: write of GCONF not confirmed after 5 attempts");
        const size_t attempts = DSP_TMC_uart::ATTEMPTS;
        EXPECT_EQ(transfers_traced(), attempts + attempts * (1 + 2 * attempts));
        EXPECT_EQ(wire.timeouts(), 0u) << "an answer was left to the bound";
        EXPECT_EQ(wire.dropped(), 0u);
        restart();
    }
}

TEST_F(TMCUartLinkTest, TheAnswerIsTheWaitingTransfersWhateverTimeItsBlockCarries)
{
    // A block's send time is that of the host block it acknowledges, which
    // may be older than the request (a firmware that answers before it
    // acknowledges the request's block, a line under load). The driver stays
    // silent here; the answer comes from the test, in a block that carries a
    // time long before the request, while the transfer waits.
    start({"--tmc-fault", "PA9,0,no-reply"});
    TMCUartLinkWire wire(link, 0, link.create_command_queue(), {}, 5.0);
    DSP_single_uart bus(wire, 0);
    const uint8_t CHOPCONF = 0x6C;
    const std::string reply = DSP_single_uart::encode_write_request(0x05, 0xFF, CHOPCONF, 0x12345678u);
    EncodedCommand answer = link.dictionary().encode_command_parts("86 id=0", {reply});
    ASSERT_TRUE(answer.ok());
    pull_queue_message record{};
    std::memcpy(record.data + BLOCK_HEADER, answer.bytes.data(), answer.bytes.size());
    record.len = static_cast<int>(frame_block(record.data, answer.bytes.size(), 1));
    record.sent_time = 1.0;
    std::thread firmware([&] {
        // Once the MCU has the request.
        for (int i = 0; i < 2000 && transfers_traced() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        record.receive_time = monotonic_seconds();
        link.dispatch(record);
    });
    const std::optional<int64_t> read = bus.read_register({}, 0, CHOPCONF);
    firmware.join();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, 0x12345678);
    EXPECT_EQ(wire.timeouts(), 0u);
    EXPECT_EQ(wire.dropped(), 0u);
}

TEST_F(TMCUartLinkTest, AnAnswerTheLinkRecoversByRetransmissionIsTaken)
{
    // The MCU loses one block in five of what the host sends: a lost request
    // reaches it only when the link sends it again, later than the bound (a
    // second, far beyond the wire time) counted from the request. The bound
    // counts from the MCU's acknowledgement, so every transfer gets its
    // answer, and each goes once.
    start({"--drop-in", "5"}, true);
    TMCUartLinkWire wire(link, 0, link.create_command_queue(), {}, 1.0);
    DSP_single_uart bus(wire, 0);
    const uint8_t CHOPCONF = 0x6C;
    for (uint32_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const uint32_t value = 0x10000000u + i;
        bus.send_datagram({}, 0, CHOPCONF, value, 0);
        const std::optional<int64_t> read = bus.read_register({}, 0, CHOPCONF);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(*read, static_cast<int64_t>(value));
    }
    EXPECT_EQ(wire.timeouts(), 0u);
    EXPECT_EQ(transfers_traced(), 40u) << "a datagram went twice";
}

} // namespace
