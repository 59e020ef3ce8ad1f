// The TMC2209 driver module: the register image its section composes, the
// image written at "open", the UART buses its sections share, its commands
// and its homing hooks, against the simulator's drivers.
#include "drivers/tmc2209.h"

#include "host/config_error.h"
#include "host/homing.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/pin_registry.h"
#include "tests/support/console_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmc_driver_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// These addresses are written out as numbers instead of being taken from tmc_registers(), so the
// tests that compare request addresses with them would also notice a wrong entry in that table.
constexpr uint8_t GCONF = 0x00, SLAVECONF = 0x03, IHOLD_IRUN = 0x10, TPWMTHRS = 0x13, TCOOLTHRS = 0x14,
                  SGTHRS = 0x40, CHOPCONF = 0x6C, DRV_STATUS = 0x6F, PWMCONF = 0x70, TPOWERDOWN = 0x11;

// Puts the driver section after the stepper sections. The options may span several lines; a
// newline is added behind them, so the last one may come without its own.
std::string x_driver(const std::string& options = "")
{
    return tmc_stepper_sections() + "[tmc2209 stepper_x]\nuart_pin: PA9\n" + options + "\n";
}

// Searches for the text anywhere in a line, so a caller can give just the distinctive part of a
// message and leave out whatever prefix the log puts before it.
bool has_line_with(LogCapture& log, const std::string& text)
{
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(TMC2209Image, ASectionWithoutOptionsComposesTheFactoryImage)
{
    TmcDriverPrinter machine;
    machine.build(x_driver());
    TMCRegisterFields& fields = machine.driver("stepper_x").fields();
    // The whole map is compared, so a register that should be absent fails the test as much as a
    // wrong value does. TPWMTHRS is absent here because no stealthchop_threshold is given, and
    // en_spreadcycle is set for the same reason.
    const std::map<std::string, uint32_t> expected{
        {"CHOPCONF", 0x14010053u},   // toff 3, hstrt 5, hend 0, tbl 2, mres 4 (16), intpol
        {"GCONF", 0xC4u},            // pdn_disable, mstep_reg_select, en_spreadcycle
        {"IHOLD_IRUN", 0x00021111u}, // irun 17, ihold 17, iholddelay 2
        {"PWMCONF", 0xC80D0E24u},    // ofs 36, grad 14, freq 1, autoscale, autograd, reg 8, lim 12
        {"SGTHRS", 0u},
        {"SLAVECONF", 0x200u},
        {"TPOWERDOWN", 20u},
    };
    EXPECT_EQ(fields.registers(), expected);
    EXPECT_DOUBLE_EQ(fields.threshold_scale, 9375.0);
    // The count is the inverse of the mres field in CHOPCONF: 256 >> 4 gives 16.
    EXPECT_EQ(machine.driver("stepper_x").get_microsteps(), 16);
    EXPECT_EQ(machine.request_count(), 0u) << "construction writes nothing";
}

// Options of the "driver_" fields: limits from the field's width, booleans
// for one-bit fields, values landing in their bits.
TEST(TMC2209Image, ConfiguredFieldsTakeTheirWidthsLimits)
{
    // A value outside the field's width is reported and replaced by the nearest limit, so the
    // build still goes through: toff has 4 bits, and 20 becomes 15. The word "yes" for a one-bit
    // field gives 0 without a report, although the factory image has pwm_autoscale at 1, while
    // "True" gives 1.
    const struct {
        const char* option;
        const char* field;
        int64_t value;
        const char* report;  // "" when accepted
    } cases[] = {
        {"driver_toff: 20", "toff", 15, "driver_toff must have maximum of 15"},
        {"driver_toff: -1", "toff", 0, "driver_toff must have minimum of 0"},
        {"driver_pwm_lim: 7", "pwm_lim", 7, ""},
        {"driver_pwm_autoscale: 0", "pwm_autoscale", 0, ""},
        {"driver_pwm_autoscale: yes", "pwm_autoscale", 0, ""},
        {"driver_multistep_filt: True", "multistep_filt", 1, ""},
        {"driver_sgthrs: 300", "sgthrs", 255, "driver_sgthrs must have maximum of 255"},
        {"driver_tbl: 3", "tbl", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A fresh machine for each row keeps one option from leaking into the image of the next.
        TmcDriverPrinter machine;
        // The capture has to start before the build, because the option errors are printed while
        // the sections are read.
        testing::internal::CaptureStdout();
        machine.build(x_driver(std::string(c.option) + "\n"));
        const std::string reported = testing::internal::GetCapturedStdout();
        TMCRegisterFields& fields = machine.driver("stepper_x").fields();
        EXPECT_EQ(fields.get_field(c.field), c.value);
        if (*c.report != '\0') {
            EXPECT_NE(reported.find(c.report), std::string::npos) << reported;
        } else {
            // Rows without an expected report must not print an error for some other option
            // either, hence the search for the general start of such messages.
            EXPECT_EQ(reported.find("error on"), std::string::npos) << reported;
        }
    }
    TmcDriverPrinter machine;
    machine.build(x_driver("driver_pwm_lim: 7\n"));
    // pwm_lim is the top nibble of PWMCONF, so shifting by 28 leaves it alone: the factory
    // 0xC80D0E24 would give 12, and the option turns it into 7. This checks the bits themselves,
    // without going through get_field.
    EXPECT_EQ(machine.driver("stepper_x").fields().registers().at("PWMCONF") >> 28, 7u);
}

// Cut values, signed fields and masks reaching bit 31.
TEST(TMC2209Image, FieldArithmeticCutsAndSigns)
{
    // An object without any configuration is enough here, since the two-argument get_field takes
    // the register value from the caller. cur_a is signed with 9 bits: 0x1FF reads as 511 - 512 =
    // -1, while 0xFF has its sign bit clear and stays 255. cur_b has its sign at bit 24, so that
    // bit alone is -256.
    TMCRegisterFields fields;
    const struct {
        const char* field;
        uint32_t register_value;
        int64_t value;
    } reads[] = {
        {"cur_a", 0x1FF, -1}, {"cur_a", 0xFF, 255},           {"cur_b", 0x01000000, -256},
        {"pwm_scale_auto", 0x00FF0000, 255}, {"stst", 0x80000000u, 1}, {"version", 0x21000000, 0x21},
        {"pwm_lim", 0xF0000000u, 15},
    };
    for (const auto& c : reads)
        EXPECT_EQ(fields.get_field(c.field, c.register_value), c.value) << c.field << " of " << c.register_value;

    EXPECT_EQ(fields.set_field("toff", 0x13), 3u) << "bits beyond the field are dropped";
    // set_field returns the whole register value, not the field. Here 20 is binary 10100, its low
    // four bits are 4, and 4 << 28 is 0x40000000.
    EXPECT_EQ(fields.set_field("pwm_lim", 20), 0x40000000u);
    EXPECT_EQ(fields.set_field("cur_a", -1), 0x1FFu);
    EXPECT_EQ(fields.get_field("cur_a"), -1);
    // The third argument replaces the stored register value as the starting point. CHOPCONF was
    // left at 3 by the toff line above, so starting from the stored value would have given
    // 0x80000003.
    EXPECT_EQ(fields.set_field("diss2vs", 1, 0x53), 0x80000053u) << "bit 31 on a given register value";
    // An unknown field name has no register, which is told by an empty string. Setting such a
    // field gives 0 and must not create an entry in the image.
    EXPECT_EQ(fields.lookup_register("nosuch"), "");
    EXPECT_EQ(fields.set_field("nosuch", 1), 0u);
    EXPECT_FALSE(fields.has_register("nosuch"));
}

TEST(TMC2209Open, TheImageGoesOutInOrderBetweenTwoStatusReadsAndTheDriverHoldsIt)
{
    TmcDriverPrinter machine;
    machine.build(x_driver("stealthchop_threshold: 60\n"));
    machine.printer.emit_event("open");
    // SLAVECONF and GCONF go first, then the whole image follows in name order, which is why these
    // two appear twice. The false entries are the reads of DRV_STATUS. TPWMTHRS is part of the
    // sequence because the section sets a threshold.
    const std::vector<std::pair<uint8_t, bool>> expected{
        {DRV_STATUS, false}, {SLAVECONF, true}, {GCONF, true},      {CHOPCONF, true},
        {GCONF, true},       {IHOLD_IRUN, true}, {PWMCONF, true},   {SGTHRS, true},
        {SLAVECONF, true},   {TPOWERDOWN, true}, {TPWMTHRS, true},  {DRV_STATUS, false},
    };
    std::vector<std::pair<uint8_t, bool>> got;
    for (const TmcRequest& request : machine.requests())
        got.emplace_back(request.reg, request.write);
    EXPECT_EQ(got, expected);
    const TMCRegisterFields& fields = machine.driver("stepper_x").fields();
    const TMCRegisterTable& addresses = tmc_registers();
    // Compares what arrived in the simulated chip with the image, register by register; the
    // request list above checks just addresses and directions, not values.
    for (const auto& reg : fields.registers())
        EXPECT_EQ(machine.sim_driver(0).reg(addresses.at(reg.first)), reg.second) << reg.first;
    // Eight registers in the image plus the leading SLAVECONF and GCONF make 10 writes. A write
    // that was lost or repeated would change the counter even if the final values matched.
    EXPECT_EQ(static_cast<int>(machine.sim_driver(0).ifcnt()), 10) << "each write taken once";
    // The threshold is the scale divided by the velocity: 9375 / 60 = 156.25, held as 156.
    EXPECT_EQ(fields.get_field("tpwmthrs"), 156);
}

TEST(TMC2209Open, ADriverThatAnswersNoReadIsReportedAndNotWritten)
{
    TmcDriverPrinter machine;
    machine.build(x_driver());
    // The fault must be in place before "open", because that event starts the traffic with the
    // driver.
    machine.sim_driver(0).add_fault(SimTmcFault{"PA9", 0, SimTmcFaultKind::NoReply, 0});
    LogCapture log;
    machine.printer.emit_event("open");
    // One status read is tried ATTEMPTS times before it counts as failed. A higher count would
    // mean that the driver code went on to further registers after the failure.
    EXPECT_EQ(machine.request_count(), static_cast<size_t>(DSP_TMC_uart::ATTEMPTS)) << "the status read alone";
    EXPECT_TRUE(machine.sim_driver(0).writes().empty());
    EXPECT_EQ(log.messages("tmc"),
              (std::vector<std::string>{
                  "Error:TMC driver stepper_x does not answer on its UART: its registers are not written\n"}));
}

TEST(TMC2209Bus, SectionsOnOnePinShareABusAndOneUartConfiguration)
{
    TmcDriverPrinter machine;
    // Three sections on two pins: the steppers share PA9 and differ by address, while the extruder
    // has a receive pin with a pull-up and a separate transmit pin.
    machine.build(tmc_stepper_sections() + "[extruder]\nrotation_distance: 32\nmicrosteps: 16\nfull_steps_per_rotation: 200\n\n" +
                  "[tmc2209 stepper_x]\nuart_pin: PA9\nuart_address: 0\n\n"
                  "[tmc2209 stepper_y]\nuart_pin: PA9\nuart_address: 7\n\n"
                  "[tmc2209 extruder]\nuart_pin: ^PB3\ntx_pin: PB4\n\n");
    EXPECT_EQ(&machine.driver("stepper_x").bus(), &machine.driver("stepper_y").bus());
    EXPECT_NE(&machine.driver("stepper_x").bus(), &machine.driver("extruder").bus());
    EXPECT_EQ(machine.driver("stepper_y").mcu_tmc().address(), 3) << "7 is clamped to the highest address";
    machine.configure();
    std::vector<std::string> uarts;
    // A match at position 0 means that the text starts with "61 ". The blank belongs to the
    // search, so a message number that merely begins with 61 is not picked up.
    for (const std::string& text : machine.config_texts())
        if (text.rfind("61 ", 0) == 0)
            uarts.push_back(text);
    const MessageDictionary& pins = machine.mcu->link().dictionary();
    const std::string ticks = std::to_string(machine.mcu->duration_to_ticks(5e-5));
    const std::string pa9 = std::to_string(pins.pin_number("PA9"));
    // Two configurations for three sections. Where no tx_pin is given, the receive pin is repeated
    // in argument 4. The ^ of PB3 shows as 3=1, and argument 5 is 5e-5 seconds in ticks of this
    // MCU.
    EXPECT_EQ(uarts, (std::vector<std::string>{
                         "61 id=0 2=" + pa9 + " 3=0 4=" + pa9 + " 5=" + ticks,
                         "61 id=1 2=" + std::to_string(pins.pin_number("PB3")) + " 3=1 4=" +
                             std::to_string(pins.pin_number("PB4")) + " 5=" + ticks}));

    // The two drivers on PA9 differ in the address byte.
    machine.printer.emit_event("open");
    // Nine writes each: the seven registers of an image without a threshold, plus SLAVECONF and
    // GCONF a second time. The second driver is looked up at address 3, the clamped value, not at
    // the configured 7.
    EXPECT_EQ(machine.sim_driver(0).writes().size(), 9u);
    EXPECT_EQ(machine.sim_driver(3).writes().size(), 9u);
}

TEST(TMC2209Bus, SelectPinsAreConfiguredAndDrivenOnlyOnAChange)
{
    TmcDriverPrinter machine;
    machine.build(x_driver("select_pins: PB1,!PB2\n"));
    machine.configure();
    std::vector<std::string> selects;
    for (const std::string& text : machine.config_texts())
        if (text.rfind("21 ", 0) == 0)
            selects.push_back(text);
    const MessageDictionary& pins = machine.mcu->link().dictionary();
    // The texts are compared as a whole, so the two blanks before 3= matter. The ! of PB2 leaves
    // no trace in its configuration; it shows in the level the pin is driven to below.
    EXPECT_EQ(selects, (std::vector<std::string>{"21 id=1 2=" + std::to_string(pins.pin_number("PB1")) + "  3=0 4=0 5=0",
                                                 "21 id=2 2=" + std::to_string(pins.pin_number("PB2")) + "  3=0 4=0 5=0"}));
    TMC2209& driver = machine.driver("stepper_x");
    // The same register is read twice on purpose: the first read has to set the select pins, the
    // second finds them already set.
    driver.mcu_tmc().get_register("GCONF");
    driver.mcu_tmc().get_register("GCONF");
    // Two changes for two reads: PB1 goes to 1 and PB2, inverted by its !, goes to 0. Driving the
    // pins on every request would list four.
    EXPECT_EQ(machine.wires.at("PA9")->select_changes, (std::vector<std::pair<size_t, int>>{{0, 1}, {1, 0}}));
}

TEST(TMC2209Config, ASectionTheDriverCannotRunWithStopsTheStartNamingIt)
{
    const struct {
        const char* what;
        std::string text;
        const char* option;
    } cases[] = {
        {"no uart_pin", tmc_stepper_sections() + "[tmc2209 stepper_x]\nrun_current: 0.5\n", "uart_pin"},
        {"no stepper section", tmc_stepper_sections() + "[tmc2209 stepper_q]\nuart_pin: PA9\n", "stepper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmcDriverPrinter machine;
        // The error has to leave build() as a ConfigError; another exception type would escape the
        // handler and fail the test. ADD_FAILURE does not end the test, so the remaining rows
        // still run.
        try {
            machine.build(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.option(), c.option);
            // The message must start with the section that the error itself carries, so the text
            // and the section() value cannot drift apart.
            EXPECT_EQ(std::string(error.what()).rfind("error on " + error.section() + ": ", 0), 0u) << error.what();
            EXPECT_EQ(error.section().rfind("tmc2209 stepper_", 0), 0u) << error.section();
        }
    }
}

// Two drivers on one bus, already opened, so each has taken its nine opening writes before a test
// body starts. Tests therefore compare with a count taken beforehand, not with zero.
struct TMC2209Commands : ::testing::Test {
    TmcDriverPrinter machine;
    LogCapture log;

    void SetUp() override
    {
        machine.build(tmc_stepper_sections() + "[tmc2209 stepper_x]\nuart_pin: PA9\nrun_current: 1.0\n\n"
                                               "[tmc2209 stepper_y]\nuart_pin: PA9\nuart_address: 1\n\n");
        machine.printer.emit_event("open");
        // Set after "open", so the clock of print time 3.0 marks writes made by a command and not
        // those of the opening.
        machine.toolhead.end_time = 3.0;
    }
    SimTmc2209& x() { return machine.sim_driver(0); }
    SimTmc2209& y() { return machine.sim_driver(1); }
};

TEST_F(TMC2209Commands, SetTmcFieldWritesTheNamedDriverAtTheEndOfTheQueuedMoves)
{
    const size_t y_writes = y().writes().size();
    machine.run("SET_TMC_FIELD STEPPER=stepper_x FIELD=toff VALUE=0");
    ASSERT_FALSE(x().writes().empty());
    EXPECT_EQ(x().writes().back().reg, CHOPCONF);
    EXPECT_EQ(x().writes().back().value & 0xF, 0u);
    EXPECT_EQ(x().writes().back().clock, machine.mcu->clock_at_print_time(3.0));
    EXPECT_EQ(y().writes().size(), y_writes) << "the other driver is untouched";

    // The rows run in order on one machine and build on each other. A missing VALUE counts as 0,
    // so the second row clears the toff of 5 from the first. 20 for pwm_lim is cut to its low four
    // bits, 4, whereas the same excess in a configuration option is clamped. The unknown field
    // leaves toff at that 0 and sends nothing.
    const struct {
        const char* line;
        const char* field;
        int64_t value;
        bool writes;
    } cases[] = {
        {"SET_TMC_FIELD STEPPER=stepper_x FIELD=toff VALUE=5", "toff", 5, true},
        {"SET_TMC_FIELD STEPPER=stepper_x FIELD=toff", "toff", 0, true},
        {"SET_TMC_FIELD STEPPER=stepper_x FIELD=pwm_lim VALUE=20", "pwm_lim", 4, true},
        {"SET_TMC_FIELD STEPPER=stepper_x FIELD=nosuch VALUE=1", "toff", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = x().writes().size();
        machine.run(c.line);
        EXPECT_EQ(machine.driver("stepper_x").fields().get_field(c.field), c.value);
        EXPECT_EQ(x().writes().size(), before + (c.writes ? 1 : 0));
    }
}

TEST_F(TMC2209Commands, SetTmcCurrentKeepsWhatIsNotGiven)
{
    // The run current the irun bits 17 stand for (about 0.979 A) is kept
    // when only the hold current is given.
    const struct {
        const char* line;
        int irun, ihold, vsense;
        const char* report;
        size_t writes;  // CHOPCONF when vsense changes, IHOLD_IRUN
    } cases[] = {
        {"SET_TMC_CURRENT STEPPER=stepper_x", 17, 17, 0, "", 0},
        {"SET_TMC_CURRENT STEPPER=stepper_x CURRENT=2.5", 17, 17, 0, "maximum of 2", 0},
        {"SET_TMC_CURRENT STEPPER=stepper_x HOLDCURRENT=0", 17, 17, 0, "above 0", 0},
        {"SET_TMC_CURRENT STEPPER=stepper_x HOLDCURRENT=0.3", 17, 5, 0, "", 1},
        {"SET_TMC_CURRENT STEPPER=stepper_x CURRENT=0.5 HOLDCURRENT=0.3", 15, 9, 1, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The count is taken anew for each row, since the rows share one driver and its list of
        // writes keeps growing. A refused current must leave both the fields and this count as
        // they were.
        const size_t before = x().writes().size();
        testing::internal::CaptureStdout();
        machine.run(c.line);
        const std::string reported = testing::internal::GetCapturedStdout();
        TMCRegisterFields& fields = machine.driver("stepper_x").fields();
        EXPECT_EQ(fields.get_field("irun"), c.irun);
        EXPECT_EQ(fields.get_field("ihold"), c.ihold);
        // The last row has the same hold current of 0.3 as the row before it, yet ihold goes from
        // 5 to 9: with vsense at 1 the same current needs more bits. Both registers must therefore
        // be written when the range changes.
        EXPECT_EQ(fields.get_field("vsense"), c.vsense);
        if (*c.report != '\0') {
            EXPECT_NE(reported.find(c.report), std::string::npos) << reported;
        }
        EXPECT_EQ(x().writes().size(), before + c.writes);
    }
    EXPECT_DOUBLE_EQ(machine.driver("stepper_x").fields().run_current, 1.0) << "the configured current stays";
}

TEST_F(TMC2209Commands, DumpReadsFifteenRegistersAndPrintsNothing)
{
    ConsoleCapture console;
    // The opening requests are already on record, so the dump is measured from this index on.
    const size_t before = machine.request_count();
    testing::internal::CaptureStdout();
    machine.run("DUMP_TMC STEPPER=stepper_x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The list leaves out the IFCNT read that request_count() includes, which explains 14 here
    // against 15 in total.
    std::vector<TmcRequest> requests = machine.requests("PA9", before);
    ASSERT_EQ(machine.request_count() - before, 15u);
    EXPECT_EQ(requests.size(), 14u) << "IFCNT is one of the fifteen";
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const TmcRequest& r) { return r.write; }));
    EXPECT_EQ(console.text(), "");
    // The end of the queued moves is asked for once for the whole dump, not once per register.
    EXPECT_EQ(machine.toolhead.end_time_asked, 1);
}

TEST_F(TMC2209Commands, InitTmcRewritesTheImageAtTheEndOfTheQueuedMoves)
{
    const size_t before = x().writes().size();
    machine.run("INIT_TMC STEPPER=stepper_x");
    // Nine, as at "open" without a threshold. This is an ASSERT because the loop below indexes the
    // writes that it expects to be there.
    ASSERT_EQ(x().writes().size(), before + 9);
    for (size_t i = before; i < x().writes().size(); ++i)
        EXPECT_EQ(x().writes()[i].clock, machine.mcu->clock_at_print_time(3.0));
}

TEST_F(TMC2209Commands, AMissingOrUnknownStepperIsAnErrorNamingIt)
{
    const size_t before = machine.request_count();
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"SET_TMC_FIELD FIELD=toff VALUE=0", "missing STEPPER"},
        {"DUMP_TMC", "missing STEPPER"},
        {"INIT_TMC STEPPER=stepper_q", "unknown STEPPER value 'stepper_q'"},
        {"SET_TMC_CURRENT STEPPER=stepper_z CURRENT=0.5", "unknown STEPPER value 'stepper_z'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Two rows expect the same text, so without clearing the log the second would pass on the
        // line left by the first.
        log.clear();
        machine.run(c.line);
        EXPECT_TRUE(has_line_with(log, c.error));
    }
    // A command that cannot name its driver must fail before it sends anything to either of them.
    EXPECT_EQ(machine.request_count(), before);
}

// Gives the homing events a move with a chosen set of endstops. The list starts empty, which
// already serves as a move that does not involve the driver's stall endstop. The pointers are
// borrowed, so the endstop must outlive the move.
struct StandInHomingMove : HomingMoveEndstops {
    std::vector<DSP_limit*> list;
    std::vector<DSP_limit*> endstops() const override { return list; }
};

TEST(TMC2209Homing, TheDriverHoldsItsHomingValuesDuringAMoveOnItsStallAndItsOwnAfter)
{
    TmcDriverPrinter machine;
    machine.build(tmc_stepper_sections() +
                  "[tmc2209 stepper_x]\nuart_pin: PA9\ndiag_pin: PC5\nhome_run_current: 0.5\n"
                  "home_hold_current: 0.3\ndriver_sgthrs: 100\n\n");
    machine.printer.emit_event("open");
    TMC2209& driver = machine.driver("stepper_x");
    // The pin's user owns it; it goes before the MCU it was made on.
    std::unique_ptr<DSP_limit> owned(static_cast<DSP_limit*>(
        machine.pins.create_pin("endstop", "tmc2209_stepper_x:virtrual_endstop", "stepper_x", "virtrual_endstop")));
    DSP_limit* endstop = owned.get();
    ASSERT_NE(endstop, nullptr);
    SimTmc2209& sim = machine.sim_driver(0);
    EXPECT_EQ(sim.reg(SGTHRS), 100u) << "from connect on";

    StandInHomingMove other;
    const size_t before = sim.writes().size();
    machine.printer.emit_event_with<HomingMoveEndstops*>("homing:homing_move_begin", &other);
    machine.printer.emit_event_with<HomingMoveEndstops*>("homing:homing_move_end", &other);
    EXPECT_EQ(sim.writes().size(), before) << "a move on another endstop leaves the driver untouched";

    // With the driver's own endstop in the list, the begin event must switch the chip over before
    // the move and the end event must switch it back.
    StandInHomingMove on_stall;
    on_stall.list = {endstop};
    machine.printer.emit_event_with<HomingMoveEndstops*>("homing:homing_move_begin", &on_stall);
    TMCRegisterFields& fields = driver.fields();
    // 9375 is the threshold of velocity 1, the scale itself. Together with TPWMTHRS at 0 and
    // en_spreadcycle at 0 it puts the chip in StealthChop, the mode in which StallGuard4 works.
    EXPECT_EQ(sim.reg(TCOOLTHRS), 9375u);
    EXPECT_EQ(sim.reg(TPWMTHRS), 0u);
    EXPECT_EQ(fields.get_field("en_spreadcycle", sim.reg(GCONF)), 0);
    // The two-argument get_field decodes the value held by the simulated chip, so these lines
    // check what was sent and not just the driver's image. 0.5 and 0.3 give 15 and 9 in the range
    // of vsense 1.
    EXPECT_EQ(fields.get_field("vsense", sim.reg(CHOPCONF)), 1);
    EXPECT_EQ(fields.get_field("irun", sim.reg(IHOLD_IRUN)), 15);
    EXPECT_EQ(fields.get_field("ihold", sim.reg(IHOLD_IRUN)), 9);
    EXPECT_EQ(sim.reg(SGTHRS), 100u);

    machine.printer.emit_event_with<HomingMoveEndstops*>("homing:homing_move_end", &on_stall);
    EXPECT_EQ(sim.reg(TCOOLTHRS), 0u);
    EXPECT_EQ(fields.get_field("en_spreadcycle", sim.reg(GCONF)), 1);
    EXPECT_EQ(fields.get_field("vsense", sim.reg(CHOPCONF)), 0);
    EXPECT_EQ(fields.get_field("irun", sim.reg(IHOLD_IRUN)), 17);
    EXPECT_EQ(fields.get_field("ihold", sim.reg(IHOLD_IRUN)), 17);
    // The stall threshold ends at 0, not at the 100 it had from "open". The loop below confirms
    // that the image has followed the chip in this and in its other registers.
    EXPECT_EQ(sim.reg(SGTHRS), 0u);
    for (const auto& reg : fields.registers())
        EXPECT_EQ(sim.reg(tmc_registers().at(reg.first)), reg.second) << reg.first;
}

TEST(TMC2209Homing, WithoutADiagPinTheChipMakesNoEndstop)
{
    // The same pin request as in the homing test, with diag_pin left out of the section, so the
    // exception can be put down to that option.
    TmcDriverPrinter machine;
    machine.build(x_driver());
    EXPECT_THROW(machine.pins.create_pin("endstop", "tmc2209_stepper_x:virtrual_endstop", "stepper_x",
                                         "virtrual_endstop"),
                 ConfigError);
}

} // namespace
