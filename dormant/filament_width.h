// An analog filament-width sensor ahead of the extruder. Each second the
// diameter last measured is remembered with the extruder position at which
// that piece of filament reaches the nozzle (at most one entry per 10 mm of
// travel); once the extruder gets there, the extrude factor is set with M221
// so that the volume matches the nominal diameter. A reading of 0.5 mm or
// less means no filament: the factor goes back to 100 % and the list is
// emptied.
//
// Threads: the timer and the commands on the host thread; the sensor's
// reports on the MCU link's dispatch thread, which only store the diameter.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class ConfigFile;
class DSP_adc;
class GCodeCommand;
class Printer;
struct ReactorTimer;

class FilamentWidthSensor {
public:
    static constexpr double SENSOR_RANGE = 5.0;  // mm for the whole input range
    static constexpr double NO_FILAMENT = 0.5;   // mm
    static constexpr double RECORD_SPACING = 10.0;
    static constexpr double REPORT_TIME = 0.5;

    FilamentWidthSensor(Printer& printer, const std::string& section);
    ~FilamentWidthSensor();
    FilamentWidthSensor(const FilamentWidthSensor&) = delete;
    FilamentWidthSensor& operator=(const FilamentWidthSensor&) = delete;

    // The sensor's report (value 0..1 of its range).
    void adc_callback(double read_time, double value);
    void handle_ready();
    // One pass of the timer; the next wake time.
    double extrude_factor_update_event(double eventtime);
    void update_filament_array(double extruder_position);

    void cmd_QUERY_FILAMENT_WIDTH(GCodeCommand& command);
    void cmd_RESET_FILAMENT_WIDTH_SENSOR(GCodeCommand& command);
    void cmd_DISABLE_FILAMENT_WIDTH_SENSOR(GCodeCommand& command);
    void cmd_ENABLE_FILAMENT_WIDTH_SENSOR(GCodeCommand& command);

    double last_diameter() const { return last_diameter_.load(); }
    const std::deque<std::pair<double, double>>& measurements() const { return measurements_; }
    bool active() const { return active_; }
    double nominal() const { return nominal_; }
    double measurement_delay() const { return delay_; }
    DSP_adc* input() const { return adc_.get(); }

private:
    void run(const std::string& line, bool inside_command = false);

    Printer& printer_;
    std::string pin_;
    double nominal_ = 0.0;
    double delay_ = 0.0;
    double max_difference_ = 0.0;
    double max_diameter_ = 0.0;
    double min_diameter_ = 0.0;
    bool active_ = true;
    std::deque<std::pair<double, double>> measurements_;  // (extruder position, diameter)
    std::atomic<double> last_diameter_{0.0};
    std::unique_ptr<DSP_adc> adc_;
    ReactorTimer* timer_ = nullptr;
};
