// The tool head's G-code commands that change its limits or wait for
// motion, and its status record.
#include "motion/toolhead.h"

#include "host/config_file.h"
#include "host/console_reply.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "motion/extruder_axis.h"
#include "motion/kinematics.h"
#include "platform/log.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <stdexcept>

namespace {

// The format is fixed point with six decimals whatever the size of the value, so 0.25 becomes
// "0.250000". The text is cut at 63 characters rather than written past the buffer.
std::string number_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

} // namespace

// Binds each command name to a member function through one generic lambda. Without a dispatcher
// nothing is registered and the tool head still works through its C++ interface. The lambda keeps
// a raw pointer to this object, so the tool head has to outlive the registered handlers.
void ToolHead::register_commands()
{
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    using Handler = void (ToolHead::*)(GCodeCommand&);
    static const std::pair<const char*, Handler> commands[] = {
        {"M400", &ToolHead::cmd_M400},
        {"SET_VELOCITY_LIMIT", &ToolHead::cmd_SET_VELOCITY_LIMIT},
        {"M204", &ToolHead::cmd_M204},
        {"M222", &ToolHead::cmd_M222},
        {"M223", &ToolHead::cmd_M223},
        {"M211", &ToolHead::cmd_M211},
    };
    for (const auto& command : commands) {
        // Copied out of the table so that the lambda captures the member pointer by value and not
        // a loop reference.
        Handler handler = command.second;
        gcode->register_command(command.first, [this, handler](GCodeCommand& cmd) { (this->*handler)(cmd); });
    }
}

// A printer without a dispatcher counts as not running a file, so the guarded commands stay
// available there.
bool ToolHead::running_file_command() const
{
    return printer_.gcode() != nullptr && printer_.gcode()->running_file_command();
}

void ToolHead::cmd_M400(GCodeCommand& /*command*/)
{
    wait_until_idle();
}

void ToolHead::cmd_SET_VELOCITY_LIMIT(GCodeCommand& command)
{
    // The smallest positive double marks a parameter not given; a value
    // outside its limit is reported by the getter and counts as not given.
    double velocity = command.get_float("VELOCITY", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    double accel = command.get_float("ACCEL", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    // Zero is a valid corner speed, so the lower bound is 0 here while DBL_MIN still means not
    // given. The other three parameters need a value above zero.
    double corner = command.get_float("SQUARE_CORNER_VELOCITY", DBL_MIN, 0.0);
    double accel_to_decel = command.get_float("ACCEL_TO_DECEL", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    if (velocity != DBL_MIN)
        max_velocity_ = velocity;
    // ACCEL moves both the acceleration in use and the ceiling that M204 is held to. M204 changes
    // only the first, so a low M204 value can be raised again later, up to this ceiling.
    if (accel != DBL_MIN) {
        max_accel_ = accel;
        max_accel_limit_.store(accel);
    }
    if (corner != DBL_MIN)
        square_corner_velocity_ = corner;
    if (accel_to_decel != DBL_MIN)
        max_accel_to_decel_ = accel_to_decel;
    // Runs once after all four fields are settled, so the derived values come from one consistent
    // set. check_and_queue reads the limits when it builds a move, so new values count for moves
    // queued afterwards.
    derive_limits();
}

// S wins when it is given; otherwise the smaller of P and T is used. DBL_MAX marks a missing value
// here, which lets std::min drop it: P500 without T gives min(500, DBL_MAX) = 500. With none of
// the three, the limits stay as they were.
void ToolHead::cmd_M204(GCodeCommand& command)
{
    const double limit = max_accel_limit_.load();
    auto read = [&](const char* name) { return command.get_float(name, DBL_MAX, 0.0, limit, 0.0); };
    double accel = read("S");
    if (accel == DBL_MAX) {
        double p = read("P");
        double t = read("T");
        if (p == DBL_MAX && t == DBL_MAX) {
            if (printer_.gcode() != nullptr)
                printer_.gcode()->reply_info("Invalid M204 command" + command.command_line());
            return;
        }
        accel = std::min(p, t);
    }
    max_accel_ = std::min(accel, limit);
    derive_limits();
}

// S overrides the configured option. With 300 configured, no S gives 300 and S150 gives 150. If
// both are missing the result is DBL_MIN, which is above zero and therefore needs its own test.
// The comparison is written as a negation so that a NaN is refused too.
double ToolHead::configured_speed(const char* option, GCodeCommand& command) const
{
    // Read at command time, so that the command without S restores the
    // configured value.
    double configured = printer_.configfile()->read_float("printer", option, DBL_MIN);
    double value = command.get_float("S", configured);
    // A speed of 0 or less (or a missing option) would leave no move a
    // duration: refuse it instead of stalling every later move.
    if (!(value > 0.0) || value == DBL_MIN)
        throw std::invalid_argument(command.command_name() + ": " + option + " must be above 0");
    return value;
}

void ToolHead::cmd_M222(GCodeCommand& command)
{
    if (running_file_command())
        return;
    max_velocity_ = configured_speed("max_velocity", command);
}

// The speed is resolved before the kinematics is checked, so a bad value is reported as such even
// when no kinematics exists. Nothing is changed on either error.
void ToolHead::cmd_M223(GCodeCommand& command)
{
    if (running_file_command())
        return;
    double value = configured_speed("max_z_velocity", command);
    if (kinematics_ == nullptr)
        throw std::runtime_error("M223: no kinematics");
    kinematics_->max_z_velocity = value;
}

void ToolHead::cmd_M211(GCodeCommand& command)
{
    if (running_file_command())
        return;
    // The default of -1 stands for no S and leads to the report below. S0 and S1 switch the
    // limits, and other values are logged and change nothing.
    int state = command.get_int("S", -1);
    if (state == 0 || state == 1) {
        if (kinematics_ == nullptr)
            throw std::runtime_error("M211: no kinematics");
        kinematics_->soft_endstops_enabled = state == 1;
        return;
    }
    if (state != -1) {
        LOG_ERROR("toolhead", "soft endstop limits config error\n");
        return;
    }
    // Without a kinematics the answer is On.
    bool enabled = kinematics_ == nullptr || kinematics_->soft_endstops_enabled;
    std::string text = std::string("Soft endstops: ") + (enabled ? "On" : "Off");
    for (int i = 0; i < 3; ++i)
        console_reply_info(text);
}

// The record starts as the kinematics' own status, and the tool head's entries are written over
// it, so on an equal key the tool head's value wins.
std::map<std::string, std::string> ToolHead::get_status(double eventtime)
{
    std::map<std::string, std::string> status;
    if (kinematics_ != nullptr)
        status = kinematics_->get_status(eventtime);
    status["print_time"] = number_text(print_time_);
    status["stalls"] = number_text(stalls_);
    status["estimated_print_time"] = number_text(estimated_print_time(eventtime));
    status["extruder"] = extruder_ != nullptr ? extruder_->get_name() : std::string();
    std::string position;
    // Joins the coordinates in index order, with the comma before each one but the first, so the
    // text has no trailing comma.
    for (size_t i = 0; i < position_.size(); ++i)
        position += (i > 0 ? "," : "") + number_text(position_[i]);
    status["position"] = position;
    status["max_velocity"] = number_text(max_velocity_);
    status["max_accel"] = number_text(max_accel_);
    status["max_accel_to_decel"] = number_text(max_accel_to_decel_);
    status["square_corner_velocity"] = number_text(square_corner_velocity_);
    return status;
}
