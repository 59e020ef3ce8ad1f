// The accelerometer module of an "adxl345" section: one ADXL345 or LIS2DW12
// chip for the resonance measurements. It programs the chip, starts and
// stops a measurement, gathers the raw blocks into the process's raw store
// and hands each finished measurement to its caller as AccelSamples; and it
// registers ACCELEROMETER_MEASURE, ACCELEROMETER_QUERY, ADXL345_DEBUG_READ
// and ADXL345_DEBUG_WRITE for its chip.
//
// The chip is read in one of two modes, chosen by the MCU of its chip-select
// pin: MCU mode (an MCU on an external link polls the chip over its SPI bus
// and sends numbered blocks) or host mode (the MCU uses the shared-memory
// interface: the host reads the chip over Linux spidev with the sampler
// thread).
//
// Only one accelerometer measures at a time: the store is one per process,
// and a start while any chip measures is refused. Every wait (the MCU's end
// report, the sampler's stop, the first block of a query) is bounded and a
// wait that expires fails the command.
//
// Threads: construction, commands, start and stop on the printer host
// thread; the MCU-mode reports on the MCU link's dispatch thread; host-mode
// blocks come from the sampler thread.
#pragma once

#include "mcu/parse_result.h"
#include "resonance/accel_sampler.h"
#include "resonance/accel_store.h"
#include "resonance/adxl345_chip.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class DSP_SPI;
class GCodeCommand;
class MCU;
class Printer;

// A measurement that could not be started, stopped or read.
class AccelError : public std::runtime_error {
public:
    explicit AccelError(const std::string& text) : std::runtime_error(text) {}
};

class ADXL345 {
public:
    // Bounds of the waits, in seconds.
    static constexpr double END_BOUND = 2.0;          // the MCU's "adxl345_end"
    static constexpr double SAMPLER_STOP_BOUND = 2.0; // the sampler's stop
    static constexpr double FIRST_BLOCK_BOUND = 2.0;  // ACCELEROMETER_QUERY's first block
    static constexpr int IDENTITY_ATTEMPTS = 5;
    // The longest measurement the store is sized for (s); a start asking
    // for more gets this much and says so.
    static constexpr double MAX_SECONDS = 200.0;
    // How far ahead of now an MCU-mode start is timed at the least (s).
    static constexpr double START_LEAD = 0.05;

    ADXL345(Printer& printer, const std::string& section);
    ~ADXL345();
    ADXL345(const ADXL345&) = delete;
    ADXL345& operator=(const ADXL345&) = delete;

    // Starts a measurement at `rate` (-1: the configured rate) with a store
    // for `seconds` (10 .. 200). 0 when it started; -1 when this or another
    // accelerometer measures, the rate is not above 0, the chip's identity is
    // wrong or the store cannot be had.
    int start_measurements(int rate, double seconds);
    // Stops the measurement and returns its record (an empty one when idle).
    // AccelError when the MCU's end report or the sampler's stop does not
    // come within its bound; the module is idle afterwards either way.
    std::unique_ptr<AccelSamples> stop_measurements();

    // One register access in the chip's mode; the write returns the value
    // read back. MCU mode: McuCommandError when the MCU does not answer.
    int read_reg(int reg);
    int write_reg(int reg, int value, uint64_t min_clock = 0);

    // MCU-mode reports (the link's dispatch thread).
    void handle_start(const ParseResult& report);
    void handle_data(const ParseResult& report);
    void handle_end(const ParseResult& report);

    const std::string& name() const { return name_; }
    const std::string& section() const { return section_; }
    bool host_mode() const { return host_mode_; }
    AccelChipType chip_type() const { return chip_type_; }
    int configured_rate() const { return rate_; }
    bool is_measuring() const { return measuring_rate_ > 0; }
    const std::vector<std::pair<int, double>>& axes() const { return axes_; }
    int oid() const { return oid_; }
    AccelSampler& sampler() { return sampler_; }
    // Set to 1 when the chip's identity register did not answer as expected;
    // the touch screen reads and clears it from its own thread.
    std::atomic<int> identity_fault{0};

    void cmd_ACCELEROMETER_MEASURE(GCodeCommand& command);
    void cmd_ACCELEROMETER_QUERY(GCodeCommand& command);
    void cmd_ADXL345_DEBUG_READ(GCodeCommand& command);
    void cmd_ADXL345_DEBUG_WRITE(GCodeCommand& command);

private:
    // Whether this module still holds the store: measuring, or a stop
    // whose sampler has not finished yet.
    bool holds_store() const;
    bool check_identity();
    double queued_end_time() const;
    uint64_t clock_of(double print_time) const;
    double print_time_of(uint32_t clock32) const;
    void register_commands(Printer& printer);

    Printer& printer_;
    std::string section_;
    std::string name_;
    AccelChipType chip_type_ = ACCEL_ADXL345;
    double scale_ = ADXL345_SCALE;
    std::vector<std::pair<int, double>> axes_;
    int rate_ = 3200;
    bool host_mode_ = false;
    MCU* mcu_ = nullptr;
    std::unique_ptr<DSP_SPI> spi_;
    int oid_ = -1;

    int measuring_rate_ = 0;
    double last_transmit_time_ = 0.0;
    double start_delay_ = 0.0;  // seconds from the start call to the chip's start
    double start1_time_ = 0.0;
    double start2_time_ = 0.0;
    std::vector<uint32_t> sequences_;
    AccelRawStore& store_;
    AccelSampler sampler_;

    // MCU-mode reports: guarded by report_lock_.
    std::mutex report_lock_;
    std::condition_variable end_arrived_;
    uint32_t last_sequence_ = 0;
    bool awaiting_end_ = false;
    bool end_received_ = false;
    ParseResult end_report_;
    double reported_start1_ = 0.0;
    double reported_start2_ = 0.0;
};

// The chip that measures now or whose stop has not finished; null when none.
ADXL345* measuring_accelerometer();
