// The accelerometer module without a firmware simulator: what it builds from
// its section in MCU mode (the SPI device, its object, the stop sent again on
// an MCU restart), the options it refuses, its command names, and in host
// mode (spidev under a shared-memory MCU, here a simulated chip of the
// test's own) the start and stop paths: identity, store sizing, one
// measurement at a time, a stop the sampler thread never saw, and many quick
// starts and stops with the thread running.
#include "resonance/adxl345.h"
#include "resonance/modules.h"

#include "host/config_error.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/reactor.h"
#include "sim/devices/spidev_stand_in.h"
#include "tests/support/offline_mcu.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <memory>

namespace {

using Strings = std::vector<std::string>;

// The [mcu] section alone decides the mode: with `serial` the module talks through the MCU, with
// `mem_interface` it opens spidev on the host. The tests put one of the two in front of the
// accelerometer sections.
const char* const USB_MCU = "[mcu]\nserial: /dev/ttyACM0\n";
const char* const SHARED_MCU = "[mcu]\nmem_interface: /dev/dsp_debug\n";

// A chip whose samples vary from one to the next, as a real one's noise does.
SimSpidevSource local_chip(int type = 1, SimAccelFaults faults = {})
{
    SimSpidevSource source;
    source.type = type;
    source.faults = faults;
    // The lambda outlives this function, so it keeps its own copy of `type`. It writes three
    // counts per sample, x, y and z in turn.
    source.samples = [type](double first_time, double period, int count, int16_t* out) {
        for (int i = 0; i < count; ++i) {
            // The sample's index is worked out from its time, so the pattern runs on across calls
            // without any stored state. Rounding absorbs the floating-point error of the division.
            // For k = 12 the counts are x = -4, y = 0 and z one below gravity.
            const long k = std::lround((first_time + i * period) / period);
            out[3 * i] = static_cast<int16_t>(k % 11 - 5);
            out[3 * i + 1] = static_cast<int16_t>((k * 7) % 13 - 6);
            out[3 * i + 2] = static_cast<int16_t>(sim_accel_gravity_counts(type) + k % 3 - 1);
        }
        return true;
    };
    return source;
}

// Fixture for chips built on an offline printer. A test first sets the simulated sources it needs,
// then calls load(), then make() for each section, and starts the sampler thread itself if samples
// are to flow. Without that thread a start stays pending, which several tests rely on.
class Adxl345Module : public testing::Test {
protected:
    // Tests compare whole write lists and delivered counts, so nothing may carry over from the
    // test before.
    void SetUp() override { sim_spidev_reset(); }
    void TearDown() override
    {
        // This also runs after a failed ASSERT, so a sampler thread the test left running does not
        // reach into the next test.
        modules.clear();
        stop_accel_sample_thread();
        sim_spidev_reset();
    }

    // Must come before make() and command(), which use the printer and `gcode` set here.
    // Shared-memory configurations pass DSP_FREQ in place of the default USB clock.
    void load(const std::string& mcu, const std::string& sections, double freq = OfflineMcu::USB_FREQ)
    {
        bench.start(mcu + sections, freq);
        bench.printer.make_reactor();
        gcode = bench.printer.set_gcode(bench.printer.make<GCodeDispatch>(bench.printer));
    }
    ADXL345& make(const std::string& section)
    {
        testing::internal::CaptureStdout();
        // The vector holds pointers, so a reference returned earlier stays valid when a second
        // chip is added.
        modules.push_back(std::make_unique<ADXL345>(bench.printer, section));
        printed = testing::internal::GetCapturedStdout();
        return *modules.back();
    }
    GCodeCommand command(const std::string& name, const GCodeCommand::Parameters& parameters = {})
    {
        // Builds the command object directly, so a test can call a chip's handler without parsing
        // a line or looking up the chip by name.
        return gcode->make_command(name, name, parameters);
    }
    // Stops quietly and returns the record.
    std::unique_ptr<AccelSamples> stop(ADXL345& chip)
    {
        // gtest allows one stdout capture at a time, and a throw from the stop would skip its end.
        // The test that expects such a throw therefore captures by itself.
        testing::internal::CaptureStdout();
        std::unique_ptr<AccelSamples> samples = chip.stop_measurements();
        printed = testing::internal::GetCapturedStdout();
        return samples;
    }
    // A rate of -1 means the configured rate, and `seconds` sizes the store. The result is 0 when
    // the start was accepted and -1 when it was refused.
    int start(ADXL345& chip, int rate = -1, double seconds = 10.0)
    {
        testing::internal::CaptureStdout();
        const int result = chip.start_measurements(rate, seconds);
        printed = testing::internal::GetCapturedStdout();
        return result;
    }

    OfflineMcu bench;
    GCodeDispatch* gcode = nullptr;
    // Declared after `bench`, so the chips are destroyed before the printer they were built on.
    std::vector<std::unique_ptr<ADXL345>> modules;
    std::string printed;
};

TEST_F(Adxl345Module, McuModeDeclaresItsObjectOnTheSpiDevice)
{
    load(USB_MCU, "[adxl345]\ncs_pin: PA4\nspi_bus: spi1\naxes_map: -y,x,z\nrate: 1600\n");
    ADXL345& chip = make("adxl345");
    EXPECT_FALSE(chip.host_mode());
    // The SPI device is declared first and takes id 0, so the chip's own object gets 1 and refers
    // back to it with spi_id=0.
    EXPECT_EQ(chip.oid(), 1);
    EXPECT_EQ(chip.configured_rate(), 1600);
    EXPECT_EQ(chip.name(), "adxl345");
    EXPECT_EQ(chip.axes(), (std::vector<std::pair<int, double>>{{1, -ADXL345_SCALE}, {0, ADXL345_SCALE},
                                                                {2, ADXL345_SCALE}}));
    EXPECT_EQ(bench.config_texts(), (Strings{"config_spi id=0 pin=4", "config_adxl345 id=1 spi_id=0"}));
    EXPECT_EQ(bench.restart_texts(), (Strings{"09 id=1 2=0 3=0"})) << "polling is off after an MCU restart";
    // The bus assignment is not among the texts until configure() runs, and it then comes last,
    // after both objects have been declared.
    bench.configure();
    EXPECT_EQ(bench.config_texts().back(), "spi_set_bus id=0 spi_bus=1 mode=3 rate=5000000");
    // A stop while idle says so and gives an empty record.
    std::unique_ptr<AccelSamples> samples = stop(chip);
    EXPECT_EQ(printed, "is_measuring:false\n");
    // A null `raw` is how a caller tells that nothing was recorded.
    EXPECT_EQ(samples->raw, nullptr);
    EXPECT_EQ(samples->total_count, 0);
}

// One configuration with its expected outcome. `rate` is compared only when the options are
// accepted, so the 0 in the refused rows is never looked at.
struct RefusedCase {
    const char* what;
    const char* section;
    const char* option;  // the option the ConfigError names; null: accepted
    const char* printed;
    int rate;
};

TEST_F(Adxl345Module, OptionsItRefusesOrClamps)
{
    const RefusedCase cases[] = {
        {"rate 0 divides by zero", "rate: 0\n", "rate", "", 0},
        {"a negative rate is raised to 0, then refused", "rate: -5\n", "rate",
         "error on adxl345: rate must have minimum of 0\n", 0},
        {"too high a rate is clamped", "rate: 5000\n", nullptr, "error on adxl345: rate must have maximum of 3200\n",
         3200},
        {"fewer than three axes", "axes_map: x,y\n", "axes_map", "", 0},
        {"an unknown axis word leaves two", "axes_map: x,w,z\n", "axes_map", "", 0},
        {"defaults", "", nullptr, "", 3200},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own printer, because the section under test differs from row to row.
        OfflineMcu local;
        local.start(std::string(USB_MCU) + "[adxl345]\ncs_pin: PA4\n" + c.section, OfflineMcu::USB_FREQ);
        testing::internal::CaptureStdout();
        try {
            // Limits are applied before the zero check. -5 is raised to 0 with a message and then
            // refused as 0, while 5000 is lowered to 3200 with a message and accepted.
            ADXL345 chip(local.printer, "adxl345");
            EXPECT_EQ(c.option, nullptr) << "accepted";
            EXPECT_EQ(chip.configured_rate(), c.rate);
        } catch (const ConfigError& error) {
            ASSERT_NE(c.option, nullptr) << error.what();
            EXPECT_EQ(error.option(), c.option);
            EXPECT_EQ(error.section(), "adxl345");
        }
        // Placed after the try block so that both outcomes end the capture. A refused option may
        // have printed its message before the throw.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

TEST_F(Adxl345Module, HostModeUnderASharedMemoryMcuOpensSpidev)
{
    load(SHARED_MCU, "[adxl345 hotend]\ncs_pin: PA4\nspi_bus: spi1\nadxl_type: lis2dw12\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345 hotend");
    EXPECT_TRUE(chip.host_mode());
    EXPECT_EQ(chip.chip_type(), ACCEL_LIS2DW12);
    EXPECT_EQ(chip.name(), "adxl345 hotend");
    // The device is opened in the constructor, so the descriptor is valid before any measurement
    // starts.
    EXPECT_GE(chip.sampler().fd(), 0);
    EXPECT_TRUE(bench.config_texts().empty()) << "nothing is declared on the MCU";
    EXPECT_EQ(printed, "set speed: 2000000 Hz (2000 KHz)\nspi mode: 3\nbits per word: 8\nmax speed: 2000000 Hz "
                       "(2000 KHz)\n");
    // The scale in the axes follows the chip type, here without an axes_map option in the section.
    EXPECT_EQ(chip.axes()[0].second, LIS2DW12_SCALE);
}

// The capacity is seconds times rate times 6 bytes, three 16-bit counts per sample. The seconds
// are held between 10 and 200 and the rate to what the chip can do: 500 s at 100 gives 200 * 100 *
// 6 = 120000 bytes, with a message.
TEST_F(Adxl345Module, StoreSizedForTheMeasurement)
{
    const struct {
        const char* what;
        int type;
        int rate;
        double seconds;
        int capacity;
        bool message;
    } cases[] = {
        {"short runs get ten seconds", 1, 3200, 5, 10 * 3200 * 6, false},
        {"the configured rate", 1, -1, 30, 30 * 800 * 6, false},
        {"at most 200 seconds", 1, 100, 500, 200 * 100 * 6, true},
        {"a LIS2DW12 measures at 1600 at most", 2, 3200, 10, 10 * 1600 * 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modules.clear();
        sim_spidev_set_source(0, local_chip(c.type));
        OfflineMcu local;
        local.start(std::string(SHARED_MCU) + "[adxl345]\nrate: 800\nadxl_type: " +
                        (c.type == 2 ? "lis2dw12" : "adxl345") + "\n",
                    OfflineMcu::DSP_FREQ);
        testing::internal::CaptureStdout();
        ADXL345 chip(local.printer, "adxl345");
        ASSERT_EQ(chip.start_measurements(c.rate, c.seconds), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(accel_raw_store().capacity, c.capacity);
        // Eight samples of 6 bytes make one block.
        EXPECT_EQ(accel_raw_store().block_size, 48);
        EXPECT_EQ(out.find("start_measurements measure_time errer:") != std::string::npos, c.message) << out;
        // No sampler thread runs here, so the first start is still pending, and that is enough to
        // refuse a second one.
        EXPECT_EQ(chip.start_measurements(c.rate, c.seconds), -1) << "already measuring";
        testing::internal::CaptureStdout();
        // The store is shared by the whole process, even between printers. Without this stop the
        // next case's start would be refused.
        chip.stop_measurements();
        testing::internal::GetCapturedStdout();
    }
}

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// A chip state before the start and the full list of register writes expected from it. Order
// matters, since the lists are compared as sequences.
struct SetupCase {
    const char* what;
    int type;
    std::vector<std::pair<int, int>> registers;  // the chip before the start
    int rate;
    int result;
    Writes writes;  // what the start writes, in order
};

TEST_F(Adxl345Module, IdentityCheckSetUpAndRateRegisters)
{
    // An ADXL345 whose register 0x31 is still 0 gets three extra writes first, then the same four
    // as one already set up. Holding only part of the format bits is enough to skip them, as the
    // row with 0x08 shows. The LIS2DW12 rows write their format register on the start itself, and
    // the rate goes in last with 0x20: 0x94 for 3200, 0x34 for 25.
    const SetupCase cases[] = {
        {"ADXL345 set up before: straight to the rate", 1, {{0x31, 0x0B}}, 800, 0,
         {{0x2D, 0}, {0x38, 0}, {0x2C, 13}, {0x38, 0x80}}},
        {"ADXL345 without its range: powered down and set up first", 1, {}, 3200, 0,
         {{0x2D, 0}, {0x2D, 0}, {0x31, 0x0B}, {0x2D, 0}, {0x38, 0}, {0x2C, 15}, {0x38, 0x80}}},
        {"a rate the table lacks programs code 0", 1, {{0x31, 0x08}}, 3000, 0,
         {{0x2D, 0}, {0x38, 0}, {0x2C, 0}, {0x38, 0x80}}},
        {"LIS2DW12 at 3200 measures at 1600", 2, {{0x25, 0x30}}, 3200, 0,
         {{0x20, 0}, {0x2E, 0}, {0x25, 0x30}, {0x21, 0x04}, {0x2E, 0xC0}, {0x20, 0x94}}},
        {"LIS2DW12 at 25", 2, {{0x25, 0x10}}, 25, 0,
         {{0x20, 0}, {0x2E, 0}, {0x25, 0x30}, {0x21, 0x04}, {0x2E, 0xC0}, {0x20, 0x34}}},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.what);
        modules.clear();
        SimSpidevSource source = local_chip(c.type);
        // Presets must be in the source before it is installed, as the start reads them to decide
        // whether set-up is needed.
        source.registers = c.registers;
        sim_spidev_set_source(0, source);
        OfflineMcu local;
        local.start(std::string(SHARED_MCU) + "[adxl345]\nadxl_type: " + (c.type == 2 ? "lis2dw12" : "adxl345") +
                        "\n",
                    OfflineMcu::DSP_FREQ);
        testing::internal::CaptureStdout();
        ADXL345 chip(local.printer, "adxl345");
        EXPECT_EQ(chip.start_measurements(c.rate, 10), c.result);
        testing::internal::GetCapturedStdout();
        // Read before the stop, so that only the writes of the start are compared.
        EXPECT_EQ(sim_spidev_stats(0).writes, c.writes);
        testing::internal::CaptureStdout();
        chip.stop_measurements();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(Adxl345Module, CommandLinesReachTheChipNamedAfterItsSection)
{
    // These lines go through the dispatcher, which has to find the chip by its CHIP parameter.
    // Register numbers are decimal here: 44 is 0x2C.
    sim_spidev_set_source(0, local_chip());
    load(SHARED_MCU, "[adxl345]\n", OfflineMcu::DSP_FREQ);
    make("adxl345");
    bench.printer.emit_event("start");
    const struct {
        const char* line;
        Writes writes;
    } cases[] = {
        {"ADXL345_DEBUG_WRITE CHIP=adxl345 REG=44 VAL=12", {{0x2C, 12}}},
        {"ADXL345_DEBUG_WRITE REG=44 VAL=13", {{0x2C, 13}}},  // without CHIP: the one there is
        {"ADXL345_DEBUG_WRITE CHIP=default REG=44 VAL=14", {}},  // no chip of that name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The write list grows over the cases, so each case looks only at what was added after
        // this point. For the unknown chip name the added part must be empty.
        const size_t before = sim_spidev_stats(0).writes.size();
        testing::internal::CaptureStdout();
        gcode->run_gcode_text(c.line);
        testing::internal::GetCapturedStdout();
        const Writes all = sim_spidev_stats(0).writes;
        EXPECT_EQ(Writes(all.begin() + static_cast<long>(before), all.end()), c.writes);
    }
}

TEST_F(Adxl345Module, DebugCommandsReachTheRegisters)
{
    sim_spidev_set_source(0, local_chip());
    load(SHARED_MCU, "[adxl345]\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345");
    GCodeCommand write = command("ADXL345_DEBUG_WRITE", {{"REG", "44"}, {"VAL", "12"}});
    chip.cmd_ADXL345_DEBUG_WRITE(write);
    // Out of its limits REG is the smallest int, whose low byte 0 reaches the chip.
    GCodeCommand outside = command("ADXL345_DEBUG_WRITE", {{"REG", "100"}, {"VAL", "7"}});
    testing::internal::CaptureStdout();
    chip.cmd_ADXL345_DEBUG_WRITE(outside);
    testing::internal::GetCapturedStdout();
    // The handler does not drop a write whose REG is out of limits; VAL still arrives, at register
    // 0.
    EXPECT_EQ(sim_spidev_stats(0).writes, (Writes{{0x2C, 12}, {0x00, 7}}));
    // Still 12, because the second write went to another register.
    EXPECT_EQ(chip.read_reg(0x2C), 12);
}

TEST_F(Adxl345Module, AWrongIdentityRefusesTheStart)
{
    SimAccelFaults faults;
    faults.wrong_id = true;
    sim_spidev_set_source(0, local_chip(1, faults));
    load(SHARED_MCU, "[adxl345]\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345");
    // The start reports the failure by its result and does not throw. The two commands below turn
    // that result into an AccelError.
    EXPECT_EQ(start(chip), -1);
    EXPECT_FALSE(chip.is_measuring());
    // Five checks, then powered down twice and asked once more, in vain.
    EXPECT_EQ(sim_spidev_stats(0).writes, (Writes{{0x2D, 0}, {0x2D, 0}}));
    GCodeCommand query = command("ACCELEROMETER_QUERY");
    EXPECT_THROW(chip.cmd_ACCELEROMETER_QUERY(query), AccelError);
    GCodeCommand measure = command("ACCELEROMETER_MEASURE");
    EXPECT_THROW(chip.cmd_ACCELEROMETER_MEASURE(measure), AccelError);
}

TEST_F(Adxl345Module, ARateOfZeroOrLessIsACommandError)
{
    sim_spidev_set_source(0, local_chip());
    load(SHARED_MCU, "[adxl345]\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345");
    // The rate is checked before anything starts, so a refused command leaves the chip idle and
    // the next call would again be a start.
    for (const char* rate : {"0", "-100"}) {
        GCodeCommand measure = command("ACCELEROMETER_MEASURE", {{"RATE", rate}});
        EXPECT_THROW(chip.cmd_ACCELEROMETER_MEASURE(measure), AccelError) << rate;
        EXPECT_FALSE(chip.is_measuring());
    }
    // Zero is refused here too, unlike the default -1, which selects the configured rate.
    EXPECT_EQ(start(chip, 0), -1);
}

TEST_F(Adxl345Module, AStopBeforeTheSamplerSawTheStartWithdrawsIt)
{
    // Source 0 stands behind spi0 and source 1 behind spi1, so the statistics below tell the two
    // chips apart.
    sim_spidev_set_source(0, local_chip());
    sim_spidev_set_source(1, local_chip());
    load(SHARED_MCU, "[adxl345 a]\nspi_bus: spi0\n[adxl345 b]\nspi_bus: spi1\n", OfflineMcu::DSP_FREQ);
    ADXL345& a = make("adxl345 a");
    ADXL345& b = make("adxl345 b");
    // No sampler thread yet: the start stays pending until the stop withdraws it.
    ASSERT_EQ(start(a), 0);
    std::unique_ptr<AccelSamples> none = stop(a);
    // The stop has to clear the pending request itself, as there is no thread to answer it.
    EXPECT_FALSE(a.sampler().busy());
    EXPECT_EQ(none->raw, nullptr) << "nothing was measured";

    // The thread serves what is pending first: had a's start stayed, it
    // would run now, for ever.
    start_accel_sample_thread();
    ASSERT_EQ(start(b), 0);
    ASSERT_TRUE(wait_until([] { return accel_raw_store().block_count.load() >= 4; }, 10.0));
    std::unique_ptr<AccelSamples> samples = stop(b);
    EXPECT_FALSE(sim_spidev_stats(0).measuring);
    EXPECT_EQ(sim_spidev_stats(0).delivered, 0u) << "chip a was never read";
    ASSERT_NE(samples->raw, nullptr);
    testing::internal::CaptureStdout();
    samples->decode();
    testing::internal::GetCapturedStdout();
    // Read after the stop, when the chip gives no more samples. Equality shows that the tail
    // shorter than a block was kept as well.
    EXPECT_EQ(static_cast<uint64_t>(samples->decoded_count), sim_spidev_stats(1).delivered);
    EXPECT_EQ(samples->drops, 0);
}

TEST_F(Adxl345Module, OneAccelerometerMeasuresAtATime)
{
    sim_spidev_set_source(0, local_chip());
    sim_spidev_set_source(1, local_chip());
    load(SHARED_MCU, "[adxl345 x]\nspi_bus: spi0\n[adxl345 y]\nspi_bus: spi1\n", OfflineMcu::DSP_FREQ);
    ADXL345& x = make("adxl345 x");
    ADXL345& y = make("adxl345 y");
    start_accel_sample_thread();
    ASSERT_EQ(start(x), 0);
    EXPECT_EQ(start(y), -1) << "the second start would free the first's buffer";
    ASSERT_TRUE(wait_until([] { return accel_raw_store().block_count.load() >= 2; }, 10.0));
    // Stopping x releases the store, after which the same start of y that was just refused
    // succeeds.
    stop(x);
    EXPECT_EQ(start(y), 0);
    ASSERT_TRUE(wait_until([] { return accel_raw_store().block_count.load() >= 2; }, 10.0));
    std::unique_ptr<AccelSamples> samples = stop(y);
    EXPECT_EQ(samples->drops, 0);
}

TEST_F(Adxl345Module, QuickStartsAndStopsLeaveNothingRunning)
{
    sim_spidev_set_source(0, local_chip());
    sim_spidev_set_source(1, local_chip());
    load(SHARED_MCU, "[adxl345 x]\nspi_bus: spi0\n[adxl345 y]\nspi_bus: spi1\n", OfflineMcu::DSP_FREQ);
    ADXL345& x = make("adxl345 x");
    ADXL345& y = make("adxl345 y");
    start_accel_sample_thread();
    // The chip changes every round and the kind of stop every two, so both chips meet both kinds:
    // rounds 0 and 1 wait for x and y to run, rounds 2 and 3 stop x and y at once.
    for (int round = 0; round < 200; ++round) {
        ADXL345& chip = round % 2 == 0 ? x : y;
        const int bus = round % 2;
        ASSERT_EQ(start(chip), 0) << round;
        // Half the stops come once the thread runs the chip, the others
        // as soon as the start returns, before or while it adopts it.
        if (round % 4 < 2) {
            ASSERT_TRUE(wait_until([bus] { return sim_spidev_stats(bus).measuring; }, 10.0)) << round;
        }
        // A stop throws when the sampler does not answer in time, so a lost request would show up
        // here.
        ASSERT_NO_THROW(stop(chip)) << round;
        // By the time the stop returns the thread must have let go of the chip, or the next
        // round's start would be refused.
        ASSERT_FALSE(chip.sampler().busy()) << round;
    }
    EXPECT_FALSE(sim_spidev_stats(0).measuring);
    EXPECT_FALSE(sim_spidev_stats(1).measuring);
}

TEST_F(Adxl345Module, ASamplerThatDoesNotStopFailsTheStopAndKeepsTheStore)
{
    // Chip x's samples come from a source the test holds up: the sampler
    // thread then waits inside a transfer.
    std::mutex lock;
    std::condition_variable changed;
    // All three flags are guarded by `lock`. The test sets `hold` to ask for the next transfer to
    // be caught, the source answers with `held`, and `released` lets it go on.
    bool hold = false, held = false, released = false;
    SimSpidevSource slow = local_chip();
    // Copied before slow.samples is replaced; the new function would otherwise end up calling
    // itself.
    SimAccelChip::Source values = slow.samples;
    // The flags and the lock are captured by reference, so the sampler must be done with chip x
    // before the test body returns. The waits at the end see to that.
    slow.samples = [&, values](double first_time, double period, int count, int16_t* out) {
        std::unique_lock<std::mutex> guard(lock);
        if (hold) {
            held = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
            // Cleared so that later transfers pass straight through.
            hold = false;
        }
        return values(first_time, period, count, out);
    };
    sim_spidev_set_source(0, slow);
    sim_spidev_set_source(1, local_chip());
    load(SHARED_MCU, "[adxl345 x]\nspi_bus: spi0\n[adxl345 y]\nspi_bus: spi1\n", OfflineMcu::DSP_FREQ);
    ADXL345& x = make("adxl345 x");
    ADXL345& y = make("adxl345 y");
    start_accel_sample_thread();
    ASSERT_EQ(start(x), 0);
    ASSERT_TRUE(wait_until([] { return accel_raw_store().block_count.load() >= 2; }, 10.0));
    {
        std::unique_lock<std::mutex> guard(lock);
        hold = true;
        // The wait gives up the lock, which lets the source in. Once `held` is set the sampler
        // thread is certainly stuck inside a transfer and cannot answer a stop.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return held; }));
    }
    testing::internal::CaptureStdout();
    EXPECT_THROW(x.stop_measurements(), AccelError);
    testing::internal::GetCapturedStdout();
    // The chip no longer counts as measuring although its sampler is still busy. A new start has
    // to look at both.
    EXPECT_FALSE(x.is_measuring());
    const int stored = accel_raw_store().block_count.load();
    // Both chips are refused, not just the stuck one, because a start would replace the buffer the
    // thread may still be using.
    EXPECT_EQ(start(y), -1) << "the sampler may still write into the store";
    EXPECT_EQ(start(x), -1);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so the waiting source cannot miss the change between its check and
        // its sleep.
        released = true;
    }
    changed.notify_all();
    // No second stop is needed: the request stays in place, and the thread carries it out when the
    // transfer returns.
    ASSERT_TRUE(wait_until([&x] { return !x.sampler().busy(); }, 10.0)) << "the thread finishes the stop by itself";
    // The held transfer still delivers samples after the failed stop, and these must be thrown
    // away.
    EXPECT_EQ(accel_raw_store().block_count.load(), stored) << "nothing is stored after the stop";
    EXPECT_EQ(start(y), 0);
    stop(y);
}

TEST_F(Adxl345Module, MeasureCommandStartsThenStops)
{
    sim_spidev_set_source(0, local_chip());
    load(SHARED_MCU, "[adxl345]\nrate: 400\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345");
    start_accel_sample_thread();
    GCodeCommand measure = command("ACCELEROMETER_MEASURE", {{"NAME", "run"}});
    // The command is a toggle on the chip's state: the same parameters start a measurement when
    // idle and stop it when one is running.
    chip.cmd_ACCELEROMETER_MEASURE(measure);
    EXPECT_TRUE(chip.is_measuring());
    testing::internal::CaptureStdout();
    chip.cmd_ACCELEROMETER_MEASURE(measure);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(chip.is_measuring());
    // Only the label is matched, since the date and time after it change from run to run.
    EXPECT_NE(out.find("格式化的日期 & 时间 : |"), std::string::npos) << out;
    chip.cmd_ACCELEROMETER_MEASURE(measure);
    EXPECT_TRUE(chip.is_measuring()) << "a third call starts again";
    // Ends the third call's measurement before the fixture takes the chip down.
    stop(chip);
}

TEST_F(Adxl345Module, QueryReadsGravityAndRefusesAFlatSignal)
{
    sim_spidev_set_source(0, local_chip());
    load(SHARED_MCU, "[adxl345]\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345");
    start_accel_sample_thread();
    GCodeCommand query = command("ACCELEROMETER_QUERY");
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(chip.cmd_ACCELEROMETER_QUERY(query));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("z_min= "), std::string::npos) << out;

    SimSpidevSource flat = local_chip();
    // Every axis holds one value. The z count of 256 is plausible as gravity, about 9791 after
    // scaling, so the query must refuse the signal for its lack of noise and not for its size.
    flat.samples = [](double, double, int count, int16_t* out_counts) {
        for (int i = 0; i < count; ++i) {
            out_counts[3 * i] = 0;
            out_counts[3 * i + 1] = 0;
            out_counts[3 * i + 2] = 256;
        }
        return true;
    };
    // The first query has already stopped its measurement, so the source is changed while the
    // sampler is idle. The same chip object then reads the new one.
    sim_spidev_set_source(0, flat);
    testing::internal::CaptureStdout();
    EXPECT_THROW(chip.cmd_ACCELEROMETER_QUERY(query), AccelError);
    testing::internal::GetCapturedStdout();
    // A query that fails on its data still has to stop the measurement it started.
    EXPECT_FALSE(chip.is_measuring());
}

TEST_F(Adxl345Module, QueryWithoutASamplerFailsWithinItsBound)
{
    sim_spidev_set_source(0, local_chip());
    load(SHARED_MCU, "[adxl345]\n", OfflineMcu::DSP_FREQ);
    ADXL345& chip = make("adxl345");
    GCodeCommand query = command("ACCELEROMETER_QUERY");
    testing::internal::CaptureStdout();
    // The start is accepted and stays pending, and no block ever arrives. The query has to give up
    // waiting by itself, or this test would hang.
    EXPECT_THROW(chip.cmd_ACCELEROMETER_QUERY(query), AccelError);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(chip.is_measuring());
    // The pending start must be withdrawn on the error path too; a sampler thread started later
    // would otherwise run it.
    EXPECT_FALSE(chip.sampler().busy());
}

} // namespace
