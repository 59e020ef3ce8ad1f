/*
 * Tests register access by name over a simulated TMC UART: writes confirmed through the driver's
 * IFCNT write counter, and reads that are checked and repeated. Each test makes one or more access
 * objects on the fixture's shared bus, and may plant faults in the simulated driver to spoil
 * replies or hold the counter. Results are judged from three sides: the requests on the wire, the
 * writes and registers the driver holds, and the warnings handed back. An access object keeps the
 * last counter value it knows, so the number of transfers depends on what it did before.
 */
#include "drivers/dsp_tmc_uart.h"

#include "sim/tmc_uart_module.h"
#include "tests/support/sim_tmc_wire.h"

#include <gtest/gtest.h>

namespace {

struct DspTmcUartTest : ::testing::Test {
    // The order of these members matters: the wire is built on drivers and the bus on the wire, so
    // each must exist before the next.
    SimTmcDrivers drivers;
    SimTmcWire wire{drivers, "PA9"};
    DSP_single_uart bus{wire, 0};
    std::vector<std::string> warnings;

    // Each object returned starts without a known IFCNT, so its first write reads the counter
    // beforehand. The lambda for warnings holds the fixture, which must outlive the object.
    DSP_TMC_uart access(int address = 0, bool debug_output = false)
    {
        DSP_TMC_uart::Setup setup;
        setup.name = "stepper_x";
        setup.bus = &bus;
        setup.address = address;
        setup.debug_output = debug_output;
        setup.clock_at = [](double print_time) { return static_cast<uint64_t>(print_time * 1000.0); };
        setup.warn = [this](const std::string& text) { warnings.push_back(text); };
        return DSP_TMC_uart(setup);
    }
    SimTmc2209& driver(int address = 0) { return drivers.driver("PA9", address); }
    // The faults go to the driver at address 0. A count of 1 spoils one reply, while with 0 the
    // silent replies and the stuck counter last through all the attempts.
    void fault(SimTmcFaultKind kind, int count = 0) { driver().add_fault(SimTmcFault{"PA9", 0, kind, count}); }
};

TEST_F(DspTmcUartTest, AWriteIsConfirmedByIFCNTAndOnlyTheFirstReadsItBefore)
{
    DSP_TMC_uart tmc = access();
    tmc.set_register("CHOPCONF", 0x80000053u, 2.5);
    EXPECT_EQ(wire.requests.size(), 3u);  // IFCNT, the write, IFCNT
    tmc.set_register("GCONF", 0x1C0, DSP_TMC::NO_TIME);
    EXPECT_EQ(wire.requests.size(), 5u);
    ASSERT_EQ(driver().writes().size(), 2u);
    // 2.5 s at the 1000 ticks per second of clock_at gives 2500; NO_TIME is sent as clock 0.
    EXPECT_EQ(driver().writes()[0].clock, 2500u);
    EXPECT_EQ(driver().writes()[1].clock, 0u);
    EXPECT_EQ(tmc.ifcnt(), 2);
    // Registers are read as signed 32 bit values, so one with its top bit set comes back negative
    // and is cast before comparing.
    EXPECT_EQ(static_cast<uint32_t>(tmc.get_register("CHOPCONF")), 0x80000053u);
    EXPECT_TRUE(warnings.empty());
}

// Three values are written per case, so 3 writes mean that none was repeated: a spoiled IFCNT
// reply leads to another read, not another write. When the counter never confirms, each value is
// sent five times, 15 in all.
TEST_F(DspTmcUartTest, ConfirmAndRetryCases)
{
    const struct {
        const char* what;
        SimTmcFaultKind kind;
        int count;
        size_t writes;
        bool warned;
    } cases[] = {
        {"the count wraps from 255 to 0", SimTmcFaultKind::IfcntNearWrap, 0, 3, false},
        {"the count never advances", SimTmcFaultKind::IfcntStuck, 0, 3 * DSP_TMC_uart::ATTEMPTS, true},
        {"a bad CRC, then good replies", SimTmcFaultKind::BadCrc, 1, 3, false},
        {"a short reply is read again", SimTmcFaultKind::ShortReply, 1, 3, false},
        {"every reply silent", SimTmcFaultKind::NoReply, 0, 3 * DSP_TMC_uart::ATTEMPTS, true},
    };
    for (const auto& c : cases) {
        SimTmcDrivers fresh;
        // The wire goes on using the fixture's own drivers object, so its contents are swapped
        // rather than a new object put in its place. The old writes and faults leave with fresh.
        std::swap(drivers, fresh);
        warnings.clear();
        fault(c.kind, c.count);
        DSP_TMC_uart tmc = access();
        for (uint32_t value : {1u, 2u, 3u})
            tmc.set_register("TPOWERDOWN", value, DSP_TMC::NO_TIME);
        EXPECT_EQ(driver().writes().size(), c.writes) << c.what;
        // The driver holds the last value even in the warned cases: a missing confirmation does
        // not mean that the write was lost.
        EXPECT_EQ(driver().reg(0x11), 3u) << c.what;
        EXPECT_EQ(!warnings.empty(), c.warned) << c.what;
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0], "TMC driver stepper_x: write of TPOWERDOWN not confirmed after 5 attempts") << c.what;
        }
    }
}

// At IFCNT 255 a broken reply must not pass for the 0 that would confirm.
TEST_F(DspTmcUartTest, AShortReplyAtTheWrapDoesNotConfirmAWriteNotTaken)
{
    // The counter starts at 254, so the write below brings it to 255 and the next one has to show
    // (255 + 1) mod 256 = 0.
    fault(SimTmcFaultKind::IfcntNearWrap);
    DSP_TMC_uart tmc = access();
    tmc.set_register("GCONF", 1, DSP_TMC::NO_TIME);
    EXPECT_EQ(tmc.ifcnt(), 255);
    fault(SimTmcFaultKind::IfcntStuck);
    // A plain register read turns a short reply into 0, just the count awaited here. It must be
    // rejected, so that all five attempts are made and the warning is given.
    fault(SimTmcFaultKind::ShortReply, 1);
    tmc.set_register("GCONF", 2, DSP_TMC::NO_TIME);
    EXPECT_EQ(driver().writes().size(), 1u + DSP_TMC_uart::ATTEMPTS);
    EXPECT_EQ(warnings.size(), 1u);
}

// A failed check is repeated up to five transfers in all and then gives -1, so four wrong replies
// still end in the value. A short reply gives 0 after a single transfer.
TEST_F(DspTmcUartTest, ReadsRetryFailedChecksButNotAWrongLength)
{
    const struct {
        const char* what;
        SimTmcFaultKind kind;
        int count;
        int32_t result;
        size_t transfers;
    } cases[] = {
        {"bad CRC once", SimTmcFaultKind::BadCrc, 1, 0x1C0, 2},
        {"bad CRC five times", SimTmcFaultKind::BadCrc, 5, -1, 5},
        {"wrong master address", SimTmcFaultKind::WrongMaster, 4, 0x1C0, 5},
        {"no reply", SimTmcFaultKind::NoReply, 0, -1, 5},
        {"short reply", SimTmcFaultKind::ShortReply, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SimTmcDrivers fresh;
        std::swap(drivers, fresh);
        DSP_TMC_uart tmc = access();
        tmc.set_register("GCONF", 0x1C0, DSP_TMC::NO_TIME);
        // Planted only after the write, whose own IFCNT reads would otherwise use up the fault.
        fault(c.kind, c.count);
        wire.requests.clear();
        EXPECT_EQ(tmc.get_register("GCONF"), c.result) << c.what;
        EXPECT_EQ(wire.requests.size(), c.transfers) << c.what;
    }
}

TEST_F(DspTmcUartTest, DebugOutputSendsNothing)
{
    DSP_TMC_uart tmc = access(0, true);
    tmc.set_register("GCONF", 1, DSP_TMC::NO_TIME);
    EXPECT_EQ(tmc.get_register("GCONF"), 0);
    EXPECT_TRUE(wire.requests.empty());
}

// A register name handed over as characters and their count reads as the
// name of exactly those characters, through the register interface.
TEST_F(DspTmcUartTest, ANameGivenAsCharactersAndACountReadsThatRegister)
{
    DSP_TMC_uart uart = access();
    uart.set_register("GSTAT", 0x5, DSP_TMC::NO_TIME);
    uart.set_register("GCONF", 0x1C0, DSP_TMC::NO_TIME);
    // Called through the base class, to show that the lookup works for code that knows only the
    // interface.
    DSP_TMC& tmc = uart;
    const char name_run[] = "GSTATGCONF";  // no terminator after either name
    const struct {
        const char* what;
        const char* name;
        size_t count;
        int32_t value;  // -2: refused as an unknown register
    } cases[] = {
        {"GSTAT", "GSTAT", 5, 0x5},
        {"the first five of a longer run", name_run, 5, 0x5},
        {"five from the middle of a run", name_run + 5, 5, 0x1C0},
        {"a count short of a name", "GSTAT", 3, -2},
        {"no characters", "GSTAT", 0, -2},
        {"no name at all", nullptr, 0, -2},
        {"a null name with a count", nullptr, 5, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value == -2) {
            wire.requests.clear();
            EXPECT_THROW(tmc.get_register_by_cstr(c.name, c.count), std::invalid_argument);
            EXPECT_TRUE(wire.requests.empty());
            // Leaves before the comparison below, which builds a std::string from the name and
            // must not be given a null pointer.
            continue;
        }
        EXPECT_EQ(tmc.get_register_by_cstr(c.name, c.count), c.value);
        EXPECT_EQ(tmc.get_register_by_cstr(c.name, c.count), tmc.get_register(std::string(c.name, c.count)));
    }
}

TEST_F(DspTmcUartTest, TwoDriversOnOneBusKeepTheirOwnCounts)
{
    DSP_TMC_uart x = access(0);
    DSP_TMC_uart y = access(2);
    x.set_register("GCONF", 1, DSP_TMC::NO_TIME);
    y.set_register("GCONF", 2, DSP_TMC::NO_TIME);
    y.set_register("GCONF", 3, DSP_TMC::NO_TIME);
    // The counts are kept per access object, not per bus: the two writes to y leave x at 1.
    EXPECT_EQ(x.ifcnt(), 1);
    EXPECT_EQ(y.ifcnt(), 2);
    EXPECT_EQ(x.get_register("GCONF"), 1);
    EXPECT_EQ(y.get_register("GCONF"), 3);
    EXPECT_THROW(x.get_register("NOPE"), std::invalid_argument);
}

} // namespace
