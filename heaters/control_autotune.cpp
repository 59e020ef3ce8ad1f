/*
 * Runs a relay calibration one reading at a time and turns the recorded swings into PID gains.
 * Each switch of on_reading flips heating_, stores the extreme of the finished phase and gives the
 * heater the opposite switching temperature as its target. Once check_busy reports false,
 * final_position picks a representative swing and gains_at computes its gains.
 */
#include "heaters/control_autotune.h"

#include "heaters/heater.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double PI = 3.141592653589793;
// The gains are stored in the unit the PID control divides by 255.
constexpr double GAIN_SCALE = 255.0;
// A period reaches back two peaks, so starting at 4 leaves out peaks 0 and 1, which come from the
// start and the first warm-up.
constexpr std::size_t FIRST_FINAL_POSITION = 4;

}  // namespace

ControlAutoTune::ControlAutoTune(Heater& heater, double calibrate_temp)
    : heater_(heater), max_power_(heater.max_power()), calibrate_temp_(calibrate_temp)
{
}

void ControlAutoTune::on_reading(double read_time, double temperature, double target)
{
    // With a calibration temperature of 200, heating ends at 200 and the target drops to 195; a
    // reading of 195 or less starts heating again.
    if (heating_ && temperature >= target) {
        heating_ = false;
        record_peak();
        heater_.set_temp(calibrate_temp_ - HYSTERESIS);
    } else if (!heating_ && temperature <= target) {
        heating_ = true;
        record_peak();
        heater_.set_temp(calibrate_temp_);
    }
    // Tests the state after a possible switch, so the switching reading already drives the new
    // output and is the first candidate for the new phase's peak.
    if (heating_) {
        heater_.set_pwm(read_time, max_power_);
        if (temperature < peak_temp_) {
            peak_temp_ = temperature;
            peak_time_ = read_time;
        }
    } else {
        heater_.set_pwm(read_time, 0.0);
        if (temperature > peak_temp_) {
            peak_temp_ = temperature;
            peak_time_ = read_time;
        }
    }
}

bool ControlAutoTune::check_busy(double, double, double) const
{
    // heating_ starts false and flips with each recorded peak, so the twelfth peak falls at the
    // start of a cooling phase, with the output off.
    return heating_ || peaks_.size() < PEAKS_NEEDED;
}

void ControlAutoTune::record_peak()
{
    peaks_.push_back({peak_temp_, peak_time_});
    // The caller has already flipped heating_, so this prepares the new phase: a huge value when
    // looking for a minimum, a hugely negative one for a maximum.
    peak_temp_ = heating_ ? PEAK_RESET : -PEAK_RESET;
}

ControlAutoTune::Gains ControlAutoTune::gains_at(const std::vector<Peak>& peaks, std::size_t position,
                                                 double max_power)
{
    // Neighbouring peaks are a low and a high, so half their distance is the amplitude. Peaks 10
    // degrees and periods 40 s apart at full power 1.0 give an ultimate gain of about 0.255, then
    // kp 39.0, ki 1.95 and kd 195.
    double amplitude = 0.5 * std::fabs(peaks[position].temperature - peaks[position - 1].temperature);
    double ultimate_gain = 4.0 * max_power / (PI * amplitude);
    double ultimate_period = peaks[position].time - peaks[position - 2].time;
    double kp = ultimate_gain * 0.6 * GAIN_SCALE;
    return {kp, kp / (0.5 * ultimate_period), 0.125 * ultimate_period * kp};
}

std::size_t ControlAutoTune::final_position(const std::vector<Peak>& peaks)
{
    std::vector<std::pair<double, std::size_t>> periods;
    for (std::size_t p = FIRST_FINAL_POSITION; p < peaks.size(); ++p)
        periods.emplace_back(peaks[p].time - peaks[p - 2].time, p);
    std::sort(periods.begin(), periods.end(),
              [](const std::pair<double, std::size_t>& a, const std::pair<double, std::size_t>& b) {
                  return a.first < b.first;
              });
    // Twelve peaks give eight periods, for positions 4 to 11, and index 4 of the sorted list is
    // the upper middle one.
    return periods.empty() ? peaks.size() - 1 : periods[periods.size() / 2].second;
}
