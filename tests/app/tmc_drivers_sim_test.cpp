// The factory configuration's four TMC2209 drivers against the firmware
// simulator, the whole host built in this process: at "open" each driver
// gets its register image once, in order, between two DRV_STATUS reads, and
// the simulator's drivers then hold exactly the host's images; X homes on
// its driver's stall output with the homing values held during the move.
#include "drivers/modules.h"
#include "drivers/tmc2209.h"
#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const char* const TMC_DRIVERS_MACHINE = "[stepper_x]\nstart_position: 20\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\nswitch_offset: 0.1\n";

constexpr uint8_t IFCNT = 0x02;

// One datagram as the firmware received it in a "41".
struct Datagram {
    int address;
    uint8_t reg;
    bool write;
    uint32_t value;
};

// The datagram bytes of a framed request: each 10-bit unit's 8 data bits.
std::string unframe(const std::string& wire)
{
    std::string bytes;
    for (size_t unit = 0; (unit + 1) * 10 <= wire.size() * 8; ++unit) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const size_t at = unit * 10 + 1 + static_cast<size_t>(bit);
            byte |= ((static_cast<unsigned char>(wire[at / 8]) >> (at % 8)) & 1u) << bit;
        }
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

// The trace's escaping undone ("\xNN" for bytes outside printable text).
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct TmcDriversSimTest : AxesSimFixture {
    std::string trace_path = sim.root.path("/trace.txt");

    void start_with(const std::string& config)
    {
        AxesSimFixture::start(config, TMC_DRIVERS_MACHINE, {"--trace", trace_path});
    }

    // Every "41" the simulator received, in order, each read the host asked
    // again at once counted once. The host waits 0.1 s for a driver's
    // answer, as on the device, and asks again when none came; on a loaded
    // two-core test machine the simulator can answer later than that. A read
    // asked twice changes nothing in the driver; a write sent twice still
    // shows, here and in the driver's IFCNT.
    std::vector<Datagram> transfers()
    {
        std::vector<Datagram> out;
        std::ifstream file(trace_path);
        for (std::string line; std::getline(file, line);) {
            const size_t at = line.find(" host: 41 id=");
            if (at == std::string::npos)
                continue;
            const size_t data = line.find(" 2=", at);
            const bool read = line.size() >= 5 && line.compare(line.size() - 5, 5, " 3=10") == 0;
            const size_t tail = read ? 5 : 4;  // " 3=10" or " 3=0"
            std::string wire = unescape(line.substr(data + 3, line.size() - tail - data - 3));
            std::string bytes = unframe(wire);
            if (bytes.size() < 4)
                continue;
            Datagram datagram{static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2] & 0x7F),
                              (static_cast<uint8_t>(bytes[2]) & 0x80) != 0, 0};
            if (datagram.write && bytes.size() >= 8)
                for (int i = 3; i < 7; ++i)
                    datagram.value = datagram.value << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
            const bool asked_again = !datagram.write && !out.empty() && !out.back().write &&
                                     out.back().address == datagram.address && out.back().reg == datagram.reg;
            if (!asked_again)
                out.push_back(datagram);
        }
        return out;
    }

    // The simulator's registers of a driver ("tmc PF10 N"): ifcnt, writes and
    // each register written, by address.
    std::map<std::string, uint32_t> sim_driver(int address)
    {
        std::istringstream answer(operator_request("poke tmc PF10 " + std::to_string(address)));
        std::map<std::string, uint32_t> values;
        for (std::string word; answer >> word;) {
            const size_t eq = word.find('=');
            if (eq == std::string::npos)
                continue;
            const bool hex = word.compare(0, eq, "ifcnt") != 0 && word.compare(0, eq, "writes") != 0;
            values[word.substr(0, eq)] = static_cast<uint32_t>(std::stoul(word.substr(eq + 1), nullptr, hex ? 16 : 10));
        }
        return values;
    }
    static std::string hex_address(uint8_t reg)
    {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", reg);
        return text;
    }
    // Each register of the host's image of the driver is what the simulator holds.
    void expect_sim_holds_image(TMC2209& driver)
    {
        std::map<std::string, uint32_t> held = sim_driver(driver.mcu_tmc().address());
        for (const auto& reg : driver.fields().registers())
            EXPECT_EQ(held[hex_address(tmc_registers().at(reg.first))], reg.second) << driver.name() << " " << reg.first;
    }
    std::string homed_axes() { return toolhead->kinematics()->get_status(0.0).at("homed_axes"); }
    // Hands the lines over as the screen does and runs the host until it has run them.
    void run_lines(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            ASSERT_EQ(operator_request("gcode " + line), "ok") << line;
        ASSERT_TRUE(run_until([] { return ui_command_queue.size() == 0 && !ui_command_queue.flagged(); }, 30.0));
    }
};

TEST_F(TmcDriversSimTest, AtOpenEachDriverGetsItsImageOnceInOrderAndHoldsIt)
{
    start_with(factory_config_with({}));
    auto drivers = find_tmc2209_drivers(*printer);
    ASSERT_EQ(drivers.size(), 4u);
    const TMCRegisterTable& addresses = tmc_registers();
    std::vector<Datagram> all = transfers();
    size_t total = 0;
    for (const auto& entry : drivers) {
        TMC2209& driver = *entry.second;
        SCOPED_TRACE(driver.name());
        const int address = driver.mcu_tmc().address();
        // Without the IFCNT reads that confirm each write.
        std::vector<std::pair<std::string, bool>> got;
        size_t transfers_of_driver = 0;
        for (const Datagram& datagram : all) {
            if (datagram.address != address)
                continue;
            ++transfers_of_driver;
            if (datagram.reg == IFCNT && !datagram.write)
                continue;
            for (const auto& reg : addresses)
                if (reg.second == datagram.reg)
                    got.emplace_back(reg.first, datagram.write);
        }
        const std::vector<std::pair<std::string, bool>> expected{
            {"DRV_STATUS", false}, {"SLAVECONF", true}, {"GCONF", true},  {"CHOPCONF", true},
            {"GCONF", true},       {"IHOLD_IRUN", true}, {"PWMCONF", true}, {"SGTHRS", true},
            {"SLAVECONF", true},   {"TPOWERDOWN", true}, {"DRV_STATUS", false}};
        EXPECT_EQ(got, expected);
        // Nine writes, each confirmed by one IFCNT read (and one before the
        // first): a datagram that went twice would show here and in IFCNT.
        EXPECT_EQ(transfers_of_driver, 2u + 9u + 10u);
        total += transfers_of_driver;
        std::map<std::string, uint32_t> held = sim_driver(address);
        EXPECT_EQ(held["writes"], 9u);
        EXPECT_EQ(held["ifcnt"], 9u);
        expect_sim_holds_image(driver);
    }
    EXPECT_EQ(all.size(), total) << "every transfer addressed a configured driver";
}

TEST_F(TmcDriversSimTest, XHomesOnItsStallAndOnlyItsDriverChangesAroundTheMove)
{
    start_with(factory_config_with({{"[stepper_x]\n", "[stepper_x]\nvirtrual_endstop: 1\n"}}));
    TMC2209& x = *printer->lookup_module<TMC2209>("tmc2209 stepper_x");
    TMC2209& y = *printer->lookup_module<TMC2209>("tmc2209 stepper_y");
    const std::map<std::string, uint32_t> configured = x.fields().registers();
    const uint32_t y_writes = sim_driver(1)["writes"];

    gcode({"G28 X"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    EXPECT_EQ(homed_axes(), "x,");
    // The carriage stopped at its hard end, where the stall raised DIAG.
    EXPECT_NEAR(machine("stepper_x").second, 0.3, 0.05);

    // Each of the two homing moves (the approach, then the slower one after
    // the retract) armed the stall and disarmed it after.
    std::vector<std::pair<uint8_t, uint32_t>> stall_writes;
    for (const Datagram& datagram : transfers())
        if (datagram.address == 0 && datagram.write && (datagram.reg == 0x40 || datagram.reg == 0x14))
            stall_writes.emplace_back(datagram.reg, datagram.value);
    const std::vector<std::pair<uint8_t, uint32_t>> expected{
        {0x40, 100}, {0x14, 9375}, {0x40, 100}, {0x14, 0}, {0x40, 0},
        {0x14, 9375}, {0x40, 100}, {0x14, 0}, {0x40, 0}};
    EXPECT_EQ(stall_writes, expected);
    // Afterwards the configured values, but no StallGuard threshold.
    std::map<std::string, uint32_t> after = x.fields().registers();
    EXPECT_EQ(after["SGTHRS"], 0u);
    EXPECT_EQ(after["TCOOLTHRS"], 0u);
    for (const char* reg : {"GCONF", "CHOPCONF", "IHOLD_IRUN", "PWMCONF"})
        EXPECT_EQ(after[reg], configured.at(reg)) << reg;
    expect_sim_holds_image(x);
    EXPECT_EQ(sim_driver(1)["writes"], y_writes) << "the Y driver is untouched";

    // Homing Y on its switch leaves the X driver untouched.
    const uint32_t x_writes = sim_driver(0)["writes"];
    gcode({"G28 Y"});
    EXPECT_EQ(homed_axes(), "x,y,");
    EXPECT_EQ(sim_driver(0)["writes"], x_writes);
    expect_sim_holds_image(y);
}

TEST_F(TmcDriversSimTest, CommandsReachTheNamedDriverOnlyAndWriteWhenTheQueuedMovesEnd)
{
    start_with(factory_config_with({}));
    gcode({"G28 X", "G1 X10 F6000"});
    std::map<int, uint32_t> writes;
    for (int address = 0; address < 4; ++address)
        writes[address] = sim_driver(address)["writes"];

    // A slow move, then a field of the Y driver: the write waits for the
    // move's end, so once the host has run both lines X stands at 40.
    run_lines({"G1 X40 F1200", "SET_TMC_FIELD STEPPER=stepper_y FIELD=toff VALUE=5"});
    // (The simulator counts X from its switch, 0.3 mm beyond the host's 0.)
    EXPECT_NEAR(machine("stepper_x").second, 40.3, 0.05) << "the write went out before the queued move ended";
    ++writes[1];
    EXPECT_EQ(sim_driver(1)["6c"] & 0xFu, 5u);

    run_lines({"SET_TMC_CURRENT STEPPER=extruder CURRENT=0.5", "INIT_TMC STEPPER=stepper_z"});
    writes[3] += 1;  // IHOLD_IRUN (vsense stays)
    writes[2] += 9;
    for (int address = 0; address < 4; ++address)
        EXPECT_EQ(sim_driver(address)["writes"], writes[address]) << address;
    for (const auto& entry : find_tmc2209_drivers(*printer))
        expect_sim_holds_image(*entry.second);

    // DUMP_TMC: fifteen reads of the X driver, no write, no reply line.
    const size_t before = transfers().size();
    sim.log.clear();
    run_lines({"DUMP_TMC STEPPER=stepper_x"});
    std::vector<Datagram> dumped = transfers();
    ASSERT_EQ(dumped.size() - before, 15u);
    for (size_t i = before; i < dumped.size(); ++i) {
        EXPECT_EQ(dumped[i].address, 0);
        EXPECT_FALSE(dumped[i].write);
    }
    EXPECT_TRUE(sim.log.messages("gcode").empty()) << sim.log.messages("gcode").front();

    // A missing or unknown STEPPER is an error naming it; nothing is sent.
    const size_t sent = transfers().size();
    run_lines({"SET_TMC_FIELD FIELD=toff VALUE=0", "DUMP_TMC STEPPER=stepper_q"});
    std::string errors;
    for (const std::string& line : sim.log.lines())
        errors += line + "\n";
    EXPECT_NE(errors.find("missing STEPPER"), std::string::npos) << errors;
    EXPECT_NE(errors.find("unknown STEPPER value 'stepper_q'"), std::string::npos) << errors;
    EXPECT_EQ(transfers().size(), sent);
    EXPECT_TRUE(sim.log.messages("tmc").empty()) << sim.log.messages("tmc").front();
}

// The write check against the injected faults of one driver: a count that
// wraps, a bad reply then good ones, a count that never advances (each write
// tried five times, then a warning naming driver and register), a driver
// that answers nothing (reported, not written, and the start goes on).
struct TmcFaultCase {
    const char* name;
    const char* fault;
    int address;
    const char* driver;
    bool confirmed;
    uint32_t writes;
};

struct TmcFaultSimTest : TmcDriversSimTest, ::testing::WithParamInterface<TmcFaultCase> {};

TEST_P(TmcFaultSimTest, TheStartConfirmsWhatItCanAndReportsTheRest)
{
    const TmcFaultCase& c = GetParam();
    AxesSimFixture::start(factory_config_with({}), TMC_DRIVERS_MACHINE, {"--trace", trace_path, "--tmc-fault", c.fault});
    std::vector<std::string> reports;
    for (const std::string& message : sim.log.messages("tmc"))
        reports.push_back(message);
    const std::string prefix = std::string("TMC driver ") + c.driver;
    for (const std::string& report : reports)
        EXPECT_EQ(report.find(prefix), report.find("TMC driver")) << "a report names another driver: " << report;
    if (c.confirmed) {
        EXPECT_TRUE(reports.empty()) << reports.front();
    } else {
        ASSERT_FALSE(reports.empty());
    }
    if (c.writes == 0) {
        EXPECT_EQ(reports, (std::vector<std::string>{"Error:" + prefix +
                                                     " does not answer on its UART: its registers are not written\n"}));
    } else if (!c.confirmed) {
        EXPECT_EQ(reports.size(), 9u);
        EXPECT_EQ(reports.front(), "Warn:" + prefix + ": write of SLAVECONF not confirmed after 5 attempts\n");
    }
    EXPECT_EQ(sim_driver(c.address)["writes"], c.writes);
    for (const auto& entry : find_tmc2209_drivers(*printer)) {
        SCOPED_TRACE(entry.first);
        const int address = entry.second->mcu_tmc().address();
        if (address != c.address || c.writes != 0)
            expect_sim_holds_image(*entry.second);
        if (address != c.address) {
            EXPECT_EQ(sim_driver(address)["writes"], 9u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TmcFaultSimTest,
    ::testing::Values(TmcFaultCase{"WrapFrom255To0", "PF10,0,ifcnt-near-wrap", 0, "stepper_x", true, 9},
                      TmcFaultCase{"BadCrcThenGood", "PF10,1,bad-crc,1", 1, "stepper_y", true, 9},
                      TmcFaultCase{"CountNeverAdvances", "PF10,2,ifcnt-stuck", 2, "stepper_z", false, 45},
                      TmcFaultCase{"NoReply", "PF10,3,no-reply", 3, "extruder", false, 0}),
    [](const ::testing::TestParamInfo<TmcFaultCase>& info) { return std::string(info.param.name); });

} // namespace
