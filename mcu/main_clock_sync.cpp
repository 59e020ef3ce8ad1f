// (Not named *_main.cpp: the build takes such files for program entry points.)
#include "mcu/main_clock_sync.h"

#include "mcu/clock_ticks.h"
#include "mcu/serial_link.h"

#include <algorithm>

ClockSyncMain::~ClockSyncMain()
{
    // Inside a destructor the call resolves to this class's version, so followers still listed are
    // stopped too and must still exist.
    stop_query_threads();
}

void ClockSyncMain::open(SerialLink& link)
{
    open_base(link);
    set_stop(false);
}

void ClockSyncMain::reset_frequency()
{
    // Comes before the estimate, which is rebuilt from the nominal frequency; without a transport
    // the previous frequency stays.
    if (link_ != nullptr && link_->transport() != nullptr)
        set_nominal_frequency(link_->transport()->clock_freq);
    std::lock_guard<std::mutex> lock(state_lock_);
    estimate_ = ClockEstimate{0.0, 0, nominal_freq_};
}

uint64_t ClockSyncMain::clock_at_print_time(double print_time) const
{
    return ticks_toward_zero(print_time * nominal_frequency());
}

double ClockSyncMain::print_time_at_clock(uint64_t clock) const
{
    return static_cast<double>(clock) / nominal_frequency();
}

std::pair<double, double> ClockSyncMain::recalibrate(double /*print_time*/, double /*host_time*/)
{
    // Print time is defined by this clock, so there is no drift to correct: the offset is zero and
    // the frequency constant.
    return {0.0, nominal_frequency()};
}

void ClockSyncMain::stop_query_threads()
{
    ClockSync::stop_query_threads();
    std::vector<ClockSync*> followers;
    {
        // The list is copied so that the lock is not held while followers stop, which would block
        // add_follower and remove_follower meanwhile.
        std::lock_guard<std::mutex> lock(followers_lock_);
        followers = followers_;
    }
    for (ClockSync* follower : followers)
        follower->stop_query_threads();
}

void ClockSyncMain::add_follower(ClockSync* follower)
{
    std::lock_guard<std::mutex> lock(followers_lock_);
    followers_.push_back(follower);
}

void ClockSyncMain::remove_follower(ClockSync* follower)
{
    std::lock_guard<std::mutex> lock(followers_lock_);
    // Drops each entry equal to the pointer; an unknown follower changes nothing.
    followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
}
