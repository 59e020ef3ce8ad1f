/*
 * Turns named pin commands into timed duty changes and checks the sensor's answer. One time,
 * next_cmd_time_, ties it together: queue_command lays a pulse window there and moves it on, and
 * the two align functions bring it into step with the queued motion or the MCU's present time. A
 * sensor check starts at action_end_time_, which the last queued command set, so the command has
 * to be queued before its check. Probing runs through before_probe and after_probe, and
 * series_state decides whether a sample deploys and stows the pin itself or leaves it out for the
 * next one.
 */
#include "dormant/bltouch.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/pin_registry.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "probing/homing_move.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

// The probe's pins on their MCUs.
class McuBLTouchHardware : public BLTouchHardware {
public:
    McuBLTouchHardware(Printer& printer, const ConfigFile& config, const std::string& section) : printer_(printer)
    {
        PrinterPins& pins = *find_pins(printer);
        control_.reset(static_cast<DSP_pwm*>(
            pins.create_pin("pwm", config.read_string(section, "control_pin", ""), section, "control_pin")));
        // The pin pulses only inside command windows; nothing refreshes it.
        control_->set_max_hold(0.0);
        // The period has to be the one queue_command divides the pulse widths by; with another
        // period the same duty would give a different pulse.
        control_->set_cycle(BLTouchEndstopWrapper::SIGNAL_PERIOD, false);
        const PinParams& sensor =
            pins.resolve(config.read_string(section, "sensor_pin", ""), true, true, "", section, "sensor_pin");
        sensor_mcu_ = dynamic_cast<MCU*>(sensor.chip);
        // The clock conversions and the endstop both come from the sensor's chip, so a pin of any
        // other kind of chip is refused here, before the endstop is made.
        if (sensor_mcu_ == nullptr)
            throw std::runtime_error(section + ": sensor_pin must be a pin of an MCU");
        endstop_.reset(static_cast<DSP_limit*>(sensor_mcu_->make_pin_object("endstop", sensor)));
    }

    void queue_duty(double print_time, double duty) override { control_->queue_duty(print_time, duty, 0.0); }
    uint64_t clock_at_print_time(double print_time) override { return sensor_mcu_->clock_at_print_time(print_time); }
    double print_time_at_clock(uint64_t clock) override { return sensor_mcu_->print_time_at_clock(clock); }
    uint64_t duration_to_ticks(double seconds) override { return sensor_mcu_->duration_to_ticks(seconds); }
    double print_time_now() override { return control_->get_mcu().print_time_at_host_time(monotonic_seconds()); }
    void start_homing(int sample_count, int triggered, double print_time, double sample_time,
                      double rest_time) override
    {
        endstop_->start_homing(sample_count, triggered, print_time, sample_time, rest_time);
    }
    bool finish_homing(double end_time) override { return endstop_->finish_homing(end_time); }
    // Needs the tool head and its kinematics to exist, which is why the wrapper calls it from an
    // event and not while it is constructed. Without them it attaches nothing and raises no error.
    // Motors that do not move z are passed over.
    void attach_z_steppers() override
    {
        ToolHead* toolhead = find_toolhead(printer_);
        if (toolhead == nullptr || toolhead->kinematics() == nullptr)
            return;
        for (const auto& rail : toolhead->kinematics()->get_steppers())
            for (StepperMotor* stepper : rail) {
                auto* motor = dynamic_cast<DSP_motor*>(stepper);
                if (motor != nullptr && motor->moves_axis('z'))
                    endstop_->attach_stepper(motor);
            }
    }

    DSP_limit* endstop() const { return endstop_.get(); }

private:
    Printer& printer_;
    std::unique_ptr<DSP_pwm> control_;
    MCU* sensor_mcu_ = nullptr;
    std::unique_ptr<DSP_limit> endstop_;
};

// The host's own wait, as every other wait on the host thread: the
// reactor's due timers, then a short sleep. The command queues of the screen
// and the console are not woken: a line typed meanwhile (a G28, an M84, a
// jog) waits until the probe's command has ended instead of running inside it.
BLTouchWait host_wait(Printer& printer)
{
    return {monotonic_seconds, [&printer] {
                if (printer.reactor() != nullptr)
                    printer.reactor()->yield_until(monotonic_seconds());
                std::this_thread::sleep_for(std::chrono::duration<double>(BLTouchEndstopWrapper::PASS_SLEEP));
            }};
}

} // namespace

const std::map<std::string, double>& BLTouchEndstopWrapper::commands()
{
    static const std::map<std::string, double> table = {
        {"pin_down", 0.000650},           {"touch_mode", 0.001165},         {"pin_up", 0.001475},
        {"self_test", 0.001780},          {"reset", 0.002190},              {"set_5V_output_mode", 0.001988},
        {"set_OD_output_mode", 0.002091}, {"output_mode_store", 0.001884},
    };
    return table;
}

// Holds back 0.1 s of the duration for the quiet time after the pulse and cuts the rest to whole
// cycles: 0.55 s leaves 0.45 s, 22.5 cycles, so the pin pulses for 22 cycles or 0.44 s. Short
// durations fall to the 0.1 s floor, so the window can be longer than the duration asked for.
double BLTouchEndstopWrapper::command_window(double duration)
{
    double pulse = std::trunc((duration - MIN_CMD_TIME) / SIGNAL_PERIOD) * SIGNAL_PERIOD;
    return pulse > MIN_CMD_TIME ? pulse : MIN_CMD_TIME;
}

// The hardware and the tool head are borrowed and must outlive the wrapper. No events are
// registered, so the caller runs on_open and attach_z_steppers itself.
BLTouchEndstopWrapper::BLTouchEndstopWrapper(Printer& printer, const ConfigFile& config, const std::string& section,
                                             BLTouchHardware& hardware, ToolHeadInterface& toolhead, BLTouchWait wait)
    : printer_(printer), hardware_(&hardware), toolhead_(&toolhead), wait_(std::move(wait))
{
    series_state = "OFF";
    read_options(config, section);
}

// The tool head pointer stays null here, and each use asks the printer for its tool head instead.
// The handlers capture this object, so it has to live as long as they can be called.
BLTouchEndstopWrapper::BLTouchEndstopWrapper(Printer& printer, const std::string& section)
    : printer_(printer), wait_(host_wait(printer))
{
    series_state = "OFF";
    const ConfigFile& config = *printer.configfile();
    read_options(config, section);
    auto hardware = std::make_unique<McuBLTouchHardware>(printer, config, section);
    // Taken while the concrete type is still at hand: the owning pointer below knows the base
    // class only. The endstop lives as long as own_hardware_.
    endstop_ = hardware->endstop();
    own_hardware_ = std::move(hardware);
    hardware_ = own_hardware_.get();
    const std::string number = std::to_string(MODULE_BLTOUCH);
    // Its pin commands need configured MCUs: the MCUs configure at "open",
    // under keys that sort after this module's, so the probe opens at "start".
    printer.on_event("start:" + number + section, [this] { on_open(); });
    printer.on_event("found:" + number + section, [this] { attach_z_steppers(); });
    register_commands(section);
}

BLTouchEndstopWrapper::~BLTouchEndstopWrapper() = default;

void BLTouchEndstopWrapper::read_options(const ConfigFile& config, const std::string& section)
{
    z_offset = static_cast<float>(config.read_float(section, "z_offset", DBL_MIN, 0.0));
    stow_on_each_sample = config.read_bool(section, "stow_on_each_sample", true);
    probe_touch_mode_ = config.read_bool(section, "probe_with_touch_mode", false);
    output_mode_ = config.read_string(section, "set_output_mode", "");
    pin_up_not_triggered_ = config.read_bool(section, "pin_up_reports_not_triggered", true);
    pin_up_touch_triggered_ = config.read_bool(section, "pin_up_touch_mode_reports_triggered", true);
    pin_move_time_ = config.read_float(section, "pin_move_time", 0.68, DBL_MIN, DBL_MAX, 0.0);
}

void BLTouchEndstopWrapper::register_commands(const std::string&)
{
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    gcode->register_command("BLTOUCH_DEBUG", [this](GCodeCommand& command) { cmd_BLTOUCH_DEBUG(command); });
    gcode->register_command("BLTOUCH_STORE", [this](GCodeCommand& command) { cmd_BLTOUCH_STORE(command); });
}

void BLTouchEndstopWrapper::reply(const std::string& text)
{
    if (printer_.gcode() != nullptr)
        printer_.gcode()->reply_info(text);
}

void BLTouchEndstopWrapper::attach_z_steppers()
{
    hardware_->attach_z_steppers();
}

// The time starts at least 0.1 s after the MCU's present and gets 0.2 s more, so the first pulse
// lies about 0.3 s ahead. The output mode goes out before the pin is raised, so that the check
// reads the sensor in the chosen mode.
void BLTouchEndstopWrapper::on_open()
{
    align_to_mcu_clock();
    next_cmd_time_ += START_DELAY;
    apply_output_mode(output_mode_);
    raise_probe();
    check_raised();
}

// Lays one pulse window at next_cmd_time_ and moves that time past it. With the default duration
// of 0.1 s the pin pulses from t to t + 0.1 and the next command may start at t + 0.2; with 1.0 s
// the pulse ends at t + 0.9 and the next starts at t + 1.0. An unknown name queues nothing and
// leaves the times alone.
void BLTouchEndstopWrapper::queue_command(const std::string& name, double duration)
{
    auto command = commands().find(name);
    if (command == commands().end())
        return;
    double start = next_cmd_time_;
    uint64_t clock = hardware_->clock_at_print_time(start);
    double window = command_window(duration);
    // Adding whole clock ticks and converting back puts the end on a tick of the MCU's clock.
    double end = hardware_->print_time_at_clock(clock + hardware_->duration_to_ticks(window));
    // The duty is the pulse width over the cycle: pin_down is 0.00065 / 0.02 = 0.0325.
    hardware_->queue_duty(start, command->second / SIGNAL_PERIOD);
    hardware_->queue_duty(end, 0.0);
    action_end_time_ = start + duration;
    // At least 0.1 s without pulses separates two commands, even when the duration is shorter than
    // the window.
    next_cmd_time_ = std::max(action_end_time_, end + MIN_CMD_TIME);
}

// Brings motion and pin commands to the same time, whichever is behind. With the next command at
// 12.0 and motion queued to 11.5, the head dwells 0.5 s; with motion queued to 12.4, the next
// command moves to 12.4. Called before a command it keeps the pulse behind the moves, and called
// after one it holds the moves back until the pin is done.
void BLTouchEndstopWrapper::align_to_toolhead()
{
    ToolHeadInterface* head = toolhead_ != nullptr ? toolhead_ : printer_.toolhead();
    if (head == nullptr)
        return;
    double end = head->queued_end_time();
    if (end < next_cmd_time_)
        head->dwell(next_cmd_time_ - end);
    else
        next_cmd_time_ = end;
}

// Keeps the next command at least 0.1 s ahead of the MCU's clock, since after an idle spell the
// stored time lies in the past. It never moves the time back, so commands already queued are not
// overlapped.
void BLTouchEndstopWrapper::align_to_mcu_clock()
{
    double est = hardware_->print_time_now();
    std::printf("est_time = %f\nm_next_cmd_time = %f\n", est, next_cmd_time_);
    std::fflush(stdout);
    next_cmd_time_ = std::max(next_cmd_time_, est + MIN_CMD_TIME);
}

// Watches from the end of the last command's action, when the pin has had its time to move. The
// host waits the full two seconds even if the state shows at once, so each check costs that long;
// only a shutdown cuts it short. The result comes from finish_homing.
bool BLTouchEndstopWrapper::await_endstop_state(bool triggered)
{
    hardware_->start_homing(ENDSTOP_SAMPLE_COUNT, triggered ? 1 : 0, action_end_time_, ENDSTOP_SAMPLE_TIME,
                            ENDSTOP_REST_TIME);
    // The host keeps running its timers until the deadline: a blocked host
    // would let the heater checks and the PWM refreshes lapse (and the MCU
    // shut down for a stale heater).
    double deadline = wait_.now() + CHECK_WAIT;
    while (wait_.now() < deadline && !printer_.shutdown_pending_or_entered())
        wait_.pass();
    return hardware_->finish_homing(action_end_time_ + MIN_CMD_TIME);
}

// When the sensor is configured as unable to report a stowed pin, check_raised does nothing, so a
// reset goes out ahead of pin_up instead of a check after it.
void BLTouchEndstopWrapper::raise_probe()
{
    align_to_mcu_clock();
    if (!pin_up_not_triggered_)
        queue_command("reset");
    queue_command("pin_up", pin_move_time_);
}

void BLTouchEndstopWrapper::lower_probe()
{
    // The sensor test raises the pin itself, so it has to come before pin_down.
    check_touch_mode();
    align_to_toolhead();
    queue_command("pin_down", pin_move_time_);
    if (probe_touch_mode_)
        queue_command("touch_mode");
}

// Expects pin_up to be the last command queued. The third failure also sends reset and pin_up, but
// no further check follows them.
void BLTouchEndstopWrapper::check_raised()
{
    if (!pin_up_not_triggered_)
        return;
    for (int round = 0; round < 3; ++round) {
        if (await_endstop_state(false))
            return;
        if (round == 2) {
            std::printf("BLTouch failed to raise probe\n");
            std::fflush(stdout);
        }
        reply("Failed to verify BLTouch probe is raised; retrying.");
        align_to_mcu_clock();
        // The 0.001 s duration still pulses for the 0.1 s floor, and pin_up follows 0.2 s after
        // the start of the reset.
        queue_command("reset", 0.001);
        queue_command("pin_up", pin_move_time_);
    }
}

void BLTouchEndstopWrapper::check_touch_mode()
{
    if (!pin_up_touch_triggered_)
        return;
    ToolHeadInterface* head = toolhead_ != nullptr ? toolhead_ : printer_.toolhead();
    double t = head != nullptr ? head->queued_end_time() : 0.0;
    // Every probe within the interval pushes the next test out again: a test at 1000 s sets 1300,
    // and a probe at 1200 skips it and sets 1500. Only a pause of five minutes or more brings a
    // new test. The first call tests, as the stored time starts at zero.
    if (t < next_test_time_) {
        next_test_time_ = t + TEST_TIME;
        return;
    }
    // With the pin up and touch mode on, the sensor is expected to read triggered. Three failures
    // leave next_test_time_ unchanged, so the following probe tests again.
    for (int round = 0; round < 3; ++round) {
        align_to_toolhead();
        queue_command("pin_up", pin_move_time_);
        queue_command("touch_mode");
        bool success = await_endstop_state(true);
        align_to_toolhead();
        if (success) {
            next_test_time_ = t + TEST_TIME;
            return;
        }
        if (round == 2) {
            std::printf("BLTouch failed to verify sensor state\n");
            std::fflush(stdout);
        }
        reply("BLTouch failed to verify sensor state; retrying.");
        queue_command("reset", 1.0);
    }
}

// Moves the state from OFF to FIRST; the first before_probe then lowers the pin and sets ON, and
// later samples find it already down. With stowing on each sample the state stays OFF.
void BLTouchEndstopWrapper::begin_series()
{
    if (!stow_on_each_sample)
        series_state = "FIRST";
}

void BLTouchEndstopWrapper::end_series()
{
    if (stow_on_each_sample)
        return;
    align_to_toolhead();
    raise_probe();
    check_raised();
    align_to_toolhead();
    series_state = "OFF";
}

// The closing alignment makes the head dwell until the pin is down, so the probing move cannot
// start early.
void BLTouchEndstopWrapper::before_probe(HomingMove*)
{
    if (series_state == "OFF" || series_state == "FIRST") {
        lower_probe();
        if (series_state == "FIRST")
            series_state = "ON";
    }
    align_to_toolhead();
}

void BLTouchEndstopWrapper::after_probe(HomingMove* move)
{
    if (series_state == "OFF") {
        raise_probe();
        check_raised();
    }
    align_to_toolhead();
    // A stepper that did not move means the endstop had already ended the move at its start. This
    // is reported and the probing goes on.
    if (move != nullptr && !move->find_unmoved_stepper().empty()) {
        std::printf("BLTouch failed to deploy\n");
        std::fflush(stdout);
    }
}

void BLTouchEndstopWrapper::apply_output_mode(const std::string& mode)
{
    if (mode.empty())
        return;
    align_to_mcu_clock();
    if (mode == "5V")
        queue_command("set_5V_output_mode");
    else if (mode == "OD")
        queue_command("set_OD_output_mode");
}

// Takes every mode but "5V" as OD, so the caller filters the value first. At the default duration
// the five commands start 0.2 s apart and take one second in all.
void BLTouchEndstopWrapper::store_output_mode(const std::string& mode)
{
    align_to_toolhead();
    const std::string set = mode == "5V" ? "set_5V_output_mode" : "set_OD_output_mode";
    for (const char* name : {"pin_down", set.c_str(), "output_mode_store", set.c_str(), "pin_up"})
        queue_command(name);
}

void BLTouchEndstopWrapper::cmd_BLTOUCH_DEBUG(GCodeCommand& command)
{
    std::string name = command.get("COMMAND", "");
    if (name.empty() || commands().count(name) == 0)
        return;
    align_to_toolhead();
    queue_command(name, pin_move_time_);
    align_to_toolhead();
}

void BLTouchEndstopWrapper::cmd_BLTOUCH_STORE(GCodeCommand& command)
{
    std::string mode = command.get("MODE", "");
    if (mode != "5V" && mode != "OD")
        return;
    align_to_toolhead();
    store_output_mode(mode);
    align_to_toolhead();
}
