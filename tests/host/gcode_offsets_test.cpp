/*
 * Runs G-code scripts through the fixture and compares the state left in the move object, and the
 * moves its tool head recorded, with values worked out by hand. Two tables cover offset changes
 * and the announced Z offset; the tests after them cover how an offset enters the coordinates,
 * saving and restoring state by name, and moves the tool head refuses. State carries over from
 * line to line and between run() calls within a test, so the order of the lines is part of each
 * expectation.
 */
#include "tests/host/gcode_move_fixture.h"

#include <thread>

namespace {

// A script and the state expected after its last line. Axes are in the order X, Y, Z, E: X=1,
// Y_ADJUST=2 and E=3 give {1, 2, 0, 3}.
struct OffsetCase {
    const char* name;
    std::vector<std::string> lines;
    GCodeCoord offset;        // also the change of the base from 0
    size_t moves;             // moves the tool head took
    // Left empty in rows without a move, because the test indexes it only when moves is above 0.
    std::vector<double> target;  // of the last move, when there is one
    // Per second, while F is per minute: F3000 under M220 S200 gives 3000 / 60 * 2 = 100.
    double speed;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// OffsetCase.
void PrintTo(const OffsetCase& c, std::ostream* out)
{
    *out << c.name;
}

// With MOVE=1 the head travels only by the change that line makes. In "change only" the first line
// shifts Z by 1 without a move and the second raises the offset to 1.5, so the target is 1.5 - 1 =
// 0.5. A G1 in the script counts in moves as well, hence the 2 in the rows that begin with one.
const OffsetCase OFFSET_CASES[] = {
    {"adjust adds to the offset", {"SET_GCODE_OFFSET Z=0.2", "SET_GCODE_OFFSET Z_ADJUST=-0.05"}, {0, 0, 0.15, 0}, 0, {}, 0},
    {"plain value wins over adjust", {"SET_GCODE_OFFSET Z=0.1 Z_ADJUST=0.5"}, {0, 0, 0.1, 0}, 0, {}, 0},
    {"every axis", {"SET_GCODE_OFFSET X=1 Y_ADJUST=2 E=3"}, {1, 2, 0, 3}, 0, {}, 0},
    {"move at the current speed", {"SET_GCODE_OFFSET Z=0.3 MOVE=1"}, {0, 0, 0.3, 0}, 1, {0, 0, 0.3, 0}, 25.0},
    {"current speed is the scaled one",
     {"G1 X1 F3000", "M220 S200", "SET_GCODE_OFFSET Z=0.3 MOVE=1"}, {0, 0, 0.3, 0}, 2, {1, 0, 0.3, 0}, 100.0},
    {"move speed whatever the factor",
     {"G1 X1 F600", "M220 S200", "SET_GCODE_OFFSET Z=0.3 MOVE=1 MOVE_SPEED=5"}, {0, 0, 0.3, 0}, 2, {1, 0, 0.3, 0}, 5.0},
    {"move speed at 0 falls back", {"SET_GCODE_OFFSET Z=0.3 MOVE=1 MOVE_SPEED=0"}, {0, 0, 0.3, 0}, 1, {0, 0, 0.3, 0}, 25.0},
    {"E moves too", {"SET_GCODE_OFFSET E=2 MOVE=1"}, {0, 0, 0, 2}, 1, {0, 0, 0, 2}, 25.0},
    {"change only", {"SET_GCODE_OFFSET Z=1", "SET_GCODE_OFFSET Z=1.5 MOVE=1"}, {0, 0, 1.5, 0}, 1, {0, 0, 0.5, 0}, 25.0},
    {"move 0 does not move", {"SET_GCODE_OFFSET Z=1 MOVE=0"}, {0, 0, 1, 0}, 0, {}, 0},
};

class OffsetCases : public StartedGCodeMove, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetCases, OffsetShiftsTheBaseAndMovesOnRequest)
{
    const OffsetCase& c = GetParam();
    run(c.lines);
    for (int i = 0; i < 4; ++i) {
        // Compared with a tolerance of a few units in the last place, since sums such as 0.2 -
        // 0.05 need not give exactly the double 0.15.
        EXPECT_DOUBLE_EQ(move->gcode_offset()[i], c.offset[i]) << "axis " << i;
        EXPECT_DOUBLE_EQ(move->base_position()[i], c.offset[i]) << "axis " << i;
    }
    // Has to stop the test on a mismatch: back() on an empty list would be undefined behaviour.
    ASSERT_EQ(toolhead.moves.size(), c.moves);
    if (c.moves > 0) {
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(toolhead.moves.back().target[i], c.target[i]) << "axis " << i;
        EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, c.speed);
    }
    EXPECT_DOUBLE_EQ(move->get_base_z(), c.offset[2]);
}

INSTANTIATE_TEST_SUITE_P(SetGCodeOffset, OffsetCases, ::testing::ValuesIn(OFFSET_CASES),
                         case_name<OffsetCase>);

// The values stay text because they are pasted into the command line and also parsed for the
// expected number.
struct AnnounceCase {
    const char* first;   // announced first ("" for none)
    const char* second;
    // When false, the reported value must stay at first, or at 0 if there was none.
    bool announced;
};

void PrintTo(const AnnounceCase& c, std::ostream* out)
{
    *out << (c.first[0] != '\0' ? c.first : "0") << " to " << c.second;
}

// The threshold is single-precision 0.01, a hair below the double 0.01.
const AnnounceCase ANNOUNCE_CASES[] = {
    {"", "0.005", false},
    {"", "0.01", true},
    {"0.2", "0.21", true},
    {"0.2", "0.19", true},
    {"0.2", "0.205", false},
    {"0.2", "0.2", false},
    {"0.2", "0.1901", false},
    {"-0.1", "0.1", true},
};

class AnnounceCases : public StartedGCodeMove, public ::testing::WithParamInterface<AnnounceCase> {};

// The step from 0.2 to 0.21 is about 0.00999999999999998 in doubles, just under 0.01, yet it
// exceeds the single-precision threshold of about 0.00999999978 and so is announced.
TEST_P(AnnounceCases, ZOffsetIsAnnouncedBeyondTheThreshold)
{
    const AnnounceCase& c = GetParam();
    double before = 0.0;
    if (c.first[0] != '\0') {
        run({std::string("SET_GCODE_OFFSET Z=") + c.first});
        before = std::stod(c.first);
        // The second value is judged against the reported one, so the case means nothing unless
        // the first was announced.
        ASSERT_DOUBLE_EQ(move->reported_z_offset(), before);
    }
    run({std::string("SET_GCODE_OFFSET Z=") + c.second});
    EXPECT_DOUBLE_EQ(move->reported_z_offset(), c.announced ? std::stod(c.second) : before);
}

INSTANTIATE_TEST_SUITE_P(SetGCodeOffset, AnnounceCases, ::testing::ValuesIn(ANNOUNCE_CASES));

} // namespace

// An offset set without MOVE is picked up by the next absolute move: Z1 goes to 1 + 0.2 = 1.2 on
// the tool head.
TEST_F(StartedGCodeMove, OffsetMovesTheGCodePosition)
{
    run({"SET_GCODE_OFFSET Z=0.2", "G1 Z1"});
    EXPECT_EQ(last_target(), (std::vector<double>{0, 0, 1.2, 0}));
    // In the status, base_position holds the position as G-code sees it, here 1.2 - 0.2, whereas
    // move->base_position() is the base itself.
    EXPECT_DOUBLE_EQ(move->get_status().base_position[2], 1.0);
}

TEST_F(StartedGCodeMove, RefusedOffsetMoveKeepsTheCommandedPosition)
{
    run({"G1 X5 Z2"});
    // Set only after the G1, which has to succeed to give a known position of X5 Z2. The refused
    // move would have gone to Z 2 + 1 = 3.
    toolhead.refuse_moves = true;
    run({"SET_GCODE_OFFSET Z=1 MOVE=1"});
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{5, 0, 2, 0}));
    EXPECT_DOUBLE_EQ(move->gcode_offset()[2], 1.0);
    // The offset stays: the G-code Z now reads one less.
    EXPECT_DOUBLE_EQ(move->get_status().base_position[2], 1.0);
}

// The state is saved at X5 and the head then goes to X50. With the way back refused, the commanded
// position must stay at 50, where the head still is.
TEST_F(StartedGCodeMove, RefusedRestoreMoveKeepsTheCommandedPosition)
{
    run({"G1 X5 Z2", "SAVE_GCODE_STATE", "G1 X50"});
    toolhead.refuse_moves = true;
    run({"RESTORE_GCODE_STATE MOVE=1"});
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{50, 0, 2, 0}));
}

TEST_F(StartedGCodeMove, SaveAndRestoreUnderDefaultName)
{
    run({"G1 X1 F600", "SET_GCODE_OFFSET Z=0.3", "M83", "M221 S90", "SAVE_GCODE_STATE"});
    // Changes every setting saved above, so one that is not restored shows. Under G91 the X1 adds
    // to the earlier 1, which gives the X of 2 checked at the end.
    run({"G91", "M82", "M220 S150", "M221 S100", "SET_GCODE_OFFSET Z=0.5", "G1 X1 F1200"});
    run({"RESTORE_GCODE_STATE"});
    GCodeMoveStatus status = move->get_status();
    EXPECT_TRUE(status.absolute_coord);
    EXPECT_FALSE(status.absolute_extrude);
    // The status keeps the unit of F, so 600 here corresponds to 10 in a recorded move.
    EXPECT_DOUBLE_EQ(status.speed, 600.0);
    EXPECT_DOUBLE_EQ(status.speed_factor, 1.0);
    EXPECT_DOUBLE_EQ(status.extrude_factor, 0.9);
    EXPECT_DOUBLE_EQ(move->gcode_offset()[2], 0.3);
    EXPECT_DOUBLE_EQ(move->base_position()[2], 0.3);
    EXPECT_DOUBLE_EQ(move->get_base_z(), 0.3);
    // Restoring sets the announced value without announcing.
    EXPECT_DOUBLE_EQ(move->reported_z_offset(), 0.3);
    // No move was asked for.
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{2, 0, 0, 0}));
}

TEST_F(StartedGCodeMove, RestoringAMissingNameChangesNothing)
{
    run({"G91", "SET_GCODE_OFFSET Z=0.4", "SAVE_GCODE_STATE NAME=kept"});
    // Nothing was saved under the default name either, so the second line also finds no state.
    run({"RESTORE_GCODE_STATE NAME=missing", "RESTORE_GCODE_STATE"});
    EXPECT_FALSE(move->get_status().absolute_coord);
    EXPECT_DOUBLE_EQ(move->gcode_offset()[2], 0.4);
    // Names are compared byte for byte.
    run({"G90", "RESTORE_GCODE_STATE NAME=KEPT"});
    EXPECT_TRUE(move->get_status().absolute_coord);
    run({"RESTORE_GCODE_STATE NAME=kept"});
    EXPECT_FALSE(move->get_status().absolute_coord);
}

// E is saved at 5 and then goes to 15. After the restore G-code reads E as 5 again while the
// commanded E stays 15, as if the E base had moved by 10. G1 E5 is therefore no movement and adds
// nothing to the 2 moves, and G1 E6 goes to 6 + 10 = 16.
TEST_F(StartedGCodeMove, RestoreKeepsTheExtruderWhereItIs)
{
    run({"G1 E5", "SAVE_GCODE_STATE", "G1 E15", "RESTORE_GCODE_STATE"});
    EXPECT_EQ(move->commanded_position()[3], 15.0);
    run({"G1 E5"});
    EXPECT_EQ(toolhead.moves.size(), 2u);
    run({"G1 E6"});
    EXPECT_EQ(last_target(), (std::vector<double>{0, 0, 0, 16}));
}

// X, Y and Z return to the saved point, but E stays at 3 so that no filament is pulled back. The
// speed comes from the restored F600 and factor 1, 600 / 60 = 10, and not from F3000 at 200
// percent, which would be 100.
TEST_F(StartedGCodeMove, RestoreWithMoveReturnsAtTheRestoredSpeed)
{
    run({"G1 X10 Y10 Z1 E2 F600", "SAVE_GCODE_STATE NAME=PAUSE_STATE", "M220 S200", "G1 X50 Y40 Z5 E3 F3000"});
    run({"RESTORE_GCODE_STATE NAME=PAUSE_STATE MOVE=1"});
    EXPECT_EQ(last_target(), (std::vector<double>{10, 10, 1, 3}));
    EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, 10.0);
    EXPECT_DOUBLE_EQ(move->get_speed_factor(), 1.0);
    // A restore does not use up the saved state, so the same name works again. MOVE_SPEED is
    // already per second and is taken as given.
    run({"G1 X40 Y40 Z5", "RESTORE_GCODE_STATE NAME=PAUSE_STATE MOVE=1 MOVE_SPEED=50"});
    EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, 50.0);
}

TEST_F(StartedGCodeMove, SavingTwiceKeepsTheSecondState)
{
    run({"SAVE_GCODE_STATE NAME=a", "G91", "SAVE_GCODE_STATE NAME=a", "G90", "RESTORE_GCODE_STATE NAME=a"});
    EXPECT_FALSE(move->get_status().absolute_coord);
}

TEST_F(StartedGCodeMove, ScreenChangesTheSpeedOfTheSavedState)
{
    run({"G1 X1 F3000", "SAVE_GCODE_STATE NAME=PAUSE_STATE"});
    EXPECT_FALSE(move->set_saved_speed_percent("missing", 50));
    // The percentage goes into the saved state, so it takes effect only with the restore: 3000 /
    // 60 * 0.5 = 25. Joining first makes sure the change is in before that.
    std::thread screen([this] { EXPECT_TRUE(move->set_saved_speed_percent("PAUSE_STATE", 50)); });
    screen.join();
    run({"RESTORE_GCODE_STATE NAME=PAUSE_STATE", "G1 X2"});
    EXPECT_DOUBLE_EQ(move->get_speed(), 3000.0);
    EXPECT_DOUBLE_EQ(move->get_speed_factor(), 0.5);
    EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, 25.0);
}
