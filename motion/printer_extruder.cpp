// The extruder's construction from its section, its part in planning moves
// (the move check, the corner limit, the E part of released moves) and its
// pressure-advance setting.
#include "motion/printer_extruder.h"

#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/modules.h"
#include "motion/move.h"
#include "motion/stepper_from_section.h"
#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "steps/trapq.h"
#include "motion/toolhead.h"
#include "platform/log.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace {

constexpr double EXTRUDER_PI = 3.14159265358979323846;

// Called from the constructor's initializer list, because the tool head member is a reference and
// must be bound to an existing object.
ToolHead& toolhead_of(Printer& printer)
{
    auto* toolhead = find_toolhead(printer);
    if (toolhead == nullptr)
        throw std::runtime_error("extruders need the tool head");
    return *toolhead;
}

} // namespace

// The order matters: the options need the tool head's limits, the stepper needs its solver and
// queue before it can make steps, and pressure advance is applied last because it writes to the
// solver.
PrinterExtruder::PrinterExtruder(Printer& printer, const std::string& name, int index)
    : printer_(printer), toolhead_(toolhead_of(printer)), name_(name)
{
    const ConfigFile& config = *printer_.configfile();
    auto* heaters = printer_.create_module_as<PrinterHeaters>("heaters");
    if (heaters == nullptr)
        throw std::runtime_error("extruders need the heater registry");
    // Without a shared heater the extruder creates its own, labelled by index: "extruder1" gets
    // "T1".
    std::string shared = config.read_string(name_, "shared_heater", "");
    if (shared.empty()) {
        heater_ = heaters->create_heater(name_, "T" + std::to_string(index));
    } else {
        // Without its heater the extruder could never check the nozzle
        // temperature: refuse the configuration rather than fail at the
        // first extruding move.
        heater_ = heaters->heater_by_name(shared);
        if (heater_ == nullptr)
            throw ConfigError(name_, "shared_heater",
                              config_error_text(name_, "shared_heater", "names no heater: " + shared));
    }
    owned_stepper_ = create_stepper(printer_, name_, false);
    stepper_ = owned_stepper_.get();
    read_options(index);

    motion_queue_ = trapezoid_queue_alloc();
    solver_ = extruder_solver_alloc();
    stepper_->swap_solver(solver_);
    stepper_->set_motion_queue(motion_queue_);
    DSP_motor* stepper = stepper_;
    Printer* owner = &printer_;
    // The tool head calls this with the time up to which steps are due. It captures plain
    // pointers, so the stepper and the printer must outlive its use. A nonzero result means the
    // steps could not be produced, and the printer shuts down.
    toolhead_.add_step_source([stepper, owner](double flush_time) {
        if (stepper->make_steps(flush_time) != 0)
            owner->enter_shutdown_with_reason("Internal error in stepcompress");
    });
    toolhead_.add_extruder(this);
    // Only the first extruder becomes active at construction; the others are merely known to the
    // tool head.
    if (name_ == "extruder")
        toolhead_.select_extruder(this, 0.0);
    register_commands(name_ == "extruder");
    start_model_fan_rule();
    double pressure_advance = config.read_float(name_, "pressure_advance", 0.0, 0.0);
    double smooth_time = config.read_float(name_, "pressure_advance_smooth_time", 0.04, 0.02, DBL_MAX, 0.0);
    apply_pressure_advance(pressure_advance, smooth_time);
}

PrinterExtruder::~PrinterExtruder()
{
    // The stepper goes first because it was given both the queue and the solver, which are freed
    // after it.
    owned_stepper_.reset();
    trapezoid_queue_free(motion_queue_);
    // The stepper keeps a pointer to the solver; it goes with the extruder.
    step_solver_free(solver_);
}

void PrinterExtruder::read_options(int /*index*/)
{
    const ConfigFile& config = *printer_.configfile();
    // Without both diameters the extrude-only limits would be 0 and every
    // extrude-only move would have no speed: refuse the configuration.
    auto required = [&](const char* option, double minimum, double above) {
        // An option that is present but empty counts as missing too.
        if (!config.has_option(name_, option) || config.read_string(name_, option, "").empty())
            throw ConfigError(name_, option, config_error_text(name_, option, "must be given"));
        return config.read_float(name_, option, DBL_MIN, minimum, DBL_MAX, above);
    };
    // The nozzle is read first because its diameter is the smallest filament diameter accepted.
    nozzle_diameter_ = required("nozzle_diameter", DBL_MIN, 0.0);
    double filament_diameter = required("filament_diameter", nozzle_diameter_, DBL_MIN);
    filament_cross_section_ = EXTRUDER_PI * (filament_diameter * 0.5) * (filament_diameter * 0.5);
    // The default limits assume a path with a cross section of four nozzle diameters squared. A
    // 0.4 mm nozzle gives 0.64 mm2; 1.75 mm filament has about 2.405 mm2, so the ratio is about
    // 0.266 and a tool head limit of 300 mm/s becomes about 80 mm/s of filament.
    double default_cross_section = 4.0 * nozzle_diameter_ * nozzle_diameter_;
    double ratio = default_cross_section / filament_cross_section_;
    double max_cross_section =
        config.read_float(name_, "max_extrude_cross_section", default_cross_section, DBL_MIN, DBL_MAX, 0.0);
    // Uses the configured cross section, while the two defaults below keep the ratio of the
    // default one; setting max_extrude_cross_section does not shift them.
    extrude_ratio_limit_ = max_cross_section / filament_cross_section_;
    std::vector<double> limits = toolhead_.velocity_limits();
    max_extrude_only_velocity_ =
        config.read_float(name_, "max_extrude_only_velocity", limits[0] * ratio, DBL_MIN, DBL_MAX, 0.0);
    max_extrude_only_accel_ =
        config.read_float(name_, "max_extrude_only_accel", limits[1] * ratio, DBL_MIN, DBL_MAX, 0.0);
    max_extrude_only_distance_ =
        config.read_float(name_, "max_extrude_only_distance", DEFAULT_MAX_EXTRUDE_ONLY_DISTANCE, 0.0);
    instantaneous_corner_velocity_ = config.read_float(name_, "instantaneous_corner_velocity", 1.0, 0.0);
}

// Returns false only for a heater that may not extrude yet, leaving the reason with the tool head.
// Otherwise the move is accepted, with its speed and acceleration lowered where the extruder's own
// limits apply.
bool PrinterExtruder::validate_move(Move& move)
{
    if (!heater_->can_extrude()) {
        LOG_ERROR("extruder", "Extrude below minimum temp See the 'min_extrude_temp' config option for details\n");
        toolhead_.note_refusal("Extrude below minimum temp See the 'min_extrude_temp' config option for details");
        return false;
    }
    const double e = move.direction[3];
    // XY moves that do not retract pass without a cap here. A move of Z and E alone has no XY part
    // and falls through to the limits below.
    if ((std::fabs(move.axis_deltas[0]) > 1e-15 || std::fabs(move.axis_deltas[1]) > 1e-15) && !(e < 0.0))
        return true;
    // An extrude-only move or a retraction with XY motion: the extruder's own
    // limits, scaled to the move's speed. They hold whatever the distance, so
    // that a long extrusion (a filament load) never runs at the planner's
    // extrude-only acceleration.
    const double k = 1.0 / std::fabs(e);
    // direction[3] is E travel per unit of move, so dividing by it turns a filament limit into a
    // move limit. At e = -0.05 and 80 mm/s of filament, k is 20 and the move may run at 1600 mm/s.
    // The division needs a move that really moves E.
    move.cap_speed(max_extrude_only_velocity_ * k, max_extrude_only_accel_ * k);
    return true;
}

// Returns a squared speed, as the look-ahead compares squares. The filament speed jumps by v times
// the change of E per unit of move, and that jump may not exceed the instantaneous corner
// velocity.
double PrinterExtruder::junction_speed(const Move& previous, const Move& move) const
{
    const double change = move.direction[3] - previous.direction[3];
    if (change == 0.0)
        return move.max_cruise_speed_sq;
    // Going from e = 0.05 to 0 with a corner velocity of 1 gives v = -20 and a limit of 400, that
    // is 20 mm/s. Squaring removes the sign, so rising and falling extrusion are treated alike.
    const double v = instantaneous_corner_velocity_ / change;
    return std::min(move.max_cruise_speed_sq, v * v);
}

void PrinterExtruder::move(double print_time, const Move& move)
{
    const double e = move.direction[3];
    // Only moves that extrude while moving in XY get pressure advance; retractions and
    // extrude-only moves get 0. The factor is stored with the move, so a later change does not
    // touch moves already queued.
    const double pa =
        e > 0.0 && (move.axis_deltas[0] != 0.0 || move.axis_deltas[1] != 0.0) ? pressure_advance_.load() : 0.0;
    trapezoid_queue_append(motion_queue_, print_time, move.accel_time, move.cruise_time, move.decel_time,
                           move.start_position[3], 0.0, 0.0, 1.0, pa, 0.0, move.start_speed * e,
                           move.cruise_speed * e, move.acceleration * e);
}

void PrinterExtruder::finalize_moves(double print_time)
{
    trapezoid_queue_finalize_moves(motion_queue_, print_time);
}

double PrinterExtruder::commanded_position() const
{
    return stepper_->commanded_position();
}

// Replaces the smoothing window in the tool head first, then in the solver, and only then stores
// the new values, since the old window must be worked out from the old ones.
void PrinterExtruder::apply_pressure_advance(double pressure_advance, double smooth_time)
{
    const double old_window = pressure_advance_.load() > 1e-15 ? pressure_advance_smooth_time_ : 0.0;
    const double new_window = pressure_advance > 1e-15 ? smooth_time : 0.0;
    // Half the window is what the tool head is told: a smoothing time of 0.04 s needs 0.02 s of
    // moves. The old value is passed along so that it can be replaced.
    toolhead_.set_scan_time(new_window * 0.5, old_window * 0.5);
    extruder_set_smooth_time(solver_, new_window);
    pressure_advance_.store(pressure_advance);
    pressure_advance_smooth_time_ = smooth_time;
}

void add_printer_extruders(Printer& printer)
{
    const ConfigFile& config = *printer.configfile();
    // With "extruder", "extruder1" and "extruder3" only the first two are built. Starting at 0
    // also makes "extruder" the first to reach the tool head.
    for (int i = 0; i < 99; ++i) {
        std::string name = i == 0 ? "extruder" : "extruder" + std::to_string(i);
        // A gap in the numbering ends the search.
        if (!config.has_section(name))
            return;
        PrinterExtruder* extruder = printer.make<PrinterExtruder>(printer, name, i);
        printer.register_module(name, extruder);
    }
}
