// The extruder: its configuration and loading, the move check with the
// extrude-only caps, the corner limit by the change of extrusion rate, the
// E part of released moves with pressure advance, its commands, and what the
// tool head's motion stop does to every extruder.
#include "host/config_error.h"
#include "host/gcode_dispatch.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/modules.h"
#include "motion/move.h"
#include "motion/printer_extruder.h"
#include "steps/trapq.h"
#include "tests/motion/planned_move_recorder.h"
#include "tests/motion/toolhead_fixture.h"
#include "tests/support/heater_printer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An extruder section on the stand-in MCU; the heater may extrude at once
// unless the extra lines say otherwise.
std::string printer_extruder_section(const std::string& name, const std::string& extra = "",
                             const std::string& diameters = "nozzle_diameter: 0.4\nfilament_diameter: 1.75\n",
                             const std::string& step_pin = "PA3")
{
    // The direction pin takes its number from the step pin, PA3 giving PB3, so two sections with
    // different step pins share neither. The zero min_extrude_temp is added only when the extra
    // lines do not set that option, which keeps it from appearing twice.
    return "[" + name + "]\nstep_pin: " + step_pin + "\ndir_pin: PB" + step_pin.substr(2) +
           "\nrotation_distance: 32\nmicrosteps: 16\nfull_steps_per_rotation: 200\n" + diameters +
           "heater_pin: PC1\nsensor_pin: PC2\nsensor_type: EPCOS 100K B57560G104F\n"
           "control: watermark\nmax_delta: 2\nmin_temp: 0\nmax_temp: 300\n" +
           (extra.find("min_extrude_temp") == std::string::npos ? "min_extrude_temp: 0\n" : "") + extra;
}

// Small round caps make the expected values easy to work out. Without these lines the caps would
// come from the nozzle and filament, about 53.2 mm/s and 798 mm/s^2.
const char* const EXTRUDE_ONLY_LIMITS = "max_extrude_only_velocity: 5\nmax_extrude_only_accel: 100\n";

// Base of the extruder tests: a printer with a tool head, heaters on fake pins and the extruders
// of the given sections. A test calls build_extruders() before it uses extruder(), run() or the
// tool head.
struct ExtruderFixture : ToolHeadFixture {
    FakeHeaterPins heater_pins;
    LogCapture log;
    // Gets one entry for each activation event of the extruders, so its size is the number of
    // announced switches.
    std::vector<int> activations;

    // Builds and starts the printer in a fixed order: the heaters module exists and has its fake
    // pins before the extruders are added, and the activation handler is registered before the
    // start event, so an activation during the start would be counted too. Configuration errors
    // pass through to the caller.
    void build_extruders(const std::string& sections)
    {
        build(std::string(DEFAULT_PRINTER) + sections);
        printer.set_module_loader(&heater_module_loader());
        auto* heaters = printer.create_module_as<PrinterHeaters>("heaters");
        heaters->set_pins(&heater_pins);
        add_printer_extruders(printer);
        printer.on_event("extruder:activate_extruder:99", [this] { activations.push_back(1); });
        printer.emit_event("start");
    }
    // Dereferences the result of the lookup, so it is meant for extruders that were loaded; the
    // loading test asks has_module() instead.
    PrinterExtruder& extruder(const std::string& name = "extruder")
    {
        return *printer.lookup_module<PrinterExtruder>(name);
    }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }
    // Makes a move directly, without queueing it on the tool head, under the same 200 mm/s and
    // 3000 mm/s^2 limits. Whatever a test then finds lowered was lowered by the extruder's check.
    Move make_move(const Move::Coord& start, const Move::Coord& end, double speed)
    {
        return Move({200.0, 3000.0, 1500.0}, start, end, speed);
    }
};

// --- configuration and loading -----------------------------------------

struct ExtruderConfigCase {
    const char* name;
    std::string sections;
    const char* error;  // "" for none
};

void PrintTo(const ExtruderConfigCase& c, std::ostream* out)
{
    *out << c.name;
}

// An option with an empty value gives the same error as a missing one. The sections of a second
// extruder use PA5, as the first already has PA3.
const ExtruderConfigCase EXTRUDER_CONFIG_CASES[] = {
    {"complete", printer_extruder_section("extruder"), ""},
    {"no nozzle_diameter", printer_extruder_section("extruder", "", "filament_diameter: 1.75\n"),
     "error on extruder: nozzle_diameter must be given"},
    {"no filament_diameter", printer_extruder_section("extruder", "", "nozzle_diameter: 0.4\n"),
     "error on extruder: filament_diameter must be given"},
    {"empty nozzle_diameter", printer_extruder_section("extruder", "", "nozzle_diameter:\nfilament_diameter: 1.75\n"),
     "error on extruder: nozzle_diameter must be given"},
    {"shared heater of the first extruder",
     printer_extruder_section("extruder") + printer_extruder_section("extruder1", "shared_heater: extruder\n",
                                                     "nozzle_diameter: 0.4\nfilament_diameter: 1.75\n", "PA5"),
     ""},
    {"shared heater naming no heater",
     printer_extruder_section("extruder") + printer_extruder_section("extruder1", "shared_heater: chamber\n",
                                                     "nozzle_diameter: 0.4\nfilament_diameter: 1.75\n", "PA5"),
     "error on extruder1: shared_heater names no heater: chamber"},
};

// WithParamInterface is used instead of TestWithParam because the fixture already derives from the
// GoogleTest base class, and a second copy of that base would make its members ambiguous.
class ExtruderConfig : public ExtruderFixture, public ::testing::WithParamInterface<ExtruderConfigCase> {};

TEST_P(ExtruderConfig, MissingDiametersAndUnknownSharedHeatersStopTheStart)
{
    const ExtruderConfigCase& c = GetParam();
    // An empty error text marks a configuration that must load; the heater check then shows that
    // the start really produced a working extruder section.
    if (c.error[0] == '\0') {
        build_extruders(c.sections);
        EXPECT_NE(extruder().get_heater(), nullptr);
        return;
    }
    // FAIL() leaves the test at once, so a build that throws nothing cannot pass by skipping the
    // catch block. Exceptions of another type are not caught and fail the test as well.
    try {
        build_extruders(c.sections);
        FAIL() << "no configuration error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Extruder, ExtruderConfig, ::testing::ValuesIn(EXTRUDER_CONFIG_CASES), case_name<ExtruderConfigCase>);

TEST_F(ExtruderFixture, OptionsAndDefaultsFollowTheSectionAndTheToolHead)
{
    build_extruders(printer_extruder_section("extruder") +
                    printer_extruder_section("extruder1", "shared_heater: extruder\nmax_extrude_only_distance: 80\n"
                                                  "instantaneous_corner_velocity: 2\npressure_advance: 0.05\n"
                                                  "pressure_advance_smooth_time: 0.03\n",
                                     "nozzle_diameter: 0.6\nfilament_diameter: 2.85\n", "PA5"));
    const double cross_section = M_PI * 1.75 * 1.75 / 4;
    // The ratio is four nozzle diameters squared over the filament's cross section: 0.64 / 2.405
    // is about 0.266. It turns the tool head's 200 mm/s into about 53.2 mm/s of filament and 3000
    // mm/s^2 into about 798 mm/s^2.
    const double ratio = 4 * 0.4 * 0.4 / cross_section;
    PrinterExtruder& first = extruder();
    EXPECT_NEAR(first.filament_cross_section(), cross_section, 1e-12);
    EXPECT_NEAR(first.extrude_ratio_limit(), ratio, 1e-12);
    // The tool head's 200 mm/s and 3000 mm/s^2 scaled to the filament.
    EXPECT_NEAR(first.max_extrude_only_velocity(), 200 * ratio, 1e-9);
    EXPECT_NEAR(first.max_extrude_only_accel(), 3000 * ratio, 1e-9);
    // From here on come the defaults of options that the first section leaves out.
    EXPECT_DOUBLE_EQ(first.max_extrude_only_distance(), 60.0);
    EXPECT_DOUBLE_EQ(first.instantaneous_corner_velocity(), 1.0);
    EXPECT_DOUBLE_EQ(first.pressure_advance(), 0.0);
    EXPECT_DOUBLE_EQ(first.pressure_advance_smooth_time(), 0.04);
    PrinterExtruder& second = extruder("extruder1");
    // Sharing means the same heater object, not a second one with equal settings.
    EXPECT_EQ(second.get_heater(), first.get_heater());
    EXPECT_DOUBLE_EQ(second.max_extrude_only_distance(), 80.0);
    EXPECT_DOUBLE_EQ(second.instantaneous_corner_velocity(), 2.0);
    EXPECT_DOUBLE_EQ(second.pressure_advance(), 0.05);
    // This smooth time enters the tool head's scan times by half, 0.03 / 2 = 0.015, even though
    // the second extruder is not the active one. The first adds no entry because its advance is 0.
    EXPECT_DOUBLE_EQ(second.pressure_advance_smooth_time(), 0.03);
    // Only the active pressure advance widens the tool head's scan window.
    EXPECT_EQ(toolhead->scan_times(), (std::vector<double>{0.015}));
    // After loading, the first extruder is active without any command, and find_extruder() returns
    // that same object.
    EXPECT_EQ(toolhead->active_extruder(), &first);
    EXPECT_EQ(find_extruder(printer), &first);
}

struct LoadingCase {
    const char* name;
    std::vector<std::string> sections;
    // The extruders expected to exist after loading, in the order in which the test asks for them.
    std::vector<std::string> built;
};

void PrintTo(const LoadingCase& c, std::ostream* out)
{
    *out << c.name;
}

// In the gap cases the section behind the gap is present in the configuration but must not be
// loaded: with extruder2 and no extruder1, only the first extruder is built.
const LoadingCase LOADING_CASES[] = {
    {"one", {"extruder"}, {"extruder"}},
    {"three in a row", {"extruder", "extruder1", "extruder2"}, {"extruder", "extruder1", "extruder2"}},
    {"gap after the first", {"extruder", "extruder2"}, {"extruder"}},
    {"gap later", {"extruder", "extruder1", "extruder3"}, {"extruder", "extruder1"}},
    {"no first", {"extruder1"}, {}},
};

class ExtruderLoading : public ExtruderFixture, public ::testing::WithParamInterface<LoadingCase> {};

TEST_P(ExtruderLoading, StopsAtTheFirstGapInTheNumbering)
{
    const LoadingCase& c = GetParam();
    std::string text;
    // Counts up with each section, so that no two of them claim the same step or direction pin.
    int pin = 3;
    for (const std::string& name : c.sections)
        text += printer_extruder_section(name, name == "extruder" ? "" : "shared_heater: extruder\n",
                                 "nozzle_diameter: 0.4\nfilament_diameter: 1.75\n", "PA" + std::to_string(pin++));
    // Without a first extruder there is no heater to share, so the section is replaced by one with
    // a heater of its own. The missing first extruder is then the only reason for nothing being
    // loaded.
    if (c.sections.front() != "extruder")
        text = printer_extruder_section("extruder1");
    build_extruders(text);
    std::vector<std::string> built;
    // Asks for every name used in the cases, so a section loaded from behind a gap would show up
    // in the result.
    for (const char* name : {"extruder", "extruder1", "extruder2", "extruder3"})
        if (printer.has_module(name))
            built.push_back(name);
    EXPECT_EQ(built, c.built);
    // find_extruder() has to return null when the numbering lacks its first entry, instead of
    // offering a later extruder.
    EXPECT_EQ(find_extruder(printer) != nullptr, !c.built.empty());
}

INSTANTIATE_TEST_SUITE_P(Extruder, ExtruderLoading, ::testing::ValuesIn(LOADING_CASES), case_name<LoadingCase>);

// --- the move check --------------------------------------------------------

struct CheckCase {
    const char* name;
    Move::Coord end;       // from (10, 10, 0, 0)
    double speed;
    double cruise_speed;   // the move's cruise limit after the check
    double acceleration;
};

void PrintTo(const CheckCase& c, std::ostream* out)
{
    *out << c.name;
}

// Extrude-only caps 5 mm/s and 100 mm/s^2; the tool head's 200 mm/s and 3000 mm/s^2.
const CheckCase CHECK_CASES[] = {
    {"xy with extrusion is never limited", {20, 10, 0, 30}, 150, 150, 3000},
    {"towards smaller x and y too", {0, 0, 0, 30}, 150, 150, 3000},
    {"xy without e", {20, 10, 0, 0}, 150, 150, 3000},
    {"retracting xy, e direction -0.1: ten times the caps", {20, 10, 0, -1}, 150, 50, 1000},
    {"retracting xy below the scaled caps", {20, 10, 0, -1}, 30, 30, 1000},
    {"retracting xy, e direction -1", {11, 10, 0, -1}, 150, 5, 100},
    {"extrude only", {10, 10, 0, 5}, 100, 5, 100},
    {"extrude only below the cap", {10, 10, 0, 5}, 3, 3, 100},
    {"retract only", {10, 10, 0, -5}, 100, 5, 100},
    {"extrude only, 60 mm", {10, 10, 0, 60}, 100, 5, 100},
    {"extrude only, 60.1 mm is capped as well", {10, 10, 0, 60.1}, 100, 5, 100},
    {"extrude only, 500 mm is capped as well", {10, 10, 0, 500}, 100, 5, 100},
    {"retracting xy over 60 mm of e", {20, 10, 0, -80}, 100, 5 / 8.0, 100 / 8.0},
};

class MoveCheck : public ExtruderFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(MoveCheck, CapsExtrudeOnlyMovesAndRetractions)
{
    const CheckCase& c = GetParam();
    build_extruders(printer_extruder_section("extruder", EXTRUDE_ONLY_LIMITS));
    Move move = make_move({10, 10, 0, 0}, c.end, c.speed);
    // Acceptance is required in every case, including the E-only moves beyond the default distance
    // of 60 mm: a long move is slowed down, not refused.
    ASSERT_TRUE(extruder().validate_move(move));
    // The move stores its cruise limit squared, hence the root. The acceleration is checked
    // separately because it is lowered even when the requested speed is already under the cap, as
    // with 30 mm/s against 50.
    EXPECT_NEAR(std::sqrt(move.max_cruise_speed_sq), c.cruise_speed, 1e-9);
    EXPECT_NEAR(move.acceleration, c.acceleration, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Extruder, MoveCheck, ::testing::ValuesIn(CHECK_CASES), case_name<CheckCase>);

TEST_F(ExtruderFixture, AColdNozzleRefusesEveryMoveThatExtrudesAndSaysWhy)
{
    build_extruders(printer_extruder_section("extruder", "min_extrude_temp: 170\n"));
    // One xy move that extrudes, one move of E alone and one retraction: the sign of the E part
    // makes no difference to the refusal.
    for (const Move::Coord& end : {Move::Coord{20, 10, 0, 1}, Move::Coord{10, 10, 0, 5}, Move::Coord{20, 10, 0, -1}}) {
        // Cleared for each move, so the comparison below demands exactly one message per refused
        // move.
        log.clear();
        Move move = make_move({10, 10, 0, 0}, end, 50);
        EXPECT_FALSE(extruder().validate_move(move));
        EXPECT_EQ(log.messages("extruder"),
                  (std::vector<std::string>{
                      "Error:Extrude below minimum temp See the 'min_extrude_temp' config option for details\n"}));
    }
    // Through the tool head: nothing is queued and the position stays.
    EXPECT_FALSE(toolhead->move_coord({0, 0, 0, 5}, 10));
    EXPECT_EQ(toolhead->get_position(), (std::vector<double>{0, 0, 0, 0}));
}

// --- the corner limit ------------------------------------------------------

struct JunctionCase {
    const char* name;
    double previous_e;  // e over 10 mm of x
    double e;
    double corner_velocity;
    double speed;       // of the move
    // The square of the corner velocity over the change of rate, but never above the move's own
    // squared speed.
    double expected_sq;
};

void PrintTo(const JunctionCase& c, std::ostream* out)
{
    *out << c.name;
}

// From 0.3 to 0.5 mm over 10 mm the rate changes by 0.02, so the corner may pass at 1 / 0.02 = 50
// mm/s, squared 2500. Falling by the same amount gives the same limit. From 0.3 to -0.2 the change
// is 0.05, giving 20 mm/s and 400. At 30 mm/s the move's own 900 is lower than 2500 and wins, and
// equal rates leave just that speed limit.
const JunctionCase JUNCTION_CASES[] = {
    {"equal rates", 0.3, 0.3, 1, 100, 10000},
    {"rising rate", 0.3, 0.5, 1, 100, 2500},
    {"falling rate", 0.5, 0.3, 1, 100, 2500},
    {"rising rate, slow move", 0.3, 0.5, 1, 30, 900},
    {"start of a retraction", 0.3, -0.2, 1, 100, 400},
    {"twice the corner velocity", 0.3, 0.5, 2, 100, 10000},
    {"no corner velocity", 0.3, 0.5, 0, 100, 0},
};

class CornerLimit : public ExtruderFixture, public ::testing::WithParamInterface<JunctionCase> {};

TEST_P(CornerLimit, FollowsTheChangeOfExtrusionRate)
{
    const JunctionCase& c = GetParam();
    build_extruders(printer_extruder_section("extruder", "instantaneous_corner_velocity: " +
                                                     std::to_string(c.corner_velocity) + "\n"));
    Move previous = make_move({0, 0, 0, 0}, {10, 0, 0, c.previous_e}, 100);
    // Starts where the previous move ends, in E too, and its E end is the sum of both amounts; its
    // own rate therefore depends on c.e alone.
    Move move = make_move({10, 0, 0, c.previous_e}, {20, 0, 0, c.previous_e + c.e}, c.speed);
    EXPECT_NEAR(extruder().junction_speed(previous, move), c.expected_sq, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Extruder, CornerLimit, ::testing::ValuesIn(JUNCTION_CASES), case_name<JunctionCase>);

TEST_F(ExtruderFixture, ThePlannerHoldsTheCornerToTheExtrudersLimit)
{
    build_extruders(printer_extruder_section("extruder"));
    run("SET_VELOCITY_LIMIT SQUARE_CORNER_VELOCITY=100");
    // Straight on in x, the extrusion rate going from 0.03 to 0.05 mm/mm:
    // only the extruder limits the corner, to (1 / 0.02)^2.
    ASSERT_TRUE(toolhead->move_coord({10, 0, 0, 0.3}, 100));
    ASSERT_TRUE(toolhead->move_coord({20, 0, 0, 0.8}, 100));
    ASSERT_TRUE(toolhead->move_coord({30, 0, 0, 1.3}, 100));
    MovePlanQueue& queue = toolhead->plan_queue();
    // The three moves must still be waiting in the look-ahead, because the entries are read from
    // the queue below.
    ASSERT_EQ(queue.size(), 3u);
    // The entry at index 1 is the second move, and its start is the corner where the rate changes.
    EXPECT_NEAR(queue.at(1).max_start_speed_sq, 2500, 1e-6);
    // Where the rate stays the same, the corner is not held by the extruder.
    EXPECT_GT(queue.at(2).max_start_speed_sq, 2500);
    // The released profiles pass the corner at the limit and keep the speed
    // where the rate stays.
    struct Recorder : PlannedMoveRecorder {
        // Must be set before the planner asks for a corner limit, since the override below
        // dereferences it. The base recorder would return the move's own speed limit and leave the
        // extruder out of the plan.
        const PrinterExtruder* extruder = nullptr;
        double extruder_corner_limit(const Move& previous, const Move& move) const override
        {
            return extruder->junction_speed(previous, move);
        }
    } recorder;
    // Taken over from the tool head, so that the separate planner judges the geometry of the
    // corners with the same deviation.
    recorder.deviation = toolhead->corner_deviation();
    recorder.extruder = &extruder();
    MovePlanQueue planner(recorder);
    Move::Coord at{0, 0, 0, 0};
    // The same three moves as above, now planned by a queue whose released moves can be inspected.
    for (const Move::Coord& end : {Move::Coord{10, 0, 0, 0.3}, Move::Coord{20, 0, 0, 0.8}, Move::Coord{30, 0, 0, 1.3}}) {
        Move move = make_move(at, end, 100);
        ASSERT_TRUE(extruder().validate_move(move));
        planner.push_move(std::move(move));
        // Chains the moves: each starts at the end of the one before.
        at = end;
    }
    // Releases the whole queue, including the last move, as the count of three requires.
    planner.plan_and_release(false);
    ASSERT_EQ(recorder.released.size(), 3u);
    // The squared limit of 2500 is 50 mm/s, and both sides of the corner must have it: the end of
    // one move and the start of the next.
    EXPECT_NEAR(recorder.released[0].end_speed, 50.0, 1e-9);
    EXPECT_NEAR(recorder.released[1].start_speed, 50.0, 1e-9);
    EXPECT_GT(recorder.released[1].end_speed, 50.0);
}

// --- the E part of released moves -------------------------------------------

struct PieceCase {
    const char* name;
    Move::Coord end;  // from (0, 0, 0, 2)
    double pressure_advance;
    // The factor expected in the pieces: the pressure advance where it applies to the move,
    // otherwise 0.
    double ratio_y;
};

void PrintTo(const PieceCase& c, std::ostream* out)
{
    *out << c.name;
}

// Moves start with E at 2, so an end of 3 extrudes 1 mm and an end of 1 retracts 1 mm. The advance
// needs both a positive E part and travel in x or y; the z move extrudes but has no xy travel, so
// its factor is 0.
const PieceCase PIECE_CASES[] = {
    {"extruding xy move", {10, 0, 0, 3}, 0.05, 0.05},
    {"extruding y move", {0, -10, 0, 3}, 0.05, 0.05},
    {"extruding xy move without advance", {10, 0, 0, 3}, 0.0, 0.0},
    {"extrude only", {0, 0, 0, 3}, 0.05, 0.0},
    {"retraction with xy", {10, 0, 0, 1}, 0.05, 0.0},
    {"retract only", {0, 0, 0, 1}, 0.05, 0.0},
    {"z move that extrudes", {0, 0, 1, 3}, 0.05, 0.0},
};

class ReleasedPieces : public ExtruderFixture, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(ReleasedPieces, CarryPressureAdvanceOnlyWhenExtrudingInXY)
{
    const PieceCase& c = GetParam();
    build_extruders(printer_extruder_section("extruder", EXTRUDE_ONLY_LIMITS));
    // Set before the move is handed over, because the factor is written into the pieces at that
    // time.
    extruder().apply_pressure_advance(c.pressure_advance, 0.04);
    Move move = make_move({0, 0, 0, 2}, c.end, 20);
    ASSERT_TRUE(extruder().validate_move(move));
    // The arguments are squared speeds: the move starts and ends at rest and cruises at the limit
    // left by the check. The profile has to be set before the extruder turns the move into pieces.
    move.set_trapezoid(0, move.max_cruise_speed_sq, 0);
    extruder().move(10.0, move);
    trapezoid_queue* pieces = extruder().motion_queue();
    // Pieces of the move (a standstill before it fills the time from the start).
    std::vector<trapezoid_move*> parts;
    // The first and last entries of the queue are end markers, so the walk starts behind one and
    // stops at the other.
    for (trapezoid_move* m = pieces->first->links.next; m != pieces->last; m = m->links.next)
        if (m->start_time >= 10.0)
            parts.push_back(m);
    ASSERT_FALSE(parts.empty());
    // The E direction with its sign: 0.1 for 1 mm over 10 mm of travel, -0.1 for the matching
    // retraction, and 1 or -1 for E alone.
    const double e = move.direction[3];
    for (trapezoid_move* m : parts) {
        // Stays 1 for retractions as well; their direction is carried by the sign of the
        // acceleration.
        EXPECT_DOUBLE_EQ(m->ratio_x, 1.0);
        EXPECT_DOUBLE_EQ(m->ratio_y, c.ratio_y);
        EXPECT_DOUBLE_EQ(m->ratio_z, 0.0);
    }
    EXPECT_DOUBLE_EQ(parts.front()->start_y, 0.0);
    EXPECT_DOUBLE_EQ(parts.front()->start_time, 10.0);
    // In the extruder's queue x holds the E position, so the first piece begins at the move's
    // starting E of 2.
    EXPECT_DOUBLE_EQ(parts.front()->start_x, 2.0);
    // The piece stores half of the acceleration along E. The extruding xy move has 3000 * 0.1 =
    // 300, stored as 150; the xy retraction is capped to 1000 and gives -100, stored as -50.
    EXPECT_NEAR(parts.front()->half_acceleration * 2, move.acceleration * e, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Extruder, ReleasedPieces, ::testing::ValuesIn(PIECE_CASES), case_name<PieceCase>);

// --- pressure-advance commands ---------------------------------------------

struct AdvanceCase {
    const char* name;
    std::vector<std::string> lines;
    double pressure_advance;
    double smooth_time;
    std::vector<double> scan_times;  // the tool head's, from the extruder's window
};

void PrintTo(const AdvanceCase& c, std::ostream* out)
{
    *out << c.name;
}

// The expected window is half the smooth time and is there only when both the advance and the
// smooth time count as more than zero. M900 falls back to 0.02 when K is missing or above 0.06,
// while SET_PRESSURE_ADVANCE keeps the current value for a parameter it does not accept. An
// advance of 1e-15 is stored as given and still opens no window.
const AdvanceCase ADVANCE_CASES[] = {
    {"nothing set", {}, 0.0, 0.04, {}},
    {"M900 without K", {"M900"}, 0.02, 0.04, {0.02}},
    {"M900 K", {"M900 K0.05"}, 0.05, 0.04, {0.02}},
    {"M900 K above 0.06", {"M900 K0.07"}, 0.02, 0.04, {0.02}},
    {"M900 K0 switches off", {"M900 K0.05", "M900 K0"}, 0.0, 0.04, {}},
    {"SET_PRESSURE_ADVANCE", {"SET_PRESSURE_ADVANCE ADVANCE=0.1 SMOOTH_TIME=0.1"}, 0.1, 0.1, {0.05}},
    {"SET_PRESSURE_ADVANCE without parameters re-applies", {"SET_PRESSURE_ADVANCE ADVANCE=0.1 SMOOTH_TIME=0.1",
                                                            "SET_PRESSURE_ADVANCE"}, 0.1, 0.1, {0.05}},
    {"negative ADVANCE keeps the current", {"M900 K0.03", "SET_PRESSURE_ADVANCE ADVANCE=-1"}, 0.03, 0.04, {0.02}},
    {"SMOOTH_TIME above 0.2 keeps the current", {"SET_PRESSURE_ADVANCE ADVANCE=0.1 SMOOTH_TIME=0.3"}, 0.1, 0.04,
     {0.02}},
    {"SMOOTH_TIME 0: stored, no window", {"SET_PRESSURE_ADVANCE ADVANCE=0.05 SMOOTH_TIME=0"}, 0.05, 0.0, {}},
    {"advance of 1e-15 counts as off", {"SET_PRESSURE_ADVANCE ADVANCE=1e-15"}, 1e-15, 0.04, {}},
    {"the window follows a new smooth time",
     {"M900 K0.05", "SET_PRESSURE_ADVANCE SMOOTH_TIME=0.08"}, 0.05, 0.08, {0.04}},
    {"keyed to the extruder", {"SET_PRESSURE_ADVANCE EXTRUDER=extruder ADVANCE=0.04"}, 0.04, 0.04, {0.02}},
    {"unknown extruder changes nothing", {"SET_PRESSURE_ADVANCE EXTRUDER=extruder7 ADVANCE=0.04"}, 0.0, 0.04, {}},
};

class AdvanceCommands : public ExtruderFixture, public ::testing::WithParamInterface<AdvanceCase> {};

TEST_P(AdvanceCommands, SetTheFactorAndTheSmoothingWindow)
{
    const AdvanceCase& c = GetParam();
    build_extruders(printer_extruder_section("extruder"));
    // The lines run in order on one printer, so a later command acts on the values left by the
    // earlier ones.
    for (const std::string& line : c.lines)
        run(line);
    EXPECT_DOUBLE_EQ(extruder().pressure_advance(), c.pressure_advance);
    EXPECT_DOUBLE_EQ(extruder().pressure_advance_smooth_time(), c.smooth_time);
    // Compares the whole list, so an old window left behind after a change of the smooth time
    // would fail as an extra entry.
    EXPECT_EQ(toolhead->scan_times(), c.scan_times);
}

INSTANTIATE_TEST_SUITE_P(Extruder, AdvanceCommands, ::testing::ValuesIn(ADVANCE_CASES), case_name<AdvanceCase>);

// --- several extruders -------------------------------------------------------

struct TwoExtruders : ExtruderFixture {
    void SetUp() override
    {
        build_extruders(printer_extruder_section("extruder") +
                        printer_extruder_section("extruder1", "shared_heater: extruder\n",
                                         "nozzle_diameter: 0.4\nfilament_diameter: 1.75\n", "PA5"));
    }
};

struct KeyedCase {
    const char* name;
    std::vector<std::string> lines;
    double first_advance;
    double second_advance;
};

void PrintTo(const KeyedCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case checks both extruders, so an advance that lands on the wrong one is noticed. An
// unknown name leaves both at 0 and does not fall back to the active extruder.
const KeyedCase KEYED_CASES[] = {
    {"named first", {"SET_PRESSURE_ADVANCE EXTRUDER=extruder ADVANCE=0.1"}, 0.1, 0},
    {"named second", {"SET_PRESSURE_ADVANCE EXTRUDER=extruder1 ADVANCE=0.1"}, 0, 0.1},
    {"no key: the active one", {"SET_PRESSURE_ADVANCE ADVANCE=0.1"}, 0.1, 0},
    {"no key after switching", {"ACTIVATE_EXTRUDER EXTRUDER=extruder1", "SET_PRESSURE_ADVANCE ADVANCE=0.1"}, 0,
     0.1},
    {"M900 after switching", {"ACTIVATE_EXTRUDER EXTRUDER=extruder1", "M900 K0.04"}, 0, 0.04},
    {"unknown name", {"SET_PRESSURE_ADVANCE EXTRUDER=extruder2 ADVANCE=0.1"}, 0, 0},
};

class KeyedCommands : public TwoExtruders, public ::testing::WithParamInterface<KeyedCase> {};

TEST_P(KeyedCommands, ActOnTheNamedOrTheActiveExtruder)
{
    const KeyedCase& c = GetParam();
    // The order counts: an ACTIVATE_EXTRUDER line decides which extruder the next command without
    // a name will change.
    for (const std::string& line : c.lines)
        run(line);
    EXPECT_DOUBLE_EQ(extruder().pressure_advance(), c.first_advance);
    EXPECT_DOUBLE_EQ(extruder("extruder1").pressure_advance(), c.second_advance);
}

INSTANTIATE_TEST_SUITE_P(Extruder, KeyedCommands, ::testing::ValuesIn(KEYED_CASES), case_name<KeyedCase>);

TEST_F(TwoExtruders, ActivateExtruderSwitchesOnlyToAnotherExtruder)
{
    // On the active extruder: no event, the position stays.
    toolhead->set_position({0, 0, 0, 7}, {});
    // Naming the active extruder and giving no name at all must both change nothing. The E
    // position of 7 set before would reveal a switch that reloads the position.
    run("ACTIVATE_EXTRUDER EXTRUDER=extruder");
    run("ACTIVATE_EXTRUDER");
    EXPECT_TRUE(activations.empty());
    EXPECT_EQ(toolhead->active_extruder(), &extruder());
    EXPECT_DOUBLE_EQ(toolhead->get_position()[3], 7.0);
    // To the other: its stepper's position becomes the E position.
    run("ACTIVATE_EXTRUDER EXTRUDER=extruder1");
    // Exactly one event in total, so the two commands before added none.
    EXPECT_EQ(activations.size(), 1u);
    EXPECT_EQ(toolhead->active_extruder(), &extruder("extruder1"));
    EXPECT_DOUBLE_EQ(toolhead->get_position()[3], extruder("extruder1").commanded_position());
    EXPECT_EQ(toolhead->get_status(0.0)["extruder"], "extruder1");
}

TEST_F(TwoExtruders, TheMotionStopDropsThePiecesOfEveryExtruder)
{
    // Pieces on both queues: the first extruder's through the tool head, the
    // second's as it takes them while active.
    ASSERT_TRUE(toolhead->move_coord({0, 0, 0, 5}, 10));
    // Releases the queued move, so that its pieces reach the motion queue of the first extruder.
    toolhead->plan_queue().plan_and_release(false);
    Move move = make_move({0, 0, 0, 0}, {0, 0, 0, 5}, 5);
    // Squared speeds again: from rest to 5 mm/s, which is 25, and back to rest.
    move.set_trapezoid(0, 25, 0);
    extruder("extruder1").move(toolhead->print_time(), move);
    // Makes the second extruder active before the stop; without this the last check, that the
    // first is active again, would prove nothing.
    toolhead->select_extruder(&extruder("extruder1"), 0.0);
    // Confirms that both queues hold something, as otherwise the check for empty queues after the
    // stop would pass without any work done.
    for (const char* name : {"extruder", "extruder1"}) {
        trapezoid_queue* pieces = extruder(name).motion_queue();
        ASSERT_NE(pieces->first->links.next, pieces->last) << name << " has nothing queued";
    }
    clock.set_estimated_print_time(1000.0);  // the MCU has run everything
    // The stop is requested first and then carried out by abort_motion(); the queues are examined
    // after both.
    toolhead->request_stop();
    toolhead->abort_motion();
    for (const char* name : {"extruder", "extruder1"}) {
        trapezoid_queue* pieces = extruder(name).motion_queue();
        // The queue is empty when its first marker links directly to its last one.
        EXPECT_EQ(pieces->first->links.next, pieces->last) << name;
    }
    // The first extruder is the active one again.
    EXPECT_EQ(toolhead->active_extruder(), &extruder());
}

TEST_F(ExtruderFixture, SetExtruderStepDistanceNeedsAPositiveDistance)
{
    build_extruders(printer_extruder_section("extruder"));
    // One turn of 32 mm over 200 * 16 = 3200 microsteps gives 0.01 mm per step.
    const double configured = 32.0 / (200 * 16);
    // A reference to the extruder's own stepper, so the checks below see each change made by the
    // commands.
    DSP_motor& stepper = *extruder().stepper();
    EXPECT_DOUBLE_EQ(stepper.step_distance(), configured);
    // A missing, a zero and a negative distance are each ignored, and the value is checked after
    // every line, so one bad command cannot hide behind another.
    for (const char* line : {"SET_EXTRUDER_STEP_DISTANCE", "SET_EXTRUDER_STEP_DISTANCE DISTANCE=0",
                             "SET_EXTRUDER_STEP_DISTANCE DISTANCE=-0.01"}) {
        run(line);
        EXPECT_DOUBLE_EQ(stepper.step_distance(), configured) << line;
    }
    // An accepted value differs from the configured 0.01, which shows that the command reaches the
    // stepper.
    run("SET_EXTRUDER_STEP_DISTANCE DISTANCE=0.02");
    EXPECT_DOUBLE_EQ(stepper.step_distance(), 0.02);
}

} // namespace
