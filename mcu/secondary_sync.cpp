/*
 * Maps a further MCU's clock onto the main MCU's print time with one line, an offset and a
 * frequency. open seeds that line from a single host time at which both clocks are estimated, and
 * recalibrate then replaces it with a line through the two ends of a window. Both conversions read
 * offset and frequency as one locked copy, so a recalibration on another thread cannot mix an old
 * value with a new one.
 */
#include "mcu/secondary_sync.h"

#include "mcu/main_clock_sync.h"
#include "mcu/clock_ticks.h"
#include "platform/clock.h"
#include "mcu/serial_link.h"

#include <algorithm>

namespace {

// The calibration window reaches at least this far past its start (seconds of print time).
constexpr double MIN_WINDOW = 4.0;
// ... and this many times the distance the print time runs ahead of the main MCU's estimate.
constexpr double LEAD_FACTOR = 2.5;

}  // namespace

// main is kept by reference and used again in the destructor, so it must outlive this object.
SecondarySync::SecondarySync(ClockSyncMain& main) : main_(main)
{
    main_.add_follower(this);
}

SecondarySync::~SecondarySync()
{
    main_.remove_follower(this);
    stop_query_threads();
}

void SecondarySync::open(SerialLink& link)
{
    open_base(link);
    set_stop(false);
    double nominal = nominal_frequency();
    // With a zero offset, print_time_at_clock gives plain clock / nominal, so the difference taken
    // below is the whole offset: main at 100.0 s and own at 30.0 s give 70.0.
    set_adjustment(ClockAdjustment{0.0, nominal});
    double now = monotonic_seconds();
    double main_print_time = main_.print_time_at_clock(main_.clock_at_host_time(now));
    double own_print_time = print_time_at_clock(clock_at_host_time(now));
    set_adjustment(ClockAdjustment{main_print_time - own_print_time, nominal});
    recalibrate(0.0, now);
}

void SecondarySync::reset_frequency()
{
    if (link_ != nullptr && link_->transport() != nullptr)
        set_nominal_frequency(link_->transport()->clock_freq);
    std::lock_guard<std::mutex> lock(state_lock_);
    estimate_ = ClockEstimate{0.0, 0, nominal_freq_};
    adjustment_ = ClockAdjustment{0.0, nominal_freq_};
}

uint64_t SecondarySync::clock_at_print_time(double print_time) const
{
    ClockAdjustment adjust = adjustment();
    return ticks_toward_zero((print_time - adjust.offset) * adjust.freq);
}

double SecondarySync::print_time_at_clock(uint64_t clock) const
{
    ClockAdjustment adjust = adjustment();
    return static_cast<double>(clock) / adjust.freq + adjust.offset;
}

std::pair<double, double> SecondarySync::recalibrate(double print_time, double host_time)
{
    const ClockEstimate main_est = main_.estimate();
    const double main_nominal = main_.nominal_frequency();
    double last_end;
    {
        // Held only for the read, because clock_at_print_time below takes the same non-recursive
        // lock.
        std::lock_guard<std::mutex> lock(state_lock_);
        last_end = last_window_end_;
    }
    // Where the main MCU's clock stands now, in print time.
    double main_print_time =
        (static_cast<double>(main_est.clock) + (host_time - main_est.time) * main_est.freq) / main_nominal;
    double start = std::max(print_time, main_print_time);
    // With print_time 10 and the main MCU at 8, start is 10 and end is the larger of 14 and 10 +
    // 2.5 * 2 = 15. last_end keeps the end from moving back.
    double end = std::max({start + MIN_WINDOW, print_time + LEAD_FACTOR * (print_time - main_print_time), last_end});
    double end_host_time =
        (end * main_nominal - static_cast<double>(main_est.clock)) / main_est.freq + main_est.time;
    // The start uses the current mapping, so the new line joins the old one without a jump; the
    // end uses the host-time estimate, so any drift is worked off across the window.
    uint64_t start_clock = clock_at_print_time(start);
    uint64_t end_clock = clock_at_host_time(end_host_time);
    double freq = static_cast<double>(static_cast<int64_t>(end_clock - start_clock)) / (end - start);
    double offset = start - static_cast<double>(start_clock) / freq;
    std::lock_guard<std::mutex> lock(state_lock_);
    adjustment_ = ClockAdjustment{offset, freq};
    last_window_end_ = end;
    return {offset, freq};
}

ClockAdjustment SecondarySync::adjustment() const
{
    std::lock_guard<std::mutex> lock(state_lock_);
    return adjustment_;
}

void SecondarySync::set_adjustment(const ClockAdjustment& adjustment)
{
    std::lock_guard<std::mutex> lock(state_lock_);
    adjustment_ = adjustment;
}
