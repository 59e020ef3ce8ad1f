/*
 * Simulates the chip without a clock of its own: nothing happens between transfers, and refill
 * works out from the elapsed time which samples would have been taken since. The FIFO holds only
 * sample indexes; their counts are fetched from the source through a cache when a sample is
 * popped. Register writes that start, stop or re-time the measuring set the rate and start time
 * that both steps rely on.
 */
#include "sim/devices/sim_accel_chip.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int ADXL345 = 1;
constexpr double PREFETCH_SECONDS = 0.02;
// A reader that fell behind gets what it lacks in few requests.
constexpr int MOST_PER_REQUEST = 1024;

} // namespace

int16_t sim_accel_gravity_counts(int type)
{
    // 1 / 0.0039 rounds to 256 counts, 1 / 0.001952 to 512.
    return static_cast<int16_t>(std::lround(type == ADXL345 ? 1.0 / 0.0039 : 1.0 / 0.001952));
}

// A type other than 1 becomes 2, so the rest of the class has two cases only.
SimAccelChip::SimAccelChip(int type) : type_(type == ADXL345 ? ADXL345 : 2)
{
    if (type_ == ADXL345) {
        registers_[0x00] = 0xE5;
        registers_[0x2C] = 0x0A;
    } else {
        registers_[0x0F] = 0x44;
    }
}

double SimAccelChip::programmed_rate() const
{
    if (type_ == ADXL345) {
        // Each code step halves the rate: 15 gives 3200 Hz, the initial 0x0A gives 100 Hz.
        const int code = registers_[0x2C] & 0x0F;
        return 3200.0 / std::pow(2.0, 15 - code);
    }
    const int odr = registers_[0x20] >> 4;
    if (odr < 2)
        return 0.0;
    // Code 2 gives 12.5 Hz and code 9 gives 1600 Hz; higher codes count as 9.
    return 12.5 * std::pow(2.0, std::min(odr, 9) - 2);
}

void SimAccelChip::transfer(const uint8_t* send, uint8_t* receive, int length, double now)
{
    if (length <= 0)
        return;
    receive[0] = 0;
    // Once silenced the chip stays so, even if the fault is cleared later.
    if (silenced_ || (faults_.silent && measuring_)) {
        silenced_ = true;
        std::fill(receive, receive + length, 0);
        return;
    }
    const bool read = (send[0] & 0x80) != 0;
    int address;
    bool increment;
    if (type_ == ADXL345) {
        address = send[0] & 0x3F;
        increment = (send[0] & 0x40) != 0;
    } else {
        address = send[0] & 0x7F;
        increment = (registers_[0x21] & 0x04) != 0;
    }
    for (int i = 1; i < length; ++i) {
        // Byte 0 was the address, so data byte i belongs to address + i - 1, or to the same
        // register throughout without increment.
        const int at = increment ? address + i - 1 : address;
        if (read)
            receive[i] = read_register(at, now);
        else
            write_register(at, send[i], now);
    }
    if (!read)
        std::fill(receive + 1, receive + length, 0);
}

void SimAccelChip::write_register(int address, uint8_t value, double now)
{
    address &= 0xFF;
    writes_.emplace_back(static_cast<uint8_t>(address), value);
    const bool was = measuring_;
    // Stored before the state changes below, because programmed_rate reads the registers.
    registers_[static_cast<size_t>(address)] = value;
    bool measure = was;
    if (type_ == ADXL345 && address == 0x2D)
        measure = (value & 0x08) != 0;
    if (type_ != ADXL345 && address == 0x20)
        measure = (value >> 4) >= 2;
    if (measure && !was) {
        begin_measuring(now);
    } else if (!measure && was) {
        // Must come before measuring_ is cleared, as refill does nothing on a stopped chip; the
        // samples taken up to now stay readable.
        refill(now);
        measuring_ = false;
    } else if (measure && (address == 0x2C || address == 0x20)) {
        // A new rate while measuring: the samples so far stay, the rest follow the new rate.
        refill(now);
        rate_ = programmed_rate();
        // Moves the start so that the elapsed time matches the samples already made: 100 samples
        // at a new 400 Hz put it 0.25 s before now, and index 100 follows one new period later.
        start_ = now - produced_ / std::max(rate_, 1e-9);
    }
}

void SimAccelChip::begin_measuring(double now)
{
    // The hook runs first, so faults it sets already apply to the first sample. The delivered and
    // overflow totals are not reset here and run on across restarts.
    if (on_measure_)
        on_measure_();
    measuring_ = true;
    rate_ = programmed_rate();
    start_ = now;
    produced_ = 0;
    fifo_.clear();
    overflowed_ = false;
    cache_.clear();
    cache_first_ = 0;
}

size_t SimAccelChip::capacity() const
{
    // A slack of 0.05 s at 3200 Hz gives 32 + 160 = 192 samples.
    return FIFO_SIZE + static_cast<size_t>(std::max(0.0, slack_ * rate_));
}

uint8_t SimAccelChip::entries() const
{
    return static_cast<uint8_t>(std::min<size_t>(fifo_.size(), FIFO_SIZE));
}

void SimAccelChip::refill(double now)
{
    if (!measuring_ || rate_ <= 0.0)
        return;
    const double elapsed = now - start_;
    if (elapsed <= 0.0)
        return;
    const uint64_t target = static_cast<uint64_t>(elapsed * rate_);
    if (target <= produced_)
        return;
    const size_t room = capacity();
    uint64_t first = produced_;
    // Samples that would only push others out are never taken.
    if (target - first > room) {
        // With room for 32, nothing produced yet and a target of 100, 68 samples count as
        // overflows and the loop starts at index 68.
        overflows_ += target - first - room;
        overflowed_ = true;
        first = target - room;
    }
    for (uint64_t index = first; index < target; ++index) {
        // Chosen by index (9, 19, 29, ...), not by timing, so the loss does not depend on when the
        // reader comes.
        if (faults_.lossy && index % 10 == 9) {
            ++overflows_;
            overflowed_ = true;
            continue;
        }
        if (fifo_.size() >= room) {
            fifo_.pop_front();
            ++overflows_;
            overflowed_ = true;
        }
        fifo_.push_back(index);
    }
    produced_ = target;
}

const int16_t* SimAccelChip::value_of(uint64_t index)
{
    const size_t cached = cache_.size() / 3;
    if (index < cache_first_ || index >= cache_first_ + cached) {
        // A miss fetches from this index on: all samples already produced plus 20 ms ahead (64 at
        // 3200 Hz), up to 1024.
        const uint64_t behind = produced_ > index ? produced_ - index : 0;
        const int count = static_cast<int>(
            std::min<uint64_t>(MOST_PER_REQUEST, behind + std::max(1, static_cast<int>(rate_ * PREFETCH_SECONDS))));
        cache_.assign(static_cast<size_t>(count) * 3, 0);
        cache_first_ = index;
        const double period = 1.0 / rate_;
        // Sample `index` is complete once index + 1 periods have passed, which agrees with the
        // rounding down in refill.
        if (!source_ || !source_(start_ + (index + 1) * period, period, count, cache_.data())) {
            for (int i = 0; i < count; ++i)
                cache_[static_cast<size_t>(i) * 3 + 2] = sim_accel_gravity_counts(type_);
        }
    }
    return &cache_[static_cast<size_t>(index - cache_first_) * 3];
}

void SimAccelChip::pop(double now)
{
    refill(now);
    // With an empty FIFO output_ keeps the last sample, which is still counted and summed as
    // delivered.
    if (!fifo_.empty()) {
        const int16_t* value = value_of(fifo_.front());
        fifo_.pop_front();
        std::copy(value, value + 3, output_.begin());
    }
    // What the data registers hold now is what this read delivers.
    ++delivered_;
    for (int axis = 0; axis < 3; ++axis)
        sums_[static_cast<size_t>(axis)] += output_[static_cast<size_t>(axis)];
}

uint8_t SimAccelChip::read_register(int address, double now)
{
    address &= 0xFF;
    const int data_first = type_ == ADXL345 ? 0x32 : 0x28;
    // Only the first data address pops; the other five bytes come from the held output_, so all
    // six belong to one sample.
    if (address == data_first)
        pop(now);
    if (address >= data_first && address < data_first + 6) {
        const int16_t count = output_[static_cast<size_t>((address - data_first) / 2)];
        const uint16_t bits = static_cast<uint16_t>(count);
        // Low byte first: a count of -2 (0xFFFE) reads as 0xFE, then 0xFF.
        return static_cast<uint8_t>((address - data_first) % 2 == 0 ? bits & 0xFF : bits >> 8);
    }
    if (type_ == ADXL345) {
        if (address == 0x00)
            return faults_.wrong_id ? 0x00 : 0xE5;
        if (address == 0x39) {
            refill(now);
            return entries() & 0x3F;
        }
        if (address == 0x30)
            return overflowed_ ? 0x01 : 0x00;
    } else {
        if (address == 0x0F)
            return faults_.wrong_id ? 0x00 : 0x44;
        if (address == 0x2F) {
            refill(now);
            // A full FIFO that has overflowed reads 0x20 | 0x80 = 0xA0.
            return static_cast<uint8_t>((entries() & 0x3F) | (overflowed_ ? 0x80 : 0));
        }
    }
    return registers_[static_cast<size_t>(address)];
}
