// The simulated TMC2209 drivers behind the firmware's UART: "41" answered by
// "86" once the bits crossed the wire, writes recorded with their clocks and
// counted in IFCNT, the injected faults of one driver, the select levels
// that route a shared wire, and the DIAG output a stall raises.
#include "sim/tmc_uart_module.h"
#include "sim/machine/machine_model.h"
#include "sim/output_module.h"
#include "sim/sim_options.h"
#include "tests/sim/firmware_driver.h"

#include <gtest/gtest.h>

namespace {

constexpr double TMC_START = FirmwareDriver::START;

// Takes ints so that values above 0x7F can stand in the braces without a narrowing error, and
// appends byte by byte so that zero bytes stay in the string.
std::string raw(std::initializer_list<int> bytes)
{
    std::string out;
    for (int byte : bytes)
        out += static_cast<char>(byte);
    return out;
}

// Three bytes and the CRC over them: with a start and a stop bit to each byte that is 40 bits, 5
// bytes once framed.
std::string read_request(int address, int reg)
{
    std::string datagram = raw({0xF5, address, reg});
    return sim_tmc_frame(datagram + static_cast<char>(sim_tmc_crc(datagram)));
}

// The top bit of the register byte marks a write (0x6C goes out as 0xEC), and the value follows
// highest byte first. Eight bytes at ten bits each make 10 framed bytes.
std::string write_request(int address, int reg, uint32_t value)
{
    std::string datagram = raw({0xF5, address, reg | 0x80, static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
                                static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)});
    return sim_tmc_frame(datagram + static_cast<char>(sim_tmc_crc(datagram)));
}

// Carries no driver address, so two drivers holding the same value give identical replies. Framed
// it takes 10 bytes, hence the receive count of 10 on reads.
std::string reply(int reg, uint32_t value)
{
    std::string datagram = raw({0x05, 0xFF, reg, static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
                                static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)});
    return sim_tmc_frame(datagram + static_cast<char>(sim_tmc_crc(datagram)));
}

// Runs with no machine attached, so no description limits the addresses: the tests reach 0, 1 and
// 2 on one wire without declaring them.
class TmcUartModuleTest : public testing::Test {
protected:
    void start(std::vector<SimTmcFault> faults = {})
    {
        auto owned = std::make_unique<TmcUartModule>(std::move(faults));
        // Taken before the move, which leaves `owned` null. The handler owns the module from then
        // on, so start() must run again once the handler is swapped.
        module = owned.get();
        firmware.handler->add_module(std::move(owned));
        // 50 us per bit in clock ticks, any fraction dropped. The wire times follow from it: 40
        // bits of read request and 80 of reply make 6 ms.
        const uint64_t bit_ticks = static_cast<uint64_t>(FirmwareDriver::FREQ * 50e-6);
        firmware.send({"18 1=1", "61 id=0 2=" + firmware.pin("PA9") + " 3=0 4=" + firmware.pin("PA9") +
                                     " 5=" + std::to_string(bit_ticks),
                       "02 1=1"},
                      TMC_START + 0.1);
    }
    // The answers of one transfer sent at TMC_START + 0.2, ticking up to 50 ms later.
    std::vector<std::string> transfer(const std::string& request, int receive)
    {
        std::vector<std::string> answers =
            firmware.send_bytes("41 id=0 3=" + std::to_string(receive), {request}, TMC_START + 0.2);
        EXPECT_TRUE(answers.empty()) << "answered before the wire time";
        return firmware.run(TMC_START + 0.2, TMC_START + 0.25);
    }
    // The answers of one transfer sent at TMC_START + 0.2, given as it is run;
    // nothing follows within 50 ms.
    std::vector<std::string> transfer_answered_at_once(const std::string& request, int receive)
    {
        std::vector<std::string> answers =
            firmware.send_bytes("41 id=0 3=" + std::to_string(receive), {request}, TMC_START + 0.2);
        EXPECT_TRUE(firmware.run(TMC_START + 0.2, TMC_START + 0.25).empty()) << "answered again";
        return answers;
    }

    FirmwareDriver firmware;
    TmcUartModule* module = nullptr;
};

} // namespace

TEST_F(TmcUartModuleTest, AReadIsAnsweredAfterItsWireTimeAndWritesAreCounted)
{
    start();
    // An immediate tick sees nothing: request and reply take 6 ms on the wire.
    firmware.send_bytes("41 id=0 3=10", {read_request(0, 0x02)}, TMC_START + 0.2);
    // At 3 ms the request's 2 ms are over but the reply's 4 ms are not, so nothing may come out
    // yet; at 10 ms both are done.
    EXPECT_TRUE(firmware.tick(TMC_START + 0.203).empty());
    EXPECT_EQ(firmware.tick(TMC_START + 0.21), (std::vector<std::string>{"86 id=0 2=" + reply(0x02, 0)}));

    // A receive count of 0 still brings an "86", without data, once the write has crossed the
    // wire.
    EXPECT_EQ(transfer(write_request(0, 0x6C, 0x80000053u), 0), (std::vector<std::string>{"86 id=0 2="}));
    EXPECT_EQ(transfer(read_request(0, 0x6C), 10), (std::vector<std::string>{"86 id=0 2=" + reply(0x6C, 0x80000053u)}));
    // Two reads and one write came before this one; a count of 1 shows that reads do not raise it.
    EXPECT_EQ(transfer(read_request(0, 0x02), 10), (std::vector<std::string>{"86 id=0 2=" + reply(0x02, 1)}));
    const SimTmc2209* driver = module->drivers().find("PA9", 0);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->writes().size(), 1u);
    EXPECT_EQ(driver->writes()[0].reg, 0x6C);
    // The write is stamped with the clock of its send, not with the later one at which the answer
    // came.
    EXPECT_EQ(driver->writes()[0].clock, FirmwareDriver::clock_at(TMC_START + 0.2));
}

TEST_F(TmcUartModuleTest, AWriteWithABadCrcOrForAnotherAddressIsNotTaken)
{
    start();
    std::string broken = write_request(1, 0x00, 5);
    // The CRC fills the last ten of the 80 bits, 70 to 79, and byte 9 holds bits 72 to 79. 0x10
    // flips a data bit there, so the start and stop bits stay whole and only the CRC is wrong.
    broken[9] = static_cast<char>(broken[9] ^ 0x10);
    transfer(broken, 0);
    // This one is whole and addressed to driver 2, which takes it: its count goes to 1 and its
    // register 0x00 to 5.
    transfer(write_request(2, 0x00, 5), 0);
    EXPECT_EQ(module->drivers().find("PA9", 1)->writes().size(), 0u);
    EXPECT_EQ(module->drivers().find("PA9", 2)->ifcnt(), 1);
    EXPECT_EQ(module->drivers().find("PA9", 2)->reg(0x00), 5u);
}

TEST_F(TmcUartModuleTest, InjectedFaultsOfOneDriver)
{
    const struct {
        const char* option;
        std::string answer;  // "" for no answer at all
    } cases[] = {
        {"PA9,1,no-reply", ""},
        {"PA9,1,short-reply", "86 id=0 2=" + reply(0x02, 0).substr(0, 4)},
        {"PA9,1,ifcnt-near-wrap", "86 id=0 2=" + reply(0x02, 254)},
    };
    for (const auto& c : cases) {
        SimTmcFault fault;
        ASSERT_TRUE(parse_sim_tmc_fault(c.option, &fault)) << c.option;
        FirmwareDriver fresh;
        // Each case needs a handler without the previous fault. The old one is destroyed with
        // `fresh` at the end of the pass, and start() must follow to give the new one its module
        // and point `module` at it.
        firmware.handler.swap(fresh.handler);
        start({fault});
        std::vector<std::string> answers = transfer(read_request(1, 0x02), 10);
        // An empty `answer` has to become an empty list, since a list with one empty string would
        // mean that something was answered.
        EXPECT_EQ(answers, c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.answer}) << c.option;
        // Driver 0 on the same wire is not touched by driver 1's fault.
        EXPECT_EQ(transfer(read_request(0, 0x02), 10), (std::vector<std::string>{"86 id=0 2=" + reply(0x02, 0)}))
            << c.option;
    }
}

TEST_F(TmcUartModuleTest, AnEmptyReplyDriverIsAnsweredWithNoDataAndTakesNoWrite)
{
    SimTmcFault fault;
    ASSERT_TRUE(parse_sim_tmc_fault("PA9,1,empty-reply", &fault));
    start({fault});
    // As a firmware answers that hears no driver on the wire: an "86" without
    // data, to reads and writes alike, at once, while it runs the request.
    EXPECT_EQ(transfer_answered_at_once(read_request(1, 0x02), 10), (std::vector<std::string>{"86 id=0 2="}));
    EXPECT_EQ(transfer_answered_at_once(write_request(1, 0x00, 5), 0), (std::vector<std::string>{"86 id=0 2="}));
    EXPECT_EQ(module->drivers().find("PA9", 1)->writes().size(), 0u);
    // The write got an answer, so only the empty record and the count still at 0 show that it was
    // not taken.
    EXPECT_EQ(module->drivers().find("PA9", 1)->ifcnt(), 0);
    EXPECT_EQ(transfer(read_request(0, 0x02), 10), (std::vector<std::string>{"86 id=0 2=" + reply(0x02, 0)}));
}

TEST(TmcFaultOptionTest, TheOptionNamesPinAddressKindAndCount)
{
    SimOptions options;
    std::string error;
    const char* argv[] = {"mcu-sim", "--tmc-fault", "PA9,3,bad-crc,2", "--tmc-fault", "PB1,0,ifcnt-stuck"};
    ASSERT_TRUE(parse_sim_options(5, const_cast<char**>(argv), &options, &error)) << error;
    ASSERT_EQ(options.firmware.tmc_faults.size(), 2u);
    EXPECT_EQ(options.firmware.tmc_faults[0].address, 3);
    EXPECT_EQ(options.firmware.tmc_faults[0].count, 2);
    EXPECT_EQ(options.firmware.tmc_faults[1].kind, SimTmcFaultKind::IfcntStuck);
    // One defect to each: an address past 3, an unknown kind, no kind, an empty pin, a negative
    // count.
    for (const char* bad : {"PA9,4,bad-crc", "PA9,0,melted", "PA9,0", ",0,bad-crc", "PA9,0,no-reply,-1"}) {
        SimTmcFault fault;
        EXPECT_FALSE(parse_sim_tmc_fault(bad, &fault)) << bad;
    }
}

namespace {

// Two drivers at address 0 on PA9 behind one select pin (PB1 high for the
// first, low for the second), and a third driver on PA10 whose DIAG output
// is wired to PC5, its X carriage standing at `x_start` with its hard end at 0.
class TmcMachineTest : public testing::Test {
protected:
    void start(double x_start)
    {
        MachineDescription description;
        // The last SimPin field inverts the select level: false picks `high` while PB1 is high,
        // true picks `low` while it is low. Both share PA9 and address 0, so this level alone
        // tells them apart.
        SimTmcSpec high{"tmc2209 stepper_x", SimPin{"mcu", "PA9", false}, 0, {SimPin{"mcu", "PB1", false}}};
        SimTmcSpec low{"tmc2209 stepper_y", SimPin{"mcu", "PA9", false}, 0, {SimPin{"mcu", "PB1", true}}};
        SimTmcSpec stalling{"tmc2209 stepper_z", SimPin{"mcu", "PA10", false}, 0, {}};
        description.tmc_drivers = {high, low, stalling};
        SimStepperSpec x;
        x.name = "stepper_x";
        x.axis = 0;
        x.step_pin = SimPin{"mcu", "PD0", false};
        x.step_distance = 0.0125;
        x.start_position = x_start;
        description.steppers = {x};
        SimStallSpec stall;
        // The stall joins the X carriage to the driver on PA10 through uart_pin, although that
        // driver's section is named after stepper_z.
        stall.stepper = "stepper_x";
        stall.uart_pin = SimPin{"mcu", "PA10", false};
        stall.diag_pin = SimPin{"mcu", "PC5", false};
        description.stalls = {stall};
        machine = std::make_unique<MachineModel>(description, TMC_START);
        firmware.handler->attach_machine(machine.get(), "mcu");
        firmware.handler->add_module(std::make_unique<OutputModule>());
        auto owned = std::make_unique<TmcUartModule>();
        module = owned.get();
        firmware.handler->add_module(std::move(owned));
        const std::string ticks = std::to_string(static_cast<uint64_t>(FirmwareDriver::FREQ * 50e-6));
        // Ids 0 and 2 are the two wires and id 1 is the select output, three ids in all; the `oid`
        // of transfer() picks the wire.
        firmware.send({"18 1=3", "61 id=0 2=" + firmware.pin("PA9") + " 3=0 4=" + firmware.pin("PA9") + " 5=" + ticks,
                       "21 id=1 2=" + firmware.pin("PB1") + "  3=0 4=0 5=0",
                       "61 id=2 2=" + firmware.pin("PA10") + " 3=0 4=" + firmware.pin("PA10") + " 5=" + ticks,
                       "02 1=1"},
                      TMC_START + 0.1);
    }
    // Returns only what comes while the clock runs on for 50 ms; an answer given by the send
    // itself is dropped.
    std::vector<std::string> transfer(int oid, const std::string& request, int receive, double at)
    {
        firmware.send_bytes("41 id=" + std::to_string(oid) + " 3=" + std::to_string(receive), {request}, at);
        return firmware.run(at, at + 0.05);
    }
    void select(int level, double at) { firmware.send({"62 id=1 2=" + std::to_string(level)}, at); }

    // Declared before `firmware` and so destroyed after it, because the handler was given a raw
    // pointer to the machine.
    std::unique_ptr<MachineModel> machine;
    FirmwareDriver firmware;
    TmcUartModule* module = nullptr;
};

} // namespace

TEST_F(TmcMachineTest, SelectLevelsRouteTheWireToOneOfTwoDriversOfOneAddress)
{
    start(50.0);
    // The select pin starts low as configured: the wire reaches the second driver.
    EXPECT_EQ(transfer(0, read_request(0, 0x02), 10, TMC_START + 0.2),
              (std::vector<std::string>{"86 id=0 2=" + reply(0x02, 0)}));
    // A routed wire is looked up by pin and select level. PA9/1 is not there until a datagram is
    // sent with the pin high.
    EXPECT_NE(module->drivers().find("PA9/0", 0), nullptr);
    EXPECT_EQ(module->drivers().find("PA9/1", 0), nullptr);
    select(1, TMC_START + 0.3);
    transfer(0, write_request(0, 0x00, 0xC4), 0, TMC_START + 0.31);
    select(0, TMC_START + 0.4);
    transfer(0, write_request(0, 0x00, 0xC0), 0, TMC_START + 0.41);
    transfer(0, write_request(0, 0x6C, 5), 0, TMC_START + 0.42);
    ASSERT_NE(module->drivers().find("PA9/1", 0), nullptr);
    ASSERT_NE(module->drivers().find("PA9/0", 0), nullptr);
    EXPECT_EQ(module->drivers().find("PA9/1", 0)->reg(0x00), 0xC4u);
    EXPECT_EQ(module->drivers().find("PA9/1", 0)->ifcnt(), 1);
    EXPECT_EQ(module->drivers().find("PA9/0", 0)->reg(0x00), 0xC0u);
    // Counts the writes of 0xC0 and 5; neither the first read at this level nor the write to PA9/1
    // is in it.
    EXPECT_EQ(module->drivers().find("PA9/0", 0)->ifcnt(), 2);
    EXPECT_EQ(machine->tmc_driver("mcu", "PA9/0", 0), "ifcnt=2 writes=2 00=000000c0 6c=00000005");
    // An address no section gives on the wire answers nothing.
    EXPECT_TRUE(transfer(0, read_request(1, 0x02), 10, TMC_START + 0.5).empty());
}

TEST_F(TmcMachineTest, DiagRisesOnlyWhileTheStallIsArmedAndTheCarriageAtItsHardEnd)
{
    const struct {
        double x_start;
        int armed_level;
    } cases[] = {{0.0, 1}, {50.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x_start);
        FirmwareDriver fresh;
        firmware.handler.swap(fresh.handler);
        start(c.x_start);
        // At 0.0 the carriage already stands at its hard end, yet DIAG is low because nothing has
        // armed the stall.
        EXPECT_EQ(machine->switch_level("mcu", "PC5", TMC_START + 0.2), 0);
        transfer(2, write_request(0, 0x40, 100), 0, TMC_START + 0.2);
        EXPECT_EQ(machine->switch_level("mcu", "PC5", TMC_START + 0.3), 0) << "SGTHRS alone does not arm it";
        // A nonzero value in register 0x14 completes the arming: DIAG goes to 1 with the carriage
        // at 0 and stays 0 with it at 50. Writing 0 there lowers it again.
        transfer(2, write_request(0, 0x14, 9375), 0, TMC_START + 0.3);
        EXPECT_EQ(machine->switch_level("mcu", "PC5", TMC_START + 0.4), c.armed_level);
        transfer(2, write_request(0, 0x14, 0), 0, TMC_START + 0.4);
        EXPECT_EQ(machine->switch_level("mcu", "PC5", TMC_START + 0.5), 0);
    }
}
