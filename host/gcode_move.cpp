/*
 * Turns G-code moves into targets for the tool head and keeps the state they are read against.
 * commanded_position_ is the target passed to the move hook, base_position_ the origin that
 * absolute values count from, and two factors scale speed and extrusion. cmd_G1 combines these and
 * hands the target to move_hook_, which other modules can replace. position_hook_ is the way back:
 * through it the commanded position is read again after events such as homing, manual moves and
 * command errors. Unless set earlier, both hooks get their defaults at the start event.
 */
#include "host/gcode_move.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/homing.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace {

// A G0/G1 value read as strtod reads it: leading blanks and a leading number,
// trailing text ignored. No number, or one that is not finite, fails the command.
double parse_move_value(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // strtod leaves end at begin if it read no number. It also accepts the words nan and inf and
    // gives infinity on overflow, so "10abc" is 10 while "1e999" fails.
    if (end == begin || std::isnan(value))
        throw std::invalid_argument("strtod");
    if (std::isinf(value))
        throw std::out_of_range("strtod");
    return value;
}

std::optional<double> move_value(const GCodeCommand::Parameters& params, const char* name)
{
    auto found = params.find(name);
    if (found == params.end())
        return std::nullopt;
    return parse_move_value(found->second);
}

std::vector<double> to_vector(const GCodeCoord& coord)
{
    return std::vector<double>(coord.begin(), coord.end());
}

} // namespace

// Huge but finite inputs add up to inf or NaN, and NaN passes every range
// check downstream: such a result refuses the command before it is kept.
void require_finite_coord(const GCodeCoord& coord, const char* what)
{
    for (int axis = 0; axis < 4; ++axis) {
        if (!std::isfinite(coord[axis]))
            throw std::out_of_range(std::string(what) + " of " + GCODE_AXIS_NAMES[axis] + " is not finite");
    }
}

namespace {

// Takes up to four values of a hook's position; the rest stays as it was.
void assign_position(GCodeCoord& destination, const std::vector<double>& source)
{
    for (size_t i = 0; i < destination.size() && i < source.size(); ++i)
        destination[i] = source[i];
}

} // namespace

GCodeMove::GCodeMove(Printer& printer, const std::string& /*section*/) : printer_(printer)
{
    register_events();
    register_commands();
}

void GCodeMove::register_events()
{
    const int n = MODULE_NUMBER;
    printer_.on_event(event_key("start", n), [this] { on_start(); });
    printer_.on_event(event_key("shutdown", n), [this] { on_shutdown(); });
    printer_.on_event(event_key("toolhead:set_position", n), [this] { resync_position(); });
    printer_.on_event(event_key("toolhead:manual_move", n), [this] { resync_position(); });
    printer_.on_event(event_key("gcode:command_error", n), [this] { resync_position(); });
    printer_.on_event(event_key("extruder:activate_extruder", n), [this] { on_extruder_activated(); });
    printer_.on_event_with<Homing*, std::vector<PrinterRail*>>(event_key("homing:home_rails_end", n),
                                 [this](Homing* homing, std::vector<PrinterRail*> rails) {
                                     on_rails_homed(homing, rails);
                                 });
}

void GCodeMove::register_commands()
{
    GCodeDispatch& gcode = *printer_.gcode();
    using Handler = void (GCodeMove::*)(GCodeCommand&);
    struct Entry {
        const char* name;
        Handler handler;
        bool when_not_ready;
    };
    static const Entry entries[] = {
        {"G1", &GCodeMove::cmd_G1, true},
        {"G20", &GCodeMove::cmd_G20, true},
        {"G21", &GCodeMove::cmd_G21, true},
        {"M82", &GCodeMove::cmd_M82, true},
        {"M83", &GCodeMove::cmd_M83, true},
        {"G90", &GCodeMove::cmd_G90, true},
        {"G91", &GCodeMove::cmd_G91, true},
        {"G92", &GCodeMove::cmd_G92, true},
        {"M220", &GCodeMove::cmd_M220, true},
        {"M221", &GCodeMove::cmd_M221, true},
        {"SET_GCODE_OFFSET", &GCodeMove::cmd_SET_GCODE_OFFSET, true},
        {"SAVE_GCODE_STATE", &GCodeMove::cmd_SAVE_GCODE_STATE, true},
        {"RESTORE_GCODE_STATE", &GCodeMove::cmd_RESTORE_GCODE_STATE, true},
        {"G0", &GCodeMove::cmd_G1, false},
        {"M114", &GCodeMove::cmd_M114, false},
        {"GET_POSITION", &GCodeMove::cmd_GET_POSITION, false},
    };
    for (const Entry& entry : entries) {
        Handler handler = entry.handler;
        gcode.register_command(entry.name, [this, handler](GCodeCommand& cmd) { (this->*handler)(cmd); },
                               entry.when_not_ready);
    }
}

// The default hooks call the tool head the Printer holds now. A hook taken
// before the tool head exists refers to none and fails when called.
MoveHook GCodeMove::default_move_hook() const
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    return [toolhead](const std::vector<double>& target, double speed) {
        if (toolhead == nullptr)
            throw std::logic_error("move hook without a tool head");
        return toolhead->move(target, speed);
    };
}

PositionHook GCodeMove::default_position_hook() const
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    return [toolhead]() {
        if (toolhead == nullptr)
            throw std::logic_error("position hook without a tool head");
        return toolhead->get_position();
    };
}

// Returns the hook in use so that the new one can pass moves on to it; with none set yet, that is
// a default bound to the present tool head.
MoveHook GCodeMove::set_move_hook(MoveHook hook)
{
    MoveHook previous = move_hook_ ? std::move(move_hook_) : default_move_hook();
    move_hook_ = std::move(hook);
    return previous;
}

PositionHook GCodeMove::set_position_hook(PositionHook hook)
{
    PositionHook previous = position_hook_ ? std::move(position_hook_) : default_position_hook();
    position_hook_ = std::move(hook);
    return previous;
}

// Only the commanded position follows; the base stays, so the position as G-code sees it shifts by
// the same amount. Before start there may be no hook to call.
void GCodeMove::resync_position()
{
    if (started_)
        assign_position(commanded_position_, position_hook_());
}

void GCodeMove::on_start()
{
    started_ = true;
    // The move hook is tested for both: whoever sets one before start must also set a position
    // hook, which is called just below.
    if (!move_hook_) {
        move_hook_ = default_move_hook();
        position_hook_ = default_position_hook();
    }
    assign_position(commanded_position_, position_hook_());
}

void GCodeMove::on_shutdown()
{
    started_ = false;
}

void GCodeMove::on_extruder_activated()
{
    // The resync must come first, since the base of E is taken from its result. A base equal to
    // the position makes the new extruder's E count from 0, with the factor back at 100 %.
    resync_position();
    extrude_factor_ = 1.0;
    base_position_[3] = commanded_position_[3];
}

void GCodeMove::on_rails_homed(Homing* homing, const std::vector<PrinterRail*>& /*rails*/)
{
    resync_position();
    // A homed axis loses its G92 shift and counts from the G-code offset again; axes that were not
    // homed keep their base.
    for (int axis : homing->homing_axes()) {
        if (axis >= 0 && axis < 4)
            base_position_[axis] = gcode_offset_[axis];
    }
    publish_base_z();
}

GCodeMoveStatus GCodeMove::get_status() const
{
    GCodeMoveStatus status;
    status.absolute_coord = absolute_coord_;
    status.absolute_extrude = absolute_extrude_;
    status.speed = get_speed();
    status.speed_factor = get_speed_factor();
    status.extrude_factor = extrude_factor_;
    status.commanded_position = commanded_position_;
    status.gcode_offset = gcode_offset_;
    // Reports the position in G-code terms, not the base itself: commanded 15 with base 5 gives
    // 10. E is also divided by its factor, so commanded 12, base 10 and factor 0.5 give 4.
    for (int i = 0; i < 3; ++i)
        status.base_position[i] = commanded_position_[i] - base_position_[i];
    status.base_position[3] = (commanded_position_[3] - base_position_[3]) / extrude_factor_;
    return status;
}

double GCodeMove::get_speed() const
{
    return speed_.load() / speed_factor_.load();
}

double GCodeMove::get_speed_factor() const
{
    return speed_factor_.load() * 60.0;
}

// The 6000 joins the percentage with the step from F per minute to speed per second: 100 % gives
// 1/60, so F3000 runs at 50. Dividing by the old factor recovers the F value, and 50 % then makes
// the speed 25. The percentage must not be 0, as get_speed divides by the factor.
void GCodeMove::set_speed_percent(double percent)
{
    double factor = percent / 6000.0;
    speed_.store(speed_.load() / speed_factor_.load() * factor);
    speed_factor_.store(factor);
}

// Expects the new target in commanded_position_ already and puts the old one back if the hook
// refuses the move or throws, so a move not made does not shift later relative moves. The
// exception goes on to the dispatcher, which logs it.
bool GCodeMove::move_or_restore(const GCodeCoord& before, double speed)
{
    bool taken = false;
    try {
        taken = move_hook_(to_vector(commanded_position_), speed);
    } catch (...) {
        commanded_position_ = before;
        throw;
    }
    if (!taken)
        commanded_position_ = before;
    return taken;
}

void GCodeMove::cmd_G1(GCodeCommand& cmd)
{
    GCodeCommand::Parameters params;
    cmd.parameters(params);
    // Every value is read before any is applied, so a bad one changes nothing.
    std::optional<double> values[4];
    for (int axis = 0; axis < 4; ++axis)
        values[axis] = move_value(params, GCODE_AXIS_NAMES[axis]);
    std::optional<double> feed = move_value(params, "F");

    const GCodeCoord before = commanded_position_;
    GCodeCoord target = commanded_position_;
    for (int axis = 0; axis < 3; ++axis) {
        if (!values[axis])
            continue;
        if (absolute_coord_)
            target[axis] = base_position_[axis] + *values[axis];
        else
            target[axis] += *values[axis];
    }
    // E is absolute only if both modes are: G91 makes it relative even after M82. With factor 0.5,
    // E2 stands for 1, which gives 11 on a base of 10, or 21 from a present position of 20.
    if (values[3]) {
        double e = *values[3] * extrude_factor_;
        if (absolute_coord_ && absolute_extrude_)
            target[3] = base_position_[3] + e;
        else
            target[3] += e;
    }
    require_finite_coord(target, "G1 position");
    if (feed) {
        double speed = *feed * speed_factor_.load();
        if (!std::isfinite(speed))
            throw std::out_of_range("G1 speed is not finite");
        // A feed of zero or below becomes a speed of 40, so the hook is not handed a zero speed.
        // The speed is stored before the move and stays even if that is refused.
        speed_.store(speed <= 0.001 ? 40.0 : speed);
    }
    commanded_position_ = target;
    move_or_restore(before, speed_.load());
}

void GCodeMove::cmd_G20(GCodeCommand& /*cmd*/) {}

void GCodeMove::cmd_G21(GCodeCommand& /*cmd*/) {}

void GCodeMove::cmd_M82(GCodeCommand& /*cmd*/)
{
    absolute_extrude_ = true;
}

void GCodeMove::cmd_M83(GCodeCommand& /*cmd*/)
{
    absolute_extrude_ = false;
}

void GCodeMove::cmd_G90(GCodeCommand& /*cmd*/)
{
    absolute_coord_ = true;
}

void GCodeMove::cmd_G91(GCodeCommand& /*cmd*/)
{
    absolute_coord_ = false;
}

void GCodeMove::cmd_G92(GCodeCommand& cmd)
{
    GCodeCommand::Parameters params;
    cmd.parameters(params);
    // Shifts the origin without a move: at commanded 30, "G92 X10" sets the base to 20, so an
    // absolute X10 then means 30 again. The work is done on a copy, so a bad value on one axis
    // changes none.
    GCodeCoord base = base_position_;
    for (int axis = 0; axis < 4; ++axis) {
        if (params.count(GCODE_AXIS_NAMES[axis]) == 0)
            continue;
        base[axis] = commanded_position_[axis] - cmd.get_float(GCODE_AXIS_NAMES[axis], 0.0);
    }
    require_finite_coord(base, "G92 base");
    base_position_ = base;
    publish_base_z();
}

void GCodeMove::cmd_M220(GCodeCommand& cmd)
{
    if (printer_.gcode()->running_file_command())
        return;
    // A factor outside its limits is the sender's error: taking 100 % instead
    // would change the speed without a word to the one who asked.
    double percent = cmd.get_float("S", 100.0);
    if (!(percent > 0.0))
        throw std::invalid_argument("M220 S must be above 0, not " + cmd.get("S", ""));
    set_speed_percent(percent);
}

void GCodeMove::cmd_M221(GCodeCommand& cmd)
{
    // S0 breaks the limit above 0 and so gives the default of 100 %, which keeps a zero out of the
    // later divisions by the factor.
    double factor = cmd.get_float("S", 100.0, DBL_MIN, DBL_MAX, 0.0) / 100.0;
    double e = commanded_position_[3];
    // Moves the base so that E as G-code sees it does not jump. Position 20, base 10 and factor 1
    // read as 10; with S50 the base becomes 15, and (20 - 15) / 0.5 is 10 again. The old factor is
    // needed here, so the new one is stored last.
    double base_e = e - (e - base_position_[3]) / extrude_factor_ * factor;
    if (!std::isfinite(base_e))
        throw std::out_of_range("M221 base of E is not finite");
    base_position_[3] = base_e;
    extrude_factor_ = factor;
}

// M114 and GET_POSITION answer nothing: no reply reaches a sender here.
void GCodeMove::cmd_M114(GCodeCommand& /*cmd*/) {}

void GCodeMove::cmd_GET_POSITION(GCodeCommand& /*cmd*/) {}
