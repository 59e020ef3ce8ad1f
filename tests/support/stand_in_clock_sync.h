// An MCU clock that the test sets: the estimated print time stands where the
// test put it (or runs with the host clock from there), so that code which
// keeps pace with the MCU can be driven without a simulator. Print time is
// the clock over FREQ, as on the main MCU; queries never reach an MCU and go
// unanswered.
#pragma once

#include "mcu/clock_sync.h"
#include "platform/clock.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

class StandInClockSync : public ClockSync {
public:
    static constexpr double FREQ = 1e6;  // one tick a microsecond

    StandInClockSync()
    {
        set_nominal_frequency(FREQ);
        set_estimated_print_time(0.0);
    }

    void open(SerialLink& /*link*/) override {}
    void reset_frequency() override {}
    std::string debug_text() const override { return std::string(); }
    std::string status_text() const override { return std::string(); }
    uint64_t clock_at_print_time(double print_time) const override
    {
        return static_cast<uint64_t>(print_time * FREQ);
    }
    double print_time_at_clock(uint64_t clock) const override { return static_cast<double>(clock) / FREQ; }
    std::pair<double, double> recalibrate(double /*print_time*/, double /*host_time*/) override
    {
        return {0.0, FREQ};
    }

    // From now on the MCU's estimated print time is print_time, standing
    // still (rate 0) or advancing at rate seconds per second of host time.
    void set_estimated_print_time(double print_time, double rate = 0.0)
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        estimate_ = ClockEstimate{monotonic_seconds(), static_cast<uint64_t>(print_time * FREQ), rate * FREQ};
    }
    double estimated_print_time() const { return print_time_at_host_time(monotonic_seconds()); }
};
