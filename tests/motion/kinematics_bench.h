// A tool head and its kinematics built from configuration sections on an
// MCU without a link, for the tests of each kinematics kind (Kind: the kind
// the tests read their fields from).
#pragma once

#include "host/reactor.h"
#include "motion/kinematics.h"
#include "motion/move.h"
#include "motion/toolhead.h"
#include "tests/support/offline_mcu.h"

#include <memory>
#include <string>

// A stepper section with step, direction and endstop pins numbered n, and
// the further options given.
inline std::string axis_section(const std::string& name, int n, const std::string& extra)
{
    return "[" + name + "]\nstep_pin: PA" + std::to_string(n) + "\ndir_pin: PB" + std::to_string(n) +
           "\nendstop_pin: PC" + std::to_string(n) + "\nrotation_distance: 40\nmicrosteps: 16\n" + extra + "\n";
}

template <typename Kind>
struct KinematicsBench : OfflineMcu {
    std::unique_ptr<ToolHead> toolhead;

    ~KinematicsBench() { toolhead.reset(); }

    // Builds the tool head and its kinematics from the sections.
    void build(const std::string& sections)
    {
        start("[mcu]\n\n" + sections);
        printer.set_reactor(printer.make<Reactor>());
        toolhead = std::make_unique<ToolHead>(printer, "printer");
        printer.set_toolhead(toolhead.get());
        toolhead->create_kinematics("printer");
    }
    Kind& kin() { return *static_cast<Kind*>(toolhead->kinematics()); }

    // A move of the tool head's limits, checked by the kinematics.
    Move check(const Move::Coord& start, const Move::Coord& end, double speed, bool* accepted)
    {
        Move move({300.0, 3000.0, 1500.0}, start, end, speed);
        *accepted = kin().validate_move(move);
        return move;
    }
};
