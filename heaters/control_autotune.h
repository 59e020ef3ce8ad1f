// The relay of PID calibration, swapped into a heater for the duration of
// one calibration: full power until the reading reaches the calibration
// temperature, off until it falls HYSTERESIS below it, recording the lowest
// point of each heating phase and the highest of each cooling phase. From
// the swings it derives the ultimate gain and period, and from those the PID
// gains. Runs under the heater's lock like every control law.
#pragma once

#include "heaters/control.h"

#include <cstddef>
#include <vector>

class Heater;

class ControlAutoTune : public Control {
public:
    static constexpr double HYSTERESIS = 5.0;  // °C below the calibration temperature
    static constexpr std::size_t PEAKS_NEEDED = 12;
    static constexpr double PEAK_RESET = 9999999.0;

    struct Peak {
        double temperature;
        double time;
    };
    struct Gains {
        double kp, ki, kd;
    };

    ControlAutoTune(Heater& heater, double calibrate_temp);

    void on_reading(double read_time, double temperature, double target) override;
    // Busy while heating or until PEAKS_NEEDED peaks are recorded.
    bool check_busy(double eventtime, double smoothed_temperature, double target) const override;
    void load_config() override {}
    void set_pid(double, double, double) override {}

    // The gains from the swing ending at peak position (at least 2).
    Gains compute_gains(std::size_t position) const { return gains_at(peaks_, position, max_power_); }
    // The gains of the swing with the median period among positions 4 on.
    Gains final_gains() const { return gains_at(peaks_, final_position(peaks_), max_power_); }

    static Gains gains_at(const std::vector<Peak>& peaks, std::size_t position, double max_power);
    // The position whose period (time from two peaks before) is the median
    // of positions 4 to the last: the upper middle one for an even count
    // (needs at least five peaks).
    static std::size_t final_position(const std::vector<Peak>& peaks);

    const std::vector<Peak>& peaks() const { return peaks_; }
    bool heating() const { return heating_; }

private:
    void record_peak();

    Heater& heater_;
    double max_power_;
    double calibrate_temp_;
    bool heating_ = false;
    double peak_temp_ = 0.0;
    double peak_time_ = 0.0;
    std::vector<Peak> peaks_;
};
