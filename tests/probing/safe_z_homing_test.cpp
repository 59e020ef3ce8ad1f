// Safe Z homing's G28: the lift off a pressed Z switch or the Z hop, X and Y
// homed before Z, Z homed at the spot, the way back, the listener codes
// around the run; and the runs that must stop before anything moves.
#include "probing/safe_z_homing.h"

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/parse_result.h"
#include "motion/toolhead.h"
#include "probing/printer_safe_z_machine.h"
#include "probing/safe_z_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A machine and a homing G28 that write every call into one log, with the
// listener codes in the same log. The G28 puts each axis it homes at 0.
struct RecordingSafeZMachine : SafeZMachine {
    std::vector<double> position{30, 40, 3, 0};
    std::string homed;  // letters of the homed axes
    size_t endstop_count = 3;
    std::optional<bool> pressed = false;
    bool refuse_moves = false;
    std::vector<std::string> log;
    // The addresses of these three serve as endstop handles, the last for Z. They belong to the
    // object and do not move when another machine is assigned to it.
    int handles[3] = {};

    static std::string number(double value)
    {
        // An axis left out of a move holds the marker value unchanged, so an exact comparison
        // finds it and the log shows "_", as in "move 100,110,_ at 50".
        if (value == ToolHead::NOT_GIVEN)
            return "_";
        char text[32];
        std::snprintf(text, sizeof(text), "%g", value);
        return text;
    }
    void mark(char letter)
    {
        if (homed.find(letter) == std::string::npos)
            homed += letter;
    }

    std::vector<double> get_position() override { return position; }
    void set_position(const std::vector<double>& p, const std::vector<int>& axes) override
    {
        std::string marked;
        for (int axis : axes) {
            marked += "xyz"[axis];
            mark("xyz"[axis]);
        }
        log.push_back("set_position " + number(p[0]) + "," + number(p[1]) + "," + number(p[2]) + " homed " + marked);
        position = p;
    }
    bool manual_move(const std::vector<double>& xyz, double speed) override
    {
        // Logged before the refusal is decided, so a refused move appears in the log as an
        // attempt; the position then stays unchanged.
        log.push_back("move " + number(xyz[0]) + "," + number(xyz[1]) + "," + number(xyz[2]) + " at " +
                      number(speed));
        if (refuse_moves)
            return false;
        for (size_t i = 0; i < 3; ++i)
            if (xyz[i] != ToolHead::NOT_GIVEN)
                position[i] = xyz[i];
        return true;
    }
    std::string homed_axes() override
    {
        // The order is x, y, z whatever the order of marking, and the last letter has its comma
        // too: "zx" in the field reads "x,z,".
        std::string text;
        for (char letter : std::string("xyz"))
            if (homed.find(letter) != std::string::npos)
                text += std::string(1, letter) + ",";
        return text;
    }
    void clear_z_homed() override
    {
        log.push_back("clear z");
        homed.erase(std::remove(homed.begin(), homed.end(), 'z'), homed.end());
    }
    std::vector<NamedEndstop> rail_endstops() override
    {
        const char* names[3] = {"stepper_x", "stepper_y", "stepper_z"};
        std::vector<NamedEndstop> endstops;
        // The module takes the third entry as Z, so a count of 2 drops exactly that switch. The
        // count must not exceed the three names.
        for (size_t i = 0; i < endstop_count; ++i)
            endstops.push_back({names[i], reinterpret_cast<DSP_limit*>(&handles[i])});
        return endstops;
    }
    std::optional<bool> endstop_pressed(DSP_limit* endstop, std::string& why_not) override
    {
        log.push_back(endstop == reinterpret_cast<DSP_limit*>(&handles[2]) ? "query z" : "query other");
        if (!pressed)
            why_not = "no reply to 08";
        return pressed;
    }
    void reset_model_fan() override { log.push_back("fan model reset"); }

    // The homing module's G28.
    void home(GCodeCommand& command)
    {
        std::string line = "G28";
        GCodeCommand::Parameters parameters;
        command.parameters(parameters);
        // The line is rebuilt from names and values, so X and Y with value 0 are logged as "G28 X0
        // Y0". That happens before the failure below, so a failed homing shows in the log too.
        for (const auto& entry : parameters)
            line += " " + entry.first + entry.second;
        log.push_back(line);
        if (fail_homing)
            throw std::runtime_error("G28 error");
        for (const auto& entry : parameters) {
            // X, Y and Z give 0, 1 and 2. Another letter would index outside the position, so the
            // module must pass on axis letters alone.
            int axis = entry.first[0] - 'X';
            position[static_cast<size_t>(axis)] = 0.0;
            mark("xyz"[axis]);
        }
    }
    bool fail_homing = false;
};

// The module is given the recording machine and a printer whose G28 is the machine's home(), so a
// run can be compared as one ordered list. g28() calls the command directly, past the dispatcher,
// and turns an exception into its text.
struct SafeZHomingTest : ::testing::Test {
    Printer printer;
    ConfigFile config{"unused"};
    RecordingSafeZMachine machine;
    std::unique_ptr<SafeZHoming> safe_z;

    SafeZHomingTest()
    {
        printer.set_reactor(printer.make<Reactor>());
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_configfile(&config);
        homing_clear_listeners();
        homing_register_listener([this](unsigned code) { machine.log.push_back("code " + std::to_string(code)); });
        config.set("safe_z_home", "home_x_position", "100");
        config.set("safe_z_home", "home_y_position", "110");
    }
    // The listener list is shared beyond this fixture and the registered function captures this,
    // so it must be emptied before the fixture is gone.
    ~SafeZHomingTest() override { homing_clear_listeners(); }

    void build(bool with_homing = true)
    {
        // Registered before the module is made: the module needs this G28 to home the axes and
        // goes on calling it after taking the command over.
        if (with_homing)
            printer.gcode()->register_command("G28", [this](GCodeCommand& c) { machine.home(c); });
        safe_z = std::make_unique<SafeZHoming>(printer, "safe_z_home", machine);
    }
    // Runs G28 with these parameters; the error text, empty when it succeeded.
    std::string g28(const GCodeCommand::Parameters& parameters)
    {
        GCodeCommand command(nullptr, "G28", "G28", parameters, false);
        machine.log.clear();
        try {
            safe_z->cmd_G28(command);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(SafeZHomingTest, G28LiftsClearOfTheBedHomesXAndYFirstAndZAtTheSpot)
{
    struct Case {
        const char* name;
        const char* z_hop;
        bool move_to_previous;
        bool pressed;
        std::string homed;
        std::vector<double> position;
        GCodeCommand::Parameters parameters;
        std::vector<std::string> log;
        std::string homed_after;
    };
    const std::vector<std::string> spot_and_z = {"move 100,110,_ at 50", "G28 Z0"};
    // A pressed Z switch makes the run mark Z homed at its present height and lift it by z_lift,
    // 10 by default: 3 to 13. A z_hop above 0 takes the place of the switch query. With Z unhomed
    // it is a distance, 3 + 5 = 8; with Z homed it is a height, so 2 goes up to 5 and 7 stays.
    // After Z is homed the hop goes to height 5.
    const Case cases[] = {
        {"all axes, Z switch free", "0", false, false, "", {30, 40, 3, 0}, {},
         {"code 11", "query z", "G28 X0 Y0", "move 100,110,_ at 50", "G28 Z0", "fan model reset", "code 12"},
         "x,y,z,"},
        {"all axes, Z switch pressed: lift by z_lift first", "0", false, true, "", {30, 40, 3, 0}, {},
         {"code 11", "query z", "set_position 30,40,3 homed z", "move _,_,13 at 15", "G28 X0 Y0",
          "move 100,110,_ at 50", "G28 Z0", "fan model reset", "code 12"},
         "x,y,z,"},
        {"X and Y with the Z switch pressed: Z stays marked homed from the lift", "0", false, true, "",
         {30, 40, 3, 0}, {{"X", " "}, {"Y", " "}},
         {"code 11", "query z", "set_position 30,40,3 homed z", "move _,_,13 at 15", "G28 X0 Y0",
          "fan model reset", "code 12"},
         "x,y,z,"},
        {"Z with X and Y unhomed: they are homed first", "0", false, false, "", {30, 40, 3, 0}, {{"Z", " "}},
         {"code 11", "query z", "G28 X0 Y0", "move 100,110,_ at 50", "G28 Z0", "fan model reset", "code 12"},
         "x,y,z,"},
        {"Z with X and Y homed", "0", false, false, "xy", {30, 40, 3, 0}, {{"Z", "5"}},
         {"code 11", "query z", "move 100,110,_ at 50", "G28 Z0", "fan model reset", "code 12"}, "x,y,z,"},
        {"X alone (a bare letter counts)", "0", false, false, "", {30, 40, 3, 0}, {{"X", " "}},
         {"code 11", "query z", "G28 X0", "fan model reset", "code 12"}, "x,"},
        {"an E parameter is no axis: all three", "0", false, false, "", {30, 40, 3, 0}, {{"E", "1"}},
         {"code 11", "query z", "G28 X0 Y0", "move 100,110,_ at 50", "G28 Z0", "fan model reset", "code 12"},
         "x,y,z,"},
        {"Z hop with Z unhomed: lift from here, Z unhomed again, hop after homing", "5", false, false, "",
         {30, 40, 3, 0}, {},
         {"code 11", "set_position 30,40,3 homed z", "move _,_,8 at 15", "clear z", "G28 X0 Y0",
          "move 100,110,_ at 50", "G28 Z0", "move _,_,5 at 15", "fan model reset", "code 12"},
         "x,y,z,"},
        {"Z hop with Z homed below the hop", "5", false, false, "z", {30, 40, 2, 0}, {{"Z", " "}},
         {"code 11", "move _,_,5 at 15", "G28 X0 Y0", "move 100,110,_ at 50", "G28 Z0", "move _,_,5 at 15",
          "fan model reset", "code 12"},
         "x,y,z,"},
        {"Z hop with Z homed above the hop: no hop move", "5", false, false, "xyz", {30, 40, 7, 0}, {{"Z", " "}},
         {"code 11", "move 100,110,_ at 50", "G28 Z0", "move _,_,5 at 15", "fan model reset", "code 12"},
         "x,y,z,"},
        {"back to the former X/Y", "0", true, false, "xy", {30, 40, 3, 0}, {{"Z", " "}},
         {"code 11", "query z", "move 100,110,_ at 50", "G28 Z0", "move 30,40,_ at 50", "fan model reset",
          "code 12"},
         "x,y,z,"},
        {"back to where X/Y homing of the same command left it", "0", true, false, "", {30, 40, 3, 0}, {},
         {"code 11", "query z", "G28 X0 Y0", "move 100,110,_ at 50", "G28 Z0", "move 0,0,_ at 50",
          "fan model reset", "code 12"},
         "x,y,z,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.set("safe_z_home", "z_hop", c.z_hop);
        // With move_to_previous the target is taken after X and Y are homed and before the travel
        // to the spot: 30,40 when they were homed already, 0,0 when this run homed them.
        config.set("safe_z_home", "move_to_previous", c.move_to_previous ? "true" : "false");
        // Clears the command left by the round before, so that build() can put the plain homing
        // G28 in place and the new module does not find its predecessor's handler.
        printer.gcode()->register_command("G28", nullptr);
        build();
        machine.pressed = c.pressed;
        machine.homed = c.homed;
        machine.position = c.position;
        EXPECT_EQ(g28(c.parameters), "");
        EXPECT_EQ(machine.log, c.log);
        // The marks can differ by path: after the lift off a pressed switch Z stays marked homed,
        // while a hop's temporary mark is cleared before homing.
        EXPECT_EQ(machine.homed_axes(), c.homed_after);
    }
}

TEST_F(SafeZHomingTest, ARunThatCannotBeDoneSafelyStopsWithoutCode12)
{
    struct Case {
        const char* name;
        std::function<void(RecordingSafeZMachine&)> setup;
        std::string error;
        std::vector<std::string> log;
    };
    // Each expected log ends before code 12 and shows how far the run came: no query without a
    // third endstop, no move without an answer, no travel after a failed homing, no homing after a
    // refused lift.
    const Case cases[] = {
        {"fewer than three endstops: no Z switch to ask",
         [](RecordingSafeZMachine& m) { m.endstop_count = 2; },
         "G28: safe_z_home needs the Z endstop, the third of the rails' endstops, but the machine has 2",
         {"code 11"}},
        {"the Z switch does not answer: nothing moves",
         [](RecordingSafeZMachine& m) { m.pressed = std::nullopt; },
         "G28: endstop stepper_z did not answer its state query (no reply to 08)",
         {"code 11", "query z"}},
        {"the homing fails: no move to the spot",
         [](RecordingSafeZMachine& m) { m.fail_homing = true; },
         "G28 error",
         {"code 11", "query z", "G28 X0 Y0"}},
        {"the lift is refused",
         [](RecordingSafeZMachine& m) {
             m.pressed = true;
             m.refuse_moves = true;
         },
         "G28: the tool head refused the lift off the pressed Z switch",
         {"code 11", "query z", "set_position 30,40,3 homed z", "move _,_,13 at 15"}},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The module built above keeps working on this object, since assignment replaces its
        // contents and not its address. Marks, position and switch settings from the earlier case
        // are gone.
        machine = RecordingSafeZMachine();
        c.setup(machine);
        EXPECT_EQ(g28({}), c.error);
        EXPECT_EQ(machine.log, c.log);
    }
}

TEST_F(SafeZHomingTest, TheOptionsAreReadAndTheConflictWithHomingOverrideIsOnlyReported)
{
    config.set("safe_z_home", "z_lift", "4");
    // A speed of 0 breaks the lower limit, but that is reported and the value is kept, as the
    // check for 0.0 below shows.
    config.set("safe_z_home", "z_hop_speed", "0");
    config.set("safe_z_home", "speed", "80");
    config.set("homing_override", "gcode", "G28");
    testing::internal::CaptureStdout();
    build();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("config error: homing_override and safe_z_homing cannot be used simultaneously"),
              std::string::npos);
    EXPECT_NE(out.find("error on "), std::string::npos) << "z_hop_speed must be above 0";
    EXPECT_EQ(safe_z->home_x_position, 100.0);
    EXPECT_EQ(safe_z->home_y_position, 110.0);
    EXPECT_EQ(safe_z->z_lift, 4.0);
    EXPECT_EQ(safe_z->z_hop, 0.0);
    EXPECT_EQ(safe_z->z_hop_speed, 0.0);
    EXPECT_EQ(safe_z->speed, 80.0);
    EXPECT_FALSE(safe_z->move_to_previous);

    // "G28" through the dispatcher now reaches this module, which calls the saved one.
    printer.emit_event("start");
    machine.log.clear();
    // The bare letter is passed on as Y0. Neither X nor the spot comes into it, because Z was not
    // asked for.
    printer.gcode()->run_gcode_text("G28 Y");
    EXPECT_EQ(machine.log, (std::vector<std::string>{"code 11", "query z", "G28 Y0", "fan model reset", "code 12"}));
}

TEST_F(SafeZHomingTest, WithoutAHomingModuleTheRunFailsAtItsFirstHoming)
{
    // The missing G28 shows up when the first homing is due, so code 11 and the switch query are
    // already in the log and code 12 is not.
    build(false);
    EXPECT_EQ(g28({{"Z", " "}}), "G28: no homing module to home the axes");
    EXPECT_EQ(machine.log, (std::vector<std::string>{"code 11", "query z"}));
}

TEST(SafeZStateReply, ParameterFourIsThePinLevelAndAMissingOneReadsNotPressed)
{
    struct Case {
        std::optional<int> level;
        int invert;
        bool pressed;
    };
    // A level other than 0 counts as high, so 7 reads pressed, and invert 1 turns the reading
    // round. A missing level is not taken as 0: with invert 1 a 0 reads pressed, a missing one
    // does not.
    const Case cases[] = {{1, 0, true}, {0, 0, false}, {7, 0, true}, {0, 1, true},
                          {1, 1, false}, {std::nullopt, 0, false}, {std::nullopt, 1, false}};
    for (const Case& c : cases) {
        ParseResult reply;
        reply.name = "76";
        // The id's value 4 has nothing to do with the key "4", under which the level is stored.
        reply.int_params["id"] = 4;
        if (c.level)
            reply.int_params["4"] = *c.level;
        EXPECT_EQ(state_reply_reads_pressed(reply, c.invert), c.pressed)
            << (c.level ? std::to_string(*c.level) : "none") << " invert " << c.invert;
    }
}

} // namespace
