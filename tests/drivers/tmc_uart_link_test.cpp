// The TMC UART over a real link to the firmware simulator: every transfer is
// one "41" however long the wire takes, register writes are confirmed, a
// silent driver fails its transfer within the bound, and an answer that
// comes after its transfer gave up is never taken for a later one's.
#include "drivers/dsp_tmc_uart.h"
#include "drivers/tmc_uart_link.h"

#include "host/printer.h"
#include "mcu/ring/transport.h"
#include "mcu/serial_link.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class TMCUartLinkTest : public testing::Test {
protected:
    void SetUp() override { release_dsp_kbuf(); }
    void TearDown() override
    {
        link.close();
        release_dsp_kbuf();
    }
    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--root", root.host_path(), "--trace", trace_path};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        ASSERT_TRUE(sim->ready()) << sim->output();
        ASSERT_TRUE(link.open("", 1));
        // 50 us bits at the ring's clock (200 MHz).
        for (const char* text : {"18 1=1", "61 id=0 2=PA9 3=0 4=PA9 5=10000", "02 1=1"})
            link.send(text, 0, 0);
        link.send_and_wait("59", "72");
    }
    // The "41" lines the simulator received.
    size_t transfers_traced()
    {
        std::ifstream file(trace_path);
        size_t count = 0;
        for (std::string line; std::getline(file, line);)
            count += line.rfind("ring host: 41 ", 0) == 0 ? 1 : 0;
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
    std::unique_ptr<SimProcess> sim;
    Printer printer;
    SerialLink link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    std::vector<std::string> warnings;
};

TEST_F(TMCUartLinkTest, EachTransferGoesOnceAndWritesAreConfirmed)
{
    start();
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
    EXPECT_EQ(transfers_traced(), 6u) << "a datagram went twice";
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

} // namespace
