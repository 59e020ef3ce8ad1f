// Clock synchronisation of a further MCU: its clock is mapped onto the main
// MCU's print time by an offset and an adjusted frequency, recalibrated over
// a window that reaches at least 4 s ahead.
#pragma once

#include "mcu/clock_sync.h"

class ClockSyncMain;

// Print time = clock / freq + offset.
struct ClockAdjustment {
    double offset = 0.0;  // seconds
    double freq = 1.0;    // Hz
};

class SecondarySync : public ClockSync {
public:
    explicit SecondarySync(ClockSyncMain& main);
    ~SecondarySync() override;

    void open(SerialLink& link) override;
    void reset_frequency() override;
    std::string debug_text() const override { return std::string(); }
    std::string status_text() const override { return std::string(); }
    uint64_t clock_at_print_time(double print_time) const override;
    double print_time_at_clock(uint64_t clock) const override;
    std::pair<double, double> recalibrate(double print_time, double host_time) override;

    ClockAdjustment adjustment() const;
    // For tests: the adjustment as open leaves it.
    void set_adjustment(const ClockAdjustment& adjustment);

private:
    ClockSyncMain& main_;
    ClockAdjustment adjustment_;       // guarded by state_lock_
    double last_window_end_ = 0.0;     // print time; guarded by state_lock_
};
