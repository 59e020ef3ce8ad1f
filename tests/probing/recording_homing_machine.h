// A homing machine that writes every call into one log of lines, with the
// homing listener codes in the same log, so a test reads the whole order of
// a homing run. One Cartesian axis per endstop: each endstop has one stepper
// following x, y or z; a move that triggers stops at its target, and the
// steppers' counts follow the position. Endstops, steppers and rails are
// handles into the tables here.
#pragma once

#include "host/homing.h"
#include "host/homing_listeners.h"
#include "probing/homing_machine.h"
#include "tests/motion/stand_in_kinematics.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RecordingHomingMachine : HomingMachine {
    struct Stepper {
        std::string name;
        int axis;     // the coordinate it follows
        double sign;  // +1 its position grows with the coordinate
        double step_distance;
    };
    struct Endstop {
        std::vector<int> steppers;  // indexes into `steppers`
        bool triggers = true;
        int triggering_moves = -1;  // the homing moves it triggers before it stops (-1: all)
    };
    struct Rail {
        std::vector<int> endstops;
        RailHomingParams params;
    };

    std::vector<Stepper> steppers{{"stepper_x", 0, 1.0, 0.01}, {"stepper_y", 1, 1.0, 0.01},
                                  {"stepper_z", 2, 1.0, 0.0025}};
    std::vector<Endstop> endstops{{{0}}, {{1}}, {{2}}};
    std::vector<Rail> rails;
    StandInKinematics kins;
    std::vector<double> position{0, 0, 0, 0};
    std::optional<double> fan;
    std::vector<std::string> log;
    // Where a triggered move stops instead of its target (none: at the target).
    std::optional<std::vector<double>> stop_at;
    std::function<void(Homing*)> on_rails_end;

    RecordingHomingMachine()
    {
        homing_clear_listeners();
        homing_register_listener([this](unsigned code) { log.push_back("code " + std::to_string(code)); });
    }
    ~RecordingHomingMachine() override { homing_clear_listeners(); }

    static std::string text(const std::vector<double>& p)
    {
        char buffer[96];
        std::snprintf(buffer, sizeof(buffer), "%g,%g,%g,%g", p[0], p[1], p[2], p[3]);
        return buffer;
    }
    DSP_limit* endstop(size_t i) { return reinterpret_cast<DSP_limit*>(&endstops.at(i)); }
    PrinterRail* rail(size_t i) { return reinterpret_cast<PrinterRail*>(&rails.at(i)); }
    static Endstop& of(DSP_limit* e) { return *reinterpret_cast<Endstop*>(e); }
    static Stepper& of(DSP_motor* s) { return *reinterpret_cast<Stepper*>(s); }
    void place(const std::vector<double>& p)
    {
        position = p;
        kins.set_position(p, {});
    }

    std::vector<double> get_position() override { return position; }
    void set_position(const std::vector<double>& p, const std::vector<int>& axes) override
    {
        std::string marked;
        for (int axis : axes)
            marked += "xyz"[axis];
        log.push_back("set_position " + text(p) + (marked.empty() ? "" : " homed " + marked));
        position = p;
        kins.set_position(p, axes);
    }
    void move(const std::vector<double>& p, double speed) override
    {
        log.push_back("move " + text(p) + " at " + std::to_string(static_cast<int>(speed)));
        place(p);
    }
    void move_until_trigger(const std::vector<double>& p, double speed) override
    {
        log.push_back("homing move " + text(p) + " at " + std::to_string(static_cast<int>(speed)));
        place(stop_at ? *stop_at : p);
    }
    void dwell(double) override {}
    void flush_all_steps() override {}
    double queued_end_time() override { return 1.0; }
    void wait_until_idle() override {}
    Kinematics& kinematics() override { return kins; }

    std::vector<DSP_limit*> rail_endstops(PrinterRail* r) override
    {
        std::vector<DSP_limit*> out;
        for (int i : reinterpret_cast<Rail*>(r)->endstops)
            out.push_back(endstop(static_cast<size_t>(i)));
        return out;
    }
    RailHomingParams rail_homing_params(PrinterRail* r) override { return reinterpret_cast<Rail*>(r)->params; }
    std::vector<DSP_motor*> endstop_steppers(DSP_limit* e) override
    {
        std::vector<DSP_motor*> out;
        for (int i : of(e).steppers)
            out.push_back(reinterpret_cast<DSP_motor*>(&steppers.at(static_cast<size_t>(i))));
        return out;
    }
    void start_homing(DSP_limit*, int, int, double, double, double rest_time) override
    {
        rest_times.push_back(rest_time);
    }
    bool finish_homing(DSP_limit* e, double) override
    {
        ++finished;
        Endstop& endstop = of(e);
        if (endstop.triggering_moves == 0)
            endstop.triggers = false;
        else if (endstop.triggering_moves > 0)
            --endstop.triggering_moves;
        return endstop.triggers;
    }
    int64_t steps_after_contact(DSP_limit* e, DSP_motor* s) override
    {
        auto steps = after_contact.find(of(s).name);
        return of(e).triggers && steps != after_contact.end() ? steps->second : 0;
    }
    std::string stepper_name(DSP_motor* s) override { return of(s).name; }
    int64_t step_count(DSP_motor* s) override
    {
        const Stepper& stepper = of(s);
        return std::llround(stepper.sign * position[static_cast<size_t>(stepper.axis)] / stepper.step_distance);
    }
    double stepper_position_for(DSP_motor* s, const std::vector<double>& p) override
    {
        return of(s).sign * p[static_cast<size_t>(of(s).axis)];
    }
    double step_distance(DSP_motor* s) override { return of(s).step_distance; }
    std::optional<double> part_fan_speed() override { return fan; }
    void run_gcode(const std::string& line) override { log.push_back(line); }
    void emit_homing_move(const std::string&, HomingMove*) override {}
    void emit_home_rails(const std::string& event, Homing* homing, const std::vector<PrinterRail*>&) override
    {
        if (event == "homing:home_rails_end" && on_rails_end)
            on_rails_end(homing);
    }

    std::vector<double> rest_times;
    int finished = 0;
    // Steps each stepper made while its switch's contact was being confirmed.
    std::map<std::string, int64_t> after_contact;
};
