// Clock synchronisation of the main MCU: print time is its clock over its
// nominal frequency. Stopping its clock queries stops those of every MCU.
#pragma once

#include "mcu/clock_sync.h"

#include <vector>

class ClockSyncMain : public ClockSync {
public:
    ClockSyncMain() = default;
    ~ClockSyncMain() override;

    void open(SerialLink& link) override;
    void reset_frequency() override;
    std::string debug_text() const override { return std::string(); }
    std::string status_text() const override { return std::string(); }
    uint64_t clock_at_print_time(double print_time) const override;
    double print_time_at_clock(uint64_t clock) const override;
    std::pair<double, double> recalibrate(double print_time, double host_time) override;
    void stop_query_threads() override;

    // The clock syncs of the further MCUs, whose queries end with the main MCU's.
    void add_follower(ClockSync* follower);
    void remove_follower(ClockSync* follower);

private:
    std::mutex followers_lock_;
    std::vector<ClockSync*> followers_;
};
