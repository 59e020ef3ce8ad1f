// A BLTouch servo probe as the probe's endstop: a pin deployed and stowed
// by servo pulses of set widths on a control pin, and a sensor output that
// ends the probing moves. Every pin command is laid on the print-time line
// of the MCU, in windows of whole 20 ms cycles, so that it takes effect in
// step with the queued motion. After stowing (and in touch mode before
// probing) the sensor is checked: the endstop watches for the awaited state
// while the host waits until a deadline, running the reactor's timers the
// whole time (heater checks and PWM refreshes go on; lines queued from the
// screen or the console wait until the probe's command has ended). A check
// that fails is retried; after three rounds it is reported and the
// operation goes on. Host thread only.
#pragma once

#include "probing/probe_endstop_wrapper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class ConfigFile;
class DSP_limit;
class GCodeCommand;
class Printer;
class ToolHeadInterface;

// What the probe drives of the MCU: the control pin's duties and the sensor
// endstop, on the MCU's print-time line.
class BLTouchHardware {
public:
    virtual ~BLTouchHardware() = default;
    virtual void queue_duty(double print_time, double duty) = 0;
    virtual uint64_t clock_at_print_time(double print_time) = 0;
    virtual double print_time_at_clock(uint64_t clock) = 0;
    virtual uint64_t duration_to_ticks(double seconds) = 0;
    // The control pin's MCU's present print time.
    virtual double print_time_now() = 0;
    virtual void start_homing(int sample_count, int triggered, double print_time, double sample_time,
                              double rest_time) = 0;
    virtual bool finish_homing(double end_time) = 0;
    virtual void attach_z_steppers() = 0;
};

// The host's wait of a sensor check: the clock it reads and one pass of the
// host (the reactor's due timers, then a short sleep). A test gives both.
struct BLTouchWait {
    std::function<double()> now;
    std::function<void()> pass;
};

class BLTouchEndstopWrapper final : public ProbeEndstopWrapperBase {
public:
    static constexpr double SIGNAL_PERIOD = 0.020;
    static constexpr double MIN_CMD_TIME = 5 * SIGNAL_PERIOD;
    static constexpr double TEST_TIME = 5 * 60.0;
    static constexpr double ENDSTOP_REST_TIME = 0.001;
    static constexpr double ENDSTOP_SAMPLE_TIME = 0.000015;
    static constexpr int ENDSTOP_SAMPLE_COUNT = 4;
    static constexpr double CHECK_WAIT = 2.0;  // wall-clock seconds a sensor check waits
    static constexpr double START_DELAY = 0.2;
    static constexpr double PASS_SLEEP = 0.001;

    // The pulse width of each pin command, in seconds.
    static const std::map<std::string, double>& commands();
    // The window a command of that duration keeps the pin pulsing: whole
    // 20 ms cycles, at least 0.1 s.
    static double command_window(double duration);

    // The options, with the hardware, tool head and wait given (tests).
    BLTouchEndstopWrapper(Printer& printer, const ConfigFile& config, const std::string& section,
                          BLTouchHardware& hardware, ToolHeadInterface& toolhead, BLTouchWait wait);
    // The options, the pins on their MCU, the events and the commands.
    BLTouchEndstopWrapper(Printer& printer, const std::string& section);
    ~BLTouchEndstopWrapper();
    BLTouchEndstopWrapper(const BLTouchEndstopWrapper&) = delete;
    BLTouchEndstopWrapper& operator=(const BLTouchEndstopWrapper&) = delete;

    void attach_z_steppers() override;
    void raise_probe() override;
    void lower_probe() override;
    void begin_series() override;
    void end_series() override;
    void before_probe(HomingMove* move) override;
    void after_probe(HomingMove* move) override;
    double trigger_z() override { return static_cast<double>(z_offset); }

    void on_open();
    void queue_command(const std::string& name, double duration = MIN_CMD_TIME);
    void align_to_toolhead();
    void align_to_mcu_clock();
    bool await_endstop_state(bool triggered);
    void check_raised();
    void check_touch_mode();
    void apply_output_mode(const std::string& mode);
    void store_output_mode(const std::string& mode);
    void cmd_BLTOUCH_DEBUG(GCodeCommand& command);
    void cmd_BLTOUCH_STORE(GCodeCommand& command);

    DSP_limit* endstop() const { return endstop_; }
    double next_command_time() const { return next_cmd_time_; }
    double action_end_time() const { return action_end_time_; }
    double next_test_time() const { return next_test_time_; }
    double pin_move_time() const { return pin_move_time_; }

    float z_offset = 0.0f;
    bool stow_on_each_sample = true;

private:
    void read_options(const ConfigFile& config, const std::string& section);
    void register_commands(const std::string& section);
    void reply(const std::string& text);

    Printer& printer_;
    std::unique_ptr<BLTouchHardware> own_hardware_;
    BLTouchHardware* hardware_ = nullptr;
    ToolHeadInterface* toolhead_ = nullptr;
    BLTouchWait wait_;
    DSP_limit* endstop_ = nullptr;
    bool probe_touch_mode_ = false;
    std::string output_mode_;
    bool pin_up_not_triggered_ = true;
    bool pin_up_touch_triggered_ = true;
    double pin_move_time_ = 0.68;
    double next_cmd_time_ = 0.0;
    double action_end_time_ = 0.0;
    double next_test_time_ = 0.0;
};
