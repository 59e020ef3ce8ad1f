/*
 * Runs one accelerometer through a measurement, either on an MCU that sends blocks back as reports
 * or on the host, where a sampler thread reads the chip over spidev. The constructor picks the
 * mode from the MCU; start_measurements() then checks and programs the chip, empties the shared
 * store and gives the start signal. stop_measurements() waits for the end, closes the store and
 * returns a record that the caller must decode before the next start. In MCU mode the report
 * handlers pass start times, block numbers and the end report to the stop through fields guarded
 * by report_lock_.
 */
#include "resonance/adxl345.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_spi.h"
#include "mcu/objects/pin_mcu.h"
#include "mcu/objects/pin_registry.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

// The chip that started last. A stop leaves it set; the next start asks it through holds_store()
// whether the store is free.
ADXL345* measuring_chip = nullptr;  // printer host thread only

// The chip is named after its whole section ("adxl345", "adxl345 hotend"):
// the name its commands' CHIP takes.
std::string chip_name_of(const std::string& section)
{
    return section.empty() ? "default" : section;
}

// A field the report lacks reads as 0 instead of failing, and a value is cut to 32 bits, the width
// in which print_time_of() takes clocks.
uint32_t param_u32(const ParseResult& report, const char* name)
{
    auto found = report.int_params.find(name);
    return found == report.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

std::string local_time_text()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The _r form fills the caller's struct, so no static buffer is shared with other threads.
    localtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%d_%H:%M:%S", &parts);
    return text;
}

} // namespace

ADXL345* measuring_accelerometer()
{
    return measuring_chip;
}

ADXL345::ADXL345(Printer& printer, const std::string& section)
    : printer_(printer), section_(section), store_(accel_raw_store())
{
    const ConfigFile& config = *printer.configfile();
    chip_type_ = accel_chip_type(config.read_string(section, "adxl_type", "adxl345"));
    scale_ = accel_chip_scale(chip_type_);
    axes_ = parse_axes_map(config.read_string(section, "axes_map", "x,y,z"), scale_);
    if (axes_.size() < 3)
        throw ConfigError(section, "axes_map",
                          config_error_text(section, "axes_map",
                                            "needs three of x, y, z, -x, -y, -z (\"" +
                                                config.read_string(section, "axes_map", "x,y,z") + "\")"));
    rate_ = config.read_int(section, "rate", 3200, 0, 3200);
    // Every period and rest time divides by the rate.
    if (rate_ <= 0)
        throw ConfigError(section, "rate", config_error_text(section, "rate", "must be above 0"));

    const std::string cs_pin = config.read_string(section, "cs_pin", "");
    PrinterPins* pins = find_pins(printer);
    // With a cs_pin the chip belongs to the MCU the pin names; without one, find_mcu() decides.
    if (!cs_pin.empty() && pins != nullptr) {
        PinParams parsed = pins->parse_description(cs_pin, false, false);
        mcu_ = &pin_mcu(parsed, section, "cs_pin");
    } else {
        mcu_ = find_mcu(printer);
    }
    if (mcu_ == nullptr)
        throw ConfigError(section, "cs_pin", config_error_text(section, "cs_pin", "names no MCU"));
    // Decides every later branch: in host mode this process moves the register bytes itself and
    // the sampler thread supplies the blocks, otherwise both go through the MCU.
    host_mode_ = mcu_->external_link() == 0;

    if (!host_mode_) {
        // The SPI device has to exist first, because its object id goes into the config_adxl345
        // command.
        spi_ = create_spi_device(printer, section, 3, "cs_pin", 5000000, "");
        oid_ = mcu_->new_object_id();
        mcu_->add_setup_command("config_adxl345 id=" + std::to_string(oid_) +
                                " spi_id=" + std::to_string(spi_->get_oid()));
        // Zero in both fields is also what stop_measurements() sends; a start puts a clock in
        // field 2 and rest ticks in field 3.
        mcu_->add_setup_command("09 id=" + std::to_string(oid_) + " 2=0 3=0", true);
    } else {
        if (!cs_pin.empty() && pins != nullptr)
            pins->resolve(cs_pin, false, false, "", section, "cs_pin");
        const int bus = config.read_string(section, "spi_bus", "") == "spi1" ? 1 : 0;
        const int speed = config.read_int(section, "spi_speed", 2000000);
        // open() uses the bus and speed given here, so configure() comes first. Any spi_bus other
        // than "spi1" selects bus 0.
        sampler_.configure(chip_type_, bus, speed, &store_, this);
        sampler_.open();
    }

    mcu_->add_config_callback([](int) {});
    if (!host_mode_) {
        // The object id ties each handler to this chip's reports. They run on the link's dispatch
        // thread, which is why they take report_lock_ before touching shared fields.
        mcu_->set_response_handler([this](const ParseResult& r) { handle_start(r); }, "adxl345_start", oid_);
        mcu_->set_response_handler([this](const ParseResult& r) { handle_data(r); }, "adxl345_data", oid_);
        mcu_->set_response_handler([this](const ParseResult& r) { handle_end(r); }, "adxl345_end", oid_);
    }
    // Set before the commands are registered, since the name is their CHIP key.
    name_ = chip_name_of(section);
    register_commands(printer);
}

// The sampler is a member and is destroyed after this body, so its thread may still be reading
// here. Clearing the owner under the store's lock makes append() refuse whatever it still
// delivers, and a later start no longer follows a pointer to this object.
ADXL345::~ADXL345()
{
    if (measuring_chip == this)
        measuring_chip = nullptr;
    std::lock_guard<std::mutex> guard(store_.lock);
    if (store_.owner == this) {
        store_.accepting = false;
        store_.owner = nullptr;
    }
}

void ADXL345::register_commands(Printer& printer)
{
    GCodeDispatch* gcode = printer.gcode();
    if (gcode == nullptr)
        return;
    std::vector<std::string> values{name_};
    if (name_ == "default")
        values.push_back("");
    for (const std::string& value : values) {
        gcode->register_keyed_command("ACCELEROMETER_MEASURE", "CHIP", value,
                                      [this](GCodeCommand& c) { cmd_ACCELEROMETER_MEASURE(c); });
        gcode->register_keyed_command("ACCELEROMETER_QUERY", "CHIP", value,
                                      [this](GCodeCommand& c) { cmd_ACCELEROMETER_QUERY(c); });
        gcode->register_keyed_command("ADXL345_DEBUG_READ", "CHIP", value,
                                      [this](GCodeCommand& c) { cmd_ADXL345_DEBUG_READ(c); });
        gcode->register_keyed_command("ADXL345_DEBUG_WRITE", "CHIP", value,
                                      [this](GCodeCommand& c) { cmd_ADXL345_DEBUG_WRITE(c); });
    }
}

// Without a toolhead this is 0; in MCU mode the start then falls back to the present time plus
// START_LEAD.
double ADXL345::queued_end_time() const
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    return toolhead != nullptr ? toolhead->queued_end_time() : 0.0;
}

uint64_t ADXL345::clock_of(double print_time) const
{
    return mcu_->clock_at_print_time(print_time);
}

// Reports carry 32-bit clocks, which wrap, so the clock is extended to 64 bits before it is
// converted.
double ADXL345::print_time_of(uint32_t clock32) const
{
    return mcu_->print_time_at_clock(mcu_->extend_clock32(clock32));
}

// Bit 7 of the address marks a read, so register 0x2D is sent as 0xAD. The chip answers while the
// second byte is clocked, hence the dummy 0 and the value in byte 1. In MCU mode a missing or
// short answer reads as 0.
int ADXL345::read_reg(int reg)
{
    const uint8_t address = static_cast<uint8_t>(reg | 0x80);
    if (!host_mode_) {
        ParseResult result = spi_->spi_transfer({address, 0});
        auto found = result.string_params.find("response");
        if (found == result.string_params.end() || found->second.size() < 2)
            return 0;
        return static_cast<uint8_t>(found->second[1]);
    }
    uint8_t buffer[2] = {address, 0};
    spidev_transfer(sampler_.fd(), sampler_.speed(), buffer, buffer, 2);
    return buffer[1];
}

// Returns the register as read back after the write, so every write costs a second transfer. The
// minimum clock goes with the MCU send and has no effect in host mode.
int ADXL345::write_reg(int reg, int value, uint64_t min_clock)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
    if (!host_mode_) {
        spi_->spi_send({bytes[0], bytes[1]}, min_clock, 0);
    } else {
        uint8_t answer[2];
        spidev_transfer(sampler_.fd(), sampler_.speed(), bytes, answer, 2);
    }
    return read_reg(reg);
}

// Passes at once when the id matches and the format bits are already set. Otherwise the power
// register is cleared twice and the id read once more: a match means the chip merely lacked its
// format, which is written now, and a mismatch raises identity_fault.
bool ADXL345::check_identity()
{
    const AccelIdentity identity = accel_identity(chip_type_);
    for (int attempt = 0; attempt < IDENTITY_ATTEMPTS; ++attempt) {
        if (read_reg(identity.id_register) == identity.id_value &&
            (read_reg(identity.format_register) & identity.format_bits) != 0)
            return true;
    }
    write_reg(identity.power_register, 0);
    write_reg(identity.power_register, 0);
    if (read_reg(identity.id_register) != identity.id_value) {
        identity_fault.store(1);
        return false;
    }
    write_reg(identity.format_register, identity.format_bits);
    return true;
}

// stop_measurements() zeroes the rate even when the sampler missed its bound, so in host mode the
// sampler's own busy state has to be asked too.
bool ADXL345::holds_store() const
{
    return measuring_rate_ > 0 || (host_mode_ && sampler_.busy());
}

int ADXL345::start_measurements(int rate, double seconds)
{
    if (measuring_rate_ > 0)
        return -1;
    // The store is the process's one: a start while any chip still holds it
    // would free the buffer the other chip's blocks are going into.
    if (measuring_chip != nullptr) {
        // The holder can be this chip itself, with its sampler still finishing an earlier stop.
        if (measuring_chip->holds_store())
            return -1;
        measuring_chip = nullptr;
    }
    // A rate of -1 stands for the configured one; 0 and other negative values are refused.
    if (rate == -1)
        rate = rate_;
    if (rate <= 0)
        return -1;
    if (!check_identity())
        return -1;

    // last_transmit_time_ still holds the time noted at the previous start or stop. Its clock goes
    // with the first register write as the minimum; before any measurement there is no such bound.
    uint64_t min_clock = 0;
    if (last_transmit_time_ != 0.0 && !host_mode_)
        min_clock = clock_of(last_transmit_time_);
    // The power register is cleared before the FIFO and rate are changed, so the chip is not
    // measuring meanwhile. It stays cleared here: the start signal at the end sets the measurement
    // going.
    if (chip_type_ == ACCEL_ADXL345) {
        write_reg(ADXL345_POWER_CTL, 0, min_clock);
        write_reg(ADXL345_FIFO_CTL, 0);
        write_reg(ADXL345_BW_RATE, adxl345_rate_code(rate));
        write_reg(ADXL345_FIFO_CTL, 0x80);
    } else {
        write_reg(LIS2DW12_CTRL1, 0, min_clock);
        write_reg(LIS2DW12_FIFO_CTRL, 0);
        write_reg(LIS2DW12_CTRL6, 0x30);
        write_reg(LIS2DW12_CTRL2, 0x04);
        write_reg(LIS2DW12_FIFO_CTRL, 0xC0);
        // The cap also reaches measuring_rate_, the buffer size and the record's chip_rate: a
        // request for 3200 is sized and judged as 1600.
        rate = std::min(rate, 1600);
        write_reg(LIS2DW12_CTRL1, lis2dw12_ctrl1(rate));
    }

    last_transmit_time_ = queued_end_time();
    start_delay_ = 0.0;
    if (!host_mode_) {
        // The MCU starts at this print time: never one already past, whose
        // 32-bit clock the MCU could take for one in the future.
        const double now = mcu_->print_time_at_host_time(monotonic_seconds());
        // If moves end at print time 5 and it is now 12, the start lies START_LEAD after 12. If
        // they end at 20 and the lead is under 8 s, it stays at 20 and start_delay_ is 8, by which
        // the query command extends its deadline.
        last_transmit_time_ = std::max(last_transmit_time_, now + START_LEAD);
        start_delay_ = last_transmit_time_ - now;
    }
    start1_time_ = last_transmit_time_;
    start2_time_ = last_transmit_time_;
    measuring_rate_ = rate;
    measuring_chip = this;
    sequences_.clear();
    {
        // Cleared before the start message goes out, so the new measurement's reports cannot be
        // overwritten. The queued time stands in for the start times until the MCU reports its
        // own.
        std::lock_guard<std::mutex> guard(report_lock_);
        last_sequence_ = 0;
        end_received_ = false;
        awaiting_end_ = false;
        reported_start1_ = last_transmit_time_;
        reported_start2_ = last_transmit_time_;
    }
    sampler_.reset_counters();

    if (seconds > MAX_SECONDS) {
        std::printf("start_measurements measure_time errer:%f\n", seconds);
        std::fflush(stdout);
        seconds = MAX_SECONDS;
    } else if (seconds < 10.0) {
        seconds = 10.0;
    }
    // Whole seconds count: 12.9 s at 3200 Hz gives 12 * 3200 * 6 = 230400 bytes, and the lower
    // limit of 10 s gives 192000.
    const int bytes = static_cast<int>(seconds) * rate * ACCEL_BYTES_PER_SAMPLE;
    // Host batches have a fixed size, while 0 lets the MCU's first block set it. The store must be
    // ready before the start signal, as append() refuses blocks until it has a buffer and this
    // owner.
    if (!store_.reset(bytes, host_mode_ ? ACCEL_HOST_BLOCK_SIZE : 0, this))
        return -1;

    if (!host_mode_) {
        const uint64_t clock = clock_of(last_transmit_time_);
        // The rest time spans four samples, 1.25 ms at 3200 Hz. Field 2 carries the low 32 bits of
        // the clock, while send() gets all of it.
        const uint64_t rest_ticks = mcu_->duration_to_ticks(4.0 / rate);
        mcu_->link().send("09 id=" + std::to_string(oid_) + " 2=" + std::to_string(static_cast<uint32_t>(clock)) +
                              " 3=" + std::to_string(rest_ticks),
                          0, clock, spi_->get_command_queue());
    } else {
        // The LIS2DW12 is polled at 1600 a second, every 625 us, even when a lower rate was asked.
        sampler_.start(chip_type_ == ACCEL_LIS2DW12 ? 1600 : rate);
    }
    return 0;
}

// Returns an empty record when nothing was being measured, and one without raw data when no block
// was stored or the end sequence is 0. Throws AccelError when the MCU or the sampler does not
// finish within its bound.
std::unique_ptr<AccelSamples> ADXL345::stop_measurements()
{
    auto samples = std::make_unique<AccelSamples>();
    if (measuring_rate_ <= 0) {
        std::printf("is_measuring:false\n");
        std::fflush(stdout);
        return samples;
    }
    last_transmit_time_ = queued_end_time();
    double end1 = 0.0, end2 = 0.0;
    uint32_t end_sequence = 0;
    int limit_count = 0;
    std::string failure;
    if (!host_mode_) {
        const std::string stop = "09 id=" + std::to_string(oid_) + " 2=0 3=0";
        std::unique_lock<std::mutex> guard(report_lock_);
        // Set before the first send, because handle_end() ignores a report nobody awaits.
        awaiting_end_ = true;
        end_received_ = false;
        const double deadline = monotonic_seconds() + END_BOUND;
        while (!end_received_) {
            // The lock is released for the send so that the dispatch thread can deliver reports
            // meanwhile. An answer arriving in that gap is not lost: the wait below tests
            // end_received_ before it sleeps.
            guard.unlock();
            // The MCU answers every stop it gets; a copy lost on the way costs one resend.
            mcu_->link().send(stop, 0, 0, spi_->get_command_queue());
            guard.lock();
            const double left = deadline - monotonic_seconds();
            if (left <= 0.0)
                break;
            // Waits a quarter of a second per resend, or just the time left when that is shorter.
            end_arrived_.wait_for(guard, std::chrono::duration<double>(std::min(left, 0.25)),
                                  [this] { return end_received_; });
        }
        awaiting_end_ = false;
        if (end_received_) {
            end1 = print_time_of(param_u32(end_report_, "end1_clock"));
            end2 = print_time_of(param_u32(end_report_, "end2_clock"));
            // The end number has 16 bits and is extended against the last data block's: after
            // block 70000 an end number of 4465 becomes 70001.
            end_sequence = extend_accel_sequence(last_sequence_, static_cast<uint16_t>(param_u32(end_report_, "sequence")));
            limit_count = static_cast<int>(param_u32(end_report_, "limit_count"));
        } else {
            failure = "accelerometer " + name_ + ": the MCU did not report the end of the measurement within " +
                      std::to_string(static_cast<int>(END_BOUND)) + " s";
        }
    } else {
        if (sampler_.stop(SAMPLER_STOP_BOUND)) {
            end1 = sampler_.end1_time();
            end2 = sampler_.end2_time();
            end_sequence = sampler_.end_sequence();
            limit_count = sampler_.overruns();
        } else {
            failure = "accelerometer " + name_ + ": the sampler did not stop within " +
                      std::to_string(static_cast<int>(SAMPLER_STOP_BOUND)) + " s";
        }
    }
    const int chip_rate = measuring_rate_;
    // Cleared before the failure is thrown, so a failed stop does not leave the chip marked as
    // measuring.
    measuring_rate_ = 0;
    std::lock_guard<std::mutex> guard(store_.lock);
    // Nothing is stored after the end, not even from a sampler that stops late.
    store_.accepting = false;
    if (!failure.empty())
        throw AccelError(failure);
    const int blocks = store_.block_count.load();
    // Reached in host mode only after the sampler's stop succeeded, so its thread no longer
    // changes these times.
    if (host_mode_ && blocks > 0) {
        start1_time_ = sampler_.start1_time();
        start2_time_ = sampler_.start2_time();
    }
    if (blocks > 0)
        sequences_ = store_.sequences;
    {
        // Taken inside the store's lock. This cannot deadlock with handle_data(), which drops the
        // report lock before it calls append().
        std::lock_guard<std::mutex> reports(report_lock_);
        if (!host_mode_) {
            start1_time_ = reported_start1_;
            start2_time_ = reported_start2_;
        }
    }
    samples->axes = axes_;
    samples->sequences = sequences_;
    samples->chip_rate = chip_rate;
    if (end_sequence != 0 && blocks > 0) {
        // The record points at the shared store and holds no copy of the blocks. The next
        // successful or failed reset() frees them, so decode() has to come before another start.
        samples->raw = &store_;
        samples->log_stats(static_cast<int>(end_sequence), start1_time_, start2_time_, end1, end2, limit_count);
    }
    sequences_.clear();
    return samples;
}

void ADXL345::handle_start(const ParseResult& report)
{
    const uint32_t start2_clock = param_u32(report, "start2_clock");
    const double start1 = print_time_of(param_u32(report, "start1_clock"));
    const double start2 = print_time_of(start2_clock);
    {
        std::lock_guard<std::mutex> guard(report_lock_);
        reported_start1_ = start1;
        reported_start2_ = start2;
    }
    std::printf("start2_clock = %u m_samples_start2 = %f\n", start2_clock, start2);
    std::fflush(stdout);
}

// Runs for each data report, even after a stop, when append() refuses the block. The number is
// extended here against this chip's own last one, so the store takes it as it is.
void ADXL345::handle_data(const ParseResult& report)
{
    auto found = report.string_params.find("data");
    if (found == report.string_params.end())
        return;
    uint32_t sequence;
    {
        std::lock_guard<std::mutex> guard(report_lock_);
        sequence = extend_accel_sequence(last_sequence_, static_cast<uint16_t>(param_u32(report, "sequence")));
        last_sequence_ = sequence;
    }
    const std::string& data = found->second;
    store_.append(this, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), sequence, false);
}

void ADXL345::handle_end(const ParseResult& report)
{
    std::lock_guard<std::mutex> guard(report_lock_);
    // Resent stops can bring several answers; the first one counts, and one that arrives after the
    // wait ended is dropped.
    if (!awaiting_end_ || end_received_)
        return;
    end_report_ = report;
    end_received_ = true;
    end_arrived_.notify_all();
}

// Works as a toggle: the first call starts a measurement and the next one stops it. RATE matters
// for the start alone.
void ADXL345::cmd_ACCELEROMETER_MEASURE(GCodeCommand& command)
{
    const int rate = command.get_int("RATE", rate_);
    const std::string name = command.get("NAME", local_time_text());
    if (measuring_rate_ <= 0) {
        if (rate <= 0)
            throw AccelError("ACCELEROMETER_MEASURE: RATE must be above 0 (" + std::to_string(rate) + ")");
        // The store is sized for 10 s, so blocks that no longer fit are refused if the second call
        // comes later than that.
        if (start_measurements(rate, 10.0) != 0)
            throw AccelError("accelerometer " + name_ + " did not start: another accelerometer measures, or the "
                             "chip does not answer with its identity");
        return;
    }
    std::printf("格式化的日期 & 时间 : |%s|\n", local_time_text().c_str());
    std::fflush(stdout);
    // Where the samples would go; nothing is written there.
    const std::string file_name =
        "/tmp/adxl345-" + (name_ == "default" ? std::string() : name_ + "-") + name + ".csv";
    (void)file_name;
    // The samples are dropped without decoding. free() empties the record, while the raw buffer
    // stays in the store until the next reset().
    std::unique_ptr<AccelSamples> samples = stop_measurements();
    samples->free();
}

// Tests the whole path with a short measurement: it waits for a first block, stops, decodes and
// checks that the values vary. A chip that is already measuring fails at the start.
void ADXL345::cmd_ACCELEROMETER_QUERY(GCodeCommand& command)
{
    if (start_measurements(-1, 10.0) != 0)
        throw AccelError("accelerometer " + name_ + " did not start: another accelerometer measures, or the chip "
                         "does not answer with its identity");
    // The bound runs from the time the chip starts, after the moves queued before.
    const double deadline = monotonic_seconds() + start_delay_ + FIRST_BLOCK_BOUND;
    bool data = false;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The block count is atomic, so polling it every 100 ms does not hold up the thread that
        // appends.
        data = store_.block_count.load() > 0;
    } while (!data && monotonic_seconds() < deadline);
    // Stops before looking at the result, so the measurement is also ended when no block came.
    std::unique_ptr<AccelSamples> samples = stop_measurements();
    if (!data) {
        samples->free();
        throw AccelError("accelerometer " + name_ + " sent no samples within " +
                         std::to_string(static_cast<int>(FIRST_BLOCK_BOUND)) + " s");
    }
    samples->decode();
    const bool flat = samples->flat();
    samples->free();
    if (flat)
        throw AccelError("accelerometer " + name_ + " reads one value on every axis: the chip does not measure");
    if (command.respond_raw)
        command.respond_raw("");
}

void ADXL345::cmd_ADXL345_DEBUG_READ(GCodeCommand& command)
{
    // The limits 29 and 57 are registers 0x1D and 0x39.
    const int reg = command.get_int("REG", INT_MIN, 29, 57);
    read_reg(reg & 0xFF);
}

void ADXL345::cmd_ADXL345_DEBUG_WRITE(GCodeCommand& command)
{
    const int reg = command.get_int("REG", INT_MIN, 29, 57);
    const int value = command.get_int("VAL", INT_MIN, 0, 255);
    // VAL is one register byte, and write_reg() reads the register again after writing it.
    write_reg(reg & 0xFF, value & 0xFF);
}
