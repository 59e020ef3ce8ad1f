// A simulated ADXL345 or LIS2DW12 behind an SPI chip select: its registers
// (identity, rate, power, format and FIFO control), and the FIFO of 32
// samples that fills in time at the programmed rate once the chip measures
// and overflows, dropping its oldest samples, when it is not drained. The
// samples' values come from a source (the simulated machine); the chip asks
// for them a little ahead in batches, and for all a late reader lacks at
// once, so a source across a socket costs a request every 20 ms or so, not
// one a sample.
//
// A reader's slack: an owner whose reader runs on a busy development
// machine, which may hold it back for tens of milliseconds where the chip's
// 32 samples last 10 ms at 3200 Hz, lets the chip keep that many seconds of
// samples more before it drops any. The status still shows at most 32 (a
// full FIFO), so a late reader sees that it was late; it only loses nothing.
// The lossy fault brings the loss back, the same every run: one sample in
// ten never reaches the FIFO, as if the reader had come too late for it.
//
// Transfers follow the chips' SPI framing: the first byte is the register
// address with the read flag (0x80) and, on the ADXL345, the multi-byte flag
// (0x40); the LIS2DW12 increments the address on multi-byte reads once CTRL2
// asks for it. Reading the first data register takes the oldest sample out
// of the FIFO (an empty FIFO repeats the last one, as the chips do).
//
// Faults: a wrong identity; a chip that stops answering once it measures
// (every byte then reads 0 and writes are lost); a chip that loses samples;
// a flat signal is the source's to give. Not thread-safe: its owner
// serialises the transfers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

struct SimAccelFaults {
    bool wrong_id = false;
    bool silent = false;
    bool lossy = false;  // every tenth sample is dropped as an overflow
};

class SimAccelChip {
public:
    static constexpr int FIFO_SIZE = 32;
    // Fills `out` with `count` samples (three counts each: chip x, y, z)
    // taken at first_time, first_time + period, ...; false when the source
    // cannot answer (the chip then reads gravity alone).
    using Source = std::function<bool(double first_time, double period, int count, int16_t* out)>;

    explicit SimAccelChip(int type = 1);

    int type() const { return type_; }
    void set_source(Source source) { source_ = std::move(source); }
    void set_faults(const SimAccelFaults& faults) { faults_ = faults; }
    const SimAccelFaults& faults() const { return faults_; }
    // Called when the chip starts measuring (before it takes samples), for
    // an owner that refreshes the faults then.
    void set_on_measure(std::function<void()> hook) { on_measure_ = std::move(hook); }
    // Seconds of samples kept beyond the FIFO's 32 for a reader running late.
    void set_reader_slack(double seconds) { slack_ = seconds; }

    // One full-duplex transfer at host time `now`.
    void transfer(const uint8_t* send, uint8_t* receive, int length, double now);

    bool measuring() const { return measuring_; }
    double rate() const { return rate_; }
    uint8_t register_value(int address) const { return registers_[static_cast<size_t>(address & 0xFF)]; }
    // Sets a register as it stands before any transfer (a chip set up earlier).
    void set_register(int address, uint8_t value) { registers_[static_cast<size_t>(address & 0xFF)] = value; }
    // Every register write delivered, in order: (address, value).
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    // The rate the chip's registers program (samples per second).
    double programmed_rate() const;

    // The samples read out of the FIFO so far, and their sums per axis.
    uint64_t delivered() const { return delivered_; }
    const std::array<int64_t, 3>& delivered_sums() const { return sums_; }
    // Samples the FIFO dropped (for want of room, or by the lossy fault).
    uint64_t overflows() const { return overflows_; }

private:
    void write_register(int address, uint8_t value, double now);
    uint8_t read_register(int address, double now);
    void begin_measuring(double now);
    void refill(double now);
    void pop(double now);
    // Samples the chip keeps before it drops the oldest.
    size_t capacity() const;
    // What the FIFO status shows: at most the chip's 32.
    uint8_t entries() const;
    const int16_t* value_of(uint64_t index);

    int type_;
    std::array<uint8_t, 256> registers_{};
    bool measuring_ = false;
    bool silenced_ = false;  // the fault took hold: the chip measured while silent
    double rate_ = 0.0;
    double start_ = 0.0;
    double slack_ = 0.0;
    uint64_t produced_ = 0;
    std::deque<uint64_t> fifo_;  // sample indexes
    std::array<int16_t, 3> output_{};
    bool overflowed_ = false;
    uint64_t delivered_ = 0;
    std::array<int64_t, 3> sums_{};
    uint64_t overflows_ = 0;
    SimAccelFaults faults_;
    Source source_;
    std::function<void()> on_measure_;
    uint64_t cache_first_ = 0;
    std::vector<int16_t> cache_;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

// Counts of gravity alone on the chip's z axis (1 g at the chip's scale).
int16_t sim_accel_gravity_counts(int type);
