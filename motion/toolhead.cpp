// The tool head's construction, options and derived limits, the shutdown
// handler, the periodic clock check and what it publishes to other threads.
#include "motion/toolhead.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/modules.h"
#include "platform/clock.h"
#include "mcu/mcu.h"
#include "motion/extruder_axis.h"
#include "motion/kinematics_choice.h"
#include "steps/trapq.h"

#include <cfloat>

namespace {

constexpr double SQRT2_MINUS_1 = 0.41421356237309515;

} // namespace

ToolHead::ToolHead(Printer& printer, const std::string& section)
    : printer_(printer), plan_queue_(*this)
{
    // Comes first because the release time below needs buffer_time_high_, and because a
    // ConfigError here must leave before any event handler or timer has captured this and before
    // the motion queue is allocated.
    read_options(section);
    register_commands();
    main_mcu_ = find_mcu(printer_);
    // The main MCU may be null; estimated_print_time then reports 0.
    if (main_mcu_ != nullptr)
        mcu_list_.push_back(main_mcu_);
    for (const auto& entry : find_secondary_mcus(printer_)) {
        // Leaving out the main MCU keeps it from being checked twice in each round of stats.
        if (entry.second != nullptr && entry.second != main_mcu_)
            mcu_list_.push_back(entry.second);
    }
    printer_.on_event(event_key("shutdown", MODULE_NUMBER), [this] { handle_shutdown(); });
    Reactor* reactor = printer_.reactor();
    // The flush timer starts parked at NEVER and runs only once it is given a wake time.
    buffer_timer_ = reactor->add_timer([this](double eventtime) { return flush_handler(eventtime); },
                                       "flush_handler", Reactor::NEVER);
    // The clock check runs about once a second, so that an MCU whose clock
    // stops answering shuts the printer down and the step compressors follow
    // the clock's drift.
    clock_check_timer_ = reactor->add_timer([this](double eventtime) { return clock_check_timer(eventtime); },
                                            "clock_check", monotonic_seconds() + CLOCK_CHECK_PERIOD);
    plan_queue_.set_release_time(buffer_time_high_);
    motion_queue_ = trapezoid_queue_alloc();
    // Options, timers and the motion queue are in place by now, but kinematics and extruder are
    // not set here: create_kinematics and select_extruder supply them.
    for (const char* module : {"gcode_move", "homing", "idle_timeout", "statistics", "manual_probe", "tuning_tower"})
        printer_.create_module(module);
}

ToolHead::~ToolHead()
{
    trapezoid_queue_free(motion_queue_);
}

void ToolHead::read_options(const std::string& section)
{
    const ConfigFile& config = *printer_.configfile();
    // Without a usable speed or acceleration no move can be planned: refuse
    // the configuration instead of starting a printer that cannot move.
    auto required_positive = [&](const char* option) {
        // DBL_MIN is passed as the default, so getting exactly that value back means the option is
        // missing. It is above 0, so the range check below could not tell.
        double value = config.read_float(section, option, DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
        if (value == DBL_MIN)
            throw ConfigError(section, option, config_error_text(section, option, "must be given"));
        if (!(value > 0.0))
            throw ConfigError(section, option, config_error_text(section, option, "must be above 0"));
        return value;
    };
    max_velocity_ = required_positive("max_velocity");
    max_accel_ = required_positive("max_accel");
    max_accel_limit_.store(max_accel_);
    // Half of max_accel by default, for example 1500 for 3000, so max_accel_ must be read before
    // it.
    max_accel_to_decel_ = config.read_float(section, "max_accel_to_decel", max_accel_ * 0.5, DBL_MIN, DBL_MAX, 0.0);
    square_corner_velocity_ = config.read_float(section, "square_corner_velocity", 5.0, 0.0);
    buffer_time_low_ = config.read_float(section, "buffer_time_low", 1.0, DBL_MIN, DBL_MAX, 0.0);
    // Uses buffer_time_low_ as a bound, so the low time has to be read first.
    buffer_time_high_ = config.read_float(section, "buffer_time_high", 2.0, DBL_MIN, DBL_MAX, buffer_time_low_);
    buffer_time_start_ = config.read_float(section, "buffer_time_start", 0.25, DBL_MIN, DBL_MAX, 0.0);
    move_flush_time_ = config.read_float(section, "move_flush_time", 0.05, DBL_MIN, DBL_MAX, 0.0);
    derive_limits();
}

void ToolHead::derive_limits()
{
    // The configured value stays untouched and only the result is capped. With 1500 configured, a
    // max_accel_ of 1000 gives 1000, and raising it to 3000 gives 1500 again. Call this after
    // changing any of the three inputs, or the planner keeps stale limits.
    accel_to_decel_ = std::min(max_accel_, max_accel_to_decel_);
    // The deviation at which a right-angled corner is taken at the square corner velocity: 5 mm/s
    // at 3000 mm/s2 gives 25 * 0.4142 / 3000, about 0.00345 mm.
    corner_deviation_ = square_corner_velocity_ * square_corner_velocity_ * SQRT2_MINUS_1 / max_accel_;
}

void ToolHead::create_kinematics(const std::string& section)
{
    kinematics_name_ = printer_.configfile()->read_string(section, "kinematics", "");
    kinematics_ = build_kinematics(printer_, *this, section, kinematics_name_);
}

void ToolHead::select_extruder(ExtruderAxis* extruder, double e_position)
{
    extruder_ = extruder;
    // Only the fourth coordinate changes. The copy goes back through the locking setter, so
    // position_snapshot never sees a half-written position.
    Coord position = position_;
    position[3] = e_position;
    set_commanded_position(position);
}

double ToolHead::extruder_corner_limit(const Move& previous, const Move& move) const
{
    // Without an extruder the move's own squared cruise speed is returned, so the extruder adds no
    // limit to the corner.
    if (extruder_ == nullptr)
        return move.max_cruise_speed_sq;
    return extruder_->junction_speed(previous, move);
}

void ToolHead::handle_shutdown()
{
    // Moves still waiting in the plan queue are dropped here, not flushed.
    may_wait_ = false;
    plan_queue_.clear();
}

// The work is the clock check of every MCU in the list; the returned text is always empty.
std::string ToolHead::stats(double eventtime)
{
    for (MCU* mcu : mcu_list_)
        mcu->check_clock_sync(print_time_, eventtime);
    return std::string();
}

double ToolHead::clock_check_timer(double eventtime)
{
    stats(eventtime);
    publish_status(eventtime);
    // The return value is the next wake time, counted from this call's event time.
    return eventtime + CLOCK_CHECK_PERIOD;
}

double ToolHead::estimated_print_time(double eventtime) const
{
    return main_mcu_ != nullptr ? main_mcu_->print_time_at_host_time(eventtime) : 0.0;
}

std::vector<double> ToolHead::check_busy(double eventtime) const
{
    // In order: print time, estimated print time, and 1.0 when the plan queue is empty or 0.0 when
    // it is not.
    return {print_time_, estimated_print_time(eventtime), plan_queue_.empty() ? 1.0 : 0.0};
}

std::vector<double> ToolHead::get_position() const
{
    // Takes no lock, so it is for the thread that sets the position; other threads use
    // position_snapshot.
    return std::vector<double>(position_.begin(), position_.end());
}

void ToolHead::set_commanded_position(const Coord& position)
{
    std::lock_guard<std::mutex> lock(position_lock_);
    position_ = position;
}

ToolHead::Coord ToolHead::position_snapshot() const
{
    std::lock_guard<std::mutex> lock(position_lock_);
    return position_;
}

void ToolHead::publish_status(double eventtime)
{
    // The status is built before the lock is taken, so readers wait only for the swap. The lock is
    // also released before the old map, now in the local variable, is freed.
    std::map<std::string, std::string> status = get_status(eventtime);
    std::lock_guard<std::mutex> lock(status_lock_);
    published_status_.swap(status);
}

std::map<std::string, std::string> ToolHead::published_status() const
{
    std::lock_guard<std::mutex> lock(status_lock_);
    // The copy is made while the lock is still held, so the caller gets a map that later
    // publishing can't change.
    return published_status_;
}

void ToolHead::request_stop()
{
    // Only raises two atomic flags and returns at once, without a lock and without touching the
    // queues.
    stop_requested.store(true);
    split_stop_requested.store(true);
}
